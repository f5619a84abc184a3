#include "cli/text_output.h"

#include <cstdio>

#include "update/wide_text.h"

namespace {

bool IsControl(wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A byte of a file name that was no UTF-8 (see wide_text.h).
bool IsEscapedByte(wchar_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

}  // namespace

std::string ToTerminalText(std::wstring_view text) {
    std::wstring shown(text);
    for (wchar_t& c : shown) {
        if (IsControl(c)) c = L'?';
    }
    return ToUtf8(shown);
}

std::string ToJsonString(std::wstring_view text) {
    std::wstring escaped = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"') {
            escaped += L"\\\"";
        } else if (c == L'\\') {
            escaped += L"\\\\";
        } else if (IsControl(c)) {
            wchar_t escape[8];
            std::swprintf(escape, 8, L"\\u%04X", static_cast<unsigned>(c));
            escaped += escape;
        } else {
            escaped += IsEscapedByte(c) ? wchar_t(0xFFFD) : c;
        }
    }
    escaped += L'"';
    return ToUtf8(escaped);
}

std::string ToJsonString(std::string_view utf8) { return ToJsonString(FromUtf8(utf8)); }
