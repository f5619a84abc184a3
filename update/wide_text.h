#pragma once
// Wide texts (UTF-32 wchar_t on this platform) to and from UTF-8, for file paths and for
// log lines written to a terminal.

#include <string>
#include <string_view>

// A file name on Linux is any string of bytes: every byte that is no part of valid UTF-8
// becomes U+DC80..U+DCFF (the byte plus 0xDC00) and back, so such a name passes through a
// wide path unchanged. Other code points that cannot be encoded become U+FFFD.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);
