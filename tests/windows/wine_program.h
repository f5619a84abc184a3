#pragma once
// Running the Windows programs of the Windows build (make windows) under wine, from a
// Linux test in its own network namespace.
//
// wine creates every socket in its wineserver, so the server must live in the test's
// namespace: each WinePrefix is a private copy of the build tree's prefix (hard links, so
// it costs no space and no time), served by a wineserver of its own that the first
// program started here brings up, and that the destructor ends.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace winetest {

struct ProgramResult {
    int exitCode = -1;  // -1: it did not end within the limit and was killed
    std::string out;
    std::string err;
    std::chrono::milliseconds duration{0};  // from the start of wine to the program's end
};

class WinePrefix {
public:
    WinePrefix();   // fails the test (and leaves IsReady() false) when it cannot be made
    ~WinePrefix();  // ends the prefix's wineserver and removes the copy
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool IsReady() const { return ready_; }

    // Runs build-win/<program> with arguments in the calling process's network namespace,
    // standard output and error kept apart; killed after limit. With interruptAfter, the
    // program gets SIGINT (which wine turns into Ctrl-C) once its output holds that text.
    ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit, const std::string& interruptAfter = "") const;

    // Starts build-win/<program> with arguments and leaves it running, its output
    // discarded; the child's pid (for testnet::WaitForChild), or -1. The destructor's end
    // of the wineserver ends it too.
    int Start(const std::string& program, const std::vector<std::string>& arguments) const;

    // The Windows form of a Linux path (wine's drive Z: is the root).
    static std::string WindowsPath(const std::filesystem::path& path);

private:
    std::filesystem::path directory_;
    bool ready_ = false;
};

// The Windows build tree: $QUORVEL_WIN_BUILD, else build-win/ in the source tree.
std::filesystem::path WindowsBuildDirectory();

}  // namespace winetest
