#include "Bench.h"

#include "intake/Intake.h"
#include "intake/MemoryPasteboard.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>

namespace {

// A photo-like picture: smooth gradients with some noise, so that it does not compress to nothing.
QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x * 255 / width + noise) & 0xFF, (y * 255 / height + noise) & 0xFF,
                           ((x + y) * 127 / (width + height) + noise) & 0xFF);
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

BENCH_CASE(intakeRead)
{
    MemoryPasteboard files;
    files.setData(QStringLiteral("text/uri-list"), "file:///home/someone/Documents/a.txt\r\n"
                                                   "file:///home/someone/Documents/%E5%86%99%E7%9C%9F.png\r\n");
    Bench::measure("Intake.read, two file URLs", 20000, [&] { Intake::read(files); });

    // About 4 MB of PNG, passed through unchanged.
    MemoryPasteboard png;
    const QByteArray pngBytes = encoded(photo(2200, 1600), "PNG");
    png.setData(QStringLiteral("image/png"), pngBytes);
    Bench::report("  PNG size", double(pngBytes.size()) / (1024 * 1024), "MiB");
    Bench::measure("Intake.read, PNG", 2000, [&] { Intake::read(png); });

    MemoryPasteboard jpeg;
    jpeg.setData(QStringLiteral("image/jpeg"), encoded(photo(4000, 3000), "JPEG"));
    Bench::measure(
        "Intake.read, 12-megapixel JPEG (converted to PNG)", 1, [&] { Intake::read(jpeg); }, 3);

    MemoryPasteboard text;
    QByteArray words;
    while (words.size() < 1024 * 1024)
        words += "打ち合わせメモ and some words, ";
    text.setData(QStringLiteral("text/plain;charset=utf-8"), words);
    Bench::measure("Intake.read, 1 MB text", 50, [&] { Intake::read(text); });
}
