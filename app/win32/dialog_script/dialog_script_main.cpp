// quorvel-dialog-script OUTPUT.rc: writes the DIALOGEX statement of IDD_MAIN_DIALOG from
// the template table (app/window_logic/dialog_template.h) for quorvel.rc to include. Every
// style is written as its number, exactly as the table gives it, and every control as a
// CONTROL statement, which adds no style of its own.
#include <cstdio>
#include <string>

#include "app/window_logic/dialog_template.h"

namespace {

// A string of the resource script: quotes doubled, UTF-8 kept (the script's code page).
std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != 0; ++c) {
        if (*c == '"') out += '"';
        out += *c;
    }
    return out + '"';
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string DialogStatement() {
    std::string rc = "// Written by quorvel-dialog-script from app/window_logic/dialog_template.h.\n";
    rc += "IDD_MAIN_DIALOG DIALOGEX 0, 0, " + std::to_string(MAIN_DIALOG_WIDTH_DLU) + ", " +
          std::to_string(MAIN_DIALOG_HEIGHT_DLU) + "\n";
    rc += "STYLE " + Hex(MAIN_DIALOG_STYLE) + "\n";
    rc += "EXSTYLE " + Hex(MAIN_DIALOG_EX_STYLE) + "\n";
    rc += "CAPTION " + Quoted(MAIN_DIALOG_CAPTION) + "\n";
    // Normal weight, not italic, DEFAULT_CHARSET.
    rc += "FONT " + std::to_string(DIALOG_FONT_POINT_SIZE) + ", " + Quoted(DIALOG_FONT_FACE) + ", 400, 0, 0x1\n";
    rc += "BEGIN\n";
    for (const ControlTemplate& control : MAIN_DIALOG_CONTROLS) {
        const std::string id = *control.name != 0 ? control.name : "IDC_STATIC";
        rc += "    CONTROL " + Quoted(control.text) + ", " + id + ", " +
              Quoted(ControlClassName(control.kind)) + ", " + Hex(control.style) + ", " +
              std::to_string(control.x) + ", " + std::to_string(control.y) + ", " +
              std::to_string(control.width) + ", " + std::to_string(control.height) + "\n";
    }
    rc += "END\n";
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel-dialog-script OUTPUT.rc\n");
        return 64;
    }
    const std::string rc = DialogStatement();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "quorvel-dialog-script: cannot write %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(rc.data(), 1, rc.size(), out) == rc.size();
    const bool closed = std::fclose(out) == 0;
    return written && closed ? 0 : 1;
}
