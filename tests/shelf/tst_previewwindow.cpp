/*
 * Opens the preview window on files made for each test, waits for its pageReady signal and checks
 * the page kind, the content read and the pixels drawn. Reads run outside the main thread, so most
 * tests go through shown(), which sets a spy, hands over the paths and runs the event loop until
 * an answer comes. Tests that need to act between a request and its read put a Gate in place of
 * the loader. Drawing is checked by rendering the window into an image and counting pixels near
 * the palette's colours. A few tests call the loader, the size text or the placement directly,
 * without a window.
 */
#include "support/FakeClock.h"
#include "support/Languages.h"
#include "support/Pictures.h"
#include "support/TempTree.h"

#include "shelf/Palette.h"
#include "shelf/PreviewContent.h"
#include "shelf/PreviewListing.h"
#include "shelf/PreviewWindow.h"
#include "store/FilePath.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// x265 leaks a small block each time an encoder opens. Only the HEIC fixture encodes; the preview only decodes.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer looks this function up by name, hence the C linkage. A leak is left out of the
    // report when a frame of its allocation stack matches the pattern, here the library's file
    // name.
    return "leak:libx265.so\n";
}
#endif

// Test data columns hold their values by metatype, and both types are used as columns below.
Q_DECLARE_METATYPE(Palette::Appearance)
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

constexpr QRgb kIconColour = 0xFFC020A0;
constexpr QRgb kRed = 0xFFD02020;
constexpr QRgb kBlue = 0xFF2040D0;
// An upper limit, not a delay: each wait ends as soon as its signal or permit arrives.
constexpr int kWaitMs = 20000;

// Rectangles in the tests are in points, as widgets count them, while image pixels are counted in
// device pixels. The helpers below multiply by this ratio, so callers must pass points.
constexpr int kRatio = 2;

// The widget drawn at two device pixels per point.
QImage rendered(QWidget* widget)
{
    // The image is twice the widget's size in pixels, and its device pixel ratio lets the painter
    // go on working in points. It starts out transparent, so a spot that nothing paints keeps
    // alpha 0 and cannot pass for an opaque palette colour.
    QImage image(widget->size() * kRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kRatio);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Reads the first of the four device pixels of a point: point (4, 4) is pixel (8, 8). The point
// must lie inside the widget.
QRgb pixelAt(const QImage& image, int x, int y)
{
    return image.pixel(x * kRatio, y * kRatio);
}

// The sum of the differences in red, green and blue, from 0 to 765, with alpha left out. kRed and
// kBlue are 176 + 32 + 176 = 384 apart, far beyond the default tolerance of 60 in countNear, so
// one is not counted as the other.
int distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// Device pixels inside rect (in points) within tolerance of colour.
int countNear(const QImage& image, const QRect& rect, QRgb colour, int tolerance = 60)
{
    int count = 0;
    // A rectangle of 8 × 8 points covers 16 × 16 = 256 device pixels. What reaches past the image
    // is cut off; a rectangle wholly outside leaves an empty one, the loops do not run and the
    // count is 0.
    const QRect inside = QRect(rect.topLeft() * kRatio, rect.size() * kRatio).intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += distance(image.pixel(x, y), colour) <= tolerance ? 1 : 0;
    }
    return count;
}

QRgb resolved(const Palette::Pair& pair, Palette::Appearance appearance)
{
    // rgb() gives the colour with full alpha, so it can be compared directly with an opaque pixel
    // of the image.
    return pair.resolved(appearance).rgb();
}

QString appearanceName(Palette::Appearance appearance)
{
    return appearance == Palette::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Kept in the test's folder for a person to look at.
void keep(const QImage& image, const QString& page, Palette::Appearance appearance)
{
    // The result of saving is not looked at, so a folder that cannot be written does not fail a
    // test. The text page in the dark appearance becomes preview-text-dark.png, and a later run
    // writes over it.
    image.save(QDir::current().filePath(QStringLiteral("preview-%1-%2.png").arg(page, appearanceName(appearance))));
}

// With horizontal set the halves lie side by side, otherwise one above the other. A width of 240
// gives columns 0 to 119 the first colour and 120 to 239 the second; with an odd size the second
// half is one pixel larger.
QImage halves(QSize size, QRgb first, QRgb second, bool horizontal)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(first);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            if (horizontal ? x >= size.width() / 2 : y >= size.height() / 2)
                image.setPixel(x, y, second);
        }
    }
    return image;
}

quint32 crc32(const QByteArray& bytes)
{
    // The bitwise CRC-32 that PNG chunks carry. The cast to quint8 matters where char is signed: a
    // byte of 0xFF would otherwise widen to 32 set bits and disturb the whole register. 0u - (crc
    // & 1u) is all ones when the lowest bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header announces a picture of width × height and that holds no pixels.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // PNG numbers are stored highest byte first: 20000, which is 0x4E20, becomes 00 00 4E 20. The
    // length is given explicitly because the bytes may be zero and would end a C string early.
    auto be32 = [](quint32 v) {
        const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    auto chunk = [&](const QByteArray& type, const QByteArray& data) {
        // The length counts the data alone, while the checksum covers the type and the data. With
        // a wrong checksum a reader could turn the file down for that, and the announced size
        // would not be what is tested.
        return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
    };
    // Two numbers of four bytes and five more bytes make the 13 that an IHDR chunk holds. The
    // literal has zero bytes in it, so its length is passed along.
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", {});
}

bool makeSparse(const QString& path, qint64 size)
{
    // Opened without O_CREAT or O_TRUNC: the file must exist already, and what it holds at its
    // start stays.
    const int fd = ::open(FilePath::toBytes(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Growing a file this way adds a hole that reads as zero bytes, so on file systems with sparse
    // files the large size takes hardly any room. The result is kept in a variable so that the
    // descriptor is closed on failure too.
    const bool done = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    return done;
}

// Holds each read until the test lets it go, so that the test can act between the request and the read.
struct Gate {
    // entered gets one permit for each read that has begun, and release gives one read leave to go
    // on. The loader refers to this Gate, so a test declares the Gate before its window and the
    // window is destroyed first. Each read that has begun needs its own permit; without it the
    // reading thread stays blocked, and so does whoever waits for that thread.
    QSemaphore entered;
    QSemaphore release;

    std::function<PreviewContent(const QString&, QSize)> load()
    {
        return [this](const QString& path, QSize box) {
            entered.release();
            release.acquire();
            return PreviewContent::load(path, box);
        };
    }
};

} // namespace

// The preview window offscreen: each page kind as drawn in both appearances, the bounded reads, paging, the keys it
// hands to the tray, reloads, and files that change under a read.
class PreviewWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    // The paths the window asked an icon for, in the order of asking; emptied before each test.
    QStringList m_iconRequests;

    // The loader is left as the window's sources define it. The icon source notes each path and
    // answers with a plain square of the size asked for. It refers to this test object, which
    // outlives the windows, since those are local to the test functions.
    PreviewWindow::Sources sources()
    {
        return {m_clock, [this](const QString& path, int pixelSize) {
                    m_iconRequests.append(path);
                    QImage icon(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
                    icon.fill(kIconColour);
                    return icon;
                }};
    }

    std::unique_ptr<PreviewWindow> window(std::function<PreviewContent(const QString&, QSize)> load = {})
    {
        PreviewWindow::Sources s = sources();
        // Replaced only when a loader was given: assigning an empty function would wipe out the
        // default one.
        if (load)
            s.load = std::move(load);
        return std::make_unique<PreviewWindow>(std::move(s));
    }

    // Shows the files and waits until the first page is read.
    static bool shown(PreviewWindow& preview, const QStringList& paths)
    {
        // wait() counts signals that arrive while it runs, not earlier ones. It fits lists whose
        // first page is read in the background and answered through the event loop; the tests call
        // showFiles or reload directly for an empty list, whose page is there on return.
        QSignalSpy ready(&preview, &PreviewWindow::pageReady);
        preview.showFiles(paths);
        return ready.wait(kWaitMs);
    }

    static bool paged(PreviewWindow& preview, int index)
    {
        QSignalSpy ready(&preview, &PreviewWindow::pageReady);
        preview.showPage(index);
        // The index in the signal is checked too, so an answer for some other page does not count
        // as having turned to this one.
        return ready.wait(kWaitMs) && ready.last().at(0).toInt() == index;
    }

    // The event goes straight to the widget and has been handled on return, so no focus is needed
    // and the outcome can be checked on the next line. A key the widget ignores is passed on to
    // its parent, as with a real key press.
    static void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(target, &event);
    }

    static void appearances()
    {
        QTest::addColumn<Palette::Appearance>("appearance");
        QTest::newRow("light") << Palette::Appearance::light;
        QTest::newRow("dark") << Palette::Appearance::dark;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Some expected texts, such as the one for sizes in bytes, are in Japanese, so the
        // translation must be in place before any window is made.
        QVERIFY(useJapanese());
    }

    void init()
    {
        m_tree = std::make_unique<TempTree>();
        m_clock = std::make_shared<FakeClock>();
        m_iconRequests.clear();
    }

    // The windows are local to the tests and have gone by now, so no read is still using the
    // folder when it is deleted.
    void cleanup() { m_tree.reset(); }

    void pictureFillsItsAreaUpright_data()
    {
        QTest::addColumn<Palette::Appearance>("appearance");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("redLeft");
        // Red on the left, blue on the right as stored.
        const QImage sideBySide = halves(QSize(240, 120), kRed, kBlue, true);
        // Red on top as stored; Exif 6 turns it a quarter clockwise, so that red ends on the right.
        const QImage stacked = halves(QSize(240, 120), kRed, kBlue, false);
        // JPEG changes the colours slightly, which the tolerance in countNear allows for. The turn
        // lies in the Exif data alone: the stored pixels stay 240 × 120 with red on top.
        const QByteArray turned =
            Pictures::withApp1(Pictures::jpeg(stacked, Pictures::JpegColour::ycc, 95), Pictures::exif(6));
        for (const Palette::Appearance appearance : {Palette::Appearance::light, Palette::Appearance::dark}) {
            const QString a = appearanceName(appearance);
            QTest::newRow(qPrintable(a + QStringLiteral(" png")))
                << appearance << QStringLiteral("halves.png") << Pictures::encoded(sideBySide, "PNG") << true;
            QTest::newRow(qPrintable(a + QStringLiteral(" jpeg turned by exif")))
                << appearance << QStringLiteral("turned.jpg") << turned << false;
        }
    }

    void pictureFillsItsAreaUpright()
    {
        QFETCH(Palette::Appearance, appearance);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, redLeft);
        const Palette::Scope scope(appearance);
        auto preview = window();
        QVERIFY(shown(*preview, {m_tree->file(name, bytes)}));
        QCOMPARE(preview->page(), PreviewWindow::Page::picture);
        QCOMPARE(preview->windowTitle(), name);
        const QImage image = rendered(preview.get());
        keep(image, QStringLiteral("picture-") + QFileInfo(name).suffix(), appearance);

        // The picture is drawn at its own size, centred: a quarter of its width either side of the centre.
        const QSize size = preview->content()->picture.size();
        const QPoint centre = preview->contentRect().center();
        // For a picture 240 wide this square starts 120 + 4 = 124 points left of the centre, less
        // the 8 back to 116, and the right one starts 108 points to the right.
        const QRect left(centre.x() - size.width() / 2 + 4, centre.y() - 4, 8, 8);
        const QRect right(centre.x() + size.width() / 2 - 12, centre.y() - 4, 8, 8);
        // All 256 device pixels of the square must match, so a picture that is shifted, mirrored
        // or not turned fails here.
        QCOMPARE(countNear(image, left, redLeft ? kRed : kBlue), 8 * 8 * kRatio * kRatio);
        QCOMPARE(countNear(image, right, redLeft ? kBlue : kRed), 8 * 8 * kRatio * kRatio);
        // Around it, the window's paper.
        QCOMPARE(pixelAt(image, 4, 4), resolved(Palette::paper, appearance));
        // pictureSize is the size after turning: the Exif picture, stored as 240 × 120, has to
        // report 120 × 240.
        QVERIFY2(preview->content()->pictureSize == (redLeft ? QSize(240, 120) : QSize(120, 240)),
                 qPrintable(QStringLiteral("%1×%2")
                                .arg(preview->content()->pictureSize.width())
                                .arg(preview->content()->pictureSize.height())));
    }

    void picturesAreReadAtTheSizeShownWithinBounds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        const QImage large = Pictures::photo(3000, 2000);
        // An invalid size counts as empty, which the test reads as "no picture is to be shown for
        // this file".
        const QSize none;
        QTest::newRow("png larger than the window") << "large.png" << Pictures::encoded(large, "PNG") << large.size();
        QTest::newRow("jpeg larger than the window")
            << "large.jpg" << Pictures::jpeg(large, Pictures::JpegColour::ycc) << large.size();
        // Empty when this libheif cannot encode: the row then checks only that nothing breaks.
        const QByteArray heic = Pictures::heic(Pictures::photo(1600, 1200));
        QTest::newRow("heic larger than the window")
            << "large.heic" << heic << (heic.isEmpty() ? none : QSize(1600, 1200));
        // 12000 × 10000 is 120 million pixels, and the PNG below announces 20000 × 20000, which is
        // 400 million. Both files are small on disk, so the number of pixels, not the number of
        // bytes, has to rule them out.
        QTest::newRow("jpeg of 120 megapixels") << "huge.jpg" << Pictures::flatJpeg(12000, 10000) << none;
        QTest::newRow("png announcing 400 megapixels") << "huge.png" << pngHeaderOnly(20000, 20000) << none;
        // The right signature followed by text, 8 + 10 = 18 bytes: it starts as a PNG but has no
        // header to read.
        QTest::newRow("damaged picture") << "damaged.png" << QByteArray("\x89PNG\r\n\x1a\nnot really", 18) << none;
    }

    void picturesAreReadAtTheSizeShownWithinBounds()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        auto preview = window();
        QVERIFY(shown(*preview, {m_tree->file(name, bytes)}));
        if (size.isEmpty()) {
            // Refused without a decode: described like any other file.
            QCOMPARE(preview->page(), PreviewWindow::Page::other);
            QVERIFY(preview->content()->picture.isNull());
            QCOMPARE(preview->content()->size, qint64(bytes.size()));
            return;
        }
        QCOMPARE(preview->page(), PreviewWindow::Page::picture);
        const QSize area = preview->contentRect().size();
        const QSize made = preview->content()->picture.size();
        // The picture must lie inside the area and reach it in at least one direction, with one
        // pixel allowed for rounding. In an area of 600 × 440, for example, 3000 × 2000 would
        // become 600 × 400: the full width, with height to spare.
        QVERIFY2(made.width() <= area.width() && made.height() <= area.height() &&
                     (made.width() >= area.width() - 1 || made.height() >= area.height() - 1),
                 qPrintable(QStringLiteral("%1×%2 in %3×%4")
                                .arg(made.width())
                                .arg(made.height())
                                .arg(area.width())
                                .arg(area.height())));
        // The size of the picture in the file, not of the reduced copy that is drawn.
        QCOMPARE(preview->content()->pictureSize, size);
        QVERIFY(preview->content()->reduced);

        // A larger window reads the picture again at its new size.
        QSignalSpy ready(preview.get(), &PreviewWindow::pageReady);
        // The spy is set before the resize, and the wait succeeds only if the new size leads to
        // another read. Stretching the copy already made would bring no pageReady.
        preview->resize(PreviewWindow::kDefaultSize * 2);
        QVERIFY(ready.wait(kWaitMs));
        QVERIFY2(preview->content()->picture.width() > made.width(),
                 qPrintable(QString::number(preview->content()->picture.width())));
    }

    void textShowsItsBeginningInTheViewColours_data() { appearances(); }

    void textShowsItsBeginningInTheViewColours()
    {
        QFETCH(Palette::Appearance, appearance);
        auto preview = window();
        QByteArray body = "打ち合わせメモ (first line)\n";
        // Eighty lines are more than the window can show, which gives the scroll bar something to
        // do, while the short first line leaves bare background to its right.
        for (int i = 2; i <= 80; ++i)
            body += "line " + QByteArray::number(i) + " of the notes\n";
        QVERIFY(shown(*preview, {m_tree->file(QStringLiteral("notes.txt"), body)}));
        // Made in the desktop's appearance, drawn in the row's: the text view follows a change.
        const Palette::Scope scope(appearance);
        QCOMPARE(preview->page(), PreviewWindow::Page::text);
        QPlainTextEdit* text = preview->textView();
        QVERIFY(text->isVisible());
        QCOMPARE(text->document()->firstBlock().text(), QStringLiteral("打ち合わせメモ (first line)"));
        // Longer than the window: it scrolls.
        QVERIFY(text->verticalScrollBar()->maximum() > 0);
        const QImage image = rendered(preview.get());
        keep(image, QStringLiteral("text"), appearance);

        // The first line is drawn in ink on the card's surface.
        const QRect caret = text->cursorRect(QTextCursor(text->document()));
        const QPoint origin = text->viewport()->mapTo(preview.get(), QPoint(0, caret.top()));
        const QRect firstLine(origin, QSize(text->viewport()->width(), caret.height()));
        // The tolerance of 30 is narrower than the default, so the blended edges of the letters
        // mostly drop out and the strokes themselves are counted.
        const int inked = countNear(image, firstLine, resolved(Palette::ink, appearance), 30);
        QVERIFY2(inked > 30, qPrintable(QString::number(inked)));
        // Right of the short line, the view's own background.
        QCOMPARE(pixelAt(image, firstLine.right() - 20, firstLine.center().y()),
                 resolved(Palette::surface, appearance));
        const QRect card = preview->contentRect();
        // Between the card's edge and the text view, and outside the card.
        QCOMPARE(pixelAt(image, card.right() - 3, card.center().y()), resolved(Palette::surface, appearance));
        QCOMPARE(pixelAt(image, 4, 4), resolved(Palette::paper, appearance));
    }

    void textIsBoundedUtf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("end");
        // Each of the two bytes that cannot occur in UTF-8 becomes a replacement character of its
        // own, and the text after them is kept.
        QTest::newRow("invalid bytes") << QByteArray("ok \xff\xfe end") << QStringLiteral("ok \uFFFD\uFFFD end")
                                       << false << QStringLiteral(" end");
        // The first two bytes of a three-byte character, then the end of the file. Here nothing
        // was cut by the bound, so the rest becomes one replacement character and truncated stays
        // false.
        QTest::newRow("cut sequence at the end of the file")
            << QByteArray("ab\xe3\x81") << QStringLiteral("ab") << false << QStringLiteral("\uFFFD");
        // あ is three bytes: the bound falls inside the last one, which is left out, not replaced.
        QByteArray cut(PreviewContent::kTextBytes - 2, 'x');
        cut += "\xe3\x81\x82 and more";
        QTest::newRow("character cut by the bound") << cut << QStringLiteral("xxx") << true << QStringLiteral("xx");
        // A file of exactly kTextBytes bytes is complete. Marking it as cut would be an error of
        // one at the bound.
        QByteArray exact(PreviewContent::kTextBytes, 'y');
        QTest::newRow("exactly the bound") << exact << QStringLiteral("yyy") << false << QStringLiteral("yy");
    }

    void textIsBoundedUtf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, start);
        QFETCH(bool, truncated);
        QFETCH(QString, end);
        // Calls the loader directly, so there is nothing to wait for. The box has no bearing on
        // the text checked here.
        const PreviewContent content =
            PreviewContent::load(m_tree->file(QStringLiteral("t.txt"), bytes), QSize(100, 100));
        QCOMPARE(content.kind, PreviewContent::Kind::text);
        QVERIFY2(content.text.startsWith(start), qPrintable(content.text.left(20)));
        QVERIFY2(content.text.endsWith(end), qPrintable(content.text.right(20)));
        QCOMPARE(content.truncated, truncated);
        // No UTF-8 sequence gives more UTF-16 units than it has bytes, and an invalid byte gives
        // one, so the bound in bytes holds for the length of the string as well.
        QVERIFY(content.text.size() <= PreviewContent::kTextBytes);
    }

    void hugeSparseTextOpensAtItsBeginning()
    {
        const QString path = m_tree->file(QStringLiteral("huge.log"), "first line of a huge log\nsecond\n");
        // 100 << 30 is 107,374,182,400 bytes. The cast comes before the shift because the result
        // does not fit in an int.
        QVERIFY(makeSparse(path, qint64(100) << 30));
        auto preview = window();
        // Reading all of it would take minutes, past the test's timeout.
        QVERIFY(shown(*preview, {path}));
        QCOMPARE(preview->page(), PreviewWindow::Page::text);
        const PreviewContent* content = preview->content();
        QVERIFY(content->truncated);
        QCOMPARE(content->size, qint64(100) << 30);
        // The start is ASCII and the hole reads as zero bytes, so each byte gives one character
        // and the text is exactly as long as the bound.
        QCOMPARE(content->text.size(), PreviewContent::kTextBytes);
        QCOMPARE(preview->textView()->document()->firstBlock().text(), QStringLiteral("first line of a huge log"));
        keep(rendered(preview.get()), QStringLiteral("text-huge"), Palette::Appearance::light);
    }

    void folderListsItsEntriesSortedAndMarked_data() { appearances(); }

    void folderListsItsEntriesSortedAndMarked()
    {
        QFETCH(Palette::Appearance, appearance);
        const QString folder = m_tree->dir(QStringLiteral("folder"));
        m_tree->file(QStringLiteral("folder/b.txt"));
        m_tree->file(QStringLiteral("folder/a10.txt"));
        m_tree->file(QStringLiteral("folder/A2.txt"));
        m_tree->dir(QStringLiteral("folder/zeta"));
        m_tree->dir(QStringLiteral("folder/Alpha"));
        // The target is relative and so is looked up from the folder that holds the link: it leads
        // to the zeta beside it.
        QVERIFY(::symlink("zeta", FilePath::toBytes(folder + QStringLiteral("/link to zeta")).constData()) == 0);
        // A file name may hold bytes that are not UTF-8. The entry must still be listed, with a
        // replacement character in place of the byte.
        m_tree->rawNameFile(QStringLiteral("folder"), "c-\xff.txt");
        auto preview = window();
        QVERIFY(shown(*preview, {folder}));
        QCOMPARE(preview->page(), PreviewWindow::Page::listing);
        QStringList names;
        QList<bool> folders;
        for (const PreviewContent::Entry& entry : preview->listingView()->entries()) {
            names.append(entry.name);
            folders.append(entry.folder);
        }
        // Folders first (a link as what it leads to), then files, numbers in their order, case aside.
        QCOMPARE(names, (QStringList{"Alpha", "link to zeta", "zeta", "A2.txt", "a10.txt", "b.txt",
                                     QStringLiteral("c-\uFFFD.txt")}));
        QCOMPARE(folders, (QList<bool>{true, true, true, false, false, false, false}));

        // Drawn in the row's appearance, whichever the window was made in.
        const Palette::Scope scope(appearance);
        const QImage image = rendered(preview.get());
        keep(image, QStringLiteral("listing"), appearance);
        PreviewListing* listing = preview->listingView();
        // Turns a row's rectangle from the listing's coordinates into the window's. It is also
        // asked for the row after the last one, where no entry exists, to check that nothing is
        // drawn there.
        auto row = [&](int i) {
            return QRect(listing->mapTo(preview.get(), listing->rowRect(i).topLeft()), listing->rowRect(i).size());
        };
        // Each row's name in ink; a folder's mark in its accent, a file's in ghost.
        for (int i = 0; i < names.size(); ++i) {
            const QRect r = row(i);
            // The mark is looked for from 12 to 32 points into the row and the name from 40 on, so
            // neither is counted as the other.
            const QRect name = r.adjusted(40, 0, 0, 0);
            const QRect mark(r.left() + 12, r.top(), 20, r.height());
            QVERIFY2(countNear(image, name, resolved(Palette::ink, appearance)) > 10, qPrintable(names[i]));
            const Palette::Pair tint = folders[i] ? Palette::accent2 : Palette::ghost;
            QVERIFY2(countNear(image, mark, resolved(tint, appearance), 30) > 5, qPrintable(names[i]));
        }
        // Below the last row: only the card.
        QCOMPARE(countNear(image, row(int(names.size())), resolved(Palette::ink, appearance)), 0);
        QCOMPARE(pixelAt(image, row(0).right() - 20, row(0).center().y()), resolved(Palette::surface, appearance));
    }

    void largeFolderIsBoundedAndScrolls()
    {
        const QString folder = m_tree->dir(QStringLiteral("many"));
        for (int i = 0; i < 10000; ++i) {
            // Five digits with leading zeros, f00000 to f09999, make plain string order the same
            // as number order. The check below can then compare names directly.
            const QByteArray name = FilePath::toBytes(folder + QStringLiteral("/f%1").arg(i, 5, 10, QLatin1Char('0')));
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        auto preview = window();
        QVERIFY(shown(*preview, {folder}));
        const QList<PreviewContent::Entry>& entries = preview->listingView()->entries();
        // The folder holds more than is listed: the list stops at the bound, and truncated says
        // so.
        QCOMPARE(entries.size(), PreviewContent::kMaxEntries);
        QVERIFY(preview->content()->truncated);
        QVERIFY(std::is_sorted(entries.cbegin(), entries.cend(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
        // A scroll area puts its widget into a viewport, so the area itself is the listing's
        // grandparent. The cast gives null if that is not how the page is built.
        auto* area = qobject_cast<QScrollArea*>(preview->listingView()->parentWidget()->parentWidget());
        QVERIFY(area);
        QScrollBar* bar = area->verticalScrollBar();
        // The range is the height of the listing less that of the viewport, so the last row can be
        // brought fully into view and there is no empty space after it.
        QCOMPARE(bar->maximum(), preview->listingView()->height() - preview->listingView()->parentWidget()->height());
        // Drawn at its end as at its start.
        bar->setValue(bar->maximum());
        const QImage image = rendered(preview.get());
        const QRect card = preview->contentRect();
        QVERIFY(countNear(image, card.adjusted(40, 10, -10, -10), resolved(Palette::ink, Palette::current())) > 50);
    }

    void otherFilesShowIconNameTypeAndSize_data() { appearances(); }

    void otherFilesShowIconNameTypeAndSize()
    {
        QFETCH(Palette::Appearance, appearance);
        const Palette::Scope scope(appearance);
        QByteArray bytes;
        // The values 0 to 255 over and over, zero bytes among them: content that does not read as
        // text.
        for (int i = 0; i < 3000; ++i)
            bytes.append(char(i % 256));
        const QString path = m_tree->file(QStringLiteral("archive.bin"), bytes);
        auto preview = window();
        QVERIFY(shown(*preview, {path}));
        QCOMPARE(preview->page(), PreviewWindow::Page::other);
        // One request for one page: the icon must not be asked for again while the page is being
        // built.
        QCOMPARE(m_iconRequests, QStringList{path});
        const PreviewContent* content = preview->content();
        QCOMPARE(content->size, qint64(3000));
        QVERIFY(!content->typeName.isEmpty());
        const QImage image = rendered(preview.get());
        keep(image, QStringLiteral("other"), appearance);
        // The icon, then the name in ink below it.
        const QRect area = preview->contentRect();
        const QPoint iconCentre(area.center().x(), int(area.center().y() - 40));
        // The square covers 40 × 40 points, or 6400 device pixels, and more than 1000 of them must
        // have the icon's colour. This shows that the icon is there without fixing its exact size.
        QVERIFY(countNear(image, QRect(iconCentre - QPoint(20, 20), QSize(40, 40)), kIconColour, 10) > 1000);
        // The strip starts 64 points below the icon's centre and is as wide as the content area,
        // so the name is found wherever its length puts it.
        QVERIFY(countNear(image, QRect(area.left(), iconCentre.y() + 64, area.width(), 40),
                          resolved(Palette::ink, appearance)) > 30);
    }

    void sizesReadAsPeopleReadThem_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(999) << QStringLiteral("999 バイト");
        QTest::newRow("kilobytes") << qint64(1500) << QStringLiteral("1.5 KB");
        // 999,960 bytes are 999.96 KB, which one decimal would round to 1000.0 KB; the text moves
        // on to the next unit instead.
        QTest::newRow("rounds up a unit") << qint64(999'960) << QStringLiteral("1.0 MB");
        QTest::newRow("three figures") << qint64(123'456'789) << QStringLiteral("123 MB");
        // Units go up by 1000, not 1024: 107,374,182,400 bytes read as 107 GB. From three figures
        // on, the decimal is dropped.
        QTest::newRow("hundred gigabytes") << (qint64(100) << 30) << QStringLiteral("107 GB");
    }

    void sizesReadAsPeopleReadThem()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(PreviewContent::sizeText(bytes), text);
    }

    void emptyListSaysSo_data() { appearances(); }

    void emptyListSaysSo()
    {
        QFETCH(Palette::Appearance, appearance);
        const Palette::Scope scope(appearance);
        auto preview = window();
        QVERIFY(shown(*preview, {m_tree->file(QStringLiteral("gone.txt"))}));
        // Checked without a wait: an empty list has nothing to read, so the page must have changed
        // when reload returns.
        preview->reload({});
        QCOMPARE(preview->page(), PreviewWindow::Page::empty);
        QCOMPARE(preview->pageCount(), 0);
        QVERIFY(!preview->content());
        QCOMPARE(preview->windowTitle(), QGuiApplication::applicationDisplayName());
        // With no pages there is nowhere to go, and the arrows must leave the empty page as it is.
        press(preview.get(), Qt::Key_Right);
        press(preview.get(), Qt::Key_Left);
        const QImage image = rendered(preview.get());
        keep(image, QStringLiteral("empty"), appearance);
        const QRect area = preview->contentRect();
        // The notice is looked for in a strip of 120 × 24 points around the centre, in the ghost
        // colour and not in ink.
        QVERIFY(countNear(image, QRect(area.center() - QPoint(60, 12), QSize(120, 24)),
                          resolved(Palette::ghost, appearance), 30) > 20);

        // And straight away, without a list before.
        auto fresh = window();
        fresh->showFiles({});
        QCOMPARE(fresh->page(), PreviewWindow::Page::empty);
    }

    void missingAndUnreadableFilesAreDescribed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<PreviewWindow::Page>("page");
        QTest::newRow("missing") << "missing" << PreviewWindow::Page::missing;
        QTest::newRow("no permission") << "locked" << PreviewWindow::Page::unreadable;
        QTest::newRow("folder without permission") << "locked folder" << PreviewWindow::Page::unreadable;
        QTest::newRow("read fails") << "io error" << PreviewWindow::Page::unreadable;
        QTest::newRow("pipe, never opened") << "fifo" << PreviewWindow::Page::other;
    }

    void missingAndUnreadableFilesAreDescribed()
    {
        QFETCH(QString, how);
        QFETCH(PreviewWindow::Page, page);
        // Permission bits do not hold root back, so these two rows would find a readable file. The
        // other rows do not depend on permissions and run for root as well.
        if ((how == u"locked" || how == u"locked folder") && ::geteuid() == 0)
            QSKIP("root reads any file");
        // This names the file without making it: the "missing" row changes nothing more, and the
        // others put something at this path or choose another one.
        QString path = m_tree->path(QStringLiteral("subject.txt"));
        if (how == u"locked") {
            m_tree->file(QStringLiteral("subject.txt"), "secret");
            QVERIFY(::chmod(FilePath::toBytes(path).constData(), 0) == 0);
        } else if (how == u"locked folder") {
            path = m_tree->dir(QStringLiteral("closed"));
            QVERIFY(::chmod(FilePath::toBytes(path).constData(), 0) == 0);
        } else if (how == u"io error") {
            // Reading a process's own memory at address 0 fails with EIO, for root too.
            QVERIFY(::symlink("/proc/self/mem", FilePath::toBytes(path).constData()) == 0);
        } else if (how == u"fifo") {
            // Opening a pipe for reading blocks until somebody writes to it, and nobody does here.
            // The window has to tell its kind before opening it, or the wait in shown() would run
            // out.
            QVERIFY(::mkfifo(FilePath::toBytes(path).constData(), 0600) == 0);
        }
        auto preview = window();
        QVERIFY(shown(*preview, {path}));
        QCOMPARE(preview->page(), page);
        // The name comes from the path, so it is shown even when nothing could be read.
        QCOMPARE(preview->content()->name, FilePath::fileName(path));
        keep(rendered(preview.get()), QStringLiteral("file-") + QString(how).replace(u' ', u'-'),
             Palette::Appearance::light);
        ::chmod(FilePath::toBytes(path).constData(), 0700);
    }

    void fileDeletedBeforeItsReadShowsMissing()
    {
        Gate gate;
        auto preview = window(gate.load());
        const QString path = m_tree->file(QStringLiteral("soon-gone.txt"), "here for now");
        QSignalSpy ready(preview.get(), &PreviewWindow::pageReady);
        preview->showFiles({path});
        // The loading page must be in place as soon as showFiles returns, while the read is still
        // held back.
        QCOMPARE(preview->page(), PreviewWindow::Page::loading);
        // Waiting for the read to have begun makes the order certain: the file is there when it is
        // asked for and gone when PreviewContent::load runs.
        QVERIFY(gate.entered.tryAcquire(1, kWaitMs));
        QVERIFY(QFile::remove(path));
        gate.release.release();
        QVERIFY(ready.wait(kWaitMs));
        QCOMPARE(preview->page(), PreviewWindow::Page::missing);
        QCOMPARE(preview->windowTitle(), QStringLiteral("soon-gone.txt"));
        rendered(preview.get());
    }

    void answersForPagesLeftBehindAreDropped()
    {
        Gate gate;
        auto preview = window(gate.load());
        const QStringList paths = {m_tree->file(QStringLiteral("one.txt"), "one"),
                                   m_tree->file(QStringLiteral("two.txt"), "two")};
        QSignalSpy ready(preview.get(), &PreviewWindow::pageReady);
        preview->showFiles(paths);
        QVERIFY(gate.entered.tryAcquire(1, kWaitMs));
        // The first read is under way when the second page is asked for.
        preview->showPage(1);
        // The first read is still held at this point, so this passes only if the second one runs
        // beside it and does not wait its turn.
        QVERIFY(gate.entered.tryAcquire(1, kWaitMs));
        gate.release.release(2);
        // Once both reads have ended their answers may still be queued for the main thread, and
        // sendPostedEvents delivers them. Only then does a count of one show that the answer for
        // the first page was dropped, and not merely late.
        preview->waitForReads();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ready.size(), 1);
        QCOMPARE(ready.first().at(0).toInt(), 1);
        QCOMPARE(preview->content()->text, QStringLiteral("two"));
        QCOMPARE(preview->textView()->toPlainText(), QStringLiteral("two"));
    }

    void windowGoneBeforeItsAnswer()
    {
        Gate gate;
        auto preview = window(gate.load());
        preview->showFiles({m_tree->file(QStringLiteral("a.txt"), "a")});
        QVERIFY(gate.entered.tryAcquire(1, kWaitMs));
        // The read is let go and waited for, but no events are processed before the window is
        // destroyed. An answer still in the queue must then reach nobody.
        gate.release.release();
        preview->waitForReads();
        // The answer is on its way to the main thread when the window goes.
        preview.reset();
        QCoreApplication::sendPostedEvents();

        // And while the read is still running: the window waits for it.
        auto other = window(gate.load());
        other->showFiles({m_tree->file(QStringLiteral("b.txt"), "b")});
        QVERIFY(gate.entered.tryAcquire(1, kWaitMs));
        // The permit has to come before the reset: destroying the window waits for its read, and a
        // read still held by the gate would never end.
        gate.release.release();
        other.reset();
        QCoreApplication::sendPostedEvents();
    }

    void pagingShowsWhereItIs()
    {
        // Three kinds of page, so that paging also changes the view on show: text, picture,
        // listing.
        const QStringList paths = {
            m_tree->file(QStringLiteral("1.txt"), "one"),
            m_tree->file(QStringLiteral("2.png"), Pictures::encoded(halves(QSize(64, 64), kRed, kBlue, true), "PNG")),
            m_tree->dir(QStringLiteral("3 folder"))};
        auto preview = window();
        QVERIFY(shown(*preview, paths));
        QCOMPARE(preview->pageIndicator(), QStringLiteral("1 / 3"));
        // isHidden() asks about the button itself, whereas isVisible() would also be false
        // whenever the window around it is not shown.
        QVERIFY(preview->previousButton()->isHidden());
        QVERIFY(!preview->nextButton()->isHidden());
        keep(rendered(preview.get()), QStringLiteral("paged"), Palette::Appearance::light);

        // Right pages on, Left back, the buttons as well; no wrapping around at either end.
        QSignalSpy ready(preview.get(), &PreviewWindow::pageReady);
        press(preview.get(), Qt::Key_Right);
        QVERIFY(ready.wait(kWaitMs));
        QCOMPARE(preview->pageIndex(), 1);
        QCOMPARE(preview->page(), PreviewWindow::Page::picture);
        QCOMPARE(preview->windowTitle(), QStringLiteral("2.png"));
        QCOMPARE(preview->pageIndicator(), QStringLiteral("2 / 3"));
        preview->nextButton()->click();
        QVERIFY(ready.wait(kWaitMs));
        QCOMPARE(preview->page(), PreviewWindow::Page::listing);
        QCOMPARE(preview->pageIndicator(), QStringLiteral("3 / 3"));
        QVERIFY(preview->nextButton()->isHidden());
        // Sent to the scroll area, which has a use of its own for arrow keys. On the last page,
        // Right must leave the index at 2.
        press(preview->listingView()->parentWidget()->parentWidget(), Qt::Key_Right);
        QCOMPARE(preview->pageIndex(), 2);
        // From here to the first page the index is checked straight after each step, without
        // waiting for a read: paging does not wait for content. The pages passed on the way are
        // left before their answers are delivered, so the next pageReady belongs to page 0.
        press(preview.get(), Qt::Key_Left);
        QCOMPARE(preview->pageIndex(), 1);
        preview->previousButton()->click();
        QCOMPARE(preview->pageIndex(), 0);
        press(preview.get(), Qt::Key_Left);
        QCOMPARE(preview->pageIndex(), 0);
        QVERIFY(ready.wait(kWaitMs));
        QCOMPARE(preview->page(), PreviewWindow::Page::text);

        // One file: no indicator, and the arrows go the usual way.
        QVERIFY(shown(*preview, {paths[0]}));
        QCOMPARE(preview->pageIndicator(), QString());
        QVERIFY(preview->previousButton()->isHidden() && preview->nextButton()->isHidden());
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        // The event starts out ignored, so it ends up accepted only if some handler takes it. With
        // a single file the window has no use for the arrow and must leave it to others.
        right.ignore();
        QCoreApplication::sendEvent(preview.get(), &right);
        QVERIFY(!right.isAccepted());
    }

    void trayKeysAreHandedToTheTray_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<int>("move");
        QTest::addColumn<bool>("close");
        // A move of 1 or -1 is the step asked of the tray's selection, and 0 means that no request
        // is expected. The rows with modifiers expect the same answer as the plain key, and Return
        // and Page Down ask the tray for nothing.
        QTest::newRow("Down") << int(Qt::Key_Down) << Qt::KeyboardModifiers() << 1 << false;
        QTest::newRow("Up") << int(Qt::Key_Up) << Qt::KeyboardModifiers() << -1 << false;
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 1 << false;
        QTest::newRow("Ctrl+Up") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::ControlModifier) << -1 << false;
        QTest::newRow("Alt+Meta+Down") << int(Qt::Key_Down) << Qt::KeyboardModifiers(Qt::AltModifier | Qt::MetaModifier)
                                       << 1 << false;
        QTest::newRow("keypad Up") << int(Qt::Key_Up) << Qt::KeyboardModifiers(Qt::KeypadModifier) << -1 << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << 0 << true;
        QTest::newRow("Shift+Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0 << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << 0 << true;
        QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 0 << false;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << Qt::KeyboardModifiers() << 0 << false;
    }

    void trayKeysAreHandedToTheTray()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(int, move);
        QFETCH(bool, close);
        QByteArray lines;
        for (int i = 0; i < 200; ++i)
            lines += "line\n";
        auto preview = window();
        // Two files, so that a key wrongly taken for paging would show as a changed page index at
        // the end.
        QVERIFY(
            shown(*preview, {m_tree->file(QStringLiteral("long.txt"), lines), m_tree->dir(QStringLiteral("folder"))}));
        QSignalSpy moves(preview.get(), &PreviewWindow::moveSelectionRequested);
        QSignalSpy closes(preview.get(), &PreviewWindow::closeRequested);
        QScrollBar* bar = preview->textView()->verticalScrollBar();
        // To the window, and to the text view, which takes the keyboard from it when clicked.
        for (QWidget* target : {static_cast<QWidget*>(preview.get()), static_cast<QWidget*>(preview->textView())}) {
            // Cleared and scrolled back for each target, so the second round does not count what
            // the first one left behind.
            moves.clear();
            closes.clear();
            bar->setValue(0);
            press(target, key, modifiers);
            QCOMPARE(moves.size(), move != 0 ? 1 : 0);
            if (move != 0)
                QCOMPARE(moves.first().at(0).toInt(), move);
            QCOMPARE(closes.size(), close ? 1 : 0);
            // The tray's keys never scroll the text; Page Down does, in the text view.
            QCOMPARE(bar->value() > 0, key == Qt::Key_PageDown && target == preview->textView());
        }
        QCOMPARE(preview->pageIndex(), 0);
        // Space and Escape only ask for closing through the signal. The window itself stays open
        // until whoever listens acts on it, and here nobody does.
        QVERIFY(preview->isShowing());
    }

    void reloadKeepsThePageOfTheSameFile()
    {
        const QString a = m_tree->file(QStringLiteral("a.txt"), "a");
        const QString b = m_tree->file(QStringLiteral("b.txt"), "b");
        const QString c = m_tree->file(QStringLiteral("c.txt"), "c before");
        auto preview = window();
        QVERIFY(shown(*preview, {a, b, c}));
        QVERIFY(paged(*preview, 2));

        // The file changed and moved to another place in the list: the page follows it and shows what it holds now,
        // the old text staying until the new one is read.
        m_tree->file(QStringLiteral("c.txt"), "c after");
        QSignalSpy ready(preview.get(), &PreviewWindow::pageReady);
        // The page shown was c at index 2, and in the new list c stands at index 1. The page is
        // matched by file: keeping the old index would point past the end of the two entries.
        preview->reload({b, c});
        QCOMPARE(preview->pageIndex(), 1);
        QCOMPARE(preview->page(), PreviewWindow::Page::text);
        QCOMPARE(preview->textView()->toPlainText(), QStringLiteral("c before"));
        QVERIFY(ready.wait(kWaitMs));
        QCOMPARE(preview->textView()->toPlainText(), QStringLiteral("c after"));
        QCOMPARE(preview->pageIndicator(), QStringLiteral("2 / 2"));

        // Its file gone from the list: the first page.
        preview->reload({a, b});
        // c was on show and is not in the new list, so there is nothing to follow and the window
        // starts again at index 0.
        QVERIFY(ready.wait(kWaitMs));
        QCOMPARE(preview->pageIndex(), 0);
        QCOMPARE(preview->textView()->toPlainText(), QStringLiteral("a"));

        // A hidden window stays hidden.
        preview->hide();
        // The reload still reads the new file, so the content is up to date whenever the window is
        // shown again.
        preview->reload({b});
        QVERIFY(ready.wait(kWaitMs));
        QVERIFY(!preview->isShowing());
        QCOMPARE(preview->textView()->toPlainText(), QStringLiteral("b"));
    }

    void rereadKeepsTheScrollPosition()
    {
        QByteArray lines;
        for (int i = 0; i < 400; ++i)
            lines += "line " + QByteArray::number(i) + "\n";
        const QString path = m_tree->file(QStringLiteral("long.txt"), lines);
        auto preview = window();
        QVERIFY(shown(*preview, {path}));
        QScrollBar* bar = preview->textView()->verticalScrollBar();
        // Halfway, so that a position put back to the top or pushed to the end cannot pass for a
        // kept one.
        bar->setValue(bar->maximum() / 2);
        const int scrolled = bar->value();
        QVERIFY(scrolled > 0);
        QSignalSpy ready(preview.get(), &PreviewWindow::pageReady);
        preview->reload({path});
        // The text is read and set again, which by itself would take the view back to its
        // beginning; the position has to be carried over.
        QVERIFY(ready.wait(kWaitMs));
        QCOMPARE(bar->value(), scrolled);
    }

    void placedBesideTheTray_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("tray");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1080);
        // A gap of 8 points lies between the two: 1756 - 8 - 640 = 1108. The vertical centre of
        // the tray is (371 + 708) / 2 = 539 in whole numbers, and 539 - 240 = 299.
        QTest::newRow("tray at the right edge: to its left")
            << screen << QRect(1756, 371, 156, 338) << QRect(1108, 299, 640, 480);
        QTest::newRow("tray at the left edge: to its right")
            << screen << QRect(8, 371, 156, 338) << QRect(172, 299, 640, 480);
        QTest::newRow("tray near the top: kept on the screen")
            << screen << QRect(1756, 0, 156, 100) << QRect(1108, 8, 640, 480);
        // Centred on the tray the window would reach below the screen, so it is moved up to end 8
        // points above the edge: 1080 - 8 - 480 = 592.
        QTest::newRow("tray near the bottom") << screen << QRect(1756, 1000, 156, 80) << QRect(1108, 592, 640, 480);
        QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QRect(3036, 343, 156, 338)
                                       << QRect(2388, 271, 640, 480);
        // With 8 points kept free on each side, 600 × 400 leaves 584 × 384. The window shrinks to
        // that and covers the tray, as there is no room beside it.
        QTest::newRow("screen smaller than the window: within it")
            << QRect(0, 0, 600, 400) << QRect(436, 100, 156, 200) << QRect(8, 8, 584, 384);
    }

    void placedBesideTheTray()
    {
        QFETCH(QRect, screen);
        QFETCH(QRect, tray);
        QFETCH(QRect, expected);
        // The placement depends on nothing but its arguments, so screens of any size can be tried
        // without having them.
        QCOMPARE(PreviewWindow::besideFrame(tray, screen, PreviewWindow::kDefaultSize), expected);
    }

    void closingItNeverEndsTheTray()
    {
        auto preview = window();
        QVERIFY(shown(*preview, {m_tree->file(QStringLiteral("a.txt"), "a")}));
        QVERIFY(preview->isWindow());
        QVERIFY(preview->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Qt sends this signal when the last window that counts for it has closed, and by default
        // an application then quits. The preview is the one window open here, so it must not be
        // counted.
        QSignalSpy last(qApp, &QGuiApplication::lastWindowClosed);
        QVERIFY(preview->close());
        QVERIFY(!preview->isShowing());
        QCOMPARE(last.size(), 0);
    }
};

// The windows are widgets and need the full QApplication that this macro makes.
QTEST_MAIN(PreviewWindowTest)
#include "tst_previewwindow.moc"
