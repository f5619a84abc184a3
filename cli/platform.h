#pragma once
// What quorvel-cli takes from the operating system besides the network: its arguments,
// its console and the files it writes (stop requests: stop_signals.h).

#include <cstdio>
#include <string>
#include <vector>

// The arguments after the program name, as UTF-8. On Windows they are read from the wide
// command line, so that a file name in any script reaches the update unchanged.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Standard output takes UTF-8 bytes and line ends exactly as written (on Windows: the
// console shows UTF-8, and "\n" is not turned into "\r\n").
void PrepareConsole();

// Whether standard output is a terminal that redraws lines in place (the live lines of
// an update are drawn only there; on Windows, a console with VT sequences).
bool StandardOutputIsTerminal();

// Creates (or empties) the file at path, a UTF-8 name as the arguments give it, for
// writing bytes as they are; null with errno set when it cannot. On Windows the name is
// opened wide, so it may be in any language, and a path too long for MAX_PATH is made
// absolute and opened with the \\?\ prefix.
std::FILE* OpenOutputFile(const std::string& path);

// What to do when binding a privileged port is denied.
extern const char* const PRIVILEGED_PORT_REMEDY;
