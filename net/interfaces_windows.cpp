// Windows backend of the interface queries (the Linux one is interfaces_posix.cpp): IP
// Helper's GetIpAddrTable for the address table, GetAdaptersAddresses for the names of its
// interfaces, SendARP for a neighbour's MAC address, and the start of Windows Sockets.

#include "net/interfaces.h"

#include <winsock2.h>
#include <iphlpapi.h>

#include <map>
#include <memory>
#include <new>
#include <string>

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

std::string ToUtf8(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size - 1));
    return utf8;
}

// The name of each interface as Windows shows it to the user ("Ethernet 2", the adapter's
// friendly name, as in `ipconfig` and the network settings), by interface index, in UTF-8.
// Empty when the adapters cannot be listed: the addresses are listed all the same.
std::map<unsigned, std::string> InterfaceNames() {
    constexpr ULONG FLAGS = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                            GAA_FLAG_SKIP_DNS_SERVER;
    // The list may grow between asking for its size and taking it: a few tries.
    constexpr int TRIES = 3;
    ULONG size = 16 * 1024;
    std::unique_ptr<std::uint8_t[]> bytes;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < TRIES && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        bytes.reset(new (std::nothrow) std::uint8_t[size]);
        if (!bytes) return {};
        result = ::GetAdaptersAddresses(AF_INET, FLAGS, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES*>(bytes.get()), &size);
    }
    std::map<unsigned, std::string> names;
    if (result != NO_ERROR) return names;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(bytes.get()); adapter != nullptr;
         adapter = adapter->Next) {
        names[adapter->IfIndex] = ToUtf8(adapter->FriendlyName);
    }
    return names;
}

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
    const std::map<unsigned, std::string> names = InterfaceNames();
    std::vector<InterfaceAddress> rows;
    rows.reserve(table.dwNumEntries);
    for (DWORD i = 0; i < table.dwNumEntries; ++i) {
        InterfaceAddress row;
        row.address = table.table[i].dwAddr;
        row.netmask = table.table[i].dwMask;
        row.interfaceIndex = table.table[i].dwIndex;
        if (const auto name = names.find(row.interfaceIndex); name != names.end()) row.interfaceName = name->second;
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
