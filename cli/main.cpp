// quorvel-cli: the headless front end.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/platform.h"

namespace {

void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: quorvel-cli discover [--json]\n"
        "       quorvel-cli update [--mac MAC --interface ADDR] --device ADDR [--quiet] FILE\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    PrepareConsole();
    std::vector<std::string> arguments = CommandLineArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    const int count = static_cast<int>(pointers.size());
    if (count < 1) {
        PrintUsage(stderr);
        return EXIT_USAGE;
    }
    const std::string& command = arguments[0];
    if (command == "discover") return RunDiscoverCommand(count - 1, pointers.data() + 1);
    if (command == "update") return RunUpdateCommand(count - 1, pointers.data() + 1);
    if (command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    std::fprintf(stderr, "quorvel-cli: unknown command '%s'\n", command.c_str());
    PrintUsage(stderr);
    return EXIT_USAGE;
}
