/*
 * Implements the benchmark helpers: timing and CPU sums, waits on /proc/net/udp, scratch
 * directories, test images, child processes, a CPU sampler and report parsing. ChildProcess forks
 * and execs in its constructor and, for a DrainedPipe, starts a thread that reads the child's
 * output until end of file, keeping only its tail. Wait polls wait4 without blocking. Stop sends
 * SIGTERM, then SIGKILL after 3 s, and reaps the child; the destructor calls Stop before joining
 * the drain thread. CpuMonitor's thread samples /proc until Stop, which joins it and sums the
 * highest reading of each pid.
 */
#include "bench/bench_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace bench {

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// values is taken by copy, so sorting leaves the caller's vector as it was. An even count averages
// the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ReapedChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

namespace {

// Whether some socket of this namespace is bound to address:port (as /proc/net/udp shows
// them: the address's bytes as one host-order hex word, the port in hex).
bool UdpPortBound(std::uint32_t address, std::uint16_t port) {
    char local[32];
    // The spaces on both sides keep the match to a whole address:port field; port 69 is written as
    // ":0045 ".
    std::snprintf(local, sizeof local, " %08X:%04X ", static_cast<unsigned>(address), static_cast<unsigned>(port));
    std::ifstream table("/proc/net/udp");
    std::string line;
    while (std::getline(table, line)) {
        if (line.find(local) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

bool WaitForUdpPort(std::uint32_t address, std::uint16_t port, const char* server) {
    // Polls every millisecond and gives up after 5 s with a message naming the server.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!UdpPortBound(address, port)) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "bench: %s did not open its UDP port %u\n", server, static_cast<unsigned>(port));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
}

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed; a
    // failure ends the whole program.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    // mkdtemp creates the directory with mode 0700.
    chmod(pattern.c_str(), 0755);
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteImage(const std::filesystem::path& path, std::size_t size) {
    // Seeding with size makes the bytes repeatable for a given size. Each 64-bit word fills 8
    // bytes, low byte first; with size 10 the second word gives only 2 bytes.
    std::mt19937_64 random(size);
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
        std::exit(1);
    }
    chmod(path.c_str(), 0644);
}

namespace {

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // A failed size read gives the largest uintmax_t, which differs from any real size, or, if
    // both fail, leaves error set; either way the result is false.
    if (std::filesystem::file_size(a, error) != std::filesystem::file_size(b, error) || error) return false;
    return ReadWhole(a) == ReadWhole(b);
}

ChildProcess::ChildProcess(const std::vector<std::string>& args, ChildOutput output) {
    std::vector<char*> argv;
    // argv points into the strings of args and ends with the null pointer execvp requires.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int ends[2] = {-1, -1};
    // With O_CLOEXEC the pipe ends close on exec; dup2 gives the new stdout and stderr no
    // close-on-exec flag, so they stay open in the child.
    if (output.kind == ChildOutput::Kind::DrainedPipe && pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    pid_ = fork();
    if (pid_ < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid_ == 0) {
        int target = -1;
        // When the file can't be opened, target stays -1 and the child keeps this process's
        // outputs.
        if (output.kind == ChildOutput::Kind::File) target = open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (output.kind == ChildOutput::Kind::DrainedPipe) target = ends[1];
        if (target >= 0) {
            dup2(target, STDOUT_FILENO);
            dup2(target, STDERR_FILENO);
        }
        execvp(argv[0], argv.data());
        // _exit skips this process's exit handlers in the child; an exec that fails shows as
        // status 127.
        _exit(127);
    }
    if (output.kind != ChildOutput::Kind::DrainedPipe) return;
    // The parent's copy of the write end must be closed, or read would never see end of file and
    // the drain thread would never return.
    close(ends[1]);
    pipe_ = ends[0];
    drain_ = std::thread([this] {
        constexpr std::size_t TAIL = 4096;
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(pipe_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            tail_.append(buffer, static_cast<std::size_t>(got));
            // The tail is cut back only once it passes 8 KiB, to its last 4 KiB, so between 4 and
            // 8 KiB are kept. At 8200 bytes, 4104 are erased.
            if (tail_.size() > 2 * TAIL) tail_.erase(0, tail_.size() - TAIL);
        }
    });
}

void ChildProcess::JoinDrain() {
    if (drain_.joinable()) drain_.join();
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
}

std::string ChildProcess::OutputTail() {
    // Before the child is reaped, joining would block until the pipe closes, so an empty string is
    // returned.
    if (pid_ > 0) return {};
    JoinDrain();
    return tail_;
}

ChildProcess::~ChildProcess() {
    // Stop comes first: joining the drain while the child still holds the pipe open could block
    // forever.
    Stop();
    JoinDrain();
}

namespace {

double CpuSeconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int ChildProcess::Wait(std::chrono::milliseconds limit, Usage* usage) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        rusage used{};
        // WNOHANG with a 1 ms sleep lets the limit be kept; wait4 also fills in the child's
        // resource usage.
        const pid_t done = wait4(pid_, &status, WNOHANG, &used);
        if (done == pid_) {
            pid_ = -1;
            if (usage != nullptr) *usage = Usage{used.ru_maxrss, CpuSeconds(used)};
            // A child ended by a signal gives -1, as does a time-out.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ChildProcess::Stop(Usage* usage) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Wait sets pid_ to -1 whenever it reaps the child, even after a signal, so pid_ > 0 here
    // means the 3 s ran out.
    if (Wait(std::chrono::milliseconds(3000), usage) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        rusage used{};
        while (wait4(pid_, &status, 0, &used) < 0 && errno == EINTR) {
        }
        if (usage != nullptr) *usage = Usage{used.ru_maxrss, CpuSeconds(used)};
    }
    // Later calls to Wait and Stop then return at once.
    pid_ = -1;
}

// The sampler thread works through a raw pointer to this State. It stays valid because Stop,
// called from the destructor at the latest, joins the thread before state_ is freed.
struct CpuMonitor::State {
    pid_t pid;
    std::atomic<bool> stop{false};
    // Only the sampler writes the map; Stop reads it after the join.
    std::map<pid_t, double> lastSeen;  // pid -> CPU seconds at its latest sample
    std::thread sampler;
};

namespace {

// CPU seconds of a task from /proc/PID/schedstat (nanoseconds on the CPU); -1 when gone.
double TaskCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long nanoseconds = 0;
    if (!(in >> nanoseconds)) return -1;
    return static_cast<double>(nanoseconds) / 1e9;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    // The children file of the task whose id equals pid lists only that thread's direct children.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    pid_t child = 0;
    while (in >> child) children.push_back(child);
    return children;
}

}  // namespace

CpuMonitor::CpuMonitor(pid_t pid, std::chrono::milliseconds interval) : state_(std::make_unique<State>()) {
    state_->pid = pid;
    State* state = state_.get();
    state_->sampler = std::thread([state, interval] {
        auto sample = [state](pid_t task) {
            const double seconds = TaskCpuSeconds(task);
            // Keeping the maximum holds a task's last reading once it has gone, since a vanished
            // task reads -1 and is skipped.
            if (seconds >= 0) state->lastSeen[task] = std::max(state->lastSeen[task], seconds);
        };
        while (!state->stop) {
            sample(state->pid);
            for (pid_t child : ChildrenOf(state->pid)) sample(child);
            std::this_thread::sleep_for(interval);
        }
        // One last sample after stop is set, for the main process only.
        sample(state->pid);
    });
}

CpuMonitor::~CpuMonitor() { Stop(); }

double CpuMonitor::Stop() {
    // A second call skips the join and sums the same map again.
    if (state_->sampler.joinable()) {
        state_->stop = true;
        state_->sampler.join();
    }
    double total = 0;
    for (const auto& [pid, seconds] : state_->lastSeen) total += seconds;
    return total;
}

// Only the first line that starts with linePrefix is searched. Example: text "report a=5 b=7\n",
// prefix "report", key "b" gives "7". A value runs to the next space, or with none to the end of
// the line.
std::string ReportField(const std::string& text, const std::string& linePrefix, const std::string& key) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind(linePrefix, 0) != 0) continue;
        // The leading space keeps key "b" from matching "ab=".
        const std::string needle = " " + key + "=";
        const std::size_t at = line.find(needle);
        if (at == std::string::npos) return {};
        const std::size_t valueStart = at + needle.size();
        return line.substr(valueStart, line.find(' ', valueStart) - valueStart);
    }
    return {};
}

void PrintFigure(const std::string& name, const std::string& value, const std::string& target, bool met) {
    std::printf("%-34s %-46s target %-18s %s\n", name.c_str(), value.c_str(), target.c_str(),
                met ? "ok" : "MISSED");
    // Flushing shows each figure as it is printed, even when stdout is a pipe.
    std::fflush(stdout);
}

std::string Format(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    // Output longer than 255 characters is cut off.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace bench
