/*
 * Converts between wide strings and UTF-8 so that any byte string survives a round trip. FromUtf8
 * decodes each well-formed sequence and passes it to AppendWide, which splits characters beyond
 * U+FFFF into surrogate pairs when wchar_t is 16 bits. A byte that starts no valid sequence
 * becomes U+DC80..U+DCFF instead. ToUtf8 rejoins surrogate pairs when wchar_t is 16 bits and hands
 * each code point to AppendUtf8, which turns those escapes back into their single bytes.
 */
#include "update/wide_text.h"

#include <type_traits>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
// A byte that is no part of valid UTF-8 stands for itself as a lone low surrogate, as
// U+DC80..U+DCFF (never a character of a valid text), so that it comes back unchanged.
constexpr char32_t ESCAPED_BYTE_BASE = 0xDC00;
constexpr char32_t ESCAPED_BYTE_FIRST = 0xDC80, ESCAPED_BYTE_LAST = 0xDCFF;

void AppendUtf8(std::string& out, char32_t c) {
    // Checked before the surrogate test below, since these values are surrogates too and would
    // otherwise become U+FFFD.
    if (c >= ESCAPED_BYTE_FIRST && c <= ESCAPED_BYTE_LAST) {
        out += static_cast<char>(c - ESCAPED_BYTE_BASE);
        return;
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Windows' wchar_t is a UTF-16 unit: a character beyond U+FFFF is a surrogate pair.
constexpr bool UTF16_WIDE_TEXT = sizeof(wchar_t) == 2;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendWide(std::wstring& out, char32_t c) {
    // For example, U+1F600 less 0x10000 is 0xF600, giving the high unit 0xD83D and then the low
    // unit 0xDE00.
    if (UTF16_WIDE_TEXT && c >= 0x10000) {
        c -= 0x10000;
        out += static_cast<wchar_t>(0xD800 + (c >> 10));
        out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        return;
    }
    out += static_cast<wchar_t>(c);
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Casting through the unsigned type first keeps a signed 32-bit wchar_t from
        // sign-extending into a huge code point.
        auto c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
        // A high surrogate with no low surrogate after it, or one at the end of the text, is left
        // as it is, and AppendUtf8 turns it into U+FFFD.
        if (UTF16_WIDE_TEXT && IsHighSurrogate(c) && i + 1 < text.size()) {
            const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
            if (IsLowSurrogate(low)) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::wstring FromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, minimum = 0x10000;
        } else {
            out += static_cast<wchar_t>(ESCAPED_BYTE_BASE + lead);
            ++i;
            continue;
        }
        // All continuation bytes must lie inside the text, so a sequence cut short by the end is
        // escaped byte by byte.
        bool valid = i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            // For C3 A9, the lead leaves 3 and the next byte adds 0x29, so c = 0xC0 | 0x29 = 0xE9.
            if ((next & 0xC0) != 0x80) valid = false;
            else c = (c << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF and encoded surrogates. C0 80, for example,
        // decodes to 0, which is below the minimum of 0x80.
        if (valid && extra > 0 && (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        if (!valid) {
            // Only the lead byte is escaped, and scanning resumes at the next byte. So in C0 80,
            // the 0x80 is then escaped on its own as U+DC80.
            out += static_cast<wchar_t>(ESCAPED_BYTE_BASE + lead);
            ++i;
            continue;
        }
        AppendWide(out, c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}
