#pragma once
// How wide the device list's columns are, the same in both windows: the template's width
// (pixels chosen for its own font, scaled by the caller to the font in use), and never
// narrower than the widest text the column can show. No Qt, no Windows.

#include <functional>
#include <string>

// The widest text a column can show in a font whose character widths `advance` gives: the
// address, MAC address and number columns with the font's widest digit in every place;
// empty for the other columns, whose texts have no bound.
std::wstring WidestCellText(int column, const std::function<int(wchar_t)>& advance);

// The column's width: the scaled template width, or the widest text with the cell's
// margins when that is wider.
int DeviceColumnWidth(int scaledTemplateWidth, int widestTextWidth, int cellMargins);
