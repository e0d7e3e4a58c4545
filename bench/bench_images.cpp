/*
 * Compares ways of turning a 12-megapixel picture into PNG. One case sets the full conversion of
 * JPEG, TIFF and HEIC bytes against decoding alone, and times how a JPEG with a false size is
 * refused. The other passes one decoded picture to several encoders; the first run, Qt's writer at
 * its default, gives the time and size that the later ones are divided by, so it has to come
 * first. Failures are printed to stderr and do not stop the run.
 */
#include "Bench.h"

#include "image/ImageConvert.h"
#include "image/PngEncoder.h"
#include "support/Pictures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <png.h>
#include <spng.h>

namespace {

// Each call takes up to seconds: three rounds of one call give a steady median.
constexpr int kRounds = 3;

// 4000 x 3000 makes the 12 megapixels that the labels speak of; as RGB888 that is 36,000,000
// bytes, or about 34.3 MiB.
QImage photo()
{
    return Pictures::photo(4000, 3000);
}

double mib(qsizetype bytes)
{
    return double(bytes) / (1 << 20);
}

// The result is dropped: only the time counts, and a failure shows as a line on stderr, since the
// timing alone would not reveal it.
void convert(const QByteArray& bytes, const char* type)
{
    if (!ImageConvert::toPNG(bytes, QString::fromLatin1(type)))
        std::fprintf(stderr, "conversion of %s failed\n", type);
}

void decode(const QByteArray& bytes, const char* type)
{
    if (!ImageConvert::decode(bytes, QString::fromLatin1(type)))
        std::fprintf(stderr, "decoding %s failed\n", type);
}

// The drop of one picture against decoding the same bytes alone, in the same run.
void convertAgainstDecode(const QByteArray& bytes, const char* type, const char* name)
{
    const QByteArray decodeLabel = QByteArray("ImageConvert.decode alone, ") + name;
    const QByteArray convertLabel = QByteArray("ImageConvert.toPNG, ") + name;
    const double decoded = Bench::measure(
        decodeLabel.constData(), 1, [&] { decode(bytes, type); }, kRounds);
    // The same bytes go through both bodies, so the ratio tells how much the work beyond decoding
    // adds: 0.9 s against 0.3 s would give 3.
    const double converted = Bench::measure(
        convertLabel.constData(), 1, [&] { convert(bytes, type); }, kRounds);
    Bench::ratio((QByteArray("toPNG / decode alone, ") + name).constData(), converted, decoded, "convert-vs-decode");
}

// A quality of -1 leaves the choice to Qt. A failed write gives an empty array, which encoder()
// then reports as a picture that did not come back.
QByteArray withQt(const QImage& image, int quality)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(quality);
    return writer.write(image) ? png : QByteArray();
}

// libpng hands over the encoded bytes piece by piece; the I/O pointer is the QByteArray given to
// png_set_write_fn, so that array must outlive the write struct.
void appendToArray(png_structp png, png_bytep data, size_t size)
{
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Has to exist although it does nothing: with a null flush function libpng falls back to its own,
// which takes the I/O pointer for a FILE.
void flushNothing(png_structp) {}

// libpng with zlib at level 1 and the Sub filter on every row; image is RGB888.
QByteArray withLibpng(const QImage& image)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a non-zero value; the structs are
    // then freed and an empty array is returned. The jump target must be set before the calls
    // below, as they may fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendToArray, flushNothing);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level and filter have to be chosen before the first row is written, because they shape the
    // compressed stream from its start.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libspng at level 1 with the Sub filter on every row; image is RGB888.
QByteArray withSpng(const QImage& image)
{
    // The context collects the PNG in a buffer of its own, which is why SPNG_ENCODE_TO_BUFFER is
    // set before any encoding starts.
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(context, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(context, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_SUB);
    spng_ihdr header{};
    header.width = uint32_t(image.width());
    header.height = uint32_t(image.height());
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(context, &header);
    // Progressive mode takes no pixels here; the rows follow one at a time, each of width * 3
    // bytes, so 12,000 for a width of 4000. The last row returns SPNG_EOI instead of 0, which is
    // why both values count as success below.
    int status = spng_encode_image(context, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    for (int y = 0; y < image.height() && status == 0; ++y)
        status = spng_encode_row(context, image.constScanLine(y), size_t(image.width()) * 3);
    size_t size = 0;
    int error = 0;
    // Fetching the buffer passes its ownership to the caller: it is copied into a QByteArray and
    // then released with free, while the context is freed separately.
    void* buffer = (status == 0 || status == SPNG_EOI) ? spng_get_png_buffer(context, &size, &error) : nullptr;
    const QByteArray out = buffer ? QByteArray(static_cast<const char*>(buffer), qsizetype(size)) : QByteArray();
    std::free(buffer);
    spng_ctx_free(context);
    return out;
}

// Time and size of one encoder against Qt's default, measured in the same run; checks the PNG gives the picture
// back exactly.
struct Baseline {
    double seconds;
    qsizetype size;
};

// Times encode, then decodes the PNG left by the last call and compares it pixel by pixel with
// image, which must therefore be RGB888. The check lies outside the timed body. An encoder that
// failed leaves an empty array, which decodes to a null image and so fails the comparison too.
double encoder(const char* name, const QImage& image, const Baseline& baseline, int rounds,
               const std::function<QByteArray()>& encode)
{
    QByteArray png;
    const double seconds = Bench::measure(
        name, 1, [&] { png = encode(); }, rounds);
    if (QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB888) != image)
        std::fprintf(stderr, "%s: the PNG does not give the picture back\n", name);
    Bench::report("  size", mib(png.size()), "MiB");
    // An empty baseline would mean dividing by zero, so both ratios are left out when Qt's writer
    // produced nothing.
    if (baseline.size > 0) {
        Bench::ratio((QByteArray(name) + ": time / Qt's default").constData(), seconds, baseline.seconds);
        // The size goal is ours; the other encoders are there to compare with.
        const bool ours = QByteArray(name).startsWith("PngEncoder");
        // Only names starting with "PngEncoder" carry the key png-size; a null key keeps the ratio
        // as context. Renaming those labels would therefore drop them from the goal.
        Bench::ratio((QByteArray(name) + ": size / Qt's default").constData(), double(png.size()),
                     double(baseline.size), ours ? "png-size" : nullptr, "bytes");
    }
    return seconds;
}

} // namespace

BENCH_CASE(imageConvert)
{
    const QImage picture = photo();
    const QByteArray jpeg = Pictures::encoded(picture, "jpeg", 90);
    Bench::report("12-megapixel JPEG, quality 90", mib(jpeg.size()), "MiB");
    convertAgainstDecode(jpeg, "image/jpeg", "12 MP JPEG");
    const QByteArray tiff = Pictures::encoded(picture, "tiff");
    Bench::report("12-megapixel TIFF", mib(tiff.size()), "MiB");
    convertAgainstDecode(tiff, "image/tiff", "12 MP TIFF");
    // An empty result stands for a missing encoder and skips both the reading and the comparison,
    // so the case goes on without HEIC.
    const QByteArray heic = Pictures::heic(picture, 80);
    if (heic.isEmpty()) {
        std::printf("  (no HEVC encoder in this libheif: HEIC not measured)\n");
    } else {
        Bench::report("12-megapixel HEIC, quality 80", mib(heic.size()), "MiB");
        convertAgainstDecode(heic, "image/heic", "12 MP HEIC");
    }

    // What a JPEG of 16 x 16 whose header claims 9999 x 9999 costs: Qt's reader pads it with grey and succeeds.
    QByteArray lying = Pictures::encoded(picture.copy(0, 0, 16, 16), "jpeg", 90);
    // FF C0 opens the frame header of a baseline JPEG. After the two marker bytes come two of
    // length and one of precision, so the height lies at offset 5 and the width at offset 7, both
    // big-endian: 9999 is written as 27 0F.
    const qsizetype frame = lying.indexOf(QByteArray("\xFF\xC0", 2));
    qToBigEndian(quint16(9999), lying.data() + frame + 5);
    qToBigEndian(quint16(9999), lying.data() + frame + 7);
    const double refused = Bench::measure(
        "toPNG refuses JPEG of 16 x 16 announcing 9999 x 9999", 1,
        [&] {
            if (ImageConvert::toPNG(lying, QStringLiteral("image/jpeg")))
                std::fprintf(stderr, "the lying JPEG converted\n");
        },
        kRounds);
    const double padded = Bench::measure(
        "Qt's reader pads the same JPEG with grey", 1, [&] { QImage::fromData(lying, "JPEG"); }, 1);
    Bench::ratio("refusing / Qt's padding", refused, padded);
}

BENCH_CASE(pngEncoders)
{
    // The encoders get the picture as the decoder delivers it after a JPEG round trip.
    // withLibpng() and withSpng() read three bytes per pixel, so the decoded image has to be
    // RGB888.
    const QImage picture =
        ImageConvert::decode(Pictures::encoded(photo(), "jpeg", 90), QStringLiteral("image/jpeg"))->image;
    std::printf("  the decoded 12-megapixel JPEG (RGB888), %u threads on this machine\n",
                std::thread::hardware_concurrency());
    QByteArray png;
    // The body leaves its last PNG in png, whose size completes the baseline; a single round is
    // run here, against kRounds for the other encoders.
    const double qtDefault = Bench::measure(
        "Qt's PNG writer at its default", 1, [&] { png = withQt(picture, -1); }, 1);
    const Baseline baseline{qtDefault, png.size()};
    Bench::report("  size", mib(png.size()), "MiB");
    encoder("Qt's PNG writer, quality 89 (zlib level 1)", picture, baseline, kRounds,
            [&] { return withQt(picture, 89); });
    encoder("Qt's PNG writer, quality 100 (stored, no compression)", picture, baseline, kRounds,
            [&] { return withQt(picture, 100); });
    encoder("libpng, zlib level 1, Sub filter", picture, baseline, kRounds, [&] { return withLibpng(picture); });
    encoder("libspng, level 1, Sub filter", picture, baseline, kRounds, [&] { return withSpng(picture); });
    // The last argument limits the encoder to one band, so this figure can be set against the run
    // below that chooses its own number. A failed encode becomes an empty array, which encoder()
    // reports.
    encoder("PngEncoder, one band (zlib level 1, Sub filter)", picture, baseline, kRounds,
            [&] { return PngEncoder::encode(picture, {}, 1).value_or(QByteArray()); });
    const std::clock_t before = std::clock();
    const double ours = encoder("PngEncoder, bands of its choosing", picture, baseline, kRounds,
                                [&] { return PngEncoder::encode(picture).value_or(QByteArray()); });
    // measure() makes one call to warm up, then kRounds.
    Bench::report("  processor time per call, all threads",
                  double(std::clock() - before) / CLOCKS_PER_SEC / (kRounds + 1), "s");
    Bench::report("  wall time per call", ours, "s");
}
