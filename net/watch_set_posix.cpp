#include "net/watch_set_posix.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace net::posix {
namespace {

// Kernel sockets closed by all threads, and by this one: the difference tells a thread
// whether another one closed a socket since its set was made.
std::atomic<std::uint64_t> g_closes{0};
thread_local std::uint64_t t_ownCloses = 0;

// Whether this thread's set may be used: from its first wait until the set is destroyed at
// the thread's exit. Trivially destructible, so a socket closed later in that exit (by
// another thread-local's destructor) can still read it.
thread_local bool t_setUsable = false;

class WatchSet {
public:
    ~WatchSet() {
        t_setUsable = false;
        Reset();
    }

    int Wait(std::span<const int> descriptors, int timeoutMilliseconds, std::vector<std::size_t>& ready);
    // Takes a descriptor that is about to be closed out of the set.
    void Forget(int descriptor);
    // Drops the kernel's set without touching it: after a fork the child shares the
    // parent's, and after another thread's close it may hold a number reused since.
    void Reset();

private:
    bool Add(int descriptor);
    void Grow(int descriptor);

    int epoll_ = -1;
    std::uint64_t closesElsewhere_ = 0;  // by other threads, when the set was made
    std::uint64_t wait_ = 0;             // this thread's waits, counted
    std::vector<int> members_;           // the descriptors registered
    // By descriptor number: registered, the last wait that watched it, and its position in
    // that wait.
    std::vector<char> isMember_;
    std::vector<std::uint64_t> watchedBy_;
    std::vector<std::size_t> position_;
    std::vector<epoll_event> events_;
};

thread_local WatchSet t_set;

void ResetInForkedChild() {
    if (t_setUsable) t_set.Reset();
}

void WatchSet::Reset() {
    if (epoll_ >= 0) ::close(epoll_);
    epoll_ = -1;
    for (const int descriptor : members_) isMember_[static_cast<std::size_t>(descriptor)] = 0;
    members_.clear();
}

void WatchSet::Grow(int descriptor) {
    const auto size = static_cast<std::size_t>(descriptor) + 1;
    if (size <= isMember_.size()) return;
    isMember_.resize(size, 0);
    watchedBy_.resize(size, 0);
    position_.resize(size, 0);
}

bool WatchSet::Add(int descriptor) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, descriptor, &event) != 0) return false;
    isMember_[static_cast<std::size_t>(descriptor)] = 1;
    members_.push_back(descriptor);
    return true;
}

void WatchSet::Forget(int descriptor) {
    const auto index = static_cast<std::size_t>(descriptor);
    if (descriptor < 0 || index >= isMember_.size() || !isMember_[index]) return;
    (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, nullptr);
    isMember_[index] = 0;
    for (int& member : members_) {
        if (member != descriptor) continue;
        member = members_.back();
        members_.pop_back();
        break;
    }
    // The set lives as long as the sockets it watches: a thread that has closed them all
    // (a sweep or an update over) holds no descriptor of its own either.
    if (members_.empty()) Reset();
}

int WatchSet::Wait(std::span<const int> descriptors, int timeoutMilliseconds, std::vector<std::size_t>& ready) {
    ready.clear();
    const std::uint64_t closesElsewhere = g_closes.load() - t_ownCloses;
    if (epoll_ >= 0 && closesElsewhere != closesElsewhere_) Reset();
    if (epoll_ < 0) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_ < 0) return -1;
        closesElsewhere_ = closesElsewhere;
        static std::once_flag forkHandler;
        std::call_once(forkHandler, [] { (void)::pthread_atfork(nullptr, nullptr, ResetInForkedChild); });
    }
    ++wait_;
    for (std::size_t k = 0; k < descriptors.size(); ++k) {
        const int descriptor = descriptors[k];
        if (descriptor < 0) {
            errno = EBADF;
            return -1;
        }
        Grow(descriptor);
        const auto index = static_cast<std::size_t>(descriptor);
        watchedBy_[index] = wait_;
        position_[index] = k;
        if (!isMember_[index] && !Add(descriptor)) {
            const int error = errno;
            Reset();
            errno = error;
            return -1;
        }
    }
    // What the last wait watched and this one does not leaves the set: a datagram queued
    // there would otherwise end every wait at once.
    for (std::size_t m = 0; m < members_.size();) {
        const int descriptor = members_[m];
        if (watchedBy_[static_cast<std::size_t>(descriptor)] == wait_) {
            ++m;
            continue;
        }
        (void)::epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, nullptr);
        isMember_[static_cast<std::size_t>(descriptor)] = 0;
        members_[m] = members_.back();
        members_.pop_back();
    }
    if (events_.size() < members_.size()) events_.resize(members_.size());
    const int count = ::epoll_wait(epoll_, events_.data(), static_cast<int>(members_.size()), timeoutMilliseconds);
    for (int e = 0; e < count; ++e) {
        // An error pending on a socket also makes it readable: its receive then fails.
        if ((events_[static_cast<std::size_t>(e)].events & (EPOLLIN | EPOLLERR)) == 0) continue;
        ready.push_back(position_[static_cast<std::size_t>(events_[static_cast<std::size_t>(e)].data.fd)]);
    }
    return count;
}

}  // namespace

int WaitOnDescriptors(std::span<const int> descriptors, int timeoutMilliseconds, std::vector<std::size_t>& ready) {
    WatchSet& set = t_set;  // constructed on this first use
    t_setUsable = true;
    return set.Wait(descriptors, timeoutMilliseconds, ready);
}

void CloseWatchedDescriptor(int descriptor) {
    // Counted before the close: a thread that gets this number for a new socket afterwards
    // then sees the count changed.
    ++t_ownCloses;
    g_closes.fetch_add(1);
    if (t_setUsable) t_set.Forget(descriptor);
    ::close(descriptor);
}

}  // namespace net::posix
