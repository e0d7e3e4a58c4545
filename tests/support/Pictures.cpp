/*
 * Makes pictures and picture bytes in memory. photo() draws pixels; encoded(), heic() and jpeg()
 * turn an image into file bytes through Qt, libheif and libjpeg, and return an empty array on
 * failure. jpeg() and flatJpeg() share writeJpeg(), which pulls one row at a time from a callback.
 * iccProfile() and exif() lay out their bytes by hand at fixed offsets; an Exif payload goes into
 * a finished JPEG through withApp1().
 */
#include "support/Pictures.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>

#include <QtEndian>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace Pictures {

namespace {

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

// libjpeg's errors end the encoding: a long jump back to where it started.
struct JpegErrors {
    // Has to stay the first member: escapeJpeg gets a pointer to the manager and casts it to the
    // whole struct to reach the jump buffer.
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

[[noreturn]] void escapeJpeg(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

// Each call gives row y of the picture in the input colour space; returns false to give up.
using RowSource = bool (*)(const void* context, int y, JSAMPLE* row);

// Lives in writeJpeg's caller, since the long jump must not pass over an object with a destructor.
// buffer and size are libjpeg's output, final once jpeg_finish_compress has run.
struct JpegWriter {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    ~JpegWriter()
    {
        jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

bool writeJpeg(JpegWriter& w, int width, int height, int components, J_COLOR_SPACE in, J_COLOR_SPACE stored,
               int quality, const QByteArray& icc, RowSource source, const void* context, JSAMPLE* row)
{
    // The manager must be in place before jpeg_create_compress, which can already report an error;
    // libjpeg's own error_exit would end the process.
    w.info.err = jpeg_std_error(&w.errors.manager);
    w.errors.manager.error_exit = escapeJpeg;
    // Gives 0 when set and 1 when escapeJpeg jumps back here, so an error in the calls below comes
    // out as false.
    if (setjmp(w.errors.escape))
        return false;
    jpeg_create_compress(&w.info);
    jpeg_mem_dest(&w.info, &w.buffer, &w.size);
    w.info.image_width = JDIMENSION(width);
    w.info.image_height = JDIMENSION(height);
    w.info.input_components = components;
    w.info.in_color_space = in;
    // The defaults depend on in_color_space, so that is set first; they also pick a stored colour
    // space, so the wanted one is set after them.
    jpeg_set_defaults(&w.info);
    jpeg_set_colorspace(&w.info, stored);
    jpeg_set_quality(&w.info, quality, TRUE);
    jpeg_start_compress(&w.info, TRUE);
    // The profile's markers belong after the start of compression and before the first row.
    if (!icc.isEmpty())
        jpeg_write_icc_profile(&w.info, reinterpret_cast<const JOCTET*>(icc.constData()), unsigned(icc.size()));
    for (int y = 0; y < height; ++y) {
        if (!source(context, y, row))
            return false;
        jpeg_write_scanlines(&w.info, &row, 1);
    }
    jpeg_finish_compress(&w.info);
    return true;
}

} // namespace

QImage photo(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator generator(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Stays within -1 to 1, so red runs from 38 to 218 before noise and from 26 to 230
            // after it.
            const double shade = std::sin(x / 310.0) * std::cos(y / 170.0);
            const int noise = int(generator.bounded(25)) - 12;
            const auto channel = [&](double base) { return std::clamp(int(base) + noise, 0, 255); };
            line[x] = qRgb(channel(128 + 90 * shade), channel(100 + 60 * std::sin((x + y) / 500.0)),
                           channel(140 - 80 * shade));
        }
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    return writer.write(image) ? bytes : QByteArray();
}

QByteArray heic(const QImage& image, int quality, const QByteArray& iccProfile)
{
    const std::unique_ptr<heif_context, HeifFree> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_encoder, HeifFree> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);

    const bool alpha = image.hasAlphaChannel();
    const QImage source = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    heif_image* rawImage = nullptr;
    heif_image_create(source.width(), source.height(), heif_colorspace_RGB,
                      alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage);
    const std::unique_ptr<heif_image, HeifFree> heifImage(rawImage);
    heif_image_add_plane(heifImage.get(), heif_channel_interleaved, source.width(), source.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    // Row by row, since the two sides can pad their rows differently: a QImage row of 5 RGB pixels
    // holds 15 bytes but takes 16, and libheif picks its own stride.
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, source.constScanLine(y), size_t(source.width() * (alpha ? 4 : 3)));
    if (!iccProfile.isEmpty())
        heif_image_set_raw_color_profile(heifImage.get(), "prof", iccProfile.constData(), size_t(iccProfile.size()));

    QByteArray bytes;
    heif_writer writer{1, appendTo};
    if (heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), nullptr, nullptr).code !=
            heif_error_Ok ||
        heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

QByteArray jpeg(const QImage& image, JpegColour colour, int quality, const QByteArray& iccProfile)
{
    struct Context {
        QImage rgb;
        JpegColour colour;
    };
    // Grey as Qt makes it, so that tests can compare with Qt's own conversion.
    const Context context{
        image.convertToFormat(colour == JpegColour::grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888), colour};
    const int components = colour == JpegColour::grey ? 1 : colour == JpegColour::cmyk ? 4 : 3;
    // Captures nothing, so that it converts to the plain function pointer RowSource; the image and
    // colour come in through the context.
    const RowSource source = [](const void* c, int y, JSAMPLE* row) {
        const auto* context = static_cast<const Context*>(c);
        const uchar* in = context->rgb.constScanLine(y);
        const int width = context->rgb.width();
        if (context->colour == JpegColour::grey) {
            std::memcpy(row, in, size_t(width));
            return true;
        }
        for (int x = 0; x < width; ++x, in += 3) {
            const int r = in[0], g = in[1], b = in[2];
            if (context->colour == JpegColour::cmyk) {
                // Inverted, so white is stored as all 255: each stored channel times the stored black gives the
                // colour back.
                const int black = std::max({r, g, b});
                // The largest channel becomes the stored black: 200, 100, 50 gives 255, 127, 63
                // and black 200, and 127 * 200 / 255 is 99, the green again but for rounding. For
                // pure black, 255 avoids dividing by zero, and the stored black of 0 still makes
                // the product 0.
                const auto inverted = [&](int c) { return JSAMPLE(black == 0 ? 255 : c * 255 / black); };
                row[4 * x] = inverted(r);
                row[4 * x + 1] = inverted(g);
                row[4 * x + 2] = inverted(b);
                row[4 * x + 3] = JSAMPLE(black);
            } else {
                row[3 * x] = JSAMPLE(r);
                row[3 * x + 1] = JSAMPLE(g);
                row[3 * x + 2] = JSAMPLE(b);
            }
        }
        return true;
    };
    const J_COLOR_SPACE in = colour == JpegColour::grey   ? JCS_GRAYSCALE
                             : colour == JpegColour::cmyk ? JCS_CMYK
                                                          : JCS_RGB;
    const J_COLOR_SPACE stored = colour == JpegColour::ycc ? JCS_YCbCr : in;
    std::vector<JSAMPLE> row(size_t(image.width()) * size_t(components));
    JpegWriter writer;
    if (!writeJpeg(writer, image.width(), image.height(), components, in, stored, quality, iccProfile, source, &context,
                   row.data()))
        return {};
    // Copied, because the writer frees its buffer on leaving.
    return QByteArray(reinterpret_cast<const char*>(writer.buffer), qsizetype(writer.size));
}

QByteArray iccProfile(const char* model)
{
    // Header, a table of two tags, the white point at 156 and 400 bytes of private data at 176. Readers may skip a
    // profile too small to be real, so it has the size of one.
    QByteArray profile(576, '\0');
    // The text must be exactly four characters, padded with spaces as in "RGB ": replace() with a
    // shorter one would shrink the profile and shift what follows.
    const auto put = [&](qsizetype at, const char* text) { profile.replace(at, 4, text); };
    const auto put32 = [&](qsizetype at, quint32 value) { qToBigEndian(value, profile.data() + at); };
    put32(0, quint32(profile.size()));
    put32(8, 0x02100000); // version 2.1
    put(12, "mntr");
    put(16, model);
    put(20, "XYZ ");
    put(36, "acsp");
    put32(68, 0x0000F6D6); // the D50 illuminant
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    // The tag table starts after the 128-byte header: a count of 4 bytes and two entries of 12,
    // each a signature, an offset and a size, end at 156, where the first tag's data begins.
    put32(128, 2);
    put(132, "wtpt");
    put32(136, 156);
    put32(140, 20);
    put(144, "zzzz");
    put32(148, 176);
    put32(152, 400);
    put(156, "XYZ ");
    put32(164, 0x0000F6D6);
    put32(168, 0x00010000);
    put32(172, 0x0000D32D);
    QRandomGenerator generator(5);
    for (qsizetype at = 176; at < profile.size(); ++at)
        profile[at] = char(generator.bounded(256));
    return profile;
}

QByteArray flatJpeg(int width, int height)
{
    // Leaves the row untouched, so each line is the same 0x60 row and the memory for pixels does
    // not grow with the height.
    const RowSource source = [](const void*, int, JSAMPLE*) { return true; };
    std::vector<JSAMPLE> row(size_t(width), JSAMPLE(0x60));
    JpegWriter writer;
    if (!writeJpeg(writer, width, height, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, 50, {}, source, nullptr, row.data()))
        return {};
    return QByteArray(reinterpret_cast<const char*>(writer.buffer), qsizetype(writer.size));
}

QByteArray exif(int orientation, const QByteArray& thumbnail, bool bigEndian)
{
    QByteArray tiff;
    const auto put16 = [&](quint16 v) {
        uchar b[2];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(reinterpret_cast<const char*>(b), 2);
    };
    const auto put32 = [&](quint32 v) {
        uchar b[4];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(reinterpret_cast<const char*>(b), 4);
    };
    const auto entry = [&](quint16 tag, quint16 type, quint32 value) {
        put16(tag);
        put16(type);
        put32(1);
        // The value field is four bytes wide and a SHORT fills it from the left: big-endian
        // orientation 6 is 00 06 00 00, where put32 would write 00 00 00 06.
        if (type == 3) {
            put16(quint16(value));
            put16(0);
        } else {
            put32(value);
        }
    };
    tiff.append(bigEndian ? "MM" : "II", 2);
    put16(42);
    put32(8);
    put16(1);
    entry(0x0112, 3, quint32(orientation)); // orientation, SHORT
    // Offset of the next directory, counted from the byte-order mark: 8, plus 2 for the count, 12
    // for the entry and 4 for this field, is 26. 0 ends the chain.
    put32(thumbnail.isEmpty() ? 0 : 26);
    if (!thumbnail.isEmpty()) {
        // This directory takes 2 + 2 * 12 + 4 = 30 bytes from 26, so the thumbnail starts at 56.
        put16(2);
        entry(0x0201, 4, 56); // where the thumbnail's JPEG starts, LONG
        entry(0x0202, 4, quint32(thumbnail.size()));
        put32(0);
        tiff.append(thumbnail);
    }
    return QByteArray("Exif\0\0", 6) + tiff;
}

QByteArray withApp1(const QByteArray& jpeg, const QByteArray& payload)
{
    QByteArray segment("\xFF\xE1", 2);
    // The length counts its own two bytes but not the marker: a payload of 100 gives 102. It has
    // 16 bits, so the payload can be at most 65533 bytes.
    const quint16 length = quint16(payload.size() + 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QColor inkOf(const QIcon& icon, QIcon::Mode mode, QSize size)
{
    const QImage image = icon.pixmap(size, 2.0, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Edge pixels are blended with transparency, so the highest alpha gives the ink; among
            // equals the first in reading order wins, and an icon with nothing drawn stays
            // transparent.
            if (image.pixelColor(x, y).alpha() > best.alpha())
                best = image.pixelColor(x, y);
        }
    }
    return best;
}

} // namespace Pictures
