#pragma once
// Runs a program of the build (quorvel-cli) as a child in this process's network
// namespace, bounded in time, with its standard output and error in one file.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testnet {

struct ProcessResult {
    int exitCode = -1;  // 128 + N when ended by signal N; -1 when it outlived the limit (killed)
    std::string output;
    std::chrono::milliseconds duration{0};
};

struct ProgramInput {
    int signal = 0;  // sent once, `signalAfter` after the start
    std::chrono::milliseconds signalAfter{0};
    std::string standardInput;  // what the program reads on standard input (then end of file)
};

ProcessResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& outputFile,
                         std::chrono::milliseconds limit, const ProgramInput& input = {});

}  // namespace testnet
