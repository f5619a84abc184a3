#pragma once
// Windows only: a path as Windows opens it whatever its length. A full path of MAX_PATH
// characters or more is refused by the ordinary calls (unless the program's manifest and
// the system both allow long paths); with the \\?\ prefix (\\?\UNC\ for \\server\share)
// the system takes the full path as it stands, up to 32767 characters. Shorter paths stay
// as given. Every file the Windows programs open by name goes through it.

#include <string>

std::wstring LongPathCapable(const std::wstring& path);
