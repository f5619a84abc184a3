#pragma once
// Wide texts to and from UTF-8, for file paths and for log lines written to a terminal.
// wchar_t holds UTF-32 on Linux and UTF-16 on Windows (a character beyond U+FFFF is a
// surrogate pair there).

#include <string>
#include <string_view>

// A file name on Linux is any string of bytes: every byte that is no part of valid UTF-8
// becomes U+DC80..U+DCFF (the byte plus 0xDC00) and back, so such a name passes through a
// wide path unchanged. Other code points that cannot be encoded (a lone surrogate outside
// U+DC80..U+DCFF) become U+FFFD.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
