// quorvel-icons: writes the application icon as PNG files for the desktop's icon theme,
// OUTDIR/<N>x<N>/apps/quorvel.png for each size N given, drawn by the window's own code.
// Runs at build time: the drawing and the PNG writer need no QGuiApplication, so no display.
#include <QDir>
#include <QString>
#include <cstdio>

#include "app/qt/app_icon.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: quorvel-icons OUTDIR SIZE...\n", stderr);
        return 2;
    }
    const QString outputDirectory = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool isNumber = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&isNumber);
        if (!isNumber || size < 1 || size > 1024) {
            std::fprintf(stderr, "quorvel-icons: bad size '%s'\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(outputDirectory).arg(size);
        const QString path = folder + QStringLiteral("/quorvel.png");
        if (!QDir().mkpath(folder) || !DrawApplicationIconImage(size).save(path, "PNG")) {
            std::fprintf(stderr, "quorvel-icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
