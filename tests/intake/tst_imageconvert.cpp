#include "intake/ImageConvert.h"
#include "support/Pictures.h"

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

#if defined(__SANITIZE_ADDRESS__)
// x265 leaks a small block each time an encoder opens (its frames carry no frame pointers, so the report names
// only the library). Only the HEIC fixtures encode; the code under test never loads the encoder.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
#endif

namespace {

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
            image.setPixel(x, y, qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha && row == 1 ? 128 : 255));
        }
    }
    return image;
}

QByteArray encodeWithQt(const QImage& image, const char* format)
{
    const QByteArray bytes = Pictures::encoded(image, format, 95);
    if (bytes.isEmpty())
        qFatal("cannot write the %s fixture", format);
    return bytes;
}

// The picture as HEIC, or a null array when this libheif has no HEVC encoder (the HEIC rows then skip).
QByteArray encodeHeic(const QImage& image, const QByteArray& iccProfile = {})
{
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
    const quint32 stripOffset = 8 + 2 + 9 * 12 + 4; // header, directory of nine entries, no next directory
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
    const QByteArray pixels(qsizetype(width) * height * samples, '\x40');
    return tiff(width, height, samples, 8, qCompress(pixels).mid(4)); // qCompress puts a length before the zlib data
}

// The segments before the picture data: (marker, offset of its payload) pairs.
QList<std::pair<uchar, qsizetype>> jpegSegments(const QByteArray& jpeg)
{
    QList<std::pair<uchar, qsizetype>> segments;
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF) {
        const uchar marker = uchar(jpeg[pos + 1]);
        segments.append({marker, pos + 4});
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
        if (marker >= 0xC0 && marker <= 0xC2) {
            qToBigEndian(height, jpeg.data() + payload + 1);
            qToBigEndian(width, jpeg.data() + payload + 3);
            return jpeg;
        }
    }
    qFatal("no frame header in the JPEG fixture");
}

// The JPEG with an Exif segment holding only an orientation tag, right after the start marker, as cameras write it.
QByteArray withExifOrientation(const QByteArray& jpeg, quint16 orientation)
{
    QByteArray exif("Exif\0\0", 6);
    exif.append("MM\0\x2A\0\0\0\x08", 8);       // big-endian TIFF header, first directory at 8
    exif.append("\0\x01", 2);                   // one entry
    exif.append("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    exif.append(char(orientation >> 8)).append(char(orientation & 0xFF)).append(2, '\0');
    exif.append(4, '\0'); // no next directory
    QByteArray segment("\xFF\xE1", 2);
    const quint16 length = quint16(exif.size() + 2);
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(exif);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The HEIC with every image-size property announcing another size.
QByteArray withHeifSize(QByteArray heic, quint32 width, quint32 height)
{
    int patched = 0;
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
    return bytes.left(qsizetype(bytes.size() * fraction));
}

QByteArray randomBytes(int size)
{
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
    const QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32);
    const QImage expected = expectedImage.convertToFormat(QImage::Format_ARGB32);
    const auto uniformAround = [&](int x, int y) {
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                const int nx = std::clamp(x + dx, 0, expected.width() - 1);
                const int ny = std::clamp(y + dy, 0, expected.height() - 1);
                if (expected.pixel(nx, ny) != expected.pixel(x, y))
                    return false;
            }
        return true;
    };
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
    if (!png || !png->startsWith("\x89PNG\r\n\x1A\n"))
        return {};
    return QImage::fromData(*png, "PNG");
}

} // namespace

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
    void keepsHeicColourProfile();
};

void TestImageConvert::convertsToPNGOfSamePicture_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("edge");

    const QByteArray heic = encodeHeic(picture());
    QTest::newRow("tiff, exact") << encodeWithQt(picture(), "tiff") << "image/tiff" << picture() << 0 << 0;
    QTest::newRow("tiff with alpha, exact")
        << encodeWithQt(picture(true), "tiff") << "image/tiff" << picture(true) << 0 << 0;
    QTest::newRow("jpeg") << encodeWithQt(picture(), "jpeg") << "image/jpeg" << picture() << 12 << 3;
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
    QRandomGenerator generator(7);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, generator.generate());
    const QImage rgb = noise.convertToFormat(QImage::Format_RGB888);
    QByteArray rows;
    for (int y = 0; y < rgb.height(); ++y)
        rows.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    // Qt writes the directory after the pixels; cameras and most programs write it before them.
    const QByteArray tiffBytes = tiff(256, 256, 3, 1, rows);
    const QByteArray jpeg = encodeWithQt(noise, "jpeg");
    const QByteArray heic = encodeHeic(noise);
    const QByteArray png = encodeWithQt(picture(), "png");

    for (const char* type : {"image/tiff", "image/jpeg", "image/heic"}) {
        QTest::addRow("empty, %s", type) << QByteArray("") << type;
        QTest::addRow("random, %s", type) << randomBytes(4096) << type;
    }
    QTest::newRow("tiff cut in half, directory lost") << cut(encodeWithQt(noise, "tiff"), 0.5) << "image/tiff";
    QTest::newRow("tiff cut in half, pixels lost") << cut(tiffBytes, 0.5) << "image/tiff";
    QTest::newRow("jpeg cut in half") << cut(jpeg, 0.5) << "image/jpeg";
    QTest::newRow("jpeg without its last tenth") << cut(jpeg, 0.9) << "image/jpeg";
    QTest::newRow("heic cut in half") << cut(heic, 0.5) << "image/heic";
    QTest::newRow("heic without its last tenth") << cut(heic, 0.9) << "image/heic";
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
    QVERIFY2(!png, qPrintable(QStringLiteral("expected nothing, got %1 bytes").arg(png ? png->size() : 0)));
}

void TestImageConvert::refusesPicturesAnnouncedAboveBound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");

    // The first three would decode if the announced size were not checked first.
    QTest::newRow("whole grey tiff of 10001 x 10000") << flatTiff(10001, 10000, 1) << "image/tiff";
    QTest::newRow("jpeg announcing 10001 x 10000")
        << withJpegSize(encodeWithQt(picture(), "jpeg"), 10001, 10000) << "image/jpeg";
    const QByteArray heic = encodeHeic(picture());
    QTest::newRow("heic announcing 10001 x 10000")
        << (heic.isNull() ? QByteArray() : withHeifSize(heic, 10001, 10000)) << "image/heic";
    QTest::newRow("tiff header of 20000 x 20000") << tiff(20000, 20000, 3, 1, {}) << "image/tiff";
    QTest::newRow("tiff header of 65537 x 65536") << tiff(65537, 65536, 3, 1, {}) << "image/tiff";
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
    QTest::addColumn<QSize>("size");

    QTest::newRow("grey, exactly the bound") << flatTiff(10000, 10000, 1) << QSize(10000, 10000);
    // 144 MB once decoded, above what Qt's readers allow by default.
    QTest::newRow("colour, 36 megapixels") << flatTiff(6000, 6000, 3) << QSize(6000, 6000);
}

void TestImageConvert::convertsLargePicturesUpToBound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);

    const std::optional<QByteArray> png = ImageConvert::toPNG(bytes, QStringLiteral("image/tiff"));
    QVERIFY2(png, "expected the picture to convert");
    QBuffer buffer;
    buffer.setData(*png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QCOMPARE(reader.size(), size);
}

void TestImageConvert::turnsJpegByExifOrientation_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("clockwise");

    QTest::newRow("1, as stored") << 1 << 0;
    QTest::newRow("3, upside down") << 3 << 180;
    QTest::newRow("6, turned a quarter clockwise") << 6 << 90;
    QTest::newRow("8, turned a quarter anticlockwise") << 8 << 270;
}

void TestImageConvert::turnsJpegByExifOrientation()
{
    QFETCH(int, orientation);
    QFETCH(int, clockwise);

    const QByteArray jpeg = withExifOrientation(encodeWithQt(picture(), "jpeg"), quint16(orientation));
    const QImage converted = decodedPNG(ImageConvert::toPNG(jpeg, QStringLiteral("image/jpeg")));
    QVERIFY2(!converted.isNull(), "expected PNG bytes that decode");
    const QImage upright = picture().transformed(QTransform().rotate(clockwise));
    QCOMPARE(converted.size(), upright.size());
    QVERIFY2(worstDifference(converted, upright, 3) <= 12, "expected the picture turned upright");
}

void TestImageConvert::keepsHeicColourProfile()
{
    const QColorSpace displayP3(QColorSpace::DisplayP3);
    const QByteArray heic = encodeHeic(picture(), displayP3.iccProfile());
    if (heic.isNull())
        QSKIP(kNoHeicEncoder);

    const QImage converted = decodedPNG(ImageConvert::toPNG(heic, QStringLiteral("image/heic")));
    QVERIFY2(!converted.isNull(), "expected PNG bytes that decode");
    QVERIFY2(converted.colorSpace().isValid(), "expected the PNG to carry a colour profile");
    QCOMPARE(converted.colorSpace().primaries(), QColorSpace::Primaries::DciP3D65);
}

QTEST_GUILESS_MAIN(TestImageConvert)
#include "tst_imageconvert.moc"
