/*
 * A background thread polls a growing text file every millisecond and, for each whole line, counts
 * matches against each prefix and stamps the first and last poll time. Bytes after the last
 * newline wait in partial until the rest arrives. Stop halts the thread, reads once more, closes
 * the file and returns a copy of the counts. The destructor calls Stop.
 */
#include "bench/report_follower.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace bench {

struct ReportFollower::State {
    std::string path;
    std::vector<std::string> prefixes;
    std::vector<Seen> seen;
    std::atomic<bool> stop{false};
    std::thread reader;
    int fd = -1;
    std::string partial;  // a line not yet ended

    // Reads what was appended since the last call and notes its lines as seen now.
    void ReadAppended() {
        // Opening lazily lets a file that does not exist yet be retried on each poll.
        if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buffer[65536];
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // End of file keeps the descriptor and its offset, so the next poll resumes there.
            if (got <= 0) return;
            // Lines from one read share a timestamp.
            const Clock::time_point now = Clock::now();
            partial.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
                for (std::size_t i = 0; i < prefixes.size(); ++i) {
                    if (partial.compare(start, prefixes[i].size(), prefixes[i]) != 0) continue;
                    if (seen[i].count++ == 0) seen[i].first = now;
                    seen[i].last = now;
                }
            }
            // Keeps the unended tail: "magic a\ntf" leaves "tf".
            partial.erase(0, start);
        }
    }
};

ReportFollower::ReportFollower(std::string path, std::vector<std::string> prefixes)
    : state_(std::make_unique<State>()) {
    state_->path = std::move(path);
    state_->prefixes = std::move(prefixes);
    state_->seen.resize(state_->prefixes.size());
    State* state = state_.get();
    state_->reader = std::thread([state] {
        while (!state->stop) {
            state->ReadAppended();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

ReportFollower::~ReportFollower() { Stop(); }

std::vector<ReportFollower::Seen> ReportFollower::Stop() {
    // A second Stop skips this and returns the same counts.
    if (state_->reader.joinable()) {
        state_->stop = true;
        state_->reader.join();
        // Catches lines appended after the thread's last poll.
        state_->ReadAppended();
        if (state_->fd >= 0) close(state_->fd);
        state_->fd = -1;
    }
    return state_->seen;
}

}  // namespace bench
