#pragma once
// Follows the simulator's report while the simulator appends to it and notes when lines
// of chosen kinds first and last appeared: the report carries no clock of its own, and a
// benchmark that times the lab's side of an update (first wake-up to last tftp-done) reads
// the times from here.

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace bench {

class ReportFollower {
public:
    // Starts a thread that reads what is appended to path every millisecond; prefixes are
    // the line starts to note ("magic ", "tftp-done ").
    ReportFollower(std::string path, std::vector<std::string> prefixes);
    ~ReportFollower();
    ReportFollower(const ReportFollower&) = delete;
    ReportFollower& operator=(const ReportFollower&) = delete;

    struct Seen {
        int count = 0;
        Clock::time_point first{};
        Clock::time_point last{};
    };
    // Reads what is left, stops; what was seen of each prefix, in the order given.
    std::vector<Seen> Stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace bench
