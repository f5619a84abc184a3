/*
 * Runs a program as a forked child, bounded in time, and returns its exit code, run time and
 * captured output. Standard input comes from a file written beside the output file, and standard
 * output and error share the output file. The parent polls waitpid every 5 ms, sends the optional
 * signal once after signalAfter, and sends SIGKILL at the limit.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/support/file_contents.h"

namespace testnet {

ProcessResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& outputFile,
                         std::chrono::milliseconds limit, const ProgramInput& input) {
    using std::chrono::milliseconds;
    ProcessResult result;
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The input is written before the fork so that the child can open it. It sits at outputFile
    // plus ".in"; for example, "run.txt" gives "run.txt.in".
    const std::filesystem::path inputFile = outputFile.string() + ".in";
    std::ofstream(inputFile, std::ios::binary) << input.standardInput;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // execv does not search PATH, so args[0] must be a path to the program.
    if (pid == 0) {
        const int in = open(inputFile.c_str(), O_RDONLY);
        const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(argv[0], argv.data());
        // A failed execv ends the child with 127, which the parent reports as exit code 127.
        _exit(127);
    }
    // If fork fails, the result keeps exitCode -1, an empty output and duration 0.
    if (pid < 0) return result;
    // When no signal is asked for, it counts as already sent, so nothing is ever delivered.
    bool signalled = input.signal == 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (done == pid) {
            result.duration = std::chrono::duration_cast<milliseconds>(elapsed);
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (!signalled && elapsed >= input.signalAfter) {
            kill(pid, input.signal);
            signalled = true;
        }
        // A child killed at the limit is reaped but leaves exitCode at -1 and duration at 0; the
        // output is still read.
        if (elapsed >= limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    result.output = ReadFile(outputFile);
    return result;
}

}  // namespace testnet
