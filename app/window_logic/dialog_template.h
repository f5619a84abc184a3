#pragma once
// The main window's template IDD_MAIN_DIALOG: size, caption, font, styles and the nine
// controls in tab order, positions and sizes in dialog units, styles as their Win32 values.
// The Windows resource script carries the same template (a test reads it back from the
// executable and compares it with this table); the Qt window builds itself from this table
// and shows what Qt can show of the styles. No Qt and no Windows header here.

#include <array>
#include <cstdint>

#include "app/window_logic/resource.h"

constexpr int MAIN_DIALOG_WIDTH_DLU = 391;
constexpr int MAIN_DIALOG_HEIGHT_DLU = 311;
constexpr int DIALOG_FONT_POINT_SIZE = 8;
constexpr const char* DIALOG_FONT_FACE = "MS Shell Dlg";  // normal weight, not italic
constexpr const char* MAIN_DIALOG_CAPTION = "Quorvel";
// WS_POPUP, WS_VISIBLE, WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, DS_MODALFRAME, DS_SETFONT,
// DS_FIXEDSYS: a close and a minimise box, fixed size.
constexpr std::uint32_t MAIN_DIALOG_STYLE = 0x90CA00C8;
// WS_EX_APPWINDOW, WS_EX_STATICEDGE.
constexpr std::uint32_t MAIN_DIALOG_EX_STYLE = 0x00060000;

// Win32 window and control styles used by the template (prefixed, so that the names do
// not collide with the macros of <windows.h>).
constexpr std::uint32_t TEMPLATE_WS_CHILD = 0x40000000;
constexpr std::uint32_t TEMPLATE_WS_VISIBLE = 0x10000000;
constexpr std::uint32_t TEMPLATE_WS_BORDER = 0x00800000;
constexpr std::uint32_t TEMPLATE_WS_VSCROLL = 0x00200000;
constexpr std::uint32_t TEMPLATE_WS_GROUP = 0x00020000;
constexpr std::uint32_t TEMPLATE_WS_TABSTOP = 0x00010000;
constexpr std::uint32_t TEMPLATE_ES_MULTILINE = 0x0004;
constexpr std::uint32_t TEMPLATE_ES_AUTOVSCROLL = 0x0040;
constexpr std::uint32_t TEMPLATE_ES_AUTOHSCROLL = 0x0080;
constexpr std::uint32_t TEMPLATE_ES_READONLY = 0x0800;
constexpr std::uint32_t TEMPLATE_LVS_REPORT = 0x0001;
constexpr std::uint32_t TEMPLATE_LVS_ALIGNLEFT = 0x0800;

enum class ControlKind { ListView, PushButton, Edit, ProgressBar, StaticText };

// The Win32 window class of each kind of control.
constexpr const char* ControlClassName(ControlKind kind) {
    switch (kind) {
        case ControlKind::ListView: return "SysListView32";
        case ControlKind::PushButton: return "Button";
        case ControlKind::Edit: return "Edit";
        case ControlKind::ProgressBar: return "msctls_progress32";
        case ControlKind::StaticText: return "Static";
    }
    return "";
}

struct ControlTemplate {
    int id;
    const char* name;  // IDC_ name; "" for the static texts
    ControlKind kind;
    const char* text;  // UTF-8
    int x, y, width, height;  // dialog units
    std::uint32_t style;
};

constexpr std::uint32_t CHILD = TEMPLATE_WS_CHILD | TEMPLATE_WS_VISIBLE;

// In tab order.
constexpr std::array<ControlTemplate, 9> MAIN_DIALOG_CONTROLS{{
    {IDC_DEVICE_LIST, "IDC_DEVICE_LIST", ControlKind::ListView, "", 7, 24, 377, 161,
     CHILD | TEMPLATE_WS_BORDER | TEMPLATE_WS_TABSTOP | TEMPLATE_LVS_REPORT | TEMPLATE_LVS_ALIGNLEFT},
    {IDC_UPDATE, "IDC_UPDATE", ControlKind::PushButton, "Обновить", 334, 223, 50, 14,
     CHILD | TEMPLATE_WS_TABSTOP},
    {IDC_FIRMWARE_PATH, "IDC_FIRMWARE_PATH", ControlKind::Edit, "", 7, 206, 320, 14,
     CHILD | TEMPLATE_WS_BORDER | TEMPLATE_WS_TABSTOP | TEMPLATE_ES_AUTOHSCROLL | TEMPLATE_ES_READONLY},
    {IDC_BROWSE, "IDC_BROWSE", ControlKind::PushButton, "Выбрать", 334, 206, 50, 14,
     CHILD | TEMPLATE_WS_TABSTOP},
    {IDC_SEARCH, "IDC_SEARCH", ControlKind::PushButton, "Поиск", 334, 7, 50, 14,
     CHILD | TEMPLATE_WS_TABSTOP},
    {IDC_PROGRESS, "IDC_PROGRESS", ControlKind::ProgressBar, "", 7, 223, 320, 14,
     CHILD | TEMPLATE_WS_BORDER},
    {IDC_STATIC, "", ControlKind::StaticText, "Приборы подключенные к сети", 7, 10, 320, 8,
     CHILD | TEMPLATE_WS_GROUP},
    {IDC_STATIC, "", ControlKind::StaticText, "Обновление встроенного программного обеспечения",
     7, 191, 377, 8, CHILD | TEMPLATE_WS_GROUP},
    {IDC_LOG, "IDC_LOG", ControlKind::Edit, "", 7, 240, 377, 64,
     CHILD | TEMPLATE_WS_BORDER | TEMPLATE_WS_VSCROLL | TEMPLATE_WS_TABSTOP | TEMPLATE_ES_MULTILINE | TEMPLATE_ES_AUTOVSCROLL |
         TEMPLATE_ES_AUTOHSCROLL | TEMPLATE_ES_READONLY},
}};

static_assert(MAIN_DIALOG_CONTROLS[0].style == 0x50810801);
static_assert(MAIN_DIALOG_CONTROLS[1].style == 0x50010000);
static_assert(MAIN_DIALOG_CONTROLS[2].style == 0x50810880);
static_assert(MAIN_DIALOG_CONTROLS[5].style == 0x50800000);
static_assert(MAIN_DIALOG_CONTROLS[6].style == 0x50020000);
static_assert(MAIN_DIALOG_CONTROLS[8].style == 0x50A108C4);

// The device list's columns, left-aligned, widths in pixels.
struct ColumnTemplate {
    const char* header;  // UTF-8
    int width;
};
constexpr std::array<ColumnTemplate, 5> DEVICE_LIST_COLUMNS{{
    {"IP адрес", 100},
    {"MAC адрес", 110},
    {"Номер", 80},
    {"Версия", 50},
    {"Описание", 200},
}};
