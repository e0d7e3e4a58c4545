// Build tool: draws the application icon into a hicolor icon theme tree, OUTPUT/NxN/apps/nuvaki-tray.png for each
// size given, for the desktop to find once installed.
#include "icon/AppIcon.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT SIZE...\n", argv[0]);
        return 2;
    }
    const QString output = QFile::decodeName(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "%s: not a size: %s\n", argv[0], argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(output).arg(size);
        const QString path = folder + QStringLiteral("/nuvaki-tray.png");
        QSaveFile file(path);
        const QByteArray bytes = AppIcon::png(size);
        if (bytes.isEmpty() || !QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
            file.write(bytes) != bytes.size() || !file.commit()) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], QFile::encodeName(path).constData());
            return 1;
        }
    }
    return 0;
}
