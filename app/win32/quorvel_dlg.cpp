#include "app/win32/quorvel_dlg.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "app/window_logic/column_widths.h"
#include "app/window_logic/dialog_template.h"
#include "app/window_logic/resource.h"
#include "app/window_logic/window_texts.h"
#include "discovery/device_columns.h"

namespace {

// Messages of the window to itself, from the worker thread.
constexpr UINT WM_REPORTS_WAITING = WM_APP + 1;
constexpr UINT WM_JOB_DONE = WM_APP + 2;
// The first sweep could not search: said once the window is on the screen.
constexpr UINT WM_SEARCH_FAILED = WM_APP + 3;
constexpr UINT_PTR REPORT_TIMER = 1;

constexpr int PROGRESS_MINIMUM = 0;
constexpr int PROGRESS_MAXIMUM = 100;
// The list's extended style, exactly: grid lines, whole rows selected.
constexpr DWORD DEVICE_LIST_EX_STYLE = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT;
static_assert(DEVICE_LIST_EX_STYLE == 0x21);
// The template's column widths are pixels of its own font, whose bx is 6.
constexpr int REFERENCE_BASE_UNIT_X = 6;
// Room a list view cell keeps around its text (its documented padding, and the grid line).
constexpr int CELL_MARGINS_AT_REFERENCE = 14;
// The Open dialog's name buffer: any path Windows can give back, never cut.
constexpr DWORD PATH_BUFFER_LENGTH = 32768;

std::wstring FromUtf8(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (length <= 1) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// The edit control breaks lines at "\r\n" only; the update writes one line with "\n" alone.
std::wstring WithCrLf(const wchar_t* text) {
    std::wstring out;
    wchar_t previous = 0;
    for (const wchar_t* c = text; *c != 0; ++c) {
        if (*c == L'\n' && previous != L'\r') out += L'\r';
        out += *c;
        previous = *c;
    }
    return out;
}

int ListStringWidth(HWND list, const std::wstring& text) {
    return static_cast<int>(
        SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

std::wstring SearchFailedText() {
    return std::wstring(SEARCH_FAILED_TEXT) +
           L"\r\n\r\nПорт 23 занят другой программой или закрыт для неё политикой безопасности "
           L"Windows. Закройте программу, которая его использует, и нажмите \"Поиск\".";
}

std::wstring AboutText() {
    std::array<wchar_t, MAX_PATH> exe{};
    GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    std::wstring version;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.data(), &ignored);
    std::vector<unsigned char> block(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT infoLength = 0;
    if (size != 0 && GetFileVersionInfoW(exe.data(), 0, size, block.data()) &&
        VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &infoLength) &&
        infoLength >= sizeof(*info)) {
        version = std::to_wstring(HIWORD(info->dwFileVersionMS)) + L'.' +
                  std::to_wstring(LOWORD(info->dwFileVersionMS)) + L'.' +
                  std::to_wstring(HIWORD(info->dwFileVersionLS)) + L'.' +
                  std::to_wstring(LOWORD(info->dwFileVersionLS));
    }
    return std::wstring(APPLICATION_NAME) + L", версия " + version + L"\r\n\r\n" + ABOUT_DESCRIPTION;
}

}  // namespace

CQuorvelDlg::CQuorvelDlg(HINSTANCE instance)
    : instance_(instance),
      icon_(LoadIconW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME))),
      flow_(*this, {&CQuorvelDlg::LogSink, &CQuorvelDlg::ProgressSink, this}) {}

// The flow stops and waits for a running command; the icon came from the resources and is
// shared, so nothing else is freed.
CQuorvelDlg::~CQuorvelDlg() = default;

INT_PTR CQuorvelDlg::DoModal() {
    return DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), nullptr,
                           &CQuorvelDlg::DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CQuorvelDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CQuorvelDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        self->window_ = window;
        self->windowThread_ = GetCurrentThreadId();
        return self->OnInitDialog();
    }
    auto* self = reinterpret_cast<CQuorvelDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    return self ? self->HandleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CQuorvelDlg::Result(LRESULT result) {
    SetWindowLongPtrW(window_, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CQuorvelDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) OnCommand(LOWORD(wParam));
            return TRUE;
        case WM_PAINT:
            return OnPaint();
        case WM_QUERYDRAGICON:
            // Returned directly, not through DWLP_MSGRESULT.
            return reinterpret_cast<INT_PTR>(icon_);
        case WM_SET_PROGRESS: {
            const LPARAM held = std::clamp<LPARAM>(lParam, INT_MIN, INT_MAX);
            SetProgress(static_cast<int>(held));
            return Result(0);
        }
        case WM_HELP:
            MessageBoxW(window_, AboutText().c_str(), ABOUT_CAPTION, MB_OK | MB_ICONINFORMATION);
            return TRUE;
        case WM_REPORTS_WAITING:
            SetTimer(window_, REPORT_TIMER, REPORT_FLUSH_INTERVAL_MS, nullptr);
            return TRUE;
        case WM_TIMER:
            if (wParam != REPORT_TIMER) return FALSE;
            KillTimer(window_, REPORT_TIMER);
            flow_.ShowReports();
            return TRUE;
        case WM_JOB_DONE:
            // What the job reported last is shown by the flow now, not by the timer.
            KillTimer(window_, REPORT_TIMER);
            flow_.FinishCommand();
            return TRUE;
        case WM_SEARCH_FAILED:
            ShowSearchFailed();
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CQuorvelDlg::OnInitDialog() {
    UpdateData(false);
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    ConfigureDeviceList();
    // The log has no length limit (the edit control's default is 32767 characters).
    SendMessageW(Item(IDC_LOG), EM_SETLIMITTEXT, 0, 0);
    SendMessageW(Item(IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(PROGRESS_MINIMUM, PROGRESS_MAXIMUM));
    SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, 0, 0);
    flow_.SweepNow();
    // The dialog manager gives the focus to the first control in tab order, the list.
    return TRUE;
}

void CQuorvelDlg::ConfigureDeviceList() {
    const HWND list = Item(IDC_DEVICE_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, DEVICE_LIST_EX_STYLE);
    // bx of the dialog's font as the dialog manager measured it.
    RECT units{0, 0, 4, 8};
    MapDialogRect(window_, &units);
    const int baseUnitX = units.right;
    const int margins = MulDiv(CELL_MARGINS_AT_REFERENCE, baseUnitX, REFERENCE_BASE_UNIT_X);
    const auto advance = [list](wchar_t c) { return ListStringWidth(list, std::wstring(1, c)); };
    for (std::size_t i = 0; i < DEVICE_LIST_COLUMNS.size(); ++i) {
        const int column = static_cast<int>(i);
        std::wstring header = FromUtf8(DEVICE_LIST_COLUMNS[i].header);
        // At the template's font exactly its pixels, larger fonts and screens in proportion;
        // and never narrower than the column's widest text and its header.
        const int widestText = std::max(ListStringWidth(list, WidestCellText(column, advance)),
                                        ListStringWidth(list, header));
        LVCOLUMNW format{};
        format.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        format.fmt = LVCFMT_LEFT;
        format.cx = DeviceColumnWidth(
            MulDiv(DEVICE_LIST_COLUMNS[i].width, baseUnitX, REFERENCE_BASE_UNIT_X), widestText, margins);
        format.pszText = header.data();
        format.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&format));
    }
}

void CQuorvelDlg::UpdateData(bool fromControls) {
    const HWND field = Item(IDC_FIRMWARE_PATH);
    if (fromControls) {
        std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
        const int length = GetWindowTextW(field, text.data(), static_cast<int>(text.size()));
        text.resize(static_cast<std::size_t>(std::max(length, 0)));
        firmwarePath_ = std::move(text);
    } else {
        SetWindowTextW(field, firmwarePath_.c_str());
    }
}

void CQuorvelDlg::OnCommand(int id) {
    switch (id) {
        case IDC_SEARCH: RunDiscovery(); break;
        case IDC_BROWSE: ChooseFirmwareFile(); break;
        case IDC_UPDATE: flow_.OnUpdateButton(firmwarePath_); break;
        case IDOK: OnOk(); break;
        case IDCANCEL: OnCancel(); break;
        default: break;
    }
}

bool CQuorvelDlg::OnPaint() {
    if (!IsIconic(window_)) return false;  // the dialog manager paints
    PAINTSTRUCT paint{};
    const HDC context = BeginPaint(window_, &paint);
    SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client{};
    GetClientRect(window_, &client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(context, x, y, icon_);
    EndPaint(window_, &paint);
    return true;
}

void CQuorvelDlg::OnOk() {
    if (!flow_.MayAccept()) return;
    UpdateData(true);
    EndDialog(window_, IDOK);
}

void CQuorvelDlg::OnCancel() {
    if (flow_.MayClose()) CloseWindow();
}

void CQuorvelDlg::CloseWindow() { EndDialog(window_, IDCANCEL); }

void CQuorvelDlg::ShowSearchFailed() {
    MessageBoxW(window_, SearchFailedText().c_str(), APPLICATION_NAME, MB_OK | MB_ICONEXCLAMATION);
}

void CQuorvelDlg::ShowSearchFailedOnceShown() { PostMessageW(window_, WM_SEARCH_FAILED, 0, 0); }

void CQuorvelDlg::ShowDevices(const DeviceTable& devices) {
    const HWND list = Item(IDC_DEVICE_LIST);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    for (int row = 0; row < devices.count; ++row) {
        auto texts = FormatDeviceColumns(devices.records[static_cast<std::size_t>(row)]);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = texts[COLUMN_ADDRESS].data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        for (int column = 1; column < DEVICE_COLUMN_COUNT; ++column) {
            LVITEMW cell{};
            cell.iSubItem = column;
            cell.pszText = texts[static_cast<std::size_t>(column)].data();
            SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
        }
    }
}

void CQuorvelDlg::ChooseFirmwareFile() {
    if (flow_.IsBusy()) return;
    std::wstring name(PATH_BUFFER_LENGTH, L'\0');
    name.replace(0, std::wcslen(FIRMWARE_FILE_INITIAL_NAME), FIRMWARE_FILE_INITIAL_NAME);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window_;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = PATH_BUFFER_LENGTH;
    // Nothing about the file is checked here: the update reports a file it cannot open.
    dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER;
    if (!GetOpenFileNameW(&dialog)) return;
    firmwarePath_ = name.c_str();
    UpdateData(false);
}

int CQuorvelDlg::FirstSelectedRow() const {
    return static_cast<int>(
        SendMessageW(Item(IDC_DEVICE_LIST), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

bool CQuorvelDlg::AskYesNo(const wchar_t* question) {
    return MessageBoxW(window_, question, APPLICATION_NAME, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void CQuorvelDlg::ClearReport() {
    SetProgress(0);
    SetDlgItemTextW(window_, IDC_LOG, L"");
    UpdateData(false);
}

void CQuorvelDlg::ShowControls(const CommandControls& controls) {
    // The focus leaves a control before it is disabled: a disabled control that keeps it
    // leaves the keyboard dead until the user clicks somewhere.
    const HWND focus = GetFocus();
    if (focus != nullptr && GetParent(focus) == window_) {
        const int focused = GetDlgCtrlID(focus);
        const int next = ControlToFocus(controls, focused);
        if (next != focused) FocusControl(Item(next));
    }
    EnableWindow(Item(IDC_DEVICE_LIST), controls.deviceList);
    EnableWindow(Item(IDC_BROWSE), controls.browse);
    EnableWindow(Item(IDC_SEARCH), controls.search);
    EnableWindow(Item(IDC_UPDATE), controls.update);
    SetDlgItemTextW(window_, IDC_UPDATE, controls.updateButtonStops ? STOP_BUTTON_TEXT : UPDATE_BUTTON_TEXT);
}

void CQuorvelDlg::FocusControl(HWND control) {
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void CQuorvelDlg::SaveFocus() { focusBeforeCommand_ = GetFocus(); }

void CQuorvelDlg::RestoreFocus() {
    // The control that had the focus before the command gets it back (the list, usually).
    if (focusBeforeCommand_ != nullptr && IsWindowEnabled(focusBeforeCommand_)) FocusControl(focusBeforeCommand_);
    focusBeforeCommand_ = nullptr;
}

void CQuorvelDlg::PostReportsWaiting() { PostMessageW(window_, WM_REPORTS_WAITING, 0, 0); }

// Posted after every report of the job, so it is handled after them.
void CQuorvelDlg::PostCommandDone() { PostMessageW(window_, WM_JOB_DONE, 0, 0); }

bool CQuorvelDlg::OnWindowThread() const { return GetCurrentThreadId() == windowThread_; }

void CQuorvelDlg::AppendLog(const wchar_t* text) {
    const HWND log = Item(IDC_LOG);
    if (text != nullptr && *text != 0) {
        const std::wstring lines = WithCrLf(text);
        // Appended at the end, not the whole log rewritten: an update writes many thousand lines.
        const int end = GetWindowTextLengthW(log);
        SendMessageW(log, EM_SETSEL, end, end);
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.c_str()));
    }
    // To the last line: by the lines still below the first visible one, since a count past
    // the end (0x7FFFFFFF) overflows in some edit controls and scrolls to the top instead.
    const auto lines = SendMessageW(log, EM_GETLINECOUNT, 0, 0);
    const auto firstVisible = SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0);
    SendMessageW(log, EM_LINESCROLL, 0, std::max<LRESULT>(lines - firstVisible, 0));
}

void CQuorvelDlg::SetProgress(int position) {
    SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, std::clamp(position, PROGRESS_MINIMUM, PROGRESS_MAXIMUM), 0);
}

void CQuorvelDlg::LogSink(void* context, const wchar_t* text) {
    if (auto* window = static_cast<CQuorvelDlg*>(context)) window->flow_.Log(text);
}

void CQuorvelDlg::ProgressSink(void* context, unsigned percent) {
    if (auto* window = static_cast<CQuorvelDlg*>(context)) window->flow_.Progress(percent);
}
