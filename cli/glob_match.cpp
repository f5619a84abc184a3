#include "cli/glob_match.h"

namespace {

wchar_t FoldCase(wchar_t c) {
    if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c - L'A' + L'a');
    if (c >= L'\u0410' && c <= L'\u042F') return static_cast<wchar_t>(c + 0x20);  // А..Я
    if (c >= L'\u0400' && c <= L'\u040F') return static_cast<wchar_t>(c + 0x50);  // Ѐ..Џ, Ё among them
    return c;
}

}  // namespace

bool GlobMatches(std::wstring_view pattern, std::wstring_view text) {
    // Iterative, with one point to go back to after the last '*': linear in practice and
    // never recursive, whatever the pattern.
    std::size_t p = 0, t = 0, starAt = std::wstring_view::npos, matchedTo = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || (pattern[p] != L'*' && FoldCase(pattern[p]) == FoldCase(text[t])))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            starAt = p++;
            matchedTo = t;
        } else if (starAt != std::wstring_view::npos) {
            p = starAt + 1;
            t = ++matchedTo;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    return p == pattern.size();
}
