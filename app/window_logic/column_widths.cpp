/*
 * Works out how wide each device-list column must be in a given font. WidestOf picks the character
 * with the largest advance, Groups repeats it in the column's layout, and DeviceColumnWidth widens
 * the template width to fit that text.
 */
#include "app/window_logic/column_widths.h"

#include <algorithm>

#include "discovery/device_columns.h"

namespace {

wchar_t WidestOf(const wchar_t* characters, const std::function<int(wchar_t)>& advance) {
    wchar_t widest = characters[0];
    for (const wchar_t* c = characters; *c != 0; ++c) {
        if (advance(*c) > advance(widest)) widest = *c;
    }
    return widest;
}

std::wstring Groups(wchar_t character, int length, wchar_t separator, int groups) {
    std::wstring text;
    for (int i = 0; i < groups; ++i) {
        if (i > 0) text += separator;
        text.append(static_cast<std::size_t>(length), character);
    }
    return text;
}

}  // namespace

std::wstring WidestCellText(int column, const std::function<int(wchar_t)>& advance) {
    switch (column) {
        case COLUMN_ADDRESS: return Groups(WidestOf(L"0123456789", advance), 3, L'.', 4);
        case COLUMN_MAC: return Groups(WidestOf(L"0123456789ABCDEF", advance), 2, L'-', 6);
        case COLUMN_NUMBER: return Groups(WidestOf(L"0123456789ABCDEF", advance), 8, L' ', 1);
        default: return std::wstring();
    }
}

int DeviceColumnWidth(int scaledTemplateWidth, int widestTextWidth, int cellMargins) {
    return std::max(scaledTemplateWidth, widestTextWidth + cellMargins);
}
