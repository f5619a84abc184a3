/*
 * Turns the simulator's configuration text into a list of instrument settings and stops at the
 * first error, with a message that names the line. ParseConfig splits the text into lines and
 * strips '#' comments. It splits each line into words, requires the first word to be "instrument",
 * and reads every later word as key=value. Small helpers check each value against the limits in
 * the header. After the pairs, it checks the required keys, fills in derived defaults, rejects
 * repeated addresses and appends the instrument. The formatters at the end produce the MAC,
 * address and hex texts used in messages and report lines.
 */
#include "lab/config.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace lab {
namespace {

// Reads decimal, or hex after a 0x or 0X prefix, and the digits must fill the whole text: no sign,
// no spaces. For example, "0x1F" with maximum 255 gives 31, "256" gives nullopt, and a value past
// 64 bits fails in from_chars.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t maximum) {
    int base = 10;
    // The size above 2 ensures a digit follows the prefix. Plain "0x" stays base 10, and it then
    // fails because 'x' is left unparsed.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > maximum) {
        return std::nullopt;
    }
    return value;
}

// Returns 0 to 15 for one hex digit in either case, or -1 for anything else, so callers can test
// both digits of a pair with a single sign check.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes; nullopt for a broken escape.
std::optional<std::string> Unescape(std::string_view text) {
    // Bytes other than '%' are copied as they are, and "%00" puts a zero byte into the result.
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result.push_back(text[i]);
            continue;
        }
        // Fewer than two characters follow the '%'. For "a%4", i is 1 and 1 + 2 >= 3, so the text
        // is rejected.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        result.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return result;
}

// Matches the exact lowercase names from PacketKindName, so the names in a config and in report
// lines are the same. Case matters.
std::optional<PacketKind> ParseKind(std::string_view text) {
    for (PacketKind kind : {PacketKind::Reply, PacketKind::Bootp, PacketKind::Rrq, PacketKind::Ack}) {
        if (text == PacketKindName(kind)) return kind;
    }
    return std::nullopt;
}

// Reads comma-separated kind:ordinal items. For example, "ack:3,rrq:1" gives {Ack,3} and {Rrq,1}.
// An empty value gives an empty list, and a trailing comma is accepted. An empty item elsewhere
// has no colon, so it fails.
std::optional<std::vector<PacketFault>> ParseFaultList(std::string_view text) {
    std::vector<PacketFault> faults;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const auto colon = item.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        const auto kind = ParseKind(item.substr(0, colon));
        // The upper limit of unsigned makes the cast below lossless. The ordinal may also be
        // written in hex.
        const auto ordinal = ParseNumber(item.substr(colon + 1), std::numeric_limits<unsigned>::max());
        // Ordinal 0 is refused because ordinals count from 1.
        if (!kind || !ordinal || *ordinal == 0) return std::nullopt;
        faults.push_back({*kind, static_cast<unsigned>(*ordinal)});
    }
    return faults;
}

// Prefixes every parse error with its line, which gives the "line N: ..." form stored in
// ParsedConfig::error.
std::string Describe(int line, std::string_view message) {
    return "line " + std::to_string(line) + ": " + std::string(message);
}

}  // namespace

// The "?" return covers values outside the four enumerators, which the switch does not handle.
std::string_view PacketKindName(PacketKind kind) {
    switch (kind) {
        case PacketKind::Reply: return "reply";
        case PacketKind::Bootp: return "bootp";
        case PacketKind::Rrq: return "rrq";
        case PacketKind::Ack: return "ack";
    }
    return "?";
}

// Six uppercase pairs with dashes make 17 characters, plus the terminator, which fills the 18-byte
// buffer.
std::string FormatMac(const Mac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string FormatAddress(const Ipv4Bytes& address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}

// "0x" plus eight zero-padded lowercase digits is 10 characters plus the terminator.
std::string FormatHex32(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Needs exactly 17 characters: six hex pairs, each of the first five followed by '-' or ':'. The
// separators may be mixed, for example "02:11-22:AA:BB:CC".
std::optional<Mac> ParseMac(std::string_view text) {
    Mac mac{};
    if (text.size() != 17) return std::nullopt;
    for (std::size_t i = 0; i < MAC_LENGTH; ++i) {
        const int high = HexDigit(text[3 * i]);
        const int low = HexDigit(text[3 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        if (i + 1 < MAC_LENGTH && text[3 * i + 2] != '-' && text[3 * i + 2] != ':') return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::optional<Ipv4Bytes> ParseIpv4(std::string_view text) {
    Ipv4Bytes address{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto dot = text.find('.');
        // The first three parts must end at a dot and the fourth must not. "1.2.3" fails at the
        // third part, and "1.2.3.4.5" fails at the fourth.
        if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
        const auto part = ParseNumber(text.substr(0, dot), 255);
        // A part that starts with 0x is refused here, because otherwise ParseNumber would read it
        // as hex. Leading zeros are still decimal, so "010" gives 10. An empty part fails in
        // ParseNumber.
        if (!part || text.substr(0, dot).starts_with("0x")) return std::nullopt;
        address[i] = static_cast<std::uint8_t>(*part);
        text = i < 3 ? text.substr(dot + 1) : std::string_view();
    }
    return address;
}

// At the first error, it returns the instruments accepted so far with error set, so callers must
// test error before using instruments.
ParsedConfig ParseConfig(std::string_view text) {
    ParsedConfig result;
    int lineNumber = 0;
    // Each '\n' ends a line. A last line without a newline is still parsed, and a trailing newline
    // adds no extra line.
    while (!text.empty()) {
        ++lineNumber;
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        // '#' ends the line even inside a value, so a description or sname must write that
        // character as a %XX escape.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);

        std::vector<std::string_view> words;
        std::size_t position = 0;
        while (position < line.size()) {
            // '\r' counts as a separator, so files with CRLF line ends parse the same way.
            const auto start = line.find_first_not_of(" \t\r", position);
            if (start == std::string_view::npos) break;
            const auto end = line.find_first_of(" \t\r", start);
            words.push_back(line.substr(start, end - start));
            position = end == std::string_view::npos ? line.size() : end;
        }
        if (words.empty()) continue;
        if (words[0] != "instrument") {
            result.error = Describe(lineNumber, "expected 'instrument', found '" + std::string(words[0]) + "'");
            return result;
        }
        // This is checked before the line's pairs, so line MAX_INSTRUMENTS + 1 fails at once.
        if (result.instruments.size() == MAX_INSTRUMENTS) {
            result.error = Describe(lineNumber, "too many instruments");
            return result;
        }

        InstrumentConfig instrument;
        instrument.line = lineNumber;
        // These record whether the required keys and an explicit send-bytes were seen. They are
        // needed because the fields' own defaults cannot show presence.
        bool haveAddress = false, haveMac = false, haveSendBytes = false;
        std::string bootloaderName = "none";
        std::optional<std::string> explicitServerName;
        // Pairs apply left to right, so a repeated key overwrites the earlier one. The exceptions
        // are drop and duplicate, which append.
        for (std::size_t w = 1; w < words.size(); ++w) {
            const auto equals = words[w].find('=');
            if (equals == std::string_view::npos) {
                result.error = Describe(lineNumber, "expected key=value, found '" + std::string(words[w]) + "'");
                return result;
            }
            const std::string_view key = words[w].substr(0, equals);
            const std::string_view value = words[w].substr(equals + 1);
            auto number = [&](std::uint64_t maximum) { return ParseNumber(value, maximum); };
            bool ok = true;
            if (key == "address") {
                const auto address = ParseIpv4(value);
                ok = address.has_value();
                if (ok) instrument.address = *address;
                haveAddress = ok;
            } else if (key == "mac") {
                const auto mac = ParseMac(value);
                ok = mac.has_value();
                if (ok) instrument.reply.mac = *mac;
                haveMac = ok;
            } else if (key == "type" || key == "number" || key == "tag" || key == "command" ||
                       key == "length") {
                const auto n = number(255);
                ok = n.has_value();
                if (ok) {
                    const auto byte = static_cast<std::uint8_t>(*n);
                    if (key == "type") instrument.reply.type = byte;
                    if (key == "number") instrument.reply.number = byte;
                    if (key == "tag") instrument.reply.tag = byte;
                    if (key == "command") instrument.reply.command = byte;
                    if (key == "length") instrument.reply.length = byte;
                }
            } else if (key == "extra") {
                // Reads exactly eight hex digits after an optional prefix and keeps them in text
                // order, so "0x0102A0FF" gives bytes 01 02 A0 FF. ParseNumber would give an
                // integer rather than this byte order.
                std::string_view digits = value;
                if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
                ok = digits.size() == 8;
                for (std::size_t i = 0; ok && i < 4; ++i) {
                    const int high = HexDigit(digits[2 * i]);
                    const int low = HexDigit(digits[2 * i + 1]);
                    ok = high >= 0 && low >= 0;
                    if (ok) instrument.reply.extra[i] = static_cast<std::uint8_t>(high * 16 + low);
                }
            } else if (key == "version" || key == "version-after") {
                const auto n = number(0xFFFFFFFFu);
                ok = n.has_value();
                if (ok && key == "version") instrument.reply.version = static_cast<std::uint32_t>(*n);
                if (ok && key == "version-after") instrument.versionAfter = static_cast<std::uint32_t>(*n);
            } else if (key == "description") {
                const auto textValue = Unescape(value);
                // The length limit is inclusive. Zero-filling first pads shorter text, but a text
                // of exactly REPLY_DESCRIPTION_LENGTH bytes leaves no zero byte.
                ok = textValue && textValue->size() <= REPLY_DESCRIPTION_LENGTH;
                if (ok) {
                    instrument.reply.description.fill(0);
                    std::copy(textValue->begin(), textValue->end(), instrument.reply.description.begin());
                }
            } else if (key == "send-bytes") {
                const auto n = number(MAX_REPLY_DATAGRAM);
                ok = n.has_value();
                if (ok) instrument.reply.sendBytes = static_cast<std::size_t>(*n);
                haveSendBytes = ok;
            } else if (key == "bad-checksum" || key == "silent" || key == "reorder") {
                // These flags take only 0 or 1. Words such as "true" are rejected.
                const auto n = number(1);
                ok = n.has_value();
                if (ok && key == "bad-checksum") instrument.reply.badChecksum = *n == 1;
                if (ok && key == "silent") instrument.silent = *n == 1;
                if (ok && key == "reorder") instrument.reorder = *n == 1;
            } else if (key == "copies") {
                const auto n = number(MAX_COPIES);
                ok = n.has_value();
                if (ok) instrument.copies = static_cast<unsigned>(*n);
            } else if (key == "delay-ms" || key == "reboot-ms") {
                const auto n = number(MAX_DELAY_MS);
                ok = n.has_value();
                if (ok && key == "delay-ms") instrument.delayMs = static_cast<unsigned>(*n);
                if (ok && key == "reboot-ms") instrument.rebootMs = static_cast<unsigned>(*n);
            } else if (key == "bootloader") {
                // The name is stored even when it is not one of the three accepted values, but the
                // !ok branch below then returns before it is used.
                ok = value == "stellaris" || value == "tiva" || value == "none";
                bootloaderName = value;
            } else if (key == "sname") {
                explicitServerName = Unescape(value);
                // The decoded sname must be strictly shorter than BOOTP_SNAME_LENGTH.
                ok = explicitServerName && explicitServerName->size() < BOOTP_SNAME_LENGTH;
            } else if (key == "drop" || key == "duplicate") {
                const auto faults = ParseFaultList(value);
                ok = faults.has_value();
                if (ok) {
                    auto& list = key == "drop" ? instrument.drops : instrument.duplicates;
                    list.insert(list.end(), faults->begin(), faults->end());
                }
            } else if (key == "duplicate-percent") {
                const auto n = number(100);
                ok = n.has_value();
                if (ok) instrument.duplicatePercent = static_cast<unsigned>(*n);
            } else if (key == "linger-ms") {
                const auto n = number(MAX_TIMEOUT_MS);
                ok = n.has_value();
                if (ok) instrument.lingerMs = static_cast<unsigned>(*n);
            } else if (key == "ack-delay-ms") {
                const auto n = number(MAX_ACK_DELAY_MS);
                ok = n.has_value();
                if (ok) instrument.ackDelayMs = static_cast<unsigned>(*n);
            } else if (key == "silent-after") {
                const auto n = number(std::numeric_limits<unsigned>::max());
                ok = n.has_value();
                if (ok) instrument.silentAfterAcks = static_cast<unsigned>(*n);
            } else if (key == "timeout-ms") {
                const auto n = number(MAX_TIMEOUT_MS);
                // The timeout must be at least MIN_TIMEOUT_MS as well as at most MAX_TIMEOUT_MS.
                ok = n && *n >= MIN_TIMEOUT_MS;
                if (ok) instrument.timeoutMs = static_cast<unsigned>(*n);
            } else if (key == "max-retries") {
                const auto n = number(MAX_RETRIES);
                ok = n.has_value();
                if (ok) instrument.maxRetries = static_cast<unsigned>(*n);
            } else {
                result.error = Describe(lineNumber, "unknown key '" + std::string(key) + "'");
                return result;
            }
            // One message covers every rejected value and quotes the raw text, before any
            // unescaping.
            if (!ok) {
                result.error = Describe(lineNumber, "bad value for " + std::string(key) + ": '" +
                                                        std::string(value) + "'");
                return result;
            }
        }
        if (!haveAddress || !haveMac) {
            result.error = Describe(lineNumber, "an instrument needs address= and mac=");
            return result;
        }
        // This runs after all pairs, so the default send-bytes follows length whatever order the
        // keys came in.
        if (!haveSendBytes) instrument.reply.sendBytes = instrument.reply.length;
        // An explicit sname also gives the instrument a boot loader.
        instrument.bootloader = bootloaderName != "none" || explicitServerName.has_value();
        // An explicit sname wins. Otherwise the bootloader name itself is used, or an empty name
        // for "none". So bootloader=<name> alone gives serverName <name>.
        instrument.serverName = explicitServerName ? *explicitServerName
                                                   : (bootloaderName == "none" ? "" : bootloaderName);
        // A linear search per instrument, which stays bounded because MAX_INSTRUMENTS caps the
        // list. The message names both lines.
        for (const auto& other : result.instruments) {
            if (other.address == instrument.address) {
                result.error = Describe(lineNumber, "address " + FormatAddress(instrument.address) +
                                                        " is already used on line " +
                                                        std::to_string(other.line));
                return result;
            }
        }
        result.instruments.push_back(std::move(instrument));
    }
    return result;
}

}  // namespace lab
