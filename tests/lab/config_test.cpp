// Reading the simulator's configuration: the values that reach the wire, and the mistakes
// that must stop it instead of silently simulating something else.

#include <gtest/gtest.h>

#include "lab/config.h"

namespace {

TEST(LabConfig, ReadsValuesAndDefaults) {
    // The input covers comment lines, blank lines and trailing comments after two spaces; MACs
    // written with dashes or with colons; percent escapes; and hex values.
    const auto parsed = lab::ParseConfig(
        "# comment line\n"
        "\n"
        "instrument address=10.23.0.10 mac=02-11-22-aa-bb-cc description=A%20b%25 version=0x10 "
        "extra=0x01020304 length=20 bootloader=tiva drop=ack:3,bootp:1 timeout-ms=50  # trailing\n"
        "instrument address=10.23.0.11 mac=02:11:22:aa:bb:cd sname= duplicate-percent=5 ack-delay-ms=20 linger-ms=0 "
        "version-after=0xFFFFFFFF reboot-ms=60000\n");
    // An empty error string means the parse succeeded; a failed parse would leave the instrument
    // list meaningless.
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.instruments.size(), 2u);
    const auto& first = parsed.instruments[0];
    // Lowercase hex in the input comes back uppercase, with dashes, whatever separator the input
    // used.
    EXPECT_EQ(lab::FormatMac(first.reply.mac), "02-11-22-AA-BB-CC");
    // The description is percent-decoded, so %20 becomes a space and %25 a literal percent. It is
    // stored zero-terminated, so it can be read as a C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.reply.description.data())), "A b%");
    EXPECT_EQ(first.reply.version, 0x10u);
    // An 8-digit hex value is split into four bytes, most significant byte first.
    EXPECT_EQ(first.reply.extra, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(first.reply.length, 20);
    EXPECT_EQ(first.reply.sendBytes, 20u);  // follows length unless given
    EXPECT_EQ(first.reply.type, 1);
    EXPECT_TRUE(first.bootloader);
    // bootloader= both turns on the boot loader and sets the server name it sends.
    EXPECT_EQ(first.serverName, "tiva");
    // drop= takes a comma-separated list, kept in the order written, so entry 1 is bootp:1.
    ASSERT_EQ(first.drops.size(), 2u);
    EXPECT_EQ(first.drops[1].kind, lab::PacketKind::Bootp);
    EXPECT_EQ(first.timeoutMs, 50u);
    // Only timeout-ms was given, so max-retries keeps its default of 30.
    EXPECT_EQ(first.maxRetries, 30u);
    // An explicit sname, even empty, gives a boot loader that sends exactly that.
    EXPECT_TRUE(parsed.instruments[1].bootloader);
    EXPECT_EQ(parsed.instruments[1].serverName, "");
    EXPECT_EQ(first.duplicatePercent, 0u);
    EXPECT_EQ(parsed.instruments[1].duplicatePercent, 5u);
    EXPECT_EQ(parsed.instruments[1].ackDelayMs, 20u);
    // An absent linger-ms stays empty, while an explicit 0 is stored as a present value.
    EXPECT_FALSE(first.lingerMs.has_value());
    EXPECT_EQ(parsed.instruments[1].lingerMs, 0u);
    EXPECT_FALSE(first.versionAfter.has_value());  // keeps its version
    EXPECT_EQ(first.rebootMs, 0u);
    // 0xFFFFFFFF is accepted as the largest 32-bit version; 0x100000000 is refused among the
    // mistakes below.
    EXPECT_EQ(parsed.instruments[1].versionAfter, 0xFFFFFFFFu);
    EXPECT_EQ(parsed.instruments[1].rebootMs, 60000u);
}

TEST(LabConfig, RejectsMistakes) {
    // Each text must be refused as a whole. The list covers missing or malformed required fields,
    // unknown keys and record words, out-of-range values (such as duplicate-percent 101,
    // ack-delay-ms 10001, reboot-ms 60001), a negative or empty reboot-ms, incomplete escapes and
    // hex, a drop count of zero, an unknown drop kind, and one address used by two lines.
    for (const char* text : {
             "instrument mac=02-11-22-33-44-55\n",                         // no address
             "instrument address=10.23.0.10\n",                            // no MAC
             "instrument address=10.23.0.300 mac=02-11-22-33-44-55\n",     // bad address
             "instrument address=10.23.0.10 mac=02-11-22-33-44\n",         // short MAC
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 colour=red\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 length=256\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 description=%4\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 drop=ack:0\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 drop=data:1\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 bootloader=uboot\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 timeout-ms=0\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 extra=123\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 duplicate-percent=101\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 ack-delay-ms=10001\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 reboot-ms=60001\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 reboot-ms=-1\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 reboot-ms=\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 version-after=0x100000000\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 version-after=0x\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55 version-after=3.1\n",
             "device address=10.23.0.10 mac=02-11-22-33-44-55\n",
             "instrument address=10.23.0.10 mac=02-11-22-33-44-55\n"
             "instrument address=10.23.0.10 mac=02-11-22-33-44-56\n",      // address used twice
         }) {
        SCOPED_TRACE(text);
        const auto parsed = lab::ParseConfig(text);
        EXPECT_NE(parsed.error, "");
        // rfind with position 0 only matches at the start, so every error must begin with "line ",
        // which points to where in the file it was found.
        EXPECT_EQ(parsed.error.rfind("line ", 0), 0u);
    }
}

}  // namespace
