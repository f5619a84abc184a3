/*
 * Converts IPv4 and MAC addresses between their byte forms and dotted or dashed text. An
 * Ipv4Address keeps its four bytes in memory order, and MakeAddress and AddressByte go through
 * memcpy, so they give the same bytes on any host byte order. The parsers accept only the strict
 * forms and return nullopt for anything else.
 */
#include "net/address.h"

#include <charconv>
#include <cstring>

namespace net {

Ipv4Address MakeAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    Ipv4Address address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// The index is masked to 0..3, so an index of 5 reads byte 1 instead of going out of range.
std::uint8_t AddressByte(Ipv4Address address, int index) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    return bytes[index & 3];
}

std::optional<Ipv4Address> ParseAddress(std::string_view text) {
    std::uint8_t bytes[4];
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (position == end || *position != '.') return std::nullopt;
            ++position;
        }
        if (position == end || *position < '0' || *position > '9') return std::nullopt;
        unsigned value = 0;
        const auto [next, error] = std::from_chars(position, end, value);
        // Each part must be 1 to 3 decimal digits worth at most 255. "010" reads as 10, but
        // "0001", "256", a signed part or an empty part are rejected. Text left after the fourth
        // part also fails, as in "1.2.3.4.5".
        if (error != std::errc() || value > 255 || next - position > 3) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(value);
        position = next;
    }
    if (position != end) return std::nullopt;
    return MakeAddress(bytes[0], bytes[1], bytes[2], bytes[3]);
}

std::string FormatAddress(Ipv4Address address) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        text += std::to_string(AddressByte(address, i));
    }
    return text;
}

std::string FormatMac(const MacAddress& mac) {
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0) text += '-';
        text += HEX[mac[i] >> 4];
        text += HEX[mac[i] & 0x0F];
    }
    return text;
}

std::optional<MacAddress> ParseMac(std::string_view text) {
    if (text.size() != 17) return std::nullopt;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    MacAddress mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const int high = hex(text[i * 3]);
        const int low = hex(text[i * 3 + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // Each of the five separators is checked on its own, so a mixed form such as
        // "02:11-22-33-44-55" is accepted. The earlier 17-character check keeps every index in
        // range.
        if (i + 1 < mac.size() && text[i * 3 + 2] != '-' && text[i * 3 + 2] != ':') return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

}  // namespace net
