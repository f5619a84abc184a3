/*
 * POSIX form of the platform layer: argv already holds the arguments as given, the console needs
 * no setup, and files open through the C library.
 */
#include "cli/platform.h"

#include <unistd.h>

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // With argc 0 both ends are argv, so the list is empty; otherwise argv[0], the program name,
    // is left out.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareConsole() {}

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::FILE* OpenOutputFile(const std::string& path) { return std::fopen(path.c_str(), "wb"); }

const char* const PRIVILEGED_PORT_REMEDY =
    "run as root, or give the program cap_net_bind_service (setcap cap_net_bind_service=ep on it)";
