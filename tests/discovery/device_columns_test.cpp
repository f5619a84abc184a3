// The texts of one device-list row, and the Windows-1251 reading of descriptions.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cstring>
#include <optional>
#include <string>

#include "discovery/device_columns.h"

namespace {

// Checks FormatDeviceColumns, which turns one DeviceRecord into the texts of a list row, and
// DecodeDescription, which reads its description field as Windows-1251. Record zero-fills the
// whole record before setting type and version. Every other field therefore reads as zero, and the
// description as an empty string, unless a test sets it. The last test compares every non-zero
// byte with the operating system's own converter.
DeviceRecord Record(std::uint8_t deviceType, std::uint32_t version) {
    DeviceRecord record;
    std::memset(&record, 0, sizeof record);
    record.deviceType = deviceType;
    record.version = version;
    return record;
}

TEST(DeviceColumns, AddressMacAndNumber) {
    DeviceRecord record = Record(1, 0);
    record.address = net::MakeAddress(192, 168, 1, 10);
    record.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    record.number = 5;
    auto columns = FormatDeviceColumns(record);
    // The address prints as dotted decimal and the MAC as six upper-case hex pairs joined by
    // dashes. The number prints as eight upper-case hex digits: 5 gives 00000005.
    EXPECT_EQ(columns[COLUMN_ADDRESS], L"192.168.1.10");
    EXPECT_EQ(columns[COLUMN_MAC], L"00-1A-2B-3C-4D-5E");
    EXPECT_EQ(columns[COLUMN_NUMBER], L"00000005");

    // An all-ones address and a one-byte number check that the padding stays at eight digits: 0xFF
    // gives 000000FF.
    record.address = net::MakeAddress(255, 255, 255, 255);
    record.mac = {0xFF, 0xFE, 0xAB, 0xCD, 0xEF, 0x01};
    record.number = 0xFF;
    columns = FormatDeviceColumns(record);
    EXPECT_EQ(columns[COLUMN_ADDRESS], L"255.255.255.255");
    EXPECT_EQ(columns[COLUMN_MAC], L"FF-FE-AB-CD-EF-01");
    EXPECT_EQ(columns[COLUMN_NUMBER], L"000000FF");

    columns = FormatDeviceColumns(Record(0, 0));
    EXPECT_EQ(columns[COLUMN_ADDRESS], L"0.0.0.0");
    EXPECT_EQ(columns[COLUMN_MAC], L"00-00-00-00-00-00");
    EXPECT_EQ(columns[COLUMN_NUMBER], L"00000000");
}

// For type 1 the upper 16 bits are the major and the lower 16 the minor, so 0x00020005 gives 2.5.
// Any other type prints the word as one signed number: 2*65536+5 = 131077.
TEST(DeviceColumns, VersionByDeviceType) {
    const struct {
        std::uint8_t deviceType;
        std::uint32_t version;
        const wchar_t* text;
    } cases[] = {
        {1, 0x00020005, L"2.5"},          // major in the upper half
        {0, 0x00020005, L"131077"},       // one number for any other type
        {2, 0x00020005, L"131077"},
        {1, 0xFFFFFFFF, L"65535.65535"},  // halves are unsigned
        {0, 0xFFFFFFFF, L"-1"},           // the 32 bits are signed
        {7, 0x80000000, L"-2147483648"},
        {255, 0x7FFFFFFF, L"2147483647"},
        {1, 0x00000000, L"0.0"},
        {0, 0x00000000, L"0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDeviceColumns(Record(c.deviceType, c.version))[COLUMN_VERSION], c.text)
            << "type " << int(c.deviceType) << " version " << c.version;
    }
}

TEST(DeviceColumns, DescriptionFromWindows1251) {
    const struct {
        const char* bytes;
        std::wstring text;
    } cases[] = {
        {"", L""},
        {"Meter 7", L"Meter 7"},
        {"\xCF\xF0\xE8\xE1\xEE\xF0", L"Прибор"},
        {"\xA8\xB8\xC0\xFF", L"ЁёАя"},
        {"\x80\x88\xB9\x96", L"\u0402\u20AC\u2116\u2013"},
        {"\x98", std::wstring(1, wchar_t(0x98))},  // unassigned: passes through
        {"\xA0\xAD", L"\u00A0\u00AD"},
    };
    for (const auto& c : cases) {
        DeviceRecord record = Record(0, 0);
        // strcpy copies up to and including the terminating zero, so each case's bytes must fit
        // the field.
        std::strcpy(record.description, c.bytes);
        const auto columns = FormatDeviceColumns(record);
        EXPECT_EQ(columns[COLUMN_DESCRIPTION], c.text) << c.bytes;
        // The column text and DecodeDescription must agree.
        EXPECT_EQ(DecodeDescription(record), c.text);
    }
}

TEST(DeviceColumns, DescriptionStopsAtTheEndOfTheFieldWithoutZero) {
    // Records are always terminated, but a record filled by hand must not be read past.
    DeviceRecord record = Record(0, 0);
    // Fills every byte of the field with no zero after it, so the result must be exactly
    // DESCRIPTION_LENGTH characters.
    std::memset(record.description, 'x', DESCRIPTION_LENGTH);
    EXPECT_EQ(DecodeDescription(record), std::wstring(DESCRIPTION_LENGTH, L'x'));
}

// The system's own reading of one Windows-1251 byte: Windows' converter for code page
// 1251, the C library's iconv elsewhere. nullopt when the system has no such converter.
std::optional<wchar_t> SystemCp1251(unsigned char byte) {
#ifdef _WIN32
    const char in[1] = {static_cast<char>(byte)};
    wchar_t out[2] = {};
    // MB_ERR_INVALID_CHARS makes a byte without a mapping fail instead of being replaced, and one
    // byte must yield exactly one wide character.
    if (MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, in, 1, out, 2) != 1) return std::nullopt;
    return out[0];
#else
    // iconv_open reports failure as (iconv_t)-1.
    iconv_t converter = iconv_open("WCHAR_T", "CP1251");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char in[1] = {static_cast<char>(byte)};
    wchar_t out[2] = {};
    char* inPointer = in;
    std::size_t inLeft = 1;
    char* outPointer = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    // iconv returns (size_t)-1 when the byte cannot be converted. The converter is closed on both
    // paths before returning.
    const bool converted = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    if (!converted) return std::nullopt;
    return out[0];
#endif
}

// Every byte but 0x98 against the system's own Windows-1251 converter.
TEST(DeviceColumns, EveryByteAgreesWithTheSystemConverter) {
    // A converter that cannot read 'A' is taken as absent, so the test is skipped rather than
    // failed.
    if (!SystemCp1251('A')) GTEST_SKIP() << "no CP1251 converter";
    // Byte 0 ends the description, so the loop starts at 1.
    for (int byte = 1; byte < 256; ++byte) {
        // The decoder passes 0x98 through unchanged, as checked above. The system converter may
        // have no mapping for it, which would fail the assertion below.
        if (byte == 0x98) continue;
        const std::optional<wchar_t> expected = SystemCp1251(static_cast<unsigned char>(byte));
        ASSERT_TRUE(expected.has_value()) << "byte " << byte;
        DeviceRecord record = Record(0, 0);
        record.description[0] = static_cast<char>(byte);
        EXPECT_EQ(DecodeDescription(record), std::wstring(1, *expected)) << "byte " << byte;
    }
}

}  // namespace
