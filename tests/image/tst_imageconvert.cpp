/*
 * Tests the conversion of TIFF, JPEG and HEIC bytes to PNG, with its size bound, Exif turning,
 * colour profiles and thumbnails. The helpers build fixtures in memory from a small block picture
 * or from noise, then damage or relabel them byte by byte. Each `_data` slot turns those fixtures
 * into rows, and the slot of the same name converts a row and compares the decoded PNG with a
 * picture computed independently of the converter. A null byte array in a row means that no HEIC
 * fixture could be encoded, and the slot skips it; an empty but non-null array is a real input.
 */
#include "image/ImageConvert.h"
#include "support/Pictures.h"
#include "support/PngFile.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// x265 leaks a small block each time an encoder opens (its frames carry no frame pointers, so the report names
// only the library). Only the HEIC fixtures encode; the code under test never loads the encoder.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its unmangled name, and drops leaks whose stack has a frame
    // matching the pattern after "leak:".
    return "leak:libx265.so\n";
}
#endif

namespace {

// The width must stay a multiple of 4 and the height of 2. picture() divides by the block size to
// index its colour table: at a width of 62 the blocks would still be 15 wide, and x = 60 would
// give column 4, past the end of the table.
constexpr int kWidth = 60;
constexpr int kHeight = 40;

// Eight blocks of 15 x 20 in distinct colours, so that a swapped channel, a shear from a wrong stride, a flip or a
// rotation all show. With alpha, the lower row is half transparent.
QImage picture(bool alpha = false)
{
    const QRgb colours[2][4] = {{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)},
                                {qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(255, 255, 0), qRgb(0, 0, 0)}};
    QImage image(kWidth, kHeight, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int row = y / (kHeight / 2);
            const QRgb colour = colours[row][x / (kWidth / 4)];
            // Without alpha each pixel is written opaque, so the same colours serve both formats.
            image.setPixel(x, y, qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha && row == 1 ? 128 : 255));
        }
    }
    return image;
}

QByteArray encodeWithQt(const QImage& image, const char* format)
{
    // A failed encoding ends the run here. Were the empty bytes passed on, the rows that expect a
    // refusal would pass without testing anything.
    const QByteArray bytes = Pictures::encoded(image, format, 95);
    if (bytes.isEmpty())
        qFatal("cannot write the %s fixture", format);
    return bytes;
}

// The picture as HEIC, or a null array when this libheif has no HEVC encoder (the HEIC rows then skip).
QByteArray encodeHeic(const QImage& image, const QByteArray& iccProfile = {})
{
    // Callers hand the null array on as it is, or test for it before they alter the fixture, since
    // the patching helpers abort on bytes they find nothing in.
    return Pictures::heic(image, 90, iccProfile);
}

const char* const kNoHeicEncoder = "this libheif has no HEVC encoder, so there is no HEIC fixture";

// A little-endian TIFF of 8-bit samples (1 grey or 3 RGB), its directory before its one strip of pixels.
QByteArray tiff(quint32 width, quint32 height, int samples, int compression, const QByteArray& strip)
{
    struct Entry {
        quint16 tag;
        quint16 type; // 3 short, 4 long
        quint32 value;
    };
    // This comes to 122, where the strip is appended below. The nine here must equal the number of
    // entries in the table, each of which takes 2 + 2 + 4 + 4 = 12 bytes.
    const quint32 stripOffset = 8 + 2 + 9 * 12 + 4; // header, directory of nine entries, no next directory
    // TIFF wants the entries in ascending order of tag. Rows per strip (278) equals the height,
    // which is what makes the whole picture a single strip. Nothing checks that the strip's length
    // fits the size announced, so that tests can announce more than they deliver.
    const Entry entries[] = {
        {256, 4, width},
        {257, 4, height},
        {258, 3, 8}, // one value stands for every sample
        {259, 3, quint32(compression)},
        {262, 3, samples == 1 ? 1u : 2u}, // black is zero, or RGB
        {273, 4, stripOffset},
        {277, 3, quint32(samples)},
        {278, 4, height},
        {279, 4, quint32(strip.size())},
    };
    // The length is given because the header holds zero bytes, at which a plain C string would
    // end. It reads: little-endian, the TIFF mark, first directory at offset 8, directly after the
    // header.
    QByteArray bytes("II*\0\x08\0\0\0", 8);
    const auto put16 = [&](quint16 v) { bytes.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto put32 = [&](quint32 v) {
        put16(quint16(v & 0xFFFF));
        put16(quint16(v >> 16));
    };
    put16(quint16(std::size(entries)));
    for (const Entry& entry : entries) {
        put16(entry.tag);
        put16(entry.type);
        put32(1);
        // A short fills the first two bytes of the four-byte value field; the other two are
        // padding.
        if (entry.type == 3) {
            put16(quint16(entry.value));
            put16(0);
        } else {
            put32(entry.value);
        }
    }
    put32(0);
    return bytes + strip;
}

// A whole, decodable TIFF of one flat value, deflated so that even 100 million pixels stay small.
QByteArray flatTiff(quint32 width, quint32 height, int samples)
{
    // The product is taken in qsizetype, not in 32 bits. The pixels exist uncompressed for a
    // moment: 6000 x 6000 x 3 samples take 108 MB before they are deflated.
    const QByteArray pixels(qsizetype(width) * height * samples, '\x40');
    return tiff(width, height, samples, 8, qCompress(pixels).mid(4)); // qCompress puts a length before the zlib data
}

// The segments before the picture data: (marker, offset of its payload) pairs.
QList<std::pair<uchar, qsizetype>> jpegSegments(const QByteArray& jpeg)
{
    // Starts after the two-byte start marker. A segment is 0xFF, its marker, then a big-endian
    // length that counts itself but not the marker, so the payload lies 4 bytes in and the next
    // segment 2 + length further on. A segment at 2 with length 16 has its payload at 6 and its
    // successor at 20.
    QList<std::pair<uchar, qsizetype>> segments;
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF) {
        const uchar marker = uchar(jpeg[pos + 1]);
        segments.append({marker, pos + 4});
        // The start-of-scan segment is still listed, as the last one. Behind it comes coded data,
        // which has no lengths to step by; withInvalidCodes() relies on this entry being last.
        if (marker == 0xDA)
            break;
        pos += 2 + qFromBigEndian<quint16>(jpeg.constData() + pos + 2);
    }
    return segments;
}

// The JPEG with its frame header announcing another size; the coded data stays that of the small picture.
QByteArray withJpegSize(QByteArray jpeg, quint16 width, quint16 height)
{
    for (const auto& [marker, payload] : jpegSegments(jpeg)) {
        // These are the baseline, extended and progressive frame headers. Their payload is one
        // byte of sample precision, then the height, then the width, two bytes each, hence the
        // offsets 1 and 3.
        if (marker >= 0xC0 && marker <= 0xC2) {
            qToBigEndian(height, jpeg.data() + payload + 1);
            qToBigEndian(width, jpeg.data() + payload + 3);
            return jpeg;
        }
    }
    qFatal("no frame header in the JPEG fixture");
}

// The stored picture as it shows under an Exif orientation, pixel by pixel from the orientation's definition: where
// the shown picture's row 0 and column 0 lie in the stored one.
QImage shownAs(const QImage& stored, int orientation)
{
    const int w = stored.width(), h = stored.height();
    // Orientations 5 to 8 include a quarter turn, so width and height change places.
    const bool turned = orientation >= 5;
    QImage shown(turned ? h : w, turned ? w : h, stored.format());
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            // Maps backwards, from a shown pixel to the stored one, so that every shown pixel is
            // filled exactly once. For orientation 6 on a stored 60 x 40 picture, the shown one is
            // 40 x 60: its corner (0, 0) comes from the stored (0, 39), and its (39, 0) from the
            // stored (0, 0), which is a quarter turn clockwise.
            const QPoint from = orientation == 2   ? QPoint(w - 1 - x, y)
                                : orientation == 3 ? QPoint(w - 1 - x, h - 1 - y)
                                : orientation == 4 ? QPoint(x, h - 1 - y)
                                : orientation == 5 ? QPoint(y, x)
                                : orientation == 6 ? QPoint(y, h - 1 - x)
                                : orientation == 7 ? QPoint(w - 1 - y, h - 1 - x)
                                : orientation == 8 ? QPoint(w - 1 - y, x)
                                                   : QPoint(x, y);
            shown.setPixel(x, y, stored.pixel(from));
        }
    }
    return shown;
}

// The JPEG's coded data with a stretch in its middle replaced by all-one bits, which no Huffman code is.
QByteArray withInvalidCodes(QByteArray jpeg)
{
    // The fixture must be large enough for 64 bytes to fit after the middle. The bytes are
    // overwritten in place, so the length, the headers and the end marker stay as they were, and
    // only the entropy decoder can notice the damage. After unstuffing, the 32 pairs are 256 one
    // bits in a row.
    const qsizetype scan = jpegSegments(jpeg).last().second;
    const qsizetype middle = scan + (jpeg.size() - scan) / 2;
    for (int i = 0; i < 64; i += 2) {
        jpeg[middle + i] = '\xFF';
        jpeg[middle + i + 1] = '\0'; // a stuffed byte: data, not a marker
    }
    return jpeg;
}

// The HEIC with every image-size property announcing another size.
QByteArray withHeifSize(QByteArray heic, quint32 width, quint32 height)
{
    int patched = 0;
    // A file can hold several of these properties, for tiles or an alpha picture for instance, so
    // all are patched. The match is at the box type; four bytes of type and four of version and
    // flags precede the width.
    for (qsizetype at = heic.indexOf("ispe"); at >= 0; at = heic.indexOf("ispe", at + 4)) {
        qToBigEndian(width, heic.data() + at + 8); // after the type and the version and flags
        qToBigEndian(height, heic.data() + at + 12);
        ++patched;
    }
    if (patched == 0)
        qFatal("no image-size property in the HEIC fixture");
    return heic;
}

QByteArray cut(const QByteArray& bytes, double fraction)
{
    // The length is rounded down: 0.9 of 1001 bytes keeps 900.
    return bytes.left(qsizetype(bytes.size() * fraction));
}

QByteArray randomBytes(int size)
{
    // The fixed seed gives the same bytes on every run, so that a failing row can be repeated.
    QRandomGenerator generator(20240607);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// The largest difference of any channel between the two pictures, over the pixels whose neighbourhood of the given
// radius is one colour in expected (lossy codecs blur the edges between blocks).
int worstDifference(const QImage& actualImage, const QImage& expectedImage, int radius)
{
    // Both pictures must have the same size, as expected's coordinates are used to read actual;
    // callers compare the sizes first. Converting to one unpremultiplied format lets grey, opaque
    // and transparent pictures be compared channel by channel, with opaque ones reading as alpha
    // 255.
    const QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32);
    const QImage expected = expectedImage.convertToFormat(QImage::Format_ARGB32);
    const auto uniformAround = [&](int x, int y) {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                // Clamping makes the picture's own border count as no edge. With radius 3, the
                // block at x 0 to 14 is compared from 0 to 11, and the one at 15 to 29 from 18 to
                // 26. Radius 0 compares every pixel.
                const int nx = std::clamp(x + dx, 0, expected.width() - 1);
                const int ny = std::clamp(y + dy, 0, expected.height() - 1);
                if (expected.pixel(nx, ny) != expected.pixel(x, y))
                    return false;
            }
        return true;
    };
    // Stays 0 when no pixel has a uniform neighbourhood, so a noisy expected picture with a radius
    // above 0 would pass unchecked.
    int worst = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            if (!uniformAround(x, y))
                continue;
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                              std::abs(qBlue(a) - qBlue(e)), std::abs(qAlpha(a) - qAlpha(e))});
        }
    }
    return worst;
}

// Checks the conversion is a PNG and gives it back decoded.
QImage decodedPNG(const std::optional<QByteArray>& png)
{
    // The signature is checked apart from the decoding. Both a missing conversion and a wrong
    // signature give a null image, which is what callers test for.
    if (!png || !png->startsWith("\x89PNG\r\n\x1A\n"))
        return {};
    return QImage::fromData(*png, "PNG");
}

} // namespace

// Qt Test calls a slot ending in _data once to fill the table, then the slot without the suffix
// once per row. QFETCH finds columns by name and type, so both slots of a pair must change
// together.
class TestImageConvert : public QObject {
    Q_OBJECT

private slots:
    void convertsToPNGOfSamePicture_data();
    void convertsToPNGOfSamePicture();
    void refusesBytesThatDoNotDecode_data();
    void refusesBytesThatDoNotDecode();
    void refusesPicturesAnnouncedAboveBound_data();
    void refusesPicturesAnnouncedAboveBound();
    void convertsLargePicturesUpToBound_data();
    void convertsLargePicturesUpToBound();
    void turnsJpegByExifOrientation_data();
    void turnsJpegByExifOrientation();
    void keepsColourProfile_data();
    void keepsColourProfile();
    void convertsOnSeveralThreadsAtOnce();
    void thumbnailIsThePictureAsShown_data();
    void thumbnailIsThePictureAsShown();
};

void TestImageConvert::convertsToPNGOfSamePicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QImage>("expected");
    // The tolerance is the largest channel difference allowed, and the edge is the radius for
    // worstDifference(). Lossless rows take 0 and 0, so each pixel must match; lossy rows take 12
    // and 3.
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("edge");

    const QByteArray heic = encodeHeic(picture());
    QTest::newRow("tiff, exact") << encodeWithQt(picture(), "tiff") << "image/tiff" << picture() << 0 << 0;
    QTest::newRow("tiff with alpha, exact")
        << encodeWithQt(picture(true), "tiff") << "image/tiff" << picture(true) << 0 << 0;
    QTest::newRow("jpeg") << encodeWithQt(picture(), "jpeg") << "image/jpeg" << picture() << 12 << 3;
    // The expected picture goes through grey as well, since the colours cannot come back from a
    // grey JPEG.
    QTest::newRow("grey jpeg") << Pictures::jpeg(picture(), Pictures::JpegColour::grey) << "image/jpeg"
                               << picture().convertToFormat(QImage::Format_Grayscale8) << 12 << 3;
    QTest::newRow("cmyk jpeg") << Pictures::jpeg(picture(), Pictures::JpegColour::cmyk) << "image/jpeg" << picture()
                               << 12 << 3;
    QTest::newRow("heic") << heic << "image/heic" << picture() << 12 << 3;
    QTest::newRow("heic under the heif type") << heic << "image/heif" << picture() << 12 << 3;
    QTest::newRow("heic with alpha") << encodeHeic(picture(true)) << "image/heic" << picture(true) << 12 << 3;
}

void TestImageConvert::convertsToPNGOfSamePicture()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QImage, expected);
    QFETCH(int, tolerance);
    QFETCH(int, edge);
    if (bytes.isNull())
        QSKIP(kNoHeicEncoder);

    const QImage converted = decodedPNG(ImageConvert::toPNG(bytes, type));
    QVERIFY2(!converted.isNull(), "expected PNG bytes that decode");
    QCOMPARE(converted.size(), expected.size());
    // An opaque source must not gain an alpha channel, nor a transparent one lose it; the pixel
    // comparison alone would not tell an opaque alpha channel from none.
    QCOMPARE(converted.hasAlphaChannel(), expected.hasAlphaChannel());
    const int worst = worstDifference(converted, expected, edge);
    QVERIFY2(worst <= tolerance,
             qPrintable(QStringLiteral("a channel is off by %1 (at most %2 expected)").arg(worst).arg(tolerance)));
}

void TestImageConvert::refusesBytesThatDoNotDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");

    // Large enough that a cut lands in the pixel data, not in the headers.
    QImage noise(256, 256, QImage::Format_RGB32);
    // Noise hardly compresses, which keeps the files long, and the fixed seed keeps the cuts at
    // the same places.
    QRandomGenerator generator(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, generator.generate());
    const QImage rgb = noise.convertToFormat(QImage::Format_RGB888);
    QByteArray rows;
    // Copied row by row because QImage may pad its scan lines to four bytes, while the strip in
    // the TIFF has no padding.
    for (int y = 0; y < rgb.height(); ++y)
        rows.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    // Qt writes the directory after the pixels; cameras and most programs write it before them.
    const QByteArray tiffBytes = tiff(256, 256, 3, 1, rows);
    const QByteArray jpeg = encodeWithQt(noise, "jpeg");
    const QByteArray heic = encodeHeic(noise);
    const QByteArray png = encodeWithQt(picture(), "png");

    for (const char* type : {"image/tiff", "image/jpeg", "image/heic"}) {
        // An empty literal gives an empty array that is not null, so this row runs instead of
        // being skipped as a missing HEIC fixture.
        QTest::addRow("empty, %s", type) << QByteArray("") << type;
        QTest::addRow("random, %s", type) << randomBytes(4096) << type;
    }
    QTest::newRow("tiff cut in half, directory lost") << cut(encodeWithQt(noise, "tiff"), 0.5) << "image/tiff";
    // The file has 122 + 196608 = 196730 bytes, so the cut leaves the whole directory and about
    // half the strip it promises.
    QTest::newRow("tiff cut in half, pixels lost") << cut(tiffBytes, 0.5) << "image/tiff";
    QTest::newRow("tiff deflated, its last bytes lost")
        << cut(tiff(256, 256, 3, 8, qCompress(rows).mid(4)), 0.95) << "image/tiff";
    QTest::newRow("jpeg cut in half") << cut(jpeg, 0.5) << "image/jpeg";
    QTest::newRow("jpeg without its last tenth") << cut(jpeg, 0.9) << "image/jpeg";
    // The end marker is the last two bytes; all the picture data is still there.
    QTest::newRow("jpeg without its end marker") << jpeg.chopped(2) << "image/jpeg";
    // Each of these reaches its end marker, and a decoder that pads what it cannot read with grey reports success.
    QTest::newRow("jpeg cut in half, end marker put back") << cut(jpeg, 0.5) + "\xFF\xD9"
                                                           << "image/jpeg";
    QTest::newRow("jpeg of 16 x 16 announcing 9999 x 9999")
        << withJpegSize(encodeWithQt(noise.copy(0, 0, 16, 16), "jpeg"), 9999, 9999) << "image/jpeg";
    QTest::newRow("jpeg with invalid codes in its data") << withInvalidCodes(jpeg) << "image/jpeg";
    QTest::newRow("heic cut in half") << cut(heic, 0.5) << "image/heic";
    QTest::newRow("heic without its last tenth") << cut(heic, 0.9) << "image/heic";
    // A null array has no last byte to chop, so it is passed through for the slot to skip.
    QTest::newRow("heic without its last byte") << (heic.isNull() ? heic : heic.chopped(1)) << "image/heic";
    // These files are whole and only their type is wrong: the type decides what the bytes may be,
    // and is not corrected from their content.
    QTest::newRow("png under the jpeg type") << png << "image/jpeg";
    QTest::newRow("png under the tiff type") << png << "image/tiff";
    QTest::newRow("jpeg under the tiff type") << jpeg << "image/tiff";
    QTest::newRow("tiff under the heic type") << tiffBytes << "image/heic";
    // PNG is passed on by the caller as it is; other types are not pictures this converts.
    QTest::newRow("png under its own type") << png << "image/png";
    QTest::newRow("bmp under its own type") << encodeWithQt(picture(), "bmp") << "image/bmp";
    QTest::newRow("jpeg under a text type") << jpeg << "text/plain";
}

void TestImageConvert::refusesBytesThatDoNotDecode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    if (bytes.isNull())
        QSKIP(kNoHeicEncoder);

    const std::optional<QByteArray> png = ImageConvert::toPNG(bytes, type);
    // The size in the message tells a wrongly accepted input apart from an empty result.
    QVERIFY2(!png, qPrintable(QStringLiteral("expected nothing, got %1 bytes").arg(png ? png->size() : 0)));
}

void TestImageConvert::refusesPicturesAnnouncedAboveBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");

    // The first three would decode if the announced size were not checked first.
    QTest::newRow("whole grey tiff of 10001 x 10000") << flatTiff(10001, 10000, 1) << "image/tiff";
    QTest::newRow("whole grey jpeg of 10001 x 10000") << Pictures::flatJpeg(10001, 10000) << "image/jpeg";
    const QByteArray heic = encodeHeic(picture());
    // withHeifSize() would abort on a null array, hence the check before it.
    QTest::newRow("heic announcing 10001 x 10000")
        << (heic.isNull() ? QByteArray() : withHeifSize(heic, 10001, 10000)) << "image/heic";
    QTest::newRow("tiff header of 20000 x 20000") << tiff(20000, 20000, 3, 1, {}) << "image/tiff";
    // The product is 4,295,032,832, which is 65,536 above 2 to the power 32. Multiplied in 32 bits
    // it would wrap to 65,536 and pass for a small picture.
    QTest::newRow("tiff header of 65537 x 65536") << tiff(65537, 65536, 3, 1, {}) << "image/tiff";
    // A zero side makes the product 0, below any upper bound, so it takes a check of its own to
    // refuse it.
    QTest::newRow("tiff header of 0 x 40") << tiff(0, 40, 3, 1, QByteArray(120, '\0')) << "image/tiff";
}

void TestImageConvert::refusesPicturesAnnouncedAboveBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    if (bytes.isNull())
        QSKIP(kNoHeicEncoder);

    QVERIFY2(!ImageConvert::toPNG(bytes, type), "expected the picture to be refused");
}

void TestImageConvert::convertsLargePicturesUpToBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QSize>("size");

    QTest::newRow("grey tiff, exactly the bound") << flatTiff(10000, 10000, 1) << "image/tiff" << QSize(10000, 10000);
    // 144 MB once decoded, above what Qt's readers allow by default.
    QTest::newRow("colour tiff, 36 megapixels") << flatTiff(6000, 6000, 3) << "image/tiff" << QSize(6000, 6000);
    QTest::newRow("grey jpeg, exactly the bound")
        << Pictures::flatJpeg(10000, 10000) << "image/jpeg" << QSize(10000, 10000);
}

void TestImageConvert::convertsLargePicturesUpToBound()
{
    // Only the size in the PNG's header is read back, through QImageReader, so the test need not
    // decode 100 million pixels a second time. The pixels themselves are therefore not compared
    // here.
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QSize, size);

    const std::optional<QByteArray> png = ImageConvert::toPNG(bytes, type);
    QVERIFY2(png, "expected the picture to convert");
    QBuffer buffer;
    buffer.setData(*png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QCOMPARE(reader.size(), size);
}

void TestImageConvert::turnsJpegByExifOrientation_data()
{
    QTest::addColumn<QByteArray>("exif");
    // The orientation the result must look like, which for damaged segments is 1, the picture as
    // stored.
    QTest::addColumn<int>("shown");

    for (int orientation = 1; orientation <= 8; ++orientation)
        QTest::addRow("%d", orientation) << Pictures::exif(orientation) << orientation;
    QTest::newRow("6, little-endian") << Pictures::exif(6, {}, false) << 6;
    QTest::newRow("6, with a thumbnail after it") << Pictures::exif(6, encodeWithQt(picture(), "jpeg")) << 6;

    // Damaged segments: the picture converts as stored. Offsets are those Pictures::exif documents, after the
    // six-byte signature.
    const auto patched = [](QByteArray exif, qsizetype at, QByteArray bytes) {
        // Replaces as many bytes as it inserts, so the segment keeps its length and later offsets
        // stay valid.
        return exif.replace(6 + at, bytes.size(), bytes);
    };
    const QByteArray turned = Pictures::exif(6);
    QTest::newRow("first directory past the end") << patched(turned, 4, "\xFF\xFF\xFF\xF0") << 1;
    // Offset 2 lies within the eight-byte header, where no directory can start. The length is
    // spelled out because the bytes begin with zeros.
    QTest::newRow("first directory inside the header") << patched(turned, 4, QByteArray("\0\0\0\x02", 4)) << 1;
    // Offset 8 holds the number of entries, which becomes 65535.
    QTest::newRow("more entries than the segment holds") << patched(turned, 8, "\xFF\xFF") << 1;
    QTest::newRow("orientation 9") << Pictures::exif(9) << 1;
    // The first entry starts at 10 with its tag; its type follows at 12 and its count at 14, which
    // the next row patches. Type 2 is text, where an orientation is a short.
    QTest::newRow("orientation as text") << patched(turned, 12, QByteArray("\0\x02", 2)) << 1;
    QTest::newRow("orientation with a count of two") << patched(turned, 14, QByteArray("\0\0\0\x02", 4)) << 1;
    // Keeps the signature and six of the header's eight bytes, so the offset of the first
    // directory is itself cut in two.
    QTest::newRow("cut inside the header") << turned.left(6 + 6) << 1;
    QTest::newRow("unknown byte order") << patched(turned, 0, "XX") << 1;
    QTest::newRow("not exif") << QByteArray("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>") << 1;
}

void TestImageConvert::turnsJpegByExifOrientation()
{
    QFETCH(QByteArray, exif);
    QFETCH(int, shown);

    const QByteArray jpeg = Pictures::withApp1(encodeWithQt(picture(), "jpeg"), exif);
    const QImage converted = decodedPNG(ImageConvert::toPNG(jpeg, QStringLiteral("image/jpeg")));
    QVERIFY2(!converted.isNull(), "expected PNG bytes that decode");
    const QImage upright = shownAs(picture(), shown);
    // Comparing the sizes first catches a missing quarter turn, and keeps worstDifference() within
    // both pictures.
    QCOMPARE(converted.size(), upright.size());
    const int worst = worstDifference(converted, upright, 3);
    QVERIFY2(worst <= 12, qPrintable(QStringLiteral("expected the picture shown as orientation %1 asks; a channel is "
                                                    "off by %2")
                                         .arg(shown)
                                         .arg(worst)));
}

void TestImageConvert::keepsColourProfile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("kept");

    const QByteArray displayP3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    // Profiles that Qt cannot parse still travel: only their header's colour model is looked at.
    const auto model = Pictures::iccProfile;
    QImage tagged = picture();
    // This labels the pixels without converting them, so the picture written is still the plain
    // block picture, now with a profile.
    tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    QTest::newRow("heic, display p3") << encodeHeic(picture(), displayP3) << "image/heic" << displayP3 << true;
    QTest::newRow("jpeg, display p3") << Pictures::jpeg(picture(), Pictures::JpegColour::ycc, 90, displayP3)
                                      << "image/jpeg" << displayP3 << true;
    QTest::newRow("tiff, display p3") << encodeWithQt(tagged, "tiff") << "image/tiff" << displayP3 << true;
    QTest::newRow("grey jpeg, grey profile") << Pictures::jpeg(picture(), Pictures::JpegColour::grey, 90, model("GRAY"))
                                             << "image/jpeg" << model("GRAY") << true;
    // The PNG holds RGB: a profile for CMYK would misdescribe it.
    QTest::newRow("cmyk jpeg, cmyk profile") << Pictures::jpeg(picture(), Pictures::JpegColour::cmyk, 90, model("CMYK"))
                                             << "image/jpeg" << model("CMYK") << false;
}

void TestImageConvert::keepsColourProfile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QByteArray, profile);
    QFETCH(bool, kept);
    if (bytes.isNull())
        QSKIP(kNoHeicEncoder);

    const std::optional<QByteArray> png = ImageConvert::toPNG(bytes, type);
    QVERIFY2(!decodedPNG(png).isNull(), "expected PNG bytes that decode");
    // A decoded image above implies that png holds a value, so it can be dereferenced from here
    // on.
    const auto chunks = PngFile::chunks(*png);
    QVERIFY(chunks);
    const std::optional<QByteArray> written = PngFile::profile(*chunks);
    // Covers both directions: a profile that should travel must be there, and one that would
    // misdescribe the pixels must be absent.
    QCOMPARE(bool(written), kept);
    if (kept)
        QVERIFY2(*written == profile, "expected the profile exactly as embedded");
    // Bytes 16 to 19 of an ICC header name the colour model. The grey profile is left out here,
    // since Qt need not be able to parse it; for RGB, Qt must also read the profile back as the
    // primaries of Display P3.
    if (kept && profile.mid(16, 4) == "RGB ")
        QCOMPARE(decodedPNG(png).colorSpace().primaries(), QColorSpace::Primaries::DciP3D65);
}

// Converts each input alone, then all at once, and wants the same bytes both times. State shared
// between conversions would show as a difference or a crash.
void TestImageConvert::convertsOnSeveralThreadsAtOnce()
{
    const QImage photo = Pictures::photo(900, 600);
    const QList<std::pair<QByteArray, QString>> inputs = {
        {encodeWithQt(photo, "jpeg"), "image/jpeg"},
        {Pictures::jpeg(photo, Pictures::JpegColour::cmyk), "image/jpeg"},
        {encodeWithQt(photo, "tiff"), "image/tiff"},
        {Pictures::withApp1(encodeWithQt(photo, "jpeg"), Pictures::exif(6)), "image/jpeg"},
        {encodeHeic(photo), "image/heic"},
        {encodeWithQt(picture(true), "tiff"), "image/tiff"},
    };
    std::vector<QByteArray> alone;
    // A missing HEIC fixture leaves an empty entry instead of skipping the test, so the other
    // inputs still run.
    for (const auto& [bytes, type] : inputs)
        alone.push_back(bytes.isNull() ? QByteArray() : ImageConvert::toPNG(bytes, type).value_or(QByteArray()));
    // Sized before any thread starts: each thread then writes its own element, and the vector
    // never moves its storage.
    std::vector<QByteArray> together(alone.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < alone.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds as the threads are joined before those locals go
        // away.
        threads.emplace_back([&, i] {
            const auto& [bytes, type] = inputs[qsizetype(i)];
            if (!bytes.isNull())
                together[i] = ImageConvert::toPNG(bytes, type).value_or(QByteArray());
        });
    }
    // All threads are joined before the first check, since a failing QVERIFY2 returns from the
    // function, and destroying a joinable std::thread terminates the program.
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < alone.size(); ++i) {
        QVERIFY2(inputs[qsizetype(i)].first.isNull() || !alone[i].isEmpty(), "expected each input to convert");
        QVERIFY2(together[i] == alone[i], qPrintable(QStringLiteral("input %1 converted otherwise").arg(i)));
    }
}

void TestImageConvert::thumbnailIsThePictureAsShown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QImage>("shown");

    // Large enough to be scaled down by more than four in each direction.
    const QImage large = picture().scaled(kWidth * 10, kHeight * 10);
    const QByteArray jpeg = encodeWithQt(large, "jpeg");
    QTest::newRow("jpeg") << jpeg << "image/jpeg" << large;
    QTest::newRow("tiff") << encodeWithQt(large, "tiff") << "image/tiff" << large;
    QTest::newRow("grey jpeg") << Pictures::jpeg(large, Pictures::JpegColour::grey) << "image/jpeg"
                               << large.convertToFormat(QImage::Format_Grayscale8);
    // Turned upright, as the PNG is.
    QTest::newRow("jpeg turned by its orientation")
        << Pictures::withApp1(jpeg, Pictures::exif(6)) << "image/jpeg" << large.transformed(QTransform().rotate(90));
}

void TestImageConvert::thumbnailIsThePictureAsShown()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QImage, shown);
    constexpr int kBox = 48;

    const std::optional<ImageConvert::Converted> converted = ImageConvert::convert(bytes, type, kBox);
    QVERIFY(converted);
    // The box limits only the thumbnail; the PNG keeps the full size.
    QCOMPARE(decodedPNG(converted->png).size(), shown.size());
    const QImage& thumbnail = converted->thumbnail;
    // In a box of 48, a picture of 600 x 400 becomes 48 x 32, and the turned one of 400 x 600
    // becomes 32 x 48.
    QCOMPARE(thumbnail.size(), shown.size().scaled(kBox, kBox, Qt::KeepAspectRatio));
    // The middle of each block shows its colour.
    for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            // A 4 x 4 grid suits both layouts, four blocks by two and, once turned, two by four.
            // Along the side with two blocks each is sampled twice: the fractions 0.125 and 0.375
            // fall in the first, 0.625 and 0.875 in the second. No sample lies on an edge, where
            // scaling mixes colours.
            const QPointF at((bx + 0.5) / 4, (by + 0.5) / 4);
            const QColor want = shown.pixelColor(int(at.x() * shown.width()), int(at.y() * shown.height()));
            const QColor got = thumbnail.pixelColor(int(at.x() * thumbnail.width()), int(at.y() * thumbnail.height()));
            // The wide margin allows for lossy coding and scaling, while a swapped channel or a
            // misplaced block of these saturated colours still exceeds it.
            QVERIFY2(std::abs(want.red() - got.red()) < 40 && std::abs(want.green() - got.green()) < 40 &&
                         std::abs(want.blue() - got.blue()) < 40,
                     qPrintable(QStringLiteral("%1 where %2 was expected").arg(got.name(), want.name())));
        }
    }
    // Without a box, none is made.
    QVERIFY(ImageConvert::convert(bytes, type)->thumbnail.isNull());
}

// The tests work on QImage and never on QPixmap, so a core application without a display is
// enough.
QTEST_GUILESS_MAIN(TestImageConvert)
#include "tst_imageconvert.moc"
