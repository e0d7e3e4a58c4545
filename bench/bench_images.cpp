#include "Bench.h"

#include "intake/ImageConvert.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Each call takes seconds: three rounds of one call give a steady median.
constexpr int kRounds = 3;

// A camera-sized picture with smooth shading and sensor-like noise, so that neither codec has an easy time.
QImage photo()
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator generator(12);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double shade = std::sin(x / 310.0) * std::cos(y / 170.0);
            const int noise = int(generator.bounded(25)) - 12;
            const auto channel = [&](double base) { return std::clamp(int(base) + noise, 0, 255); };
            line[x] = qRgb(channel(128 + 90 * shade), channel(100 + 60 * std::sin((x + y) / 500.0)),
                           channel(140 - 80 * shade));
        }
    }
    return image;
}

QByteArray encodeWithQt(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

struct HeifFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
    void operator()(heif_image* image) const { heif_image_release(image); }
};

heif_error appendTo(heif_context*, const void* data, size_t size, void* userData)
{
    static_cast<QByteArray*>(userData)->append(static_cast<const char*>(data), qsizetype(size));
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// The picture as HEIC, or nothing when this libheif has no HEVC encoder.
QByteArray encodeHeic(const QImage& image)
{
    const std::unique_ptr<heif_context, HeifFree> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_encoder, HeifFree> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), 80);
    const QImage source = image.convertToFormat(QImage::Format_RGB888);
    heif_image* rawImage = nullptr;
    heif_image_create(source.width(), source.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage);
    const std::unique_ptr<heif_image, HeifFree> heifImage(rawImage);
    heif_image_add_plane(heifImage.get(), heif_channel_interleaved, source.width(), source.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, source.constScanLine(y), size_t(source.width()) * 3);
    QByteArray bytes;
    heif_writer writer{1, appendTo};
    if (heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), nullptr, nullptr).code !=
            heif_error_Ok ||
        heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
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
