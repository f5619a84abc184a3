// quorvel-window-driver: drives a running quorvel.exe as a user would, from another
// process (under wine in the window tests), and prints what the window shows. Every wait
// is bounded; exit status 0 when the step went as asked, 1 otherwise (with the reason on
// stderr).
//
//   quorvel-window-driver rows
//       waits for the window to show (its first sweep done) and prints one line per row
//       of the device list: the five cell texts separated by tabs
//   quorvel-window-driver update ADDRESS WINDOWS-PATH
//       selects the instrument's row, chooses the file in the Open dialog, presses
//       "Обновить", answers "Да", waits for the update to end; prints "progress N",
//       "first LINE" and "last LINE" of the log, and "reading-lines N", the number of
//       lines "... Reading TFTP packet" (the update's one line that ends in "\n" alone),
//       and "scrolled-to-end 1" when the log pane shows its last lines
//   quorvel-window-driver stop ADDRESS WINDOWS-PATH yes|no
//       the same start; presses "Стоп" (with "yes" once the bar has moved and stays short
//       of 100, with "no" at once), prints "asked TEXT" for the question that comes and
//       answers it "Да" or "Нет" (then prints "still-updating 1" when the update goes on),
//       waits for the update to end and prints the same lines as update
//   quorvel-window-driver messages
//       sends WM_SET_PROGRESS with lParam 50, then 150; prints each result and the bar's
//       position: "set-progress 50 0 50", "set-progress 150 0 100"
//   quorvel-window-driver close
//       closes the window (Escape) and waits for it to go
//   quorvel-window-driver close-during-update ADDRESS WINDOWS-PATH
//       starts the update, closes the window and answers the question "Нет" (the update
//       goes on), then closes again and answers "Да"; waits for the window to go. Prints "asked TEXT" for each question and "still-updating 1"
//       after the first
//   quorvel-window-driver picture OUTPUT.bmp
//       saves what the screen shows of the window (frame included) as a bitmap
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/window_logic/resource.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto WINDOW_LIMIT = std::chrono::seconds(30);
constexpr auto UPDATE_LIMIT = std::chrono::seconds(90);
constexpr auto STEP = std::chrono::milliseconds(50);
constexpr int COLUMN_COUNT = 5;
constexpr int CELL_LENGTH = 256;
constexpr int ID_YES = IDYES;
// More than the log pane (64 dialog units high) shows at once in any usual font.
constexpr LRESULT LOG_VISIBLE_LINES = 12;

bool Fail(const char* what) {
    std::fprintf(stderr, "quorvel-window-driver: %s\n", what);
    return false;
}

// Waits until `done` holds, at most `limit`.
template <typename Condition>
bool WaitFor(Condition done, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(STEP);
    }
    return true;
}

std::string Utf8(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
    return out;
}

std::wstring Wide(const char* utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), length);
    out.resize(static_cast<std::size_t>(length > 0 ? length - 1 : 0));
    return out;
}

// WM_GETTEXT crosses processes by itself.
std::wstring TextOf(HWND window) {
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const auto copied = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

// Memory in the window's process, for the list view messages that take a pointer.
class RemoteBuffer {
public:
    RemoteBuffer(HWND window, std::size_t size) : size_(size) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
        if (process_ != nullptr) {
            address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        }
    }
    ~RemoteBuffer() {
        if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
        if (process_ != nullptr) CloseHandle(process_);
    }
    RemoteBuffer(const RemoteBuffer&) = delete;
    RemoteBuffer& operator=(const RemoteBuffer&) = delete;

    bool Valid() const { return address_ != nullptr; }
    char* At(std::size_t offset) const { return static_cast<char*>(address_) + offset; }
    bool Write(std::size_t offset, const void* data, std::size_t size) const {
        return offset + size <= size_ && WriteProcessMemory(process_, At(offset), data, size, nullptr);
    }
    bool Read(std::size_t offset, void* data, std::size_t size) const {
        return offset + size <= size_ && ReadProcessMemory(process_, At(offset), data, size, nullptr);
    }

private:
    std::size_t size_;
    HANDLE process_ = nullptr;
    void* address_ = nullptr;
};

std::wstring CellText(HWND list, int row, int column) {
    RemoteBuffer remote(list, sizeof(LVITEMW) + CELL_LENGTH * sizeof(wchar_t));
    if (!remote.Valid()) return L"";
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = reinterpret_cast<wchar_t*>(remote.At(sizeof(LVITEMW)));
    item.cchTextMax = CELL_LENGTH;
    remote.Write(0, &item, sizeof(item));
    const auto length = SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(remote.At(0)));
    std::wstring text(CELL_LENGTH, L'\0');
    remote.Read(sizeof(LVITEMW), text.data(), CELL_LENGTH * sizeof(wchar_t));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

bool SelectOnly(HWND list, int row) {
    RemoteBuffer remote(list, sizeof(LVITEMW));
    if (!remote.Valid()) return false;
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = 0;
    remote.Write(0, &item, sizeof(item));
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(remote.At(0)));
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    remote.Write(0, &item, sizeof(item));
    SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(remote.At(0)));
    return SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) == row;
}

// The main window, once it is on the screen (its first sweep is over by then).
HWND MainWindow() {
    HWND found = nullptr;
    WaitFor(
        [&] {
            found = FindWindowW(L"#32770", L"Quorvel");
            // A message box carries the same caption; the main window has no owner.
            while (found != nullptr && GetWindow(found, GW_OWNER) != nullptr) {
                found = FindWindowExW(nullptr, found, L"#32770", L"Quorvel");
            }
            return found != nullptr && IsWindowVisible(found);
        },
        WINDOW_LIMIT);
    return found;
}

// A dialog that `owner` opened (the Open dialog, a message box).
HWND OwnedDialog(HWND owner) {
    HWND found = nullptr;
    WaitFor(
        [&] {
            for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w != nullptr;
                 w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
                if (GetWindow(w, GW_OWNER) == owner && IsWindowVisible(w)) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        WINDOW_LIMIT);
    return found;
}

// The Open dialog's file name field: an edit of its own (edt1) in the older dialog, the
// edit inside the combo box (cmb13) in the explorer-style one.
HWND NameField(HWND open) {
    struct Search {
        HWND found = nullptr;
    } search;
    EnumChildWindows(
        open,
        [](HWND child, LPARAM context) -> BOOL {
            wchar_t className[16] = {};
            GetClassNameW(child, className, 16);
            const int id = GetDlgCtrlID(child);
            if (lstrcmpiW(className, L"Edit") == 0 && (id == edt1 || id == cmb13)) {
                reinterpret_cast<Search*>(context)->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Posted, not sent: the click may open a modal dialog, which would hold a sent message.
void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

std::vector<std::wstring> LogLines(HWND window) {
    const std::wstring text = TextOf(GetDlgItem(window, IDC_LOG));
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

int Progress(HWND window) {
    return static_cast<int>(SendMessageW(GetDlgItem(window, IDC_PROGRESS), PBM_GETPOS, 0, 0));
}

bool Updating(HWND window) { return TextOf(GetDlgItem(window, IDC_UPDATE)) == Wide("Стоп"); }

bool PrintRows() {
    const HWND window = MainWindow();
    if (window == nullptr) return Fail("no main window");
    const HWND list = GetDlgItem(window, IDC_DEVICE_LIST);
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < rows; ++row) {
        std::string line;
        for (int column = 0; column < COLUMN_COUNT; ++column) {
            if (column > 0) line += '\t';
            line += Utf8(CellText(list, row, column));
        }
        std::printf("%s\n", line.c_str());
    }
    return true;
}

// Selects the instrument, chooses the file and confirms: the update is running after it.
bool StartUpdate(HWND window, const std::wstring& address, const std::wstring& path) {
    const HWND list = GetDlgItem(window, IDC_DEVICE_LIST);
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    int row = -1;
    for (int i = 0; i < rows && row < 0; ++i) {
        if (CellText(list, i, 0) == address) row = i;
    }
    if (row < 0) return Fail("the instrument is not in the list");
    if (!SelectOnly(list, row)) return Fail("cannot select the row");

    Click(GetDlgItem(window, IDC_BROWSE));
    const HWND open = OwnedDialog(window);
    if (open == nullptr) return Fail("no Open dialog");
    const HWND name = NameField(open);
    if (name == nullptr) return Fail("the Open dialog has no name field");
    if (TextOf(name) != L"*.bin") return Fail("the name field does not propose *.bin");
    SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    Click(GetDlgItem(open, IDOK));
    // Gone first: the path field may show this path already, from an earlier choice.
    if (!WaitFor([&] { return !IsWindow(open); }, WINDOW_LIMIT)) return Fail("the Open dialog stayed");
    if (!WaitFor([&] { return TextOf(GetDlgItem(window, IDC_FIRMWARE_PATH)) == path; }, WINDOW_LIMIT)) {
        return Fail("the path field does not show the chosen file");
    }

    Click(GetDlgItem(window, IDC_UPDATE));
    const HWND question = OwnedDialog(window);
    if (question == nullptr) return Fail("no confirmation");
    Click(GetDlgItem(question, ID_YES));
    if (!WaitFor([&] { return Updating(window); }, WINDOW_LIMIT)) return Fail("the update did not start");
    return true;
}

bool WaitAndReport(HWND window, Clock::duration limit) {
    if (!WaitFor([&] { return !Updating(window); }, limit)) return Fail("the update did not end");
    const std::vector<std::wstring> lines = LogLines(window);
    std::printf("progress %d\n", Progress(window));
    std::printf("first %s\n", lines.empty() ? "" : Utf8(lines.front()).c_str());
    std::printf("last %s\n", lines.empty() ? "" : Utf8(lines.back()).c_str());
    // The one line the update ends with "\n" alone must still be a line of its own.
    int readingLines = 0;
    for (const std::wstring& line : lines) readingLines += line == L"... Reading TFTP packet" ? 1 : 0;
    std::printf("reading-lines %d\n", readingLines);
    // The pane shows its last lines (it holds about seven at a time).
    const HWND log = GetDlgItem(window, IDC_LOG);
    const auto lineCount = SendMessageW(log, EM_GETLINECOUNT, 0, 0);
    const auto firstVisible = SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0);
    std::printf("scrolled-to-end %d\n", lineCount - firstVisible <= LOG_VISIBLE_LINES ? 1 : 0);
    return true;
}

bool Update(const std::wstring& address, const std::wstring& path) {
    const HWND window = MainWindow();
    if (window == nullptr) return Fail("no main window");
    return StartUpdate(window, address, path) && WaitAndReport(window, UPDATE_LIMIT);
}

// Answers the question the window has opened; its text, empty when none came.
std::wstring AnswerQuestion(HWND window, int answer) {
    const HWND question = OwnedDialog(window);
    if (question == nullptr) return L"";
    const std::wstring text = TextOf(GetDlgItem(question, 0xFFFF));
    Click(GetDlgItem(question, answer));
    WaitFor([&] { return !IsWindow(question); }, WINDOW_LIMIT);
    return text;
}

bool Stop(const std::wstring& address, const std::wstring& path, bool answerYes) {
    const HWND window = MainWindow();
    if (window == nullptr) return Fail("no main window");
    if (!StartUpdate(window, address, path)) return false;
    if (answerYes) {
        if (!WaitFor([&] { return Progress(window) > 0; }, UPDATE_LIMIT)) return Fail("the bar never moved");
        // The boot loader has fallen silent: the transfer stays where it is.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (!Updating(window) || Progress(window) >= 100) return Fail("the transfer did not stall");
    }
    Click(GetDlgItem(window, IDC_UPDATE));
    const std::wstring asked = AnswerQuestion(window, answerYes ? IDYES : IDNO);
    if (asked.empty()) return Fail("\"Стоп\" asked nothing");
    std::printf("asked %s\n", Utf8(asked).c_str());
    if (!answerYes) std::printf("still-updating %d\n", Updating(window) ? 1 : 0);
    return WaitAndReport(window, answerYes ? std::chrono::seconds(10) : UPDATE_LIMIT);
}

bool Messages() {
    const HWND window = MainWindow();
    if (window == nullptr) return Fail("no main window");
    for (LPARAM position : {50, 150}) {
        const LRESULT result = SendMessageW(window, WM_SET_PROGRESS, 7, position);
        std::printf("set-progress %d %d %d\n", static_cast<int>(position), static_cast<int>(result), Progress(window));
    }
    return true;
}

// Closes the window (Escape) and answers the question that comes.
std::wstring CloseAndAnswer(HWND window, int answer) {
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    return AnswerQuestion(window, answer);
}

bool CloseDuringUpdate(const std::wstring& address, const std::wstring& path) {
    const HWND window = MainWindow();
    if (window == nullptr) return Fail("no main window");
    if (!StartUpdate(window, address, path)) return false;
    std::printf("asked %s\n", Utf8(CloseAndAnswer(window, IDNO)).c_str());
    std::printf("still-updating %d\n", IsWindow(window) && Updating(window) ? 1 : 0);
    std::printf("asked %s\n", Utf8(CloseAndAnswer(window, IDYES)).c_str());
    if (!WaitFor([&] { return !IsWindow(window); }, WINDOW_LIMIT)) return Fail("the window stayed");
    return true;
}

bool Close() {
    const HWND window = MainWindow();
    if (window == nullptr) return Fail("no main window");
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    if (!WaitFor([&] { return !IsWindow(window); }, WINDOW_LIMIT)) return Fail("the window stayed");
    return true;
}

// A 24-bit bottom-up bitmap of the window as the screen shows it.
bool Picture(const wchar_t* output) {
    const HWND window = MainWindow();
    if (window == nullptr) return Fail("no main window");
    SetForegroundWindow(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RECT frame{};
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    GdiFlush();
    const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    const DWORD imageBytes = rowBytes * static_cast<DWORD>(height);
    BITMAPFILEHEADER header{};
    header.bfType = 0x4D42;  // "BM"
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + imageBytes;
    bool written = false;
    if (copied && bits != nullptr) {
        if (FILE* file = _wfopen(output, L"wb")) {
            written = std::fwrite(&header, sizeof(header), 1, file) == 1 &&
                      std::fwrite(&info.bmiHeader, sizeof(info.bmiHeader), 1, file) == 1 &&
                      std::fwrite(bits, 1, imageBytes, file) == imageBytes;
            written = std::fclose(file) == 0 && written;
        }
    }
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return written || Fail("cannot save the picture");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Lines end in "\n" alone, as the test on the other side reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::wstring step = argc > 1 ? argv[1] : L"";
    bool done = false;
    if (step == L"rows" && argc == 2) {
        done = PrintRows();
    } else if (step == L"update" && argc == 4) {
        done = Update(argv[2], argv[3]);
    } else if (step == L"stop" && argc == 5 && (std::wstring(argv[4]) == L"yes" || std::wstring(argv[4]) == L"no")) {
        done = Stop(argv[2], argv[3], std::wstring(argv[4]) == L"yes");
    } else if (step == L"messages" && argc == 2) {
        done = Messages();
    } else if (step == L"close-during-update" && argc == 4) {
        done = CloseDuringUpdate(argv[2], argv[3]);
    } else if (step == L"close" && argc == 2) {
        done = Close();
    } else if (step == L"picture" && argc == 3) {
        done = Picture(argv[2]);
    } else {
        std::fprintf(stderr, "usage: quorvel-window-driver rows | update ADDRESS PATH | stop ADDRESS PATH yes|no | messages | close | close-during-update ADDRESS PATH | picture OUTPUT.bmp\n");
        return 64;
    }
    std::fflush(stdout);
    return done ? 0 : 1;
}
