#include "Bench.h"

#include "intake/ImageConvert.h"
#include "support/Pictures.h"

#include <QBuffer>
#include <QImage>

#include <cstdio>

namespace {

// Each call takes seconds: three rounds of one call give a steady median.
constexpr int kRounds = 3;

QImage photo()
{
    return Pictures::photo(4000, 3000);
}

QByteArray encodeWithQt(const QImage& image, const char* format, int quality)
{
    return Pictures::encoded(image, format, quality);
}

QByteArray encodeHeic(const QImage& image)
{
    return Pictures::heic(image, 80);
}

QByteArray qtJpegToPNG(const QByteArray& jpeg)
{
    const QImage image = QImage::fromData(jpeg, "JPEG");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void convert(const QByteArray& bytes, const char* type)
{
    if (!ImageConvert::toPNG(bytes, QString::fromLatin1(type)))
        std::fprintf(stderr, "conversion of %s failed\n", type);
}

} // namespace

BENCH_CASE(imageConvert)
{
    const QImage picture = photo();
    const QByteArray jpeg = encodeWithQt(picture, "jpeg", 90);
    Bench::report("12-megapixel JPEG, quality 90", double(jpeg.size()) / (1 << 20), "MiB");

    const double ours = Bench::measure(
        "ImageConvert.toPNG, 12 MP JPEG", 1, [&] { convert(jpeg, "image/jpeg"); }, kRounds);
    const double qt = Bench::measure(
        "Qt fromData + save PNG, 12 MP JPEG", 1, [&] { qtJpegToPNG(jpeg); }, kRounds);
    Bench::ratio("toPNG / Qt's own, JPEG", ours, qt, 1.1);
    // How much of it is decoding: the rest is the PNG encoder at its default settings.
    Bench::measure(
        "Qt fromData alone, 12 MP JPEG", 1, [&] { QImage::fromData(jpeg, "JPEG"); }, kRounds);

    const QByteArray tiff = encodeWithQt(picture, "tiff", -1);
    Bench::measure(
        "ImageConvert.toPNG, 12 MP TIFF", 1, [&] { convert(tiff, "image/tiff"); }, kRounds);

    const QByteArray heic = encodeHeic(picture);
    if (heic.isEmpty()) {
        std::printf("  (no HEVC encoder in this libheif: HEIC not measured)\n");
        return;
    }
    Bench::measure(
        "ImageConvert.toPNG, 12 MP HEIC", 1, [&] { convert(heic, "image/heic"); }, kRounds);
}
