// quorvel-icon-tool OUTPUT.ico: writes the application icon, drawn by the Qt window's own
// code, as the .ico file that the Windows resource script embeds (app/win32/quorvel.ico).
#include <QImage>
#include <cstdio>
#include <vector>

#include "app/qt/app_icon.h"
#include "app/icon_tool/ico_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvel-icon-tool OUTPUT.ico\n");
        return 64;
    }
    const QImage image = DrawApplicationIconImage().convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(image.width() * image.height()));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y));
    }
    const std::vector<std::uint8_t> file = BuildIcoFile(image.width(), image.height(), pixels);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (file.empty() || out == nullptr) {
        std::fprintf(stderr, "quorvel-icon-tool: cannot write %s\n", argv[1]);
        if (out != nullptr) std::fclose(out);
        return 1;
    }
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    const bool closed = std::fclose(out) == 0;
    return written && closed ? 0 : 1;
}
