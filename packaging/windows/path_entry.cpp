// quorvel-path-entry: puts a folder on the system PATH, or takes it off again, for the
// installer and the uninstaller (which carry it; it is not installed).
//
//   quorvel-path-entry add FOLDER      appends FOLDER, unless an entry already names it
//   quorvel-path-entry remove FOLDER   takes off every entry that names FOLDER
//
// The PATH is the value "Path" of the key Environment under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, read and written whole whatever
// its length (an installer's own string functions stop at 1024 characters and would write
// a cut PATH back). Every other entry, empty ones included, stays exactly as it was, and
// the value keeps its type (REG_EXPAND_SZ: entries such as %SystemRoot%\system32 stay
// unexpanded). An entry names FOLDER when it is the same text, in any case, with or
// without a final backslash.
// Exit 0 when the PATH is as asked, 1 when it cannot be read or written, 2 on wrong usage.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t* const ENVIRONMENT_KEY = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
const wchar_t* const PATH_VALUE = L"Path";

std::vector<std::wstring> SplitEntries(const std::wstring& path) {
    std::vector<std::wstring> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(L';', start);
        entries.push_back(path.substr(start, end - start));
        if (end == std::wstring::npos) return entries;
        start = end + 1;
    }
}

std::wstring WithoutFinalBackslash(std::wstring text) {
    while (text.size() > 1 && text.back() == L'\\') text.pop_back();
    return text;
}

bool NamesFolder(const std::wstring& entry, const std::wstring& folder) {
    const std::wstring a = WithoutFinalBackslash(entry);
    const std::wstring b = WithoutFinalBackslash(folder);
    return !a.empty() && ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The PATH without the entries that name folder; the others, and their separators, as
// they were.
std::wstring PathWithout(const std::wstring& path, const std::wstring& folder) {
    std::wstring kept;
    bool first = true;
    for (const std::wstring& entry : SplitEntries(path)) {
        if (NamesFolder(entry, folder)) continue;
        if (!first) kept += L';';
        kept += entry;
        first = false;
    }
    return kept;
}

std::wstring PathWith(const std::wstring& path, const std::wstring& folder) {
    for (const std::wstring& entry : SplitEntries(path)) {
        if (NamesFolder(entry, folder)) return path;
    }
    // Always a separator of its own, so that taking the entry off gives the PATH back as it was.
    return path.empty() ? folder : path + L';' + folder;
}

// The open Environment key; closed when it goes.
class EnvironmentKey {
public:
    EnvironmentKey() {
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, ENVIRONMENT_KEY, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) !=
            ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~EnvironmentKey() {
        if (key_ != nullptr) ::RegCloseKey(key_);
    }
    EnvironmentKey(const EnvironmentKey&) = delete;
    EnvironmentKey& operator=(const EnvironmentKey&) = delete;
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The PATH's text and type; false when it cannot be read. A missing value is an empty
// REG_EXPAND_SZ.
bool ReadPath(HKEY key, std::wstring& path, DWORD& type) {
    path.clear();
    type = REG_EXPAND_SZ;
    DWORD size = 0;
    LSTATUS status = ::RegQueryValueExW(key, PATH_VALUE, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        type = REG_EXPAND_SZ;
        return true;
    }
    // The value may grow between the two questions: a few tries.
    for (int attempt = 0; attempt < 3 && status == ERROR_SUCCESS; ++attempt) {
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = size;
        status = ::RegQueryValueExW(key, PATH_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
        if (status == ERROR_MORE_DATA) {
            size = got;
            status = ERROR_SUCCESS;
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
        path.assign(buffer.data(), got / sizeof(wchar_t));
        while (!path.empty() && path.back() == L'\0') path.pop_back();
        return true;
    }
    return false;
}

bool WritePath(HKEY key, const std::wstring& path, DWORD type) {
    const DWORD bytes = static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(key, PATH_VALUE, 0, type, reinterpret_cast<const BYTE*>(path.c_str()), bytes) ==
           ERROR_SUCCESS;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool add = argc == 3 && std::wcscmp(argv[1], L"add") == 0;
    const bool remove = argc == 3 && std::wcscmp(argv[1], L"remove") == 0;
    if ((!add && !remove) || argv[2][0] == L'\0' || std::wcschr(argv[2], L';') != nullptr) {
        std::fputws(L"usage: quorvel-path-entry add|remove FOLDER (a folder without ';')\n", stderr);
        return 2;
    }
    const EnvironmentKey key;
    std::wstring path;
    DWORD type = REG_EXPAND_SZ;
    if (key.Get() == nullptr || !ReadPath(key.Get(), path, type)) {
        std::fputws(L"quorvel-path-entry: cannot read the system PATH\n", stderr);
        return 1;
    }
    const std::wstring changed = add ? PathWith(path, argv[2]) : PathWithout(path, argv[2]);
    if (changed == path) return 0;
    if (!WritePath(key.Get(), changed, type)) {
        std::fputws(L"quorvel-path-entry: cannot write the system PATH\n", stderr);
        return 1;
    }
    return 0;
}
