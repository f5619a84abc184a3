// The update's packet and text functions, without sockets.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "tests/update/update_test_support.h"
#include "update/sha256.h"
#include "update/bootp_packet.h"
#include "update/bootp_responder.h"
#include "update/data_port.h"
#include "update/format_line.h"
#include "update/magic_packet.h"
#include "update/tftp_packet.h"
#include "update/tftp_transfer.h"
#include "update/wide_text.h"

using namespace updatetest;

// The expected bytes are six 0xAA followed by four back-to-back copies of TEST_MAC, 30 bytes in
// all. The packet is copied into a vector so that gtest can compare it with the expected bytes and
// print both on a mismatch.
TEST(MagicPacket, LeadInThenTheMacFourTimes) {
    const MagicPacket packet = BuildMagicPacket(TEST_MAC);
    const auto expected = Bytes({0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,   // lead-in
                                 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,   // copy 1
                                 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,   // copy 2
                                 0x02, 0x11, 0x22, 0x33, 0x44, 0x55,   // copy 3
                                 0x02, 0x11, 0x22, 0x33, 0x44, 0x55}); // copy 4
    EXPECT_EQ(std::vector<std::uint8_t>(packet.begin(), packet.end()), expected);
}

TEST(DataPort, GeneratorGivesTheFixedSequenceAndCanBeReset) {
    // The generator keeps its state between calls and between tests, so it is reset first.
    // Otherwise the fixed first four values would depend on which tests ran before this one.
    ResetDataPortGenerator();
    EXPECT_EQ(NextDataPort(), 32809);
    EXPECT_EQ(NextDataPort(), 34851);
    EXPECT_EQ(NextDataPort(), 39102);
    EXPECT_EQ(NextDataPort(), 34692);
    // Ten thousand more draws must all stay within 32768..40959. A second reset must then restart
    // the sequence at its first value, 32809.
    for (int i = 0; i < 10000; ++i) {
        const std::uint16_t port = NextDataPort();
        ASSERT_GE(port, 32768);
        ASSERT_LE(port, 40959);
    }
    ResetDataPortGenerator();
    EXPECT_EQ(NextDataPort(), 32809);
}

// ---- FormatLine ----

TEST(FormatLine, FillsValuesInDecimal) {
    std::array<wchar_t, LINE_BUFFER_SIZE> line{};
    // The text in the buffer, after checking that the count returned matches it.
    auto text = [&](int written) {
        // FormatLine's return value must equal the length of the zero-terminated text, so it
        // counts characters written, not including the terminator.
        EXPECT_EQ(written, static_cast<int>(std::wcslen(line.data())));
        return std::wstring(line.data());
    };
    // A %s argument is copied unchanged, including backslashes and non-ASCII characters.
    EXPECT_EQ(text(FormatLine(line, L"Reading file (%s) to be downloaded\r\n", L"C:\\fw\\ПО.bin")),
              L"Reading file (C:\\fw\\ПО.bin) to be downloaded\r\n");
    // %u takes the full 32-bit unsigned range, so the largest value prints as ten digits and does
    // not wrap to a negative number.
    EXPECT_EQ(text(FormatLine(line, L"... Allocating buffer for file length %u\r\n", std::uint32_t{4294967295u})),
              L"... Allocating buffer for file length 4294967295\r\n");
    // The minimum int32 is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // an int. It must still print as -2147483648.
    EXPECT_EQ(text(FormatLine(line, L"Block %d.", std::int32_t{-2147483647 - 1})), L"Block -2147483648.");
    // %% becomes a single percent sign, and zero prints as "0".
    EXPECT_EQ(text(FormatLine(line, L"(Block %d) 100%%\r\n", std::int32_t{0})), L"(Block 0) 100%\r\n");
}

// The limit is 511 characters plus the terminator, so LINE_BUFFER_SIZE is at least 512. When the
// text is too long, only the %s argument is shortened.
TEST(FormatLine, LongPathIsCutBeforeTheClosingTextWhichStaysWhole) {
    std::array<wchar_t, LINE_BUFFER_SIZE> line{};
    const std::wstring closing = L") to be downloaded\r\n";
    const std::wstring opening = L"Reading file (";
    // 477 characters fit exactly: 14 + 477 + 20 = 511.
    const std::wstring fits(511 - opening.size() - closing.size(), L'a');
    // Worked example: "Reading file (" is 14 characters and the closing text is 20, so the path
    // can have 511 - 14 - 20 = 477 characters. With exactly 477, nothing is cut.
    EXPECT_EQ(FormatLine(line, L"Reading file (%s) to be downloaded\r\n", fits.c_str()), 511);
    EXPECT_EQ(std::wstring(line.data()), opening + fits + closing);

    const std::wstring tooLong(2000, L'b');
    // A 2000-character path is cut to the same 477 characters. The closing ") to be
    // downloaded\r\n" is kept whole, the count is still 511, and index 511 holds the terminator.
    EXPECT_EQ(FormatLine(line, L"Reading file (%s) to be downloaded\r\n", tooLong.c_str()), 511);
    const std::wstring text(line.data());
    EXPECT_EQ(text, opening + std::wstring(fits.size(), L'b') + closing);
    EXPECT_EQ(line[511], L'\0');
}

// ---- BOOTP ----

namespace {

// The request is taken by value, so each case gets its own changed copy and the shared valid
// request stays intact.
std::vector<std::uint8_t> WithByte(std::vector<std::uint8_t> request, std::size_t offset, int value) {
    request[offset] = static_cast<std::uint8_t>(value);
    return request;
}

}  // namespace

TEST(BootpRequest, AcceptsOnlyTheBootLoaderOfThisMac) {
    const auto valid = MakeBootpRequest(TEST_MAC, "stellaris");
    // The whole sname field is filled with 'a' and "stellaris" is then written over its start. The
    // name is therefore followed by 'a' instead of a zero byte, and the request must be rejected.
    std::vector<std::uint8_t> noTerminator = valid;
    std::fill_n(noTerminator.begin() + BOOTP_SNAME_OFFSET, BOOTP_SNAME_LENGTH, 'a');
    std::memcpy(noTerminator.data() + BOOTP_SNAME_OFFSET, "stellaris", 9);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        bool accepted;
    };
    // From the cases: the name matches only as a whole, with letters in any case; op, htype, hlen
    // and all six MAC bytes must match; 236 bytes (the fixed part) is the shortest length
    // accepted.
    const Case cases[] = {
        {"stellaris", valid, true},
        {"tiva", MakeBootpRequest(TEST_MAC, "tiva"), true},
        {"capitals STELLARIS", MakeBootpRequest(TEST_MAC, "STELLARIS"), true},
        {"mixed case TiVA", MakeBootpRequest(TEST_MAC, "TiVA"), true},
        {"fixed part only (236 bytes)", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 236), true},
        {"op 2", WithByte(valid, BOOTP_OP_OFFSET, 2), false},
        {"htype 6", WithByte(valid, BOOTP_HTYPE_OFFSET, 6), false},
        {"hlen 16", WithByte(valid, BOOTP_HLEN_OFFSET, 16), false},
        {"other MAC, first byte", WithByte(valid, BOOTP_CHADDR_OFFSET, 0x03), false},
        {"other MAC, last byte", WithByte(valid, BOOTP_CHADDR_OFFSET + 5, 0x56), false},
        {"name with a suffix", MakeBootpRequest(TEST_MAC, "stellaris2"), false},
        {"name is a prefix", MakeBootpRequest(TEST_MAC, "stellar"), false},
        {"tiva with a suffix", MakeBootpRequest(TEST_MAC, "tivaware"), false},
        {"empty name", MakeBootpRequest(TEST_MAC, ""), false},
        {"other name", MakeBootpRequest(TEST_MAC, "pxe"), false},
        {"name without a zero byte", noTerminator, false},
        {"short (235 bytes)", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 235), false},
        {"empty datagram", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBootLoaderRequest(c.request, TEST_MAC), c.accepted) << c.what;
}

TEST(BootpReply, IsTheRequestWithOpAddressesAndFileChanged) {
    const auto request = MakeBootpRequest(TEST_MAC, "Stellaris");
    std::array<std::uint8_t, PACKET_BUFFER_SIZE> packet{};
    std::copy(request.begin(), request.end(), packet.begin());
    const auto device = net::MakeAddress(10, 23, 0, 10);
    const auto server = net::MakeAddress(10, 23, 0, 1);
    // The reply is always 300 bytes. The buffer already holds the request, and BuildBootpReply
    // changes that request in place.
    ASSERT_EQ(BuildBootpReply(packet, request.size(), device, server), 300u);

    auto same = [&](std::size_t offset, std::size_t length, const char* field) {
        EXPECT_TRUE(std::equal(request.begin() + offset, request.begin() + offset + length,
                               packet.begin() + offset))
            << field;
    };
    EXPECT_EQ(packet[0], 2) << "op";
    same(1, 1, "htype");
    same(2, 1, "hlen");
    same(3, 1, "hops");
    same(4, 4, "xid");
    same(8, 2, "secs");
    same(10, 2, "flags");
    same(12, 4, "ciaddr");
    // Bytes 16..19 are yiaddr and take the device address; bytes 20..23 are siaddr and take the
    // server address. Both are written in the order given to MakeAddress.
    EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 16, packet.begin() + 20), Bytes({10, 23, 0, 10}));
    EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 20, packet.begin() + 24), Bytes({10, 23, 0, 1}));
    same(24, 4, "giaddr");
    same(28, 16, "chaddr");
    same(44, 64, "sname (the boot loader's own name goes back)");
    // Only 13 bytes of the file field are written: the name and its zero. The rest of the
    // request's own file name after that zero stays as it was, which the next check confirms.
    EXPECT_EQ(std::memcmp(packet.data() + 108, "firmware.bin\0", 13), 0);
    same(121, 115, "rest of file");
    same(236, 64, "vend");
}

// The packet buffer is reused between packets, so stale bytes must not leak into a reply built
// from a request shorter than 300 bytes.
TEST(BootpReply, BytesBeyondAShortRequestAreZeroNotOldBufferContents) {
    const auto request = MakeBootpRequest(TEST_MAC, "tiva");
    std::array<std::uint8_t, PACKET_BUFFER_SIZE> packet;
    packet.fill(0xEE);  // what an earlier firmware block left there
    std::copy(request.begin(), request.begin() + 240, packet.begin());
    // The 4 request bytes past the fixed part are kept, and bytes 240..299 must be zero even
    // though the buffer held 0xEE there.
    ASSERT_EQ(BuildBootpReply(packet, 240, 1, 2), 300u);
    EXPECT_TRUE(std::equal(request.begin() + 236, request.begin() + 240, packet.begin() + 236));
    EXPECT_TRUE(std::all_of(packet.begin() + 240, packet.begin() + 300, [](std::uint8_t b) { return b == 0; }));
}

// ---- TFTP ----

TEST(TftpPacket, ErrorReplyIsTheFixed27Bytes) {
    std::array<std::uint8_t, PACKET_BUFFER_SIZE> packet{};
    // 27 bytes = 2 bytes of opcode 5 (ERROR) + 2 bytes of error code 4 + the 22-character message
    // + its zero byte.
    ASSERT_EQ(BuildErrorReply(packet), 27u);
    auto expected = Bytes({0, 5, 0, 4});
    const std::string text = "Only RRQ is supported!";
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(0);
    EXPECT_EQ(std::vector<std::uint8_t>(packet.begin(), packet.begin() + 27), expected);
}

TEST(TftpPacket, RequestAndAckRecognition) {
    EXPECT_TRUE(IsReadRequest(TftpRequest(1)));
    // Only the first two bytes decide a read request: {0,1} passes, while {1,1}, a single byte and
    // an empty datagram fail.
    EXPECT_TRUE(IsReadRequest(Bytes({0, 1})));  // name and mode are never read
    EXPECT_FALSE(IsReadRequest(TftpRequest(2)));
    EXPECT_FALSE(IsReadRequest(Bytes({1, 1})));
    EXPECT_FALSE(IsReadRequest(Bytes({0})));
    EXPECT_FALSE(IsReadRequest({}));

    EXPECT_TRUE(IsAckOf(Ack(7), 7));
    // An ACK must start with opcode 4 and carry the block number; trailing bytes are ignored, and
    // 3 bytes are too short.
    EXPECT_TRUE(IsAckOf(Bytes({0, 4, 0, 7, 9, 9}), 7));
    EXPECT_FALSE(IsAckOf(Ack(6), 7));
    EXPECT_FALSE(IsAckOf(Bytes({0, 3, 0, 7}), 7));
    EXPECT_FALSE(IsAckOf(Bytes({0, 4, 0}), 0));
    // The block number on the wire is 16 bits, so it is compared modulo 65536: block 65536 matches
    // ACK 0 and block 65537 matches ACK 1.
    EXPECT_TRUE(IsAckOf(Ack(0), 65536));   // the 65536th block carries number 0
    EXPECT_TRUE(IsAckOf(Ack(1), 65537));
}

TEST(TftpPacket, DataBlocksAndProgressByImageSize) {
    struct Block {
        std::uint32_t number;
        std::size_t length;  // datagram bytes
        bool last;
        unsigned progress;   // reported when this block is acknowledged
    };
    struct Case {
        std::uint32_t imageSize;
        std::vector<Block> blocks;
    };
    // Each block holds up to 512 bytes behind a 4-byte header. A 1000-byte image needs 516 + (4 +
    // 488) = 492 bytes. When the size is an exact multiple of 512, an empty 4-byte block ends the
    // transfer.
    const Case cases[] = {
        {0, {{1, 4, true, 100}}},
        {1000, {{1, 516, false, 51}, {2, 492, true, 100}}},
        {1024, {{1, 516, false, 50}, {2, 516, false, 100}, {3, 4, true, 100}}},
        {512, {{1, 516, false, 100}, {2, 4, true, 100}}},
    };
    for (const Case& c : cases) {
        const auto image = PatternImage(c.imageSize);
        std::array<std::uint8_t, PACKET_BUFFER_SIZE> packet{};
        for (const Block& b : c.blocks) {
            SCOPED_TRACE(testing::Message() << "image " << c.imageSize << " block " << b.number);
            const std::size_t length = BuildDataPacket(packet, std::span(image.get(), c.imageSize), b.number);
            ASSERT_EQ(length, b.length);
            EXPECT_EQ(packet[0], 0);
            EXPECT_EQ(packet[1], 3);
            EXPECT_EQ(packet[2], 0);
            // Comparing only the low byte is enough here because no case goes past block 3.
            EXPECT_EQ(packet[3], b.number);
            // Block n carries the image bytes starting at (n - 1) × 512.
            EXPECT_EQ(std::memcmp(packet.data() + 4, image.get() + (b.number - 1) * 512, length - 4), 0);
            EXPECT_EQ(IsLastBlock(b.number, c.imageSize), b.last);
            EXPECT_EQ(ProgressPercent(b.number, c.imageSize), b.progress);
        }
    }
}

TEST(TftpPacket, ProgressOfLargeImagesDoesNotOverflow) {
    // 32-bit arithmetic would overflow from block 83,887 on.
    const std::uint32_t size = 100u * 1024 * 1024;  // 204,800 blocks
    // 83887 × 512 × 100 = 4,295,014,400, which is just past 2^32. The correct result is 42,950,144
    // / 104,857,600, truncated to 40.
    EXPECT_EQ(ProgressPercent(83887, size), 40u);
    EXPECT_EQ(ProgressPercent(204799, size), 99u);
    EXPECT_EQ(ProgressPercent(204800, size), 100u);
    // For a 0xFFFFFFFF-byte image, block 8388607 ends at byte 4,294,966,784, leaving 511 bytes.
    // Block 8388608 is therefore short and last, and 8388608 × 512 is exactly 2^32.
    EXPECT_FALSE(IsLastBlock(8388607, 0xFFFFFFFFu));
    EXPECT_TRUE(IsLastBlock(8388608, 0xFFFFFFFFu));
}

TEST(WideText, RoundTripsNonAsciiPaths) {
    const std::wstring path = L"/tmp/прошивка €/fw\U0001F600.bin";
    EXPECT_EQ(FromUtf8(ToUtf8(path)), path);
    // ASCII text converts to the same bytes.
    EXPECT_EQ(ToUtf8(L"Block"), "Block");
    // Beyond U+FFFF: one code point, whether wchar_t holds it whole or as a surrogate pair.
    EXPECT_EQ(ToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
    // Decoding the four bytes must give the same wide string as the literal, whether that is one
    // wchar_t or a surrogate pair.
    EXPECT_EQ(FromUtf8("\xF0\x9F\x98\x80"), L"\U0001F600");
}

TEST(WideText, BytesThatAreNotUtf8ComeBackUnchanged) {
    // A Linux file name may be any bytes: Windows-1251 Cyrillic, a cut sequence, an
    // overlong or a surrogate encoding, stray continuation bytes.
    const std::string names[] = {"a\xFF" "b", "/tmp/\xEF\xF0\xEE\xF8\xE8\xE2\xEA\xE0.bin", "x\xD0", "\xC0\xAF",
                                 "\xED\xA0\x80", "\x80\xBF", "\xF4\x90\x80\x80", "ok \xD0\x96 \xD0"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Every name must come back byte for byte, because the run opens the file by the path it
        // converts back.
        EXPECT_EQ(ToUtf8(FromUtf8(name)), name);
    }
    // An invalid byte is kept as a lone surrogate value: here 0xFF becomes 0xDCFF. Valid UTF-8
    // never decodes to such a value.
    EXPECT_EQ(FromUtf8("a\xFF" "b"), std::wstring(L"a") + wchar_t(0xDCFF) + L"b");
    EXPECT_EQ(FromUtf8("\xD0\x96"), L"\u0416");  // valid UTF-8 is decoded as before
}

TEST(ImageDigest, KnownSha256Values) {
    // FIPS 180-4 examples: empty, one block, the padding spilling into a second block, many blocks.
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        // The string's chars are viewed as unsigned bytes for hashing. The expected digests are
        // lowercase hex.
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size());
        // The failure message shows the length rather than the message, so the million-character
        // case does not flood the output.
        EXPECT_EQ(Sha256Hex(Sha256(bytes)), c.digest) << c.message.size() << " bytes";
    }
}
