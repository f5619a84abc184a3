// The resources of the built quorvel.exe, read back with the loader (under wine in the
// Windows build): dialog 102, which the build writes from the template table
// app/window_logic/dialog_template.h, compared with that table field by field (styles,
// classes, texts, positions and tab order, as the resource compiler made them); the icon's
// size and depth, string 103, the version record, the manifest, and the language of each.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/window_logic/dialog_template.h"
#include "app/window_logic/resource.h"
#include "app/window_logic/window_texts.h"

namespace {

// Both ids are built with MAKELANGID, which packs the sublanguage above the low ten bits: the
// sublanguage of 1 shifted left by 10 gives 1024, plus the Russian primary id gives 1049, as the
// assert checks.
constexpr WORD RUSSIAN = MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT);
static_assert(RUSSIAN == 1049);
constexpr WORD NEUTRAL = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);

// quorvel.exe in the working directory (the build tree's app/win32), by its full path.
std::wstring ProgramPath() {
    // A buffer of MAX_PATH wide characters is filled and then cut to the length the call returns,
    // which does not count the terminating null.
    std::wstring directory(MAX_PATH, L'\0');
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, directory.data());
    directory.resize(length);
    return directory + L"\\quorvel.exe";
}

std::wstring Wide(const char* utf8) {
    // With -1 as the input length the first call counts the terminating null too, so the string is
    // sized for it and then shortened by one; a failed conversion gives 0 and so an empty string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), length);
    text.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
    return text;
}

// Reads little-endian fields of a resource and never past its end; a read past the end
// fails the test and yields zeros.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Assembles size bytes least significant first; size is at most 4 here. For bytes 0x34 0x12
    // and size 2 the value is 0x1234. On an overrun the offset jumps to the end, so every later
    // read also fails and yields 0 instead of reading stale data.
    std::uint32_t Read(std::size_t size) {
        if (offset_ + size > bytes_.size()) {
            ADD_FAILURE() << "resource ends at " << bytes_.size() << ", read at " << offset_;
            offset_ = bytes_.size();
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t{bytes_[offset_ + i]} << (8 * i);
        offset_ += size;
        return value;
    }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Read(2)); }
    std::uint32_t Dword() { return Read(4); }
    std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Read(1)); }
    std::wstring String() {
        std::wstring text;
        // Reads UTF-16 units until a zero unit or the end of the resource.
        for (std::uint16_t c = Word(); c != 0 && !AtEnd(); c = Word()) text += static_cast<wchar_t>(c);
        return text;
    }
    // A name or an ordinal (0xFFFF and a number), as dialog templates hold them.
    struct NameOrOrdinal {
        std::wstring name;
        std::optional<std::uint16_t> ordinal;
    };
    // A leading 0xFFFF means an ordinal follows. A leading 0x0000 reads as an empty name with no
    // ordinal, the form a template uses for no menu or no class.
    NameOrOrdinal NameOrOrdinalField() {
        if (Peek() == 0xFFFF) {
            Word();
            return {L"", Word()};
        }
        return {String(), std::nullopt};
    }
    // Rounds the offset up to a multiple of boundary, counted from the start of the resource:
    // offset 5 with boundary 4 becomes (5 + 3) / 4 * 4 = 8, while 8 stays 8.
    void AlignTo(std::size_t boundary) { offset_ = (offset_ + boundary - 1) / boundary * boundary; }
    bool AtEnd() const { return offset_ >= bytes_.size(); }

private:
    // Returns 0 when fewer than two bytes remain, so NameOrOrdinalField takes the string branch
    // and the failing read is reported there.
    std::uint16_t Peek() const {
        if (offset_ + 2 > bytes_.size()) return 0;
        return static_cast<std::uint16_t>(bytes_[offset_] | bytes_[offset_ + 1] << 8);
    }
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// Predefined control classes that a template names by ordinal.
std::wstring ClassOf(const Reader::NameOrOrdinal& field) {
    // A named class is returned as it stands; an ordinal outside the three mapped ones becomes "#"
    // and its number, which then fails the comparison with the expected class.
    if (!field.ordinal) return field.name;
    switch (*field.ordinal) {
        case 0x0080: return L"Button";
        case 0x0081: return L"Edit";
        case 0x0082: return L"Static";
        default: return L"#" + std::to_wstring(*field.ordinal);
    }
}

// Enumeration callback: appends each language to the vector passed through the LONG_PTR, and
// returning TRUE keeps the enumeration going.
BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
    return TRUE;
}

// Enumeration callback: counts each name it is given into the int passed through the LONG_PTR.
BOOL CALLBACK CountName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loaded as a data file and image resource, so the program's resources can be read without
        // running any of its code.
        module_ = LoadLibraryExW(ProgramPath().c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // An ASSERT failing in SetUp ends the test before its body, so the tests can rely on
        // module_ not being null.
        ASSERT_NE(module_, nullptr) << "cannot load quorvel.exe, error " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // The bytes of one resource in one language; empty when there is none.
    std::span<const std::uint8_t> Resource(LPCWSTR type, LPCWSTR name, WORD language) const {
        // The language is matched exactly, so a resource that exists only in another language
        // yields an empty span.
        HRSRC found = FindResourceExW(module_, type, name, language);
        if (found == nullptr) return {};
        HGLOBAL loaded = LoadResource(module_, found);
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (data == nullptr) return {};
        // The span points into the loaded module and stays valid only until TearDown frees it.
        return {static_cast<const std::uint8_t*>(data), SizeofResource(module_, found)};
    }

    std::vector<WORD> Languages(LPCWSTR type, LPCWSTR name) const {
        std::vector<WORD> languages;
        EnumResourceLanguagesW(module_, type, name, CountLanguage, reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }

    HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, EachResourceIsRussianButTheManifest) {
    const struct {
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
    } expected[] = {
        {RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), RUSSIAN},
        {RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME), RUSSIAN},
        {RT_STRING, MAKEINTRESOURCEW(IDP_SOCKETS_INIT_FAILED / 16 + 1), RUSSIAN},
        {RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), RUSSIAN},
        {RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID, NEUTRAL},
    };
    for (const auto& resource : expected) {
        // Each resource must exist in exactly one language; a second language copy or a missing
        // resource makes the vector differ.
        EXPECT_EQ(Languages(resource.type, resource.name), std::vector<WORD>{resource.language})
            << "type " << reinterpret_cast<std::uintptr_t>(resource.type);
    }
    // One manifest: ours, not a second one from the toolchain.
    int manifests = 0;
    // Counts every manifest name in the module.
    EnumResourceNamesW(module_, RT_MANIFEST, CountName, reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1);
}

TEST_F(ResourcesTest, DialogMatchesTheTemplateFieldByField) {
    // For RT_STRING the name is the block number, but for a dialog it is the dialog id itself.
    Reader dialog(Resource(RT_DIALOG, MAKEINTRESOURCEW(IDD_MAIN_DIALOG), RUSSIAN));
    ASSERT_FALSE(dialog.AtEnd());
    // The fields below follow DLGTEMPLATEEX in order; each read advances the offset, so one
    // missing field shifts every check after it.
    EXPECT_EQ(dialog.Word(), 1);       // DLGTEMPLATEEX version
    EXPECT_EQ(dialog.Word(), 0xFFFF);  // signature
    EXPECT_EQ(dialog.Dword(), 0u);     // help id
    EXPECT_EQ(dialog.Dword(), MAIN_DIALOG_EX_STYLE);
    EXPECT_EQ(dialog.Dword(), MAIN_DIALOG_STYLE);
    const int controlCount = dialog.Word();
    EXPECT_EQ(controlCount, static_cast<int>(MAIN_DIALOG_CONTROLS.size()));
    EXPECT_EQ(dialog.Short(), 0);
    EXPECT_EQ(dialog.Short(), 0);
    EXPECT_EQ(dialog.Short(), MAIN_DIALOG_WIDTH_DLU);
    EXPECT_EQ(dialog.Short(), MAIN_DIALOG_HEIGHT_DLU);
    const auto menu = dialog.NameOrOrdinalField();
    EXPECT_TRUE(menu.name.empty() && !menu.ordinal) << "no menu";
    const auto windowClass = dialog.NameOrOrdinalField();
    EXPECT_TRUE(windowClass.name.empty() && !windowClass.ordinal) << "no class of its own";
    EXPECT_EQ(dialog.String(), Wide(MAIN_DIALOG_CAPTION));
    EXPECT_EQ(dialog.Word(), DIALOG_FONT_POINT_SIZE);
    const std::uint16_t weight = dialog.Word();
    // Both 0 and FW_NORMAL are accepted for the weight.
    EXPECT_TRUE(weight == 0 || weight == FW_NORMAL) << weight;
    EXPECT_EQ(dialog.Byte(), 0) << "not italic";
    EXPECT_EQ(dialog.Byte(), DEFAULT_CHARSET);
    EXPECT_EQ(dialog.String(), Wide(DIALOG_FONT_FACE));

    // The controls in tab order.
    for (int i = 0; i < controlCount && i < static_cast<int>(MAIN_DIALOG_CONTROLS.size()); ++i) {
        const ControlTemplate& expected = MAIN_DIALOG_CONTROLS[static_cast<std::size_t>(i)];
        SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(expected.id));
        // Each DLGITEMTEMPLATEEX starts on a DWORD boundary, after the padding that follows the
        // previous variable-length fields.
        dialog.AlignTo(4);
        EXPECT_EQ(dialog.Dword(), 0u);  // help id
        EXPECT_EQ(dialog.Dword(), 0u);  // extended style
        EXPECT_EQ(dialog.Dword(), expected.style);
        EXPECT_EQ(dialog.Short(), expected.x);
        EXPECT_EQ(dialog.Short(), expected.y);
        EXPECT_EQ(dialog.Short(), expected.width);
        EXPECT_EQ(dialog.Short(), expected.height);
        EXPECT_EQ(static_cast<std::int32_t>(dialog.Dword()), expected.id);
        // Window class names are compared without regard to case, as Windows does.
        const std::wstring className = ClassOf(dialog.NameOrOrdinalField());
        EXPECT_EQ(_wcsicmp(className.c_str(), Wide(ControlClassName(expected.kind)).c_str()), 0)
            << "class " << std::string(className.begin(), className.end());
        const auto text = dialog.NameOrOrdinalField();
        EXPECT_FALSE(text.ordinal);
        EXPECT_EQ(text.name, Wide(expected.text));
        const std::uint16_t extra = dialog.Word();
        EXPECT_EQ(extra, 0);
        // Skips any extra creation bytes so that the next control is still read from the right
        // place even when extra is not 0.
        for (std::uint16_t b = 0; b < extra; ++b) dialog.Byte();
    }
    // Trailing padding after the last control is allowed; any further byte fails AtEnd.
    dialog.AlignTo(4);
    EXPECT_TRUE(dialog.AtEnd()) << "nothing after the ninth control";
}

TEST_F(ResourcesTest, IconIsOne47By47ImageOf32Bits) {
    Reader group(Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME), RUSSIAN));
    ASSERT_FALSE(group.AtEnd());
    // GRPICONDIR header, then one entry whose last field is the ordinal of the RT_ICON image
    // rather than a file offset.
    EXPECT_EQ(group.Word(), 0);  // reserved
    EXPECT_EQ(group.Word(), 1);  // icon
    ASSERT_EQ(group.Word(), 1);  // one image
    EXPECT_EQ(group.Byte(), APPLICATION_ICON_SIZE);
    EXPECT_EQ(group.Byte(), APPLICATION_ICON_SIZE);
    EXPECT_EQ(group.Byte(), 0);  // no palette
    // The entry's reserved byte, not checked.
    group.Byte();
    EXPECT_EQ(group.Word(), 1);   // planes
    EXPECT_EQ(group.Word(), 32);  // bits per pixel
    const std::uint32_t imageSize = group.Dword();
    const std::uint16_t imageId = group.Word();
    EXPECT_TRUE(group.AtEnd());

    const auto imageBytes = Resource(RT_ICON, MAKEINTRESOURCEW(imageId), RUSSIAN);
    // The image resource must hold exactly the byte count the group entry declares.
    ASSERT_EQ(imageBytes.size(), imageSize);
    Reader image(imageBytes);
    EXPECT_EQ(image.Dword(), sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(image.Dword(), static_cast<std::uint32_t>(APPLICATION_ICON_SIZE));
    // An icon's header height counts the colour image and the AND mask, so it is twice the icon
    // size.
    EXPECT_EQ(image.Dword(), static_cast<std::uint32_t>(2 * APPLICATION_ICON_SIZE));  // with the mask
    EXPECT_EQ(image.Word(), 1);
    EXPECT_EQ(image.Word(), 32);

    // A picture with transparent corners and an opaque body, not an empty square.
    const std::size_t pixels = sizeof(BITMAPINFOHEADER);
    const auto alphaAt = [&](int x, int y) {
        // Rows are stored bottom-up: for a 47-pixel icon, y = 0 is row 46. Each pixel takes 4
        // bytes in blue, green, red, alpha order, hence the + 3 for alpha.
        const std::size_t row = static_cast<std::size_t>(APPLICATION_ICON_SIZE - 1 - y);  // bottom-up
        return imageBytes[pixels + (row * APPLICATION_ICON_SIZE + static_cast<std::size_t>(x)) * 4 + 3];
    };
    EXPECT_EQ(alphaAt(0, 0), 0);
    EXPECT_EQ(alphaAt(23, 30), 255);

    // The loader makes an icon of it.
    HICON icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                               APPLICATION_ICON_SIZE, APPLICATION_ICON_SIZE, 0));
    // LoadImageW without LR_SHARED hands over the icon, so it is destroyed here.
    EXPECT_NE(icon, nullptr);
    if (icon != nullptr) DestroyIcon(icon);
}

TEST_F(ResourcesTest, String103IsTheSocketsMessage) {
    // Strings come in blocks of 16, each a length and that many characters.
    Reader block(Resource(RT_STRING, MAKEINTRESOURCEW(IDP_SOCKETS_INIT_FAILED / 16 + 1), RUSSIAN));
    ASSERT_FALSE(block.AtEnd());
    std::vector<std::wstring> strings;
    // A block holds 16 length-prefixed strings with no terminators, and an unused slot is just a
    // zero length. String 103 lives in block 103 / 16 + 1 = 7, at slot 103 % 16 = 7.
    for (int i = 0; i < 16; ++i) {
        std::wstring text;
        for (std::uint16_t n = block.Word(); n > 0; --n) text += static_cast<wchar_t>(block.Word());
        strings.push_back(text);
    }
    for (int i = 0; i < 16; ++i) {
        if (i == IDP_SOCKETS_INIT_FAILED % 16) {
            EXPECT_EQ(strings[static_cast<std::size_t>(i)], SOCKETS_INIT_FAILED_TEXT);
        } else {
            EXPECT_TRUE(strings[static_cast<std::size_t>(i)].empty()) << "string " << i;
        }
    }
    std::array<wchar_t, 256> loaded{};
    // LoadStringW finds the same string through the block and copies at most 256 characters, null
    // included.
    EXPECT_GT(LoadStringW(module_, IDP_SOCKETS_INIT_FAILED, loaded.data(), 256), 0);
    EXPECT_STREQ(loaded.data(), SOCKETS_INIT_FAILED_TEXT);
}

TEST_F(ResourcesTest, VersionIs1002) {
    DWORD ignored = 0;
    const std::wstring program = ProgramPath();
    // Version data is read from the file on disk through the version API, apart from the module
    // loaded in SetUp.
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path "\\" gives the fixed-size version record.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The most significant DWORD holds the first two parts and the least significant the last two:
    // 0x00010000 and 0x00000002 read as 1.0.0.2.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000002u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000002u);

    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041904B0\\FileVersion",
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_STREQ(text, L"1.0.0.2");
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041904B0\\ProductVersion",
                               reinterpret_cast<void**>(&text), &length));
    EXPECT_STREQ(text, L"1.0.0.2");
}

TEST_F(ResourcesTest, ManifestAsksForCommonControls6AsInvokerDpiAware) {
    const auto bytes = Resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID, NEUTRAL);
    ASSERT_FALSE(bytes.empty());
    // The manifest bytes carry no terminator, so the string is built from the explicit size.
    const std::string manifest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const char* expected : {
             "name=\"Microsoft.Windows.Common-Controls\"",
             "version=\"6.0.0.0\"",
             // Any architecture: "x86" alone would stop a 64-bit program from starting.
             "processorArchitecture=\"*\"",
             "publicKeyToken=\"6595b64144ccf1df\"",
             "level=\"asInvoker\"",
             "uiAccess=\"false\"",
             ">true</dpiAware>",
         }) {
        // Plain substring search, so attribute order and layout inside the manifest do not matter.
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
    }
}

}  // namespace
