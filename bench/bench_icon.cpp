/*
 * Times the drawing and PNG encoding of the app icon against the same artwork drawn without a
 * shadow, at a small and a large size, then times the export of a whole icon set into a temporary
 * folder.
 */
#include "Bench.h"

#include "icon/AppIcon.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The artwork alone at the same place, without its shadow, encoded the same way: what the shadow adds to png().
QByteArray withoutShadow(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // In a frame of 1024 the artwork starts at (100, 90) and its 100 units span 824 pixels; at
        // size 64 that gives an offset of (6.25, 5.625) and a scale of 0.515.
        painter.translate(size * 100.0 / 1024, size * 90.0 / 1024);
        painter.scale(size * 824.0 / 1024 / 100, size * 824.0 / 1024 / 100);
        AppIcon::drawApp(painter);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

BENCH_CASE(appIcon)
{
    for (const int size : {64, 1024}) {
        const QByteArray label = "AppIcon.png(" + QByteArray::number(size) + ")";
        const double icon = Bench::measure(label.constData(), size < 256 ? 50 : 3, [&] { AppIcon::png(size); });
        const double plain =
            Bench::measure("  the artwork without its shadow", size < 256 ? 50 : 3, [&] { withoutShadow(size); });
        Bench::ratio("  png / artwork without shadow", icon, plain, size < 256 ? "icon-shadow" : "icon-shadow-1024");
    }
    // The folder and the icon files in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    Bench::measure(
        "AppIcon.writeIconset, ten files", 1,
        [&] {
            if (AppIcon::writeIconset(folder))
                std::fprintf(stderr, "icon set export failed\n");
        },
        3);
}
