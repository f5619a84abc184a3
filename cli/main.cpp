// quorvel-cli: the headless front end.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/platform.h"

namespace {

// Prints the general lines, then both commands' usage texts, separated by a blank line.
void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: quorvel-cli COMMAND [options]\n"
        "       quorvel-cli help [COMMAND]\n"
        "       quorvel-cli --version\n"
        "Finds the instruments on the local network and replaces their firmware through their\n"
        "Ethernet boot loader. Commands: discover, update, help.\n\n",
        out);
    PrintDiscoverUsage(out);
    std::fputs("\n", out);
    PrintUpdateUsage(out);
}

// "help" alone, or "help COMMAND": that command's usage.
int RunHelp(int count, char** arguments) {
    if (count == 0) {
        PrintUsage(stdout);
        return 0;
    }
    // "help" followed by more than one word, such as "help update now", falls through to the error
    // that names the first word.
    const std::string command = arguments[0];
    if (count == 1 && command == "discover") {
        PrintDiscoverUsage(stdout);
        return 0;
    }
    if (count == 1 && command == "update") {
        PrintUpdateUsage(stdout);
        return 0;
    }
    std::fprintf(stderr, "quorvel-cli help: no command '%s'\nTry 'quorvel-cli --help'.\n", command.c_str());
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    PrepareConsole();
    // arguments starts at the command word, since its first entry is compared with the command
    // names.
    std::vector<std::string> arguments = CommandLineArguments(argc, argv);
    std::vector<char*> pointers;
    // The pointers point into the strings held by arguments, which live until main returns. Each
    // command gets pointers.data() + 1 and count - 1: the words after its own name, as an argv.
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    const int count = static_cast<int>(pointers.size());
    // No word at all is a usage error (64), not the overall help.
    if (count < 1) {
        std::fputs("quorvel-cli: no command given\nTry 'quorvel-cli --help'.\n", stderr);
        return EXIT_USAGE;
    }
    const std::string& command = arguments[0];
    if (command == "discover") return RunDiscoverCommand(count - 1, pointers.data() + 1);
    if (command == "update") return RunUpdateCommand(count - 1, pointers.data() + 1);
    if (command == "help") return RunHelp(count - 1, pointers.data() + 1);
    if (command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    if (command == "--version" || command == "-V") {
        // QUORVEL_VERSION is joined to the literal by string-literal concatenation, so it must
        // expand to a string literal.
        std::puts("quorvel-cli " QUORVEL_VERSION);
        return 0;
    }
    std::fprintf(stderr, "quorvel-cli: unknown command '%s'\nTry 'quorvel-cli --help'.\n", command.c_str());
    return EXIT_USAGE;
}
