#pragma once
// Deadlines of the boot server: when something sent is due again, and when an instrument
// has taken too long. The wait of the loop ends at the earliest of them.

#include <chrono>
#include <optional>

using UpdateClock = std::chrono::steady_clock;

// A point in time that may not be set.
class Deadline {
public:
    void Set(UpdateClock::time_point when) { when_ = when; }
    void Clear() { when_.reset(); }
    bool IsSet() const { return when_.has_value(); }
    std::optional<UpdateClock::time_point> When() const { return when_; }
    bool HasPassed(UpdateClock::time_point now) const { return when_ && now >= *when_; }
    // The earlier of this deadline and `other` (other when this one is not set).
    UpdateClock::time_point EarlierOf(UpdateClock::time_point other) const {
        return when_ && *when_ < other ? *when_ : other;
    }

private:
    std::optional<UpdateClock::time_point> when_;
};

// The repetition rule, the same for the wake-up packet and the data block: what went out
// goes out again `interval` after it last went out, until it is answered, however busy or
// quiet the waits in between were.
struct Repetition {
    UpdateClock::duration interval{};
    Deadline due;

    void Sent(UpdateClock::time_point now) { due.Set(now + interval); }
    void Stop() { due.Clear(); }
    bool IsDue(UpdateClock::time_point now) const { return due.HasPassed(now); }
};
