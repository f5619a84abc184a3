// Windows backend of the interface queries (the Linux one is interfaces_posix.cpp): IP
// Helper's GetIpAddrTable for the address table, SendARP for a neighbour's MAC address,
// and the start of Windows Sockets.

#include "net/interfaces.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <memory>
#include <new>

namespace net {
namespace {

// Windows Sockets, started once for the process and released at its exit.
class SocketsStartup {
public:
    SocketsStartup() {
        WSADATA data{};
        if (::WSAStartup(MAKEWORD(1, 1), &data) != 0) return;
        if (data.wVersion != MAKEWORD(1, 1)) {
            ::WSACleanup();
            return;
        }
        started_ = true;
    }
    ~SocketsStartup() {
        if (started_) ::WSACleanup();
    }
    SocketsStartup(const SocketsStartup&) = delete;
    SocketsStartup& operator=(const SocketsStartup&) = delete;
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

struct TableBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    ULONG size = 0;
    MIB_IPADDRTABLE* Table() { return reinterpret_cast<MIB_IPADDRTABLE*>(bytes.get()); }
};

}  // namespace

std::optional<std::vector<InterfaceAddress>> ListInterfaceAddresses() {
    // Asked with no room first; the answer ERROR_INSUFFICIENT_BUFFER gives the size. The
    // table is then asked for again, whatever the first answer was, in the table's own
    // order (unsorted).
    TableBuffer buffer;
    buffer.bytes.reset(new (std::nothrow) std::uint8_t[sizeof(MIB_IPADDRTABLE)]);
    if (!buffer.bytes) return std::nullopt;
    if (::GetIpAddrTable(buffer.Table(), &buffer.size, FALSE) == ERROR_INSUFFICIENT_BUFFER) {
        buffer.bytes.reset(new (std::nothrow) std::uint8_t[buffer.size]);
        if (!buffer.bytes) return std::nullopt;
    }
    if (::GetIpAddrTable(buffer.Table(), &buffer.size, FALSE) != NO_ERROR) return std::nullopt;

    const MIB_IPADDRTABLE& table = *buffer.Table();
    std::vector<InterfaceAddress> rows;
    rows.reserve(table.dwNumEntries);
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        InterfaceAddress row;
        row.address = table.table[i].dwAddr;
        row.netmask = table.table[i].dwMask;
        row.interfaceIndex = table.table[i].dwIndex;
        rows.push_back(row);
    }
    return rows;
}

// SendARP answers from the neighbour cache at once, or resolves within its own bound of
// about three seconds; it cannot be cut short, so `limit` and a stop raised meanwhile are
// honoured only before it starts.
std::optional<MacAddress> ResolveMacAddress(Ipv4Address neighbour, std::chrono::milliseconds limit,
                                           const std::atomic<bool>* stop) {
    if (limit <= std::chrono::milliseconds(0) || (stop != nullptr && stop->load())) return std::nullopt;
    ULONG words[2] = {};  // SendARP writes whole ULONGs; 6 bytes are asked for
    ULONG length = 6;
    if (::SendARP(neighbour, 0, words, &length) != NO_ERROR || length != 6) return std::nullopt;
    MacAddress mac{};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
    for (std::size_t i = 0; i < mac.size(); ++i) mac[i] = bytes[i];
    return mac;
}

bool StartSockets() {
    static const SocketsStartup startup;
    return startup.Started();
}

}  // namespace net
