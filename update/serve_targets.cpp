/*
 * Serves a span of instruments from one image, admitting at most servedAtOnce at a time (0 means
 * all of them). Targets on the same interface address share one BootServer, whose sockets are
 * opened once, on first use. Each pass logs the waiting lines and waits until the earliest
 * deadline on each server's BOOTP and TFTP socket and on each open data socket. It then serves
 * what is readable and advances each served target through its phase, its resends and its limits.
 * Targets that have ended make room for new admissions after each pass. A raised stop ends every
 * served target, and all server sockets are closed at the end.
 */
#include "update/serve_targets.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "update/boot_server.h"
#include "update/bootp_responder.h"
#include "update/log_lines.h"
#include "update/log_writing.h"
#include "update/magic_packet.h"
#include "update/sha256.h"
#include "update/tftp_packet.h"
#include "update/tftp_transfer.h"

namespace {

using std::chrono::milliseconds;

// A boot server and how the opening of its sockets went.
struct ServerSlot {
    // Held by pointer because targets keep a BootServer*, and its address must not move when
    // servers_ grows.
    std::unique_ptr<BootServer> server;
    ServerOpening opening;
};

// One socket of the wait: a server's BOOTP or TFTP socket, or a target's data socket as it
// was when the wait began.
struct WaitEntry {
    enum class Kind { Bootp, Tftp, Data } kind;
    BootServer* server;
    UpdateTarget* target;
    // The transfer's socketsOpened count when the wait was gathered; a different count later means
    // the data socket was opened again since.
    std::uint32_t dataSocketOfWait;
};

class TargetService {
public:
    TargetService(const UpdateRunOptions& options, const FirmwareImage& image, const wchar_t* imagePath,
                  std::span<UpdateTarget> targets, StopToken stop)
        : options_(options), image_(image), imagePath_(imagePath), targets_(targets), stop_(stop) {
        // Computed once here, and copied into every target's report.
        if (options.digestImage) digest_ = Sha256(image.Bytes());
        // Each server adds two sockets and each target at most one data socket, with at most one
        // server per target, so 3 per target bounds the wait.
        waitSockets_.reserve(targets.size() * 3);
        entries_.reserve(targets.size() * 3);
        readable_ = std::make_unique<bool[]>(targets.size() * 3 + 1);
    }

    void Run(const std::function<void()>& afterEachPass) {
        AdmitWhileRoom();
        bool stopped = StopRaised();
        // The loop also ends at once when no admission succeeded (for example, every server's
        // sockets failed to open).
        while (served_ > 0 && !stopped) {
            if (!RunOnePass()) break;
            AdmitWhileRoom();
            if (afterEachPass) afterEachPass();
            stopped = StopRaised();
        }
        if (stopped) EndAllServed(RunEnding::Stopped);
        for (ServerSlot& slot : servers_) CloseServerSockets(*slot.server);
        if (afterEachPass) afterEachPass();
    }

private:
    static UpdateClock::time_point Now() { return UpdateClock::now(); }

    // servedAtOnce of 0 means every target may be served at once.
    std::size_t Limit() const { return options_.servedAtOnce == 0 ? targets_.size() : options_.servedAtOnce; }

    // A stop for a flag that is cleared once serving begins counts only from then on.
    bool StopRaised() const { return (!stop_.clearedOnceServing || stopCleared_) && stop_.Raised(); }

    void AdmitWhileRoom() {
        // A raised stop halts admission, leaving the remaining targets unadmitted.
        while (nextToAdmit_ < targets_.size() && served_ < Limit() && !StopRaised())
            Admit(targets_[nextToAdmit_++]);
    }

    ServerSlot& ServerFor(net::Ipv4Address address) {
        for (ServerSlot& slot : servers_) {
            // The opening is attempted once per address; a failed one stays in servers_, and every
            // later target on that address gets the same failure.
            if (slot.server->interfaceAddress == address) return slot;
        }
        ServerSlot& slot = servers_.emplace_back();
        slot.server = std::make_unique<BootServer>();
        slot.server->interfaceAddress = address;
        slot.server->portsInUse = &portsInUse_;
        slot.opening = OpenServerSockets(*slot.server, options_.openSocket);
        return slot;
    }

    void Admit(UpdateTarget& target) {
        target.report = UpdateRunReport{};
        UpdateRunReport& report = target.report;
        report.imageSize = image_.size;
        // For example, an empty image counts one block, and an image of exactly two blocks counts
        // three, the last one empty.
        report.blockCount = image_.size / TFTP_BLOCK_SIZE + 1;  // the last one is shorter than a block
        report.imageDigest = digest_;
        report.wakeTimeout = options_.wakeTimeout;
        report.stallTimeout = options_.stallTimeout;
        target.image = image_.Bytes();
        if (imagePath_ != nullptr) LogImageRead(target.log, imagePath_, image_.size);

        LogLine(target.log, LINE_SETTING_UP_NETWORK);
        ServerSlot& slot = ServerFor(target.interfaceAddress);
        LogServerOpening(target.log, slot.opening);
        if (slot.opening.result != UPDATE_DONE) {
            report.result = slot.opening.result;
            report.socketError = slot.opening.socketError;
            target.phase = TargetPhase::Ended;
            return;
        }
        // The flag is cleared once, when the first target gets working sockets; until then
        // StopRaised ignores a flag of this kind.
        if (stop_.clearedOnceServing && !stopCleared_) {
            stop_.flag->store(0);
            stopCleared_ = true;
        }
        BootServer& server = *slot.server;
        target.transfer = TftpTransfer{};
        // A data block is resent after IDLE_TIMEOUTS_BEFORE_RESEND wait intervals, the wake-up
        // packet after each one.
        target.transfer.blockRepetition.interval = options_.waitInterval * IDLE_TIMEOUTS_BEFORE_RESEND;
        target.wakeRepetition.interval = options_.waitInterval;
        target.bootpAnswered = false;
        target.blockAtLastPass = 0;
        target.logsNextWait = true;
        target.stallLimit.Clear();

        LogLine(target.log, LINE_SENDING_MAGIC);
        const UpdateClock::time_point now = Now();
        report.startedAt = now;
        SendMagic(server, target, now);
        // A wake timeout of zero or less sets no wake limit.
        if (options_.wakeTimeout.count() > 0) target.wakeLimit.Set(now + options_.wakeTimeout);
        LogLine(target.log, LINE_STARTING_SERVER);
        target.phase = TargetPhase::Waking;
        target.server = &server;
        server.targets.push_back(&target);
        ++served_;
    }

    static void SendMagic(BootServer& server, UpdateTarget& target, UpdateClock::time_point now) {
        SendMagicPacket(server.magicSocket, target.macAddress);
        target.wakeRepetition.Sent(now);
    }

    void End(UpdateTarget& target, RunEnding ending) {
        // End removes the target from its server and decrements served_, which lets AdmitWhileRoom
        // take the next target.
        BootServer& server = *target.server;
        UpdateRunReport& report = target.report;
        report.ending = ending;
        report.bootpAnswered = target.bootpAnswered;
        if (ending == RunEnding::Completed) report.blocksAcknowledged = report.blockCount;
        report.endedAt = Now();
        LogLine(target.log, LINE_CLOSING);
        CloseTransfer(server, target);
        target.wakeRepetition.Stop();
        std::erase(server.targets, &target);
        target.phase = TargetPhase::Ended;
        --served_;
    }

    void EndAllServed(RunEnding ending) {
        for (UpdateTarget& target : targets_) {
            if (target.IsServed()) End(target, ending);
        }
    }

    // The earliest moment at which something falls due for a served target.
    UpdateClock::time_point EarliestDeadline(UpdateClock::time_point latest) const {
        for (const UpdateTarget& target : targets_) {
            if (!target.IsServed()) continue;
            latest = target.wakeRepetition.due.EarlierOf(latest);
            latest = target.transfer.blockRepetition.due.EarlierOf(latest);
            latest = target.wakeLimit.EarlierOf(latest);
            latest = target.stallLimit.EarlierOf(latest);
        }
        return latest;
    }

    // entries_ is kept parallel to waitSockets_, so index i of readable_ belongs to entries_[i].
    // Servers with no targets left are not watched.
    void GatherWait() {
        waitSockets_.clear();
        entries_.clear();
        for (ServerSlot& slot : servers_) {
            BootServer& server = *slot.server;
            if (server.targets.empty()) continue;
            waitSockets_.push_back(&server.bootpSocket);
            entries_.push_back({WaitEntry::Kind::Bootp, &server, nullptr, 0});
            waitSockets_.push_back(&server.tftpSocket);
            entries_.push_back({WaitEntry::Kind::Tftp, &server, nullptr, 0});
        }
        for (ServerSlot& slot : servers_) {
            for (UpdateTarget* target : slot.server->targets) {
                if (!target->transfer.IsOpen()) continue;
                waitSockets_.push_back(&target->transfer.dataSocket);
                entries_.push_back({WaitEntry::Kind::Data, slot.server.get(), target, target->transfer.socketsOpened});
            }
        }
    }

    // Waits until waitEnd; a wait cut short by a signal goes on for the rest of its time,
    // unless the signal raised the stop.
    net::WaitResult Wait(UpdateClock::time_point waitEnd) {
        const std::span<bool> readable(readable_.get(), waitSockets_.size());
        for (;;) {
            // Rounded up so the wait does not wake a fraction of a millisecond early; a deadline
            // already past gives a wait of 0.
            const auto remaining = std::chrono::ceil<milliseconds>(waitEnd - Now());
            const net::WaitResult result =
                net::WaitReadable(waitSockets_, readable, std::max(remaining, milliseconds(0)));
            if (result != net::WaitResult::Interrupted) return result;
            // An interrupted wait is reported as a timeout once the stop is raised or its time is
            // up.
            if (StopRaised() || Now() >= waitEnd) return net::WaitResult::TimedOut;
        }
    }

    // One pass: the waiting line of each instrument the last pass concerned, one wait, the
    // datagrams, then what fell due. False when the wait failed (every target has ended).
    bool RunOnePass() {
        for (UpdateTarget& target : targets_) {
            if (!target.IsServed() || !target.logsNextWait) continue;
            target.logsNextWait = false;
            LogLine(target.log, LINE_WAITING);
        }
        GatherWait();
        // For example, with a waitInterval of 100 ms and a wake-up resend due in 30 ms, the wait
        // ends after 30 ms.
        const UpdateClock::time_point waitEnd = EarliestDeadline(Now() + options_.waitInterval);
        const net::WaitResult result = Wait(waitEnd);
        if (result == net::WaitResult::Failed) {
            for (UpdateTarget& target : targets_) {
                if (target.IsServed()) LogLine(target.log, LINE_WAIT_FAILED);
            }
            EndAllServed(RunEnding::WaitFailed);
            return false;
        }
        UpdateClock::time_point now = Now();
        if (result == net::WaitResult::TimedOut) {
            // A quiet wait is a pass for every instrument; it lasted until what it waited for.
            now = std::max(now, waitEnd);
            for (UpdateTarget& target : targets_) target.logsNextWait = true;
        } else {
            ServeDatagrams();
            // Taken again because serving the datagrams takes time.
            now = Now();
        }
        for (UpdateTarget& target : targets_) {
            // Targets ended while their datagrams were served are no longer served and are
            // skipped.
            if (target.IsServed()) Advance(target, now);
        }
        return true;
    }

    void ServeDatagrams() {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!readable_[i]) continue;
            const WaitEntry& entry = entries_[i];
            switch (entry.kind) {
                // One datagram is taken per readable socket per pass.
                case WaitEntry::Kind::Bootp: AnswerBootpRequest(*entry.server); break;
                case WaitEntry::Kind::Tftp: StartTftpTransfer(*entry.server); break;
                case WaitEntry::Kind::Data: {
                    // A data socket opened or replaced in this pass was not part of the wait.
                    UpdateTarget& target = *entry.target;
                    if (!target.IsServed() || !target.transfer.IsOpen() ||
                        target.transfer.socketsOpened != entry.dataSocketOfWait)
                        break;
                    // A true result from ContinueTftpTransfer means the last block was
                    // acknowledged.
                    if (ContinueTftpTransfer(*entry.server, target)) End(target, RunEnding::Completed);
                    break;
                }
            }
        }
    }

    // After a pass: the target's phase, what is due again, and its limits.
    void Advance(UpdateTarget& target, UpdateClock::time_point now) {
        BootServer& server = *target.server;
        UpdateRunReport& report = target.report;
        // bootpAnswered is set by AnswerBootpRequest; this move happens once, from Waking to
        // Answered, and starts the stall limit.
        if (target.bootpAnswered && target.phase == TargetPhase::Waking) {
            target.phase = TargetPhase::Answered;
            target.wakeRepetition.Stop();
            target.wakeLimit.Clear();
            if (options_.stallTimeout.count() > 0) target.stallLimit.Set(now + options_.stallTimeout);
        }
        const TftpTransfer& transfer = target.transfer;
        if (transfer.IsOpen()) {
            target.phase = TargetPhase::Transferring;
            // currentBlock - 1 blocks have been acknowledged; the max keeps the count from falling
            // after a restart from block 1.
            report.blocksAcknowledged = std::max(report.blocksAcknowledged, transfer.currentBlock - 1);
            // A new block (the first after a read request included) is progress; a restart
            // from block 1 is not, but the blocks after it are once more.
            if (transfer.currentBlock > target.blockAtLastPass && options_.stallTimeout.count() > 0)
                target.stallLimit.Set(now + options_.stallTimeout);
            target.blockAtLastPass = transfer.currentBlock;
        }
        if (target.wakeRepetition.IsDue(now)) {
            target.logsNextWait = true;
            LogLine(target.log, LINE_RESENDING_MAGIC);
            SendMagic(server, target, now);
        }
        if (transfer.IsOpen() && transfer.blockRepetition.IsDue(now)) {
            target.logsNextWait = true;
            ResendCurrentBlock(server, target);
        }
        // The wake limit is cleared once the request is answered, so from then on only the stall
        // limit can end the target; at most one ending happens per pass.
        if (target.wakeLimit.HasPassed(now)) {
            End(target, RunEnding::WakeTimedOut);
        } else if (target.stallLimit.HasPassed(now)) {
            End(target, RunEnding::Stalled);
        }
    }

    // Held by reference, so the options and image must outlive the service, which ServeTargets
    // keeps only for the length of its call.
    const UpdateRunOptions& options_;
    const FirmwareImage& image_;
    const wchar_t* imagePath_;
    std::span<UpdateTarget> targets_;
    StopToken stop_;
    bool stopCleared_ = false;
    Sha256Digest digest_{};

    std::vector<ServerSlot> servers_;
    // Shared by every server through its portsInUse pointer.
    DataPortsInUse portsInUse_;
    // Index of the next target to admit; targets are admitted in span order.
    std::size_t nextToAdmit_ = 0;
    std::size_t served_ = 0;

    std::vector<const net::UdpSocket*> waitSockets_;
    std::vector<WaitEntry> entries_;
    std::unique_ptr<bool[]> readable_;
};

}  // namespace

// Builds the service for this one call and runs it until nothing is served or the stop is raised.
void ServeTargets(const UpdateRunOptions& options, const FirmwareImage& image, const wchar_t* imagePath,
                  std::span<UpdateTarget> targets, StopToken stop, const std::function<void()>& afterEachPass) {
    TargetService service(options, image, imagePath, targets, stop);
    service.Run(afterEachPass);
}
