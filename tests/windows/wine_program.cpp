/*
 * Runs the Windows build's programs under wine through tools/wine-run, each WinePrefix working in
 * its own hard-linked copy of the build tree's shared prefix. The constructor makes the shared
 * prefix once, recognised by its ready mark, and then copies it to a directory named by process id
 * and a counter. Run and Start both give wine-run that copy and the program's full path. Run waits
 * through RunWithFiles and reads the output files back; Start leaves the program running. The
 * destructor stops the copy's wineserver before removing the copy.
 */
#include "tests/windows/wine_program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/file_contents.h"
#include "tests/support/test_network.h"

namespace winetest {
namespace fs = std::filesystem;

namespace {

const fs::path WINE_RUN = fs::path(QUORVEL_SOURCE_DIR) / "tools" / "wine-run";
constexpr const char* READY_MARK = ".quorvel-prefix-ready";
// Making the build tree's prefix the first time takes several seconds, more on a busy machine.
constexpr std::chrono::milliseconds PREFIX_CREATION_LIMIT{180000};

// Starts args (argv[0] a path) with the given environment additions, standard output and
// error to files; the child's pid, or -1.
int StartWithFiles(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                   const fs::path& outFile, const fs::path& errFile) {
    // argv points into the strings of args, so args must outlive the exec; execv requires the
    // terminating null.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The parent's pid is taken before the fork so the child can see whether the parent died
    // before PR_SET_PDEATHSIG took effect. In that case getppid differs and the child leaves with
    // 126.
    const pid_t parent = getpid();
    const int pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing outlives a test that crashed
        if (getppid() != parent) _exit(126);
        // O_TRUNC makes each run start with empty files, so reading them afterwards shows only
        // this program's output even when the same file names are reused.
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        // putenv keeps the pointer to the setting rather than a copy; the strings of environment
        // stay alive until the exec.
        for (const auto& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        // execv does not search PATH, so args[0] must be a path; 127 is returned when the exec
        // fails.
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs args as StartWithFiles does, to its end; its exit status, or -1 when it ended by a
// signal or was killed at limit. With interruptAfter, SIGINT goes to it once its standard
// output holds that text.
int RunWithFiles(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const fs::path& outFile, const fs::path& errFile, std::chrono::milliseconds limit,
                 const std::string& interruptAfter = "") {
    int pid = StartWithFiles(args, environment, outFile, errFile);
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // left() is recomputed at each call, so the polling for interruptAfter and the final wait
    // share one deadline rather than each getting the full limit.
    auto left = [deadline] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    int status = -1;
    if (!interruptAfter.empty()) {
        constexpr std::chrono::milliseconds LOOK_EVERY{10};
        // Each wait lasts at most 10 ms, so the output file is reread about every 10 ms until the
        // text appears, the deadline passes or the child has been reaped.
        while (pid > 0 && left().count() > 0 && testnet::ReadFile(outFile).find(interruptAfter) == std::string::npos)
            status = testnet::WaitForChild(pid, LOOK_EVERY);
        // SIGINT is sent whether the text appeared or the time ran out; in the second case the
        // wait below has no time left, and the kill that follows it ends the child.
        if (pid > 0) kill(pid, SIGINT);
    }
    if (pid > 0) status = testnet::WaitForChild(pid, left());
    // A positive pid here means no wait reaped the child. The child is killed and reaped so no
    // zombie remains, and status keeps the -1 that the timed-out wait gave.
    if (pid > 0) {  // still running at the limit
        kill(pid, SIGKILL);
        int ignored = 0;
        waitpid(pid, &ignored, 0);
    }
    return status;
}

}  // namespace

// An empty QUORVEL_WIN_BUILD counts as unset.
fs::path WindowsBuildDirectory() {
    if (const char* configured = std::getenv("QUORVEL_WIN_BUILD"); configured != nullptr && *configured != '\0')
        return configured;
    return fs::path(QUORVEL_SOURCE_DIR) / "build-win";
}

WinePrefix::WinePrefix() {
    const fs::path build = WindowsBuildDirectory();
    const fs::path shared = build / "wine-prefix";
    if (!fs::exists(build / "cli" / "quorvel-cli.exe")) {
        ADD_FAILURE() << "no Windows build in " << build << ": build it with `make windows`";
        return;
    }
    // The ready mark, not the directory's existence, decides whether the shared prefix must be
    // made; a zero status and the mark are both required afterwards.
    if (!fs::exists(shared / READY_MARK)) {
        // tools/wine-run makes the prefix under its lock; wine's own `cmd /c exit` then runs.
        const int status = RunWithFiles({WINE_RUN.string(), shared.string(), "cmd", "/c", "exit"}, {},
                                        build / "wine-prefix.out", build / "wine-prefix.err",
                                        PREFIX_CREATION_LIMIT);
        if (status != 0 || !fs::exists(shared / READY_MARK)) {
            ADD_FAILURE() << "cannot make the wine prefix " << shared << ": " << testnet::ReadFile(build / "wine-prefix.err");
            return;
        }
    }
    // The counter together with the pid keeps apart two prefixes of one process, and those of two
    // test processes sharing the build tree.
    static int made = 0;
    directory_ = build / ("wine-prefix-test-" + std::to_string(getpid()) + "-" + std::to_string(++made));
    std::error_code error;
    // Any leftover directory of the same name is removed first; its errors are ignored, and a real
    // problem shows up in the copy.
    fs::remove_all(directory_, error);
    // Files become hard links to the shared prefix's files, and copy_symlinks copies symbolic
    // links as links instead of copying what they point to.
    fs::copy(shared, directory_,
             fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks,
             error);
    if (error) {
        ADD_FAILURE() << "cannot copy the wine prefix to " << directory_ << ": " << error.message();
        return;
    }
    // ready_ turns true only after every step succeeded; until then Run returns exitCode -1 and
    // empty output, and Start returns -1.
    ready_ = true;
}

WinePrefix::~WinePrefix() {
    if (directory_.empty()) return;
    if (ready_) {
        // The shell finds wineserver on PATH, which execv would not; WINEPREFIX selects this
        // copy's server.
        RunWithFiles({"/bin/sh", "-c", "exec wineserver -k"}, {"WINEPREFIX=" + directory_.string()}, "/dev/null",
                     "/dev/null", std::chrono::milliseconds(10000));
    }
    std::error_code error;
    fs::remove_all(directory_, error);
}

ProgramResult WinePrefix::Run(const std::string& program, const std::vector<std::string>& arguments,
                              std::chrono::milliseconds limit, const std::string& interruptAfter) const {
    ProgramResult result;
    if (!ready_) return result;
    // Every program runs through wine-run with this copy as its prefix, so it talks to the copy's
    // own wineserver.
    std::vector<std::string> args = {WINE_RUN.string(), directory_.string(), (WindowsBuildDirectory() / program).string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    // The output files have fixed names in the prefix, so Run calls on one prefix must not
    // overlap: each call truncates the previous call's files.
    const fs::path outFile = directory_ / "program.out";
    const fs::path errFile = directory_ / "program.err";
    const auto start = std::chrono::steady_clock::now();
    result.exitCode = RunWithFiles(args, {}, outFile, errFile, limit, interruptAfter);
    // duration includes the start-up of wine as well as the program itself.
    result.duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    result.out = testnet::ReadFile(outFile);
    result.err = testnet::ReadFile(errFile);
    return result;
}

int WinePrefix::Start(const std::string& program, const std::vector<std::string>& arguments) const {
    if (!ready_) return -1;
    std::vector<std::string> args = {WINE_RUN.string(), directory_.string(), (WindowsBuildDirectory() / program).string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return StartWithFiles(args, {}, "/dev/null", "/dev/null");
}

std::string WinePrefix::WindowsPath(const fs::path& path) {
    // For example, /tmp/qv/firmware.bin becomes Z:\tmp\qv\firmware.bin; a relative path is first
    // made absolute against the current directory.
    std::string text = "Z:" + fs::absolute(path).string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

}  // namespace winetest
