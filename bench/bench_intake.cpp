/*
 * Times Intake::read on in-memory pasteboards holding file URLs, a PNG, a JPEG and plain text.
 * Each pasteboard is filled before its measurement, so making and encoding the content is not part
 * of the figure.
 */
#include "Bench.h"

#include "intake/Intake.h"
#include "intake/MemoryPasteboard.h"
#include "support/Pictures.h"

#include <QImage>

namespace {

QImage photo(int width, int height)
{
    return Pictures::photo(width, height, 42);
}

QByteArray encoded(const QImage& image, const char* format)
{
    return Pictures::encoded(image, format);
}

} // namespace

BENCH_CASE(intakeRead)
{
    MemoryPasteboard files;
    // Lines of a URI list end in CRLF. The second URL has percent escapes in its name, the first
    // has none.
    files.setData(QStringLiteral("text/uri-list"), "file:///home/someone/Documents/a.txt\r\n"
                                                   "file:///home/someone/Documents/%E5%86%99%E7%9C%9F.png\r\n");
    // The calls per repetition follow the cost of one read, from 20000 here down to 1 for the
    // JPEG.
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
    // Whole phrases of 38 UTF-8 bytes are appended, so no character is cut in half. The loop stops
    // after 27595 of them, at 1048610 bytes, just past 1 MiB.
    while (words.size() < 1024 * 1024)
        words += "打ち合わせメモ and some words, ";
    text.setData(QStringLiteral("text/plain;charset=utf-8"), words);
    Bench::measure("Intake.read, 1 MB text", 50, [&] { Intake::read(text); });
}
