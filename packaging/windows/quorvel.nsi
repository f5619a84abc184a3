; The Quorvel installer: the programs into Program Files, their folder on the system PATH,
; Windows Firewall rules that let the boot loaders' requests in, Start-menu shortcuts for
; the window and a command prompt, and an uninstaller that Windows lists under its
; installed programs and that takes all of it off again.
; makensis -DVERSION=1.0.0.2 -DSTAGE=<folder of the programs and README.txt>
;          -DHELPERS=<folder of quorvel-path-entry.exe> -DOUTFILE=<installer.exe>
;          [-DWITH_WINDOW] [-DICON=<quorvel.ico>] quorvel.nsi
; WITH_WINDOW: the folder holds quorvel.exe (the cross-build may have quorvel-cli.exe alone).
; ICON: the installer's and uninstaller's icon (NSIS's own without it).

!ifndef VERSION | STAGE | OUTFILE | HELPERS
  !error "VERSION, STAGE, HELPERS and OUTFILE must be defined"
!endif

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel"
; The firewall rules, one per program, found again by these names.
!define WINDOW_RULE "Quorvel (quorvel.exe)"
!define CLI_RULE "Quorvel (quorvel-cli.exe)"
!define COMMAND_PROMPT_LINK "$SMPROGRAMS\Quorvel command prompt.lnk"

Name "Quorvel ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quorvel"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

; The version in the installer's file properties (Details).
VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "Quorvel"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "Quorvel ${VERSION} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "The Quorvel developers"
VIAddVersionKey /LANG=0 "LegalCopyright" "(c) The Quorvel developers"

!define MUI_ABORTWARNING
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

; Windows Firewall (netsh of the system folder, never one found on the PATH): an inbound
; rule for the program, UDP, every profile. The boot loader's BOOTP and TFTP requests are
; unsolicited datagrams, which the firewall drops for a program it has no rule for. A
; rule of the same name left by an earlier installation is replaced, not doubled.
!macro AllowInboundUdp RULE PROGRAM
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE}"'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${RULE}" dir=in action=allow protocol=UDP profile=any program="${PROGRAM}" enable=yes'
  Pop $0
  StrCmp $0 "0" +2
    DetailPrint "Windows Firewall: the rule $\"${RULE}$\" could not be added ($0); see README.txt"
!macroend

!macro RemoveFirewallRule RULE
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE}"'
  Pop $0
!macroend

; Tells running programs (Explorer, new command prompts) that the PATH has changed.
!macro AnnounceEnvironmentChange
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

Section "Quorvel"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\quorvel-cli.exe"
  File "${STAGE}\README.txt"
!ifdef WITH_WINDOW
  File "${STAGE}\quorvel.exe"
  CreateShortCut "$SMPROGRAMS\Quorvel.lnk" "$INSTDIR\quorvel.exe"
  !insertmacro AllowInboundUdp "${WINDOW_RULE}" "$INSTDIR\quorvel.exe"
!endif
  !insertmacro AllowInboundUdp "${CLI_RULE}" "$INSTDIR\quorvel-cli.exe"
  ; A command prompt in the program's folder (the working directory is $OUTDIR).
  CreateShortCut "${COMMAND_PROMPT_LINK}" "$SYSDIR\cmd.exe" '/k quorvel-cli.exe --help'
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; quorvel-cli from any cmd or PowerShell: the folder on the system PATH.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${HELPERS}\quorvel-path-entry.exe"
  nsExec::ExecToLog '"$PLUGINSDIR\quorvel-path-entry.exe" add "$INSTDIR"'
  Pop $0
  StrCmp $0 "0" +2
    DetailPrint "The system PATH could not be changed ($0): start quorvel-cli from its folder"
  !insertmacro AnnounceEnvironmentChange
  SetOutPath "$INSTDIR"

  ; What Windows shows as the size of the installation, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quorvel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Quorvel developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef WITH_WINDOW
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvel.exe"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes exactly what the installer put there; the folder goes only when it is empty.
Section "Uninstall"
  SetShellVarContext all
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${HELPERS}\quorvel-path-entry.exe"
  nsExec::ExecToLog '"$PLUGINSDIR\quorvel-path-entry.exe" remove "$INSTDIR"'
  Pop $0
  StrCmp $0 "0" +2
    DetailPrint "The system PATH could not be changed ($0): take $INSTDIR off it by hand"
  !insertmacro AnnounceEnvironmentChange
  SetOutPath "$TEMP"
  !insertmacro RemoveFirewallRule "${WINDOW_RULE}"
  !insertmacro RemoveFirewallRule "${CLI_RULE}"
  Delete "$SMPROGRAMS\Quorvel.lnk"
  Delete "${COMMAND_PROMPT_LINK}"
  Delete "$INSTDIR\quorvel.exe"
  Delete "$INSTDIR\quorvel-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
