/*
 * Checks a PNG encoder by taking its output apart in two ways: as raw chunks and one inflated
 * stream, and as pixels read back by Qt. Seeded random pictures go in through either the one-call
 * encoder or a pipeline fed while the pixels are still being written, and the result is compared
 * with the same picture brought to the sample layout a PNG can hold. Further cases cover which
 * colour profiles are written, encoding from several threads, null pictures, and stopping early
 * from either end. The data slots build the pictures along with the header values expected for
 * them.
 */
#include "image/PngEncoder.h"
#include "support/Pictures.h"
#include "support/PngFile.h"

#include <QColorSpace>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Every pixel a different mix of channels, and of alpha when the format has it, in the given format.
QImage noise(int width, int height, QImage::Format format, quint32 seed = 3)
{
    // Drawn at 16 bits a channel and narrowed only at the end, so the deeper formats get random
    // low bits too, not 8-bit values stretched.
    QImage image(width, height, QImage::Format_RGBA64);
    // The top 16 bits of each random value become alpha, and OR-ing them with ones makes the pixel
    // opaque. The one-pixel image is there only to ask about the format. A fresh Indexed8 or Mono
    // image has no translucent colour in its table, so both count as opaque here.
    const quint64 opaque = QImage(1, 1, format).hasAlphaChannel() ? 0 : quint64(0xFFFF) << 48;
    // The same size, format and seed give the same picture on every run, so a failing row can be
    // repeated.
    QRandomGenerator generator(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const quint64 v = generator.generate64() | opaque;
            line[x] = QRgba64::fromRgba64(quint16(v), quint16(v >> 16), quint16(v >> 32), quint16(v >> 48));
        }
    }
    return image.convertToFormat(format);
}

QImage indexed(int width, int height)
{
    QImage image = noise(width, height, QImage::Format_Indexed8);
    QList<QRgb> table = image.colorTable();
    // Entry 0 gets alpha 0, entry 1 gets 7, entry 36 gets 252, and entry 37 wraps round to 3.
    // Setting such a table is what makes Qt report an alpha channel for the indexed image.
    for (qsizetype i = 0; i < table.size(); ++i)
        table[i] = qRgba(qRed(table[i]), qGreen(table[i]), qBlue(table[i]), int(i * 7 % 256));
    image.setColorTable(table);
    return image;
}

// The samples a PNG reader must give back: unpremultiplied, at the depth the picture has.
QImage expectedOf(const QImage& image)
{
    if (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16)
        return image;
    // Depth alone would miss the 10-bit format: RGB30 packs its pixel into 32 bits just as RGB32
    // does, but has more than 8 bits of red.
    const bool deep = image.depth() > 32 || image.pixelFormat().redSize() > 8;
    const bool alpha = image.hasAlphaChannel();
    if (deep)
        return image.convertToFormat(alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    return image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data is not a test itself:
// it fills the table, and its namesake then runs once for each row.
class TestPngEncoder : public QObject {
    Q_OBJECT

private slots:
    void keepsEverySampleExactly_data();
    void keepsEverySampleExactly();
    void keepsOnlyProfilesOfItsColourModel_data();
    void keepsOnlyProfilesOfItsColourModel();
    void encodesOnSeveralThreadsAtOnce();
    void refusesNullPicture();
    void pipelineEncodesRowsAsTheyCome_data();
    void pipelineEncodesRowsAsTheyCome();
    void pipelineGivenUpStopsAtTheRowsThatCame();
    void piecesComeBandByBandUntilTheSinkGivesUp();
};

void TestPngEncoder::keepsEverySampleExactly_data()
{
    QTest::addColumn<QImage>("image");
    // The number of bands asked of the encoder; 0 leaves the choice to it.
    QTest::addColumn<int>("bands");
    QTest::addColumn<int>("depth");
    // As the PNG header numbers them: 0 is grey, 2 is RGB, 6 is RGB with alpha.
    QTest::addColumn<int>("colourType");

    // Odd sizes, so that rows do not share out evenly among the bands.
    QTest::newRow("grey") << noise(97, 61, QImage::Format_Grayscale8) << 3 << 8 << 0;
    QTest::newRow("grey, 16 bits") << noise(97, 61, QImage::Format_Grayscale16) << 3 << 16 << 0;
    QTest::newRow("rgb888") << noise(97, 61, QImage::Format_RGB888) << 1 << 8 << 2;
    QTest::newRow("rgb32") << noise(97, 61, QImage::Format_RGB32) << 7 << 8 << 2;
    QTest::newRow("argb32") << noise(97, 61, QImage::Format_ARGB32) << 7 << 8 << 6;
    QTest::newRow("argb32 premultiplied") << noise(97, 61, QImage::Format_ARGB32_Premultiplied) << 2 << 8 << 6;
    QTest::newRow("rgba64") << noise(97, 61, QImage::Format_RGBA64) << 5 << 16 << 6;
    QTest::newRow("rgbx64") << noise(97, 61, QImage::Format_RGBX64) << 5 << 16 << 2;
    // PNG has no 10-bit samples, so these are expected in 16.
    QTest::newRow("10-bit rgb") << noise(97, 61, QImage::Format_RGB30) << 2 << 16 << 2;
    QTest::newRow("indexed with a translucent palette") << indexed(97, 61) << 2 << 8 << 6;
    // Expected as plain 8-bit RGB: the two colours of the table are written out as samples, not as
    // a palette.
    QTest::newRow("one bit") << noise(97, 61, QImage::Format_Mono) << 2 << 8 << 2;
    QTest::newRow("a band for every row") << noise(97, 61, QImage::Format_RGB888) << 61 << 8 << 2;
    QTest::newRow("more bands asked than rows") << noise(40, 3, QImage::Format_ARGB32) << 100 << 8 << 6;
    QTest::newRow("one pixel") << noise(1, 1, QImage::Format_ARGB32) << 0 << 8 << 6;
    QTest::newRow("a column") << noise(1, 300, QImage::Format_Grayscale8) << 4 << 8 << 0;
    // Bands of the encoder's own choosing; photo-like, so that deflate finds matches across rows.
    QTest::newRow("photo, bands chosen") << Pictures::photo(1600, 1200) << 0 << 8 << 2;
}

void TestPngEncoder::keepsEverySampleExactly()
{
    QFETCH(QImage, image);
    QFETCH(int, bands);
    QFETCH(int, depth);
    QFETCH(int, colourType);

    const std::optional<QByteArray> png = PngEncoder::encode(image, {}, bands);
    QVERIFY2(png, "expected PNG bytes");

    // The structure, read without a PNG library: checksums, header, and one whole zlib stream of filtered rows.
    const auto chunks = PngFile::chunks(*png);
    QVERIFY2(chunks, "expected chunks with matching checksums, ending with IEND");
    QCOMPARE(chunks->first().type, QByteArray("IHDR"));
    const QByteArray& header = chunks->first().data;
    QCOMPARE(qFromBigEndian<quint32>(header.constData()), quint32(image.width()));
    QCOMPARE(qFromBigEndian<quint32>(header.constData() + 4), quint32(image.height()));
    // The header holds width in bytes 0 to 3 and height in 4 to 7, both big-endian, then one byte
    // of bit depth and one of colour type.
    QCOMPARE(int(uchar(header[8])), depth);
    QCOMPARE(int(uchar(header[9])), colourType);
    const auto data = PngFile::imageData(*chunks);
    QVERIFY2(data, "expected the image data to be one zlib stream whose checksum matches");
    const int channels = colourType == 0 ? 1 : colourType == 2 ? 3 : 4;
    // Each row is its samples plus one leading filter byte. For 97 x 61 in 8-bit RGB that is 97 *
    // 3 + 1 = 292 bytes a row and 17812 in all, so a row lost or doubled where two bands meet
    // changes the size.
    QCOMPARE(data->size(), (qsizetype(image.width()) * channels * depth / 8 + 1) * image.height());

    // The samples, read back by Qt's reader.
    const QImage decoded = QImage::fromData(*png, "PNG");
    QVERIFY2(!decoded.isNull(), "expected Qt to read the PNG");
    const QImage expected = expectedOf(image);
    // Both sides are widened to one format because QImage's comparison also looks at the format.
    // Going from 8 to 16 bits loses nothing, so a sample off by one still shows.
    QCOMPARE(decoded.convertToFormat(QImage::Format_RGBA64), expected.convertToFormat(QImage::Format_RGBA64));
}

void TestPngEncoder::keepsOnlyProfilesOfItsColourModel_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("kept");

    const QImage colour = noise(20, 10, QImage::Format_RGB32);
    const QImage grey = noise(20, 10, QImage::Format_Grayscale8);
    const QByteArray displayP3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    QTest::newRow("display p3 on colour") << colour << displayP3 << true;
    // Alpha does not change the colour model: an RGB profile fits here as well.
    QTest::newRow("display p3 on colour with alpha") << noise(20, 10, QImage::Format_ARGB32) << displayP3 << true;
    QTest::newRow("grey profile on grey") << grey << Pictures::iccProfile("GRAY") << true;
    QTest::newRow("rgb profile on grey") << grey << displayP3 << false;
    QTest::newRow("grey profile on colour") << colour << Pictures::iccProfile("GRAY") << false;
    QTest::newRow("cmyk profile on colour") << colour << Pictures::iccProfile("CMYK") << false;
    // An ICC header alone takes 128 bytes, so 100 cannot hold one.
    QTest::newRow("shorter than a profile's header") << colour << displayP3.left(100) << false;
    QTest::newRow("none") << colour << QByteArray() << false;
}

void TestPngEncoder::keepsOnlyProfilesOfItsColourModel()
{
    QFETCH(QImage, image);
    QFETCH(QByteArray, profile);
    QFETCH(bool, kept);

    const std::optional<QByteArray> png = PngEncoder::encode(image, profile);
    // Checked for the refused profiles too: a profile that does not fit is left out, and the
    // picture is still encoded.
    QVERIFY(png);
    const auto chunks = PngFile::chunks(*png);
    QVERIFY(chunks);
    const std::optional<QByteArray> written = PngFile::profile(*chunks);
    QCOMPARE(bool(written), kept);
    if (kept) {
        QCOMPARE(*written, profile);
        // The profile goes before the image data, where readers look for it.
        qsizetype iccp = -1, idat = -1;
        for (qsizetype i = 0; i < chunks->size(); ++i) {
            if (chunks->at(i).type == "iCCP")
                iccp = i;
            // Image data may be split over several chunks; only the first one's place counts.
            if (chunks->at(i).type == "IDAT" && idat < 0)
                idat = i;
        }
        // With no image data at all idat stays -1, and the second condition fails.
        QVERIFY(iccp >= 0 && iccp < idat);
    }
}

void TestPngEncoder::encodesOnSeveralThreadsAtOnce()
{
    constexpr int kThreads = 6;
    std::vector<QImage> images;
    std::vector<QByteArray> alone;
    for (int i = 0; i < kThreads; ++i) {
        // Width, seed and format vary from picture to picture, so output that ended up with the
        // wrong thread could not pass for the right one.
        images.push_back(noise(300 + i, 200, i % 2 ? QImage::Format_ARGB32 : QImage::Format_RGB888, quint32(i)));
        alone.push_back(PngEncoder::encode(images.back(), {}, 3).value_or(QByteArray()));
        // Needed for the comparison below: a failed encode is stored as an empty array on both
        // sides, and two failures would otherwise look equal.
        QVERIFY(!alone.back().isEmpty());
    }
    // Given its full size before any thread starts, so each thread writes its own element and
    // nothing is reallocated; no lock is needed.
    std::vector<QByteArray> together(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i] { together[size_t(i)] = PngEncoder::encode(images[size_t(i)], {}, 3).value_or(QByteArray()); });
    for (std::thread& thread : threads)
        thread.join();
    // Compared only after every join. A failed check returns from the function, and destroying a
    // std::thread that is still joinable ends the program.
    for (int i = 0; i < kThreads; ++i)
        QVERIFY2(together[size_t(i)] == alone[size_t(i)],
                 qPrintable(QStringLiteral("picture %1 came out otherwise").arg(i)));
}

void TestPngEncoder::refusesNullPicture()
{
    QVERIFY(!PngEncoder::encode(QImage()));
}

void TestPngEncoder::pipelineEncodesRowsAsTheyCome_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("colourType");
    QTest::newRow("grey") << noise(97, 61, QImage::Format_Grayscale8) << 0;
    QTest::newRow("rgb888") << noise(97, 61, QImage::Format_RGB888) << 2;
    QTest::newRow("rgb32") << noise(97, 61, QImage::Format_RGB32) << 2;
    // Several bands, each waiting for rows a later batch brings.
    QTest::newRow("photo") << Pictures::photo(1600, 1200).convertToFormat(QImage::Format_RGB888) << 2;
}

// As a decoder does: the pixels are written through the image's bits, a batch of rows at a time, on another
// thread, and a band that read a row before it was final would encode the blank it was before.
void TestPngEncoder::pipelineEncodesRowsAsTheyCome()
{
    QFETCH(QImage, image);
    QFETCH(int, colourType);
    QImage decoding(image.size(), image.format());
    decoding.fill(0);
    // Taken once, before the pipeline is given the image: bits() detaches an image that is shared,
    // so a later call could send the writes to a copy.
    uchar* const bits = decoding.bits();
    PngEncoder::Pipeline pipeline(decoding);
    QVERIFY(pipeline.running());
    std::thread decoder([&] {
        for (int y = 0; y < image.height(); y += 16) {
            // For 61 rows the batches end at 16, 32, 48 and 61; without the minimum the last would
            // read and write past the picture.
            const int end = std::min(y + 16, image.height());
            for (int row = y; row < end; ++row)
                std::memcpy(bits + qsizetype(row) * decoding.bytesPerLine(), image.constScanLine(row),
                            size_t(image.bytesPerLine()));
            // Says that rows 0 to end - 1 are done, so it must come after the copying. The last
            // call passes the full height.
            pipeline.rowsFinal(end);
        }
    });
    decoder.join();
    const std::optional<QByteArray> png = pipeline.finish();
    QVERIFY(png);
    const auto chunks = PngFile::chunks(*png);
    QVERIFY(chunks);
    QCOMPARE(int(uchar(chunks->first().data[9])), colourType);
    QVERIFY(PngFile::imageData(*chunks));
    QCOMPARE(QImage::fromData(*png, "PNG").convertToFormat(QImage::Format_RGBA64),
             expectedOf(image).convertToFormat(QImage::Format_RGBA64));
    // The result is handed out once; a second call gives nothing.
    QVERIFY(!pipeline.finish());
}

// A decode that fails half way leaves the bands waiting for rows that never come: the pipeline's end lets them go.
void TestPngEncoder::pipelineGivenUpStopsAtTheRowsThatCame()
{
    QImage decoding = Pictures::photo(1600, 1200).convertToFormat(QImage::Format_RGB888);
    {
        PngEncoder::Pipeline pipeline(decoding);
        QVERIFY(pipeline.running());
        // Half of the 1200 rows. The closing brace then destroys the pipeline without finish(),
        // and the test passes only if that returns. The image is declared outside the block so
        // that it outlives the pipeline.
        pipeline.rowsFinal(600);
    }
    QVERIFY(!PngEncoder::Pipeline(QImage()).running());
    // Whether a format suits the pipeline can be asked without building one; a format with alpha
    // does not.
    QVERIFY(!PngEncoder::Pipeline::takes(noise(4, 4, QImage::Format_ARGB32)));
}

// Each band's piece goes out once it is deflated, to be written while the later bands are: joined, the pieces are
// the PNG; a sink that gives up is asked nothing more.
void TestPngEncoder::piecesComeBandByBandUntilTheSinkGivesUp()
{
    const QImage image = noise(97, 61, QImage::Format_RGB888);
    QList<QByteArray> pieces;
    QVERIFY(PngEncoder::encode(
        image, {},
        [&](QByteArrayView piece) {
            // The view owns no bytes, so they are copied to outlast the call. The list has no
            // lock, which relies on the sink being called for one piece at a time.
            pieces.append(piece.toByteArray());
            return true;
        },
        5));
    // One piece a band: the signature and header travel with the first band's data and the end of
    // the file with the last, not as pieces of their own.
    QCOMPARE(pieces.size(), 5);
    QVERIFY(pieces.first().startsWith("\x89PNG"));
    const QByteArray png = pieces.join();
    const auto chunks = PngFile::chunks(png);
    QVERIFY(chunks);
    QVERIFY(PngFile::imageData(*chunks));
    QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGBA64),
             expectedOf(image).convertToFormat(QImage::Format_RGBA64));

    int asked = 0;
    // The sink returns true on the first call (1 < 2) and false on the second (2 < 2). The encode
    // must then report failure, and the count must stay at 2 although five bands were asked for.
    QVERIFY(!PngEncoder::encode(
        image, {}, [&](QByteArrayView) { return ++asked < 2; }, 5));
    QCOMPARE(asked, 2);
}

// Images need no window system, so the tests run on a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestPngEncoder)
#include "tst_pngencoder.moc"
