#pragma once
// Matching an instrument's description against the pattern of --match: '*' any run of
// characters, '?' one character, everything else itself with letter case ignored (Latin
// and Cyrillic letters).

#include <string_view>

bool GlobMatches(std::wstring_view pattern, std::wstring_view text);
