#pragma once
// What quorvel-cli takes from the operating system besides the network: its arguments,
// its console, and a clean stop on Ctrl-C.

#include <string>
#include <vector>

// The arguments after the program name, as UTF-8. On Windows they are read from the wide
// command line, so that a file name in any script reaches the update unchanged.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Standard output takes UTF-8 bytes and line ends exactly as written (on Windows: the
// console shows UTF-8, and "\n" is not turned into "\r\n").
void PrepareConsole();

// From now on a stop request (Ctrl-C; on Linux also SIGTERM) raises g_stopUpdate and is
// remembered.
void InstallStopHandlers();

// The signal number of the stop request caught so far, 0 when none; on Windows SIGINT (2)
// for Ctrl-C and Ctrl-Break.
int CaughtStopSignal();

// What to try when no local address could bind UDP port 23.
extern const char* const PORT_23_BIND_HINT;
