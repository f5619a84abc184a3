#pragma once
// Text that comes from the network or the file system, made safe for a terminal and for
// JSON: control characters never reach a terminal as they are, and JSON strings are
// always valid UTF-8.

#include <string>
#include <string_view>

// UTF-8 with control characters (C0, DEL, C1) shown as '?'.
std::string ToTerminalText(std::wstring_view text);
// A quoted JSON string: quotes, backslashes and control characters escaped; bytes of a
// file name that were no UTF-8 become U+FFFD.
std::string ToJsonString(std::wstring_view text);
// The same for UTF-8 text (a file name, an address).
std::string ToJsonString(std::string_view utf8);
