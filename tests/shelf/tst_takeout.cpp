// Taking content in and giving it out: what a drop, the clipboard and promised files become, what a drag out and a
// copy offer, the item actions and the context menu.

#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FakeShelfPlatform.h"
#include "support/FakeThumbnailSource.h"
#include "support/FaultyFiles.h"
#include "support/Languages.h"
#include "support/Pictures.h"
#include "support/TempTree.h"

#include "image/ImageConvert.h"
#include "intake/MemoryPasteboard.h"
#include "shelf/HandleView.h"
#include "shelf/ItemActions.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemOffer.h"
#include "shelf/Palette.h"
#include "shelf/Shelf.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayView.h"
#include "store/FilePath.h"
#include "store/Store.h"

#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kText = QStringLiteral("text/plain");

// Encodes in memory through a QBuffer that writes into the returned array. The format name picks a
// Qt image writer, so the TIFF rows need Qt's TIFF plugin at run time.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// One flat colour without alpha, so a test can sample any pixel of the drawn result and compare it
// with 0xB0, 0x6F, 0x26, whatever scaling lay between.
QImage sample(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xB0, 0x6F, 0x26));
    return image;
}

// A file that cannot be opened reads as empty, so a comparison with known content fails as an
// ordinary mismatch.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A mouse event on the list's viewport at the middle of a row's cell, moved by offset.
void mouse(TrayView* view, QEvent::Type type, int row, Qt::KeyboardModifiers modifiers, QPointF offset = {})
{
    const QPointF at = QPointF(view->cellRect(row).center()) + offset;
    // Follows Qt's convention for mouse events: a move has no causing button but still reports the
    // left one as held, while a release names the left button as its cause and reports none held.
    // A drag is recognised from the held buttons of the move.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, view->viewport()->mapToGlobal(at), button, held, modifiers);
    QCoreApplication::sendEvent(view->viewport(), &event);
}

// Matches the whole translated title. A title that is not in the menu triggers nothing, so the
// checks after the call are what notice a missing entry.
void trigger(const QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == title)
            action->trigger();
    }
}

// Percent-encodes the way QUrl does, which is the spelling the offered lists are compared with
// byte for byte.
QByteArray fileUri(const QString& path)
{
    return QUrl::fromLocalFile(path).toEncoded();
}
// At each time the shelf gave memory back: the items listed and the takes still converting.
using Releases = QList<std::pair<qsizetype, int>>;

// Lets a test see the moment of a release instead of its effect. The record function must be set
// before the first release, since calling an empty std::function throws.
class RecordedRelease final : public MemoryRelease {
public:
    void release() override { record(); }
    std::function<void()> record;
};

// Answers each thumbnail request with a picture when told to, from the test's thread.
class HeldThumbnails final : public ThumbnailSource {
public:
    // Drops the path and size and keeps only the completion, in order of request. The test answers
    // by taking the first one and calling it, so it decides how long a thumbnail stays
    // outstanding.
    void request(const QString&, int, Completion completion) override { waiting.append(std::move(completion)); }
    QImage icon(const QString&, int pixelSize) override { return sample({pixelSize, pixelSize}); }

    QList<Completion> waiting;
};

// Writes a separator as "-", so one list comparison checks the titles, their order and their
// grouping together.
QStringList titles(const QMenu& menu)
{
    QStringList out;
    for (const QAction* action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

} // namespace

// Qt Test runs init() and cleanup() around each test and each data row, all on one object of this
// class. The fakes are shared: the shelf and store work with them through the environment and the
// backing, while the test steers and reads the same objects through its members. Time passes only
// when the test advances the fake clock, but picture conversions and long file lists run on a real
// worker thread and need waitForTakes().
class TakeOutTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FakeRefs> m_refs;
    std::shared_ptr<MemorySettings> m_settings;
    std::shared_ptr<FakeDesktop> m_desktop;
    std::shared_ptr<FakeNotices> m_notices;
    // Serves the store's file operations. A test orders failures here after the store is open and
    // clears them again later.
    std::shared_ptr<FaultyFiles> m_files;
    // A copy of what the shelf was built with. Tests that need another thumbnail source or a later
    // shelf build a second one from it, with the same clipboard, notices and drags as before.
    Shelf::Environment m_environment;
    std::shared_ptr<MemoryPasteboard> m_clipboard;
    std::shared_ptr<FakeDrags> m_drags;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    // Filled by the recorder set up in init(), one entry for each release.
    Releases m_released;

    // An empty list gives a pasteboard without data, to which the promise tests then add their
    // promises.
    std::unique_ptr<MemoryPasteboard> board(const QList<QPair<QString, QByteArray>>& entries)
    {
        auto pb = std::make_unique<MemoryPasteboard>();
        for (const auto& [type, bytes] : entries)
            pb->setData(type, bytes);
        return pb;
    }
    QString file(const QString& relative, const QByteArray& content = "content")
    {
        return m_tree->file(relative, content);
    }
    // Waits for the worker that converts a taken picture (another thread) to hand its result back.
    void waitForTakes()
    {
        // The worker's result is handed over through the event loop, which wait() runs. The count
        // is read again after each signal, so two pending pictures are both waited for, and with
        // none pending the loop is skipped. A failing QVERIFY leaves this helper only; the calling
        // test goes on, already marked as failed.
        QSignalSpy finished(&m_shelf->takeIn(), &TakeIn::finished);
        while (m_shelf->takeIn().pending() > 0)
            QVERIFY(finished.wait(20000));
    }

private slots:
    void initTestCase()
    {
        // Turns the standard locations to Qt's test folders, so nothing here reads or writes the
        // user's own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        // The menu tests look entries up by their Japanese titles, so the translation has to be
        // loaded before any of them runs.
        QVERIFY(useJapanese());
    }

    // Builds a new tree, store and shelf before each test and data row, so no test depends on what
    // an earlier one left. The store comes before the shelf, which is built on it.
    void init()
    {
        m_tree = std::make_unique<TempTree>();
        m_clock = std::make_shared<FakeClock>();
        m_refs = std::make_shared<FakeRefs>();
        m_settings = std::make_shared<MemorySettings>();
        m_desktop = std::make_shared<FakeDesktop>();
        m_notices = std::make_shared<FakeNotices>();
        m_files = std::make_shared<FaultyFiles>();
        m_clipboard = std::make_shared<MemoryPasteboard>();
        m_drags = std::make_shared<FakeDrags>();
        m_store =
            std::make_shared<Store>(m_tree->path(QStringLiteral("store")), StoreBacking{m_refs, m_files, m_clock});
        auto screens = std::make_shared<FakeScreens>();
        // A single screen of 1800 by 1130, with the same rectangle given twice.
        screens->list = {{{0, 0, 1800, 1130}, {0, 0, 1800, 1130}}};
        Shelf::Environment environment{m_clock, screens, m_settings, std::make_shared<FakePanelFactory>(m_clock)};
        environment.desktop = m_desktop;
        environment.notices = m_notices;
        environment.clipboard = m_clipboard;
        environment.drops = std::make_shared<CopyingDrops>();
        environment.drags = m_drags;
        auto memory = std::make_shared<RecordedRelease>();
        memory->record = [this] {
            // The shelf pointer is null while the shelf is being built and while it is being
            // destroyed, so a release at those times is recorded with -1 takes. The store has no
            // such guard: it must exist whenever a release can come.
            m_released.append({m_store->items().size(), m_shelf ? m_shelf->takeIn().pending() : -1});
        };
        environment.memory = memory;
        m_environment = environment;
        // The list belongs to the one test object and would otherwise still hold what the previous
        // test or its teardown recorded.
        m_released.clear();
        m_shelf = std::make_unique<Shelf>(m_store, environment);
    }

    void cleanup()
    {
        // The shelf goes first because it works on the store, and its end may still put a
        // converting picture into it.
        m_shelf.reset();
        m_store.reset();
        // No event loop runs between two tests, so objects given to deleteLater() would live on
        // into the next one. This deletes them now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void takesEachKindAsOneItemAtTheTop()
    {
        // An older item already in the list, so that finding each new one first proves it was put
        // on top and not merely added.
        m_store->addText(QStringLiteral("old"));
        const QString a = file(QStringLiteral("u/a.txt"));
        const QString b = file(QStringLiteral("u/b c.txt"));
        // One list with two lines makes one item with two paths. The first path is written as it
        // is and the second percent-encoded, with its space as %20 and its slashes kept; both have
        // to come back as plain paths.
        QVERIFY(m_shelf->takeIn().take(
            *board({{kUriList, "file://" + a.toUtf8() + "\r\nfile://" + QUrl::toPercentEncoding(b, "/") + "\r\n"}})));
        QCOMPARE(m_store->items().first().paths, (QStringList{a, b}));
        // The spaces around the address are cut off, but %41 is not turned into A: the address is
        // stored as it was written.
        QVERIFY(m_shelf->takeIn().take(*board({{kText, " https://example.org/a?x=%41 "}})));
        QCOMPARE(m_store->items().first().kind, Kind::url);
        QCOMPARE(*m_store->items().first().text, QStringLiteral("https://example.org/a?x=%41"));
        // Only the outer white space goes; the line break inside a text is part of it.
        QVERIFY(m_shelf->takeIn().take(*board({{kText, "メモ\n二行目 "}})));
        QCOMPARE(*m_store->items().first().text, QStringLiteral("メモ\n二行目"));
        // The old text, the pair of files, the address and the two-line text.
        QCOMPARE(m_store->items().size(), 4);
        // Nothing usable: refused, nothing added, the shelf as it was.
        QVERIFY(!m_shelf->takeIn().take(*board({{kText, " \n "}})));
        // From here on no bookmark can be made for this path. The file still exists, so it is the
        // missing bookmark alone that makes the take fail.
        m_refs->refuse(a);
        QVERIFY(!m_shelf->takeIn().take(*board({{kUriList, "file://" + a.toUtf8() + "\r\n"}})));
        QCOMPARE(m_store->items().size(), 4);
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
    }

    // Each row has a size of its own, so a result cannot match by accident, and the type decides
    // whether the stored bytes must equal the offered ones.
    void picturesArriveFromAWorker_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::newRow("PNG as it is") << "image/png" << encoded(sample({5, 4}), "PNG") << QSize(5, 4);
        QTest::newRow("TIFF converted") << "image/tiff" << encoded(sample({7, 3}), "TIFF") << QSize(7, 3);
        QTest::newRow("JPEG converted") << "image/jpeg" << encoded(sample({16, 8}), "JPEG") << QSize(16, 8);
    }

    void picturesArriveFromAWorker()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        // The caption is offered beside the picture, and a single item of kind image must result:
        // the text is only a fallback for a picture that does not convert.
        QVERIFY(m_shelf->takeIn().take(*board({{type, bytes}, {kText, "caption"}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        const TrayItem item = m_store->items().first();
        QCOMPARE(item.kind, Kind::image);
        QCOMPARE(item.owned, QStringList{Store::imageName()});
        const QByteArray stored = readFile(item.paths.first());
        // The signature of a PNG file, expected whatever type was offered.
        QVERIFY(stored.startsWith("\x89PNG"));
        // A PNG is kept byte for byte. Encoding it again could give the same pixels and still lose
        // whatever else the file carried.
        if (type == QLatin1String("image/png"))
            QCOMPARE(stored, bytes);
        QCOMPARE(QImage::fromData(stored, "PNG").size(), size);
    }

    // A converted picture's cell is drawn from the pixels the conversion decoded: asking the thumbnail source would
    // decode the PNG just written all over again. A PNG taken as it is was never decoded, so its cell asks.
    void aConvertedPictureIsDrawnWithoutDecodingItsPNG_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asked");
        QTest::newRow("JPEG") << "image/jpeg" << encoded(sample({600, 300}), "JPEG") << false;
        QTest::newRow("TIFF") << "image/tiff" << encoded(sample({600, 300}), "TIFF") << false;
        QTest::newRow("PNG as it is") << "image/png" << encoded(sample({600, 300}), "PNG") << true;
    }

    void aConvertedPictureIsDrawnWithoutDecodingItsPNG()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asked);
        auto source = std::make_unique<FakeThumbnailSource>();
        // Ownership moves into Thumbs below, so this pointer is only for reading the requests. It
        // stays good because the local environment keeps Thumbs alive until the test returns.
        FakeThumbnailSource* fake = source.get();
        // The first shelf must be gone before another is built on the same store, or two of them
        // would act on the same items.
        m_shelf.reset();
        Shelf::Environment environment = m_environment;
        environment.thumbs = std::make_shared<Thumbs>(std::move(source), [] { return 2.0; });
        m_shelf = std::make_unique<Shelf>(m_store, environment);

        QVERIFY(m_shelf->takeIn().take(*board({{type, bytes}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        // The middle of the cell's picture: the photo's colour, or the icon's grey while the source is asked.
        const QImage cell = m_shelf->trayView()->cellPicture(0, false, 2).toImage();
        // The coordinates are points of the cell doubled for the 2x picture: (68, 38) becomes
        // pixel (136, 76).
        const QRgb middle = cell.pixel(2 * 68, 2 * 38);
        // Counted after the cell has been drawn, because it is the drawing that asks for a
        // thumbnail.
        QCOMPARE(fake->requests.size(), size_t(asked ? 1 : 0));
        const QColor expected = asked ? QColor(Qt::gray) : QColor(0xB0, 0x6F, 0x26);
        // JPEG coding and scaling shift colours a little, so each channel may differ by up to 11.
        // The grey of the icon is still far enough from the sample's brown to tell the two apart.
        QVERIFY2(std::abs(qRed(middle) - expected.red()) < 12 && std::abs(qGreen(middle) - expected.green()) < 12 &&
                     std::abs(qBlue(middle) - expected.blue()) < 12,
                 qPrintable(QColor(middle).name()));
        if (!asked) {
            // Made at the cell's size on a 2x screen, never at the picture's.
            const QImage kept =
                environment.thumbs->image(m_store->items().first().paths.first(), ItemCell::kThumbnailSize, {});
            // The 600 by 300 picture keeps its shape of two to one. The image is there at once,
            // with an empty callback, because the conversion had already left it in Thumbs.
            QCOMPARE(kept.size(), QSize(224, 112));
        }
    }

    void aPictureThatDoesNotConvertLeavesTheRestToDecide()
    {
        // Its header reads, so it goes to the worker; its pixels end early.
        const QByteArray whole = encoded(sample({256, 256}), "JPEG");
        const QByteArray cut = whole.left(whole.size() / 2);
        // Makes sure the cut picture really gets past the header check. Otherwise the test would
        // follow the path of pictures refused at once and prove nothing about the worker.
        QVERIFY(ImageConvert::announcedSize(cut, QStringLiteral("image/jpeg")));
        // The take already answers true here, before anyone knows that the picture will fail. The
        // caption becomes the item only when the worker reports back.
        QVERIFY(m_shelf->takeIn().take(*board({{QStringLiteral("image/jpeg"), cut}, {kText, "the caption"}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(*m_store->items().first().text, QStringLiteral("the caption"));
        // Nothing at all behind it: nothing added, and no folder left.
        QVERIFY(m_shelf->takeIn().take(*board({{QStringLiteral("image/jpeg"), cut}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        // The text item from the first half has no folder of its own, so an empty items folder
        // means the failed picture's folder was removed.
        QCOMPARE(QDir(m_store->itemsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void aPictureWhoseHeaderDoesNotReadIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QByteArray noise(4096, Qt::Uninitialized);
        // A fixed formula instead of random bytes, so a failure repeats. It begins 13, 151, 38 and
        // never exceeds 250, so it starts like neither a TIFF nor a JPEG and the byte 0xFF, which
        // opens each JPEG marker, does not occur at all.
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919 + 13) % 251);
        for (const char* type : {"image/tiff", "image/jpeg", "image/heic"})
            QTest::newRow(type) << QString::fromLatin1(type) << noise;
        // The right magic, then nothing a header needs.
        QTest::newRow("TIFF magic alone") << "image/tiff" << QByteArray("II*\0\xff\xff\xff\x7f", 8);
    }

    // Refused before the drop is answered, so the source is told the truth; a text beside it is taken at once.
    void aPictureWhoseHeaderDoesNotReadIsRefusedAtOnce()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, bytes);
        QVERIFY(!m_shelf->takeIn().take(*board({{type, bytes}})));
        // No worker was started, so the false answer is final and not a guess about a conversion
        // still to come.
        QCOMPARE(m_shelf->takeIn().pending(), 0);
        QVERIFY(m_store->items().isEmpty());
        QVERIFY(m_shelf->takeIn().take(*board({{type, bytes}, {kText, "the caption"}})));
        // The text is in the store without any wait: a picture known to be unreadable does not
        // delay what stands beside it.
        QCOMPARE(m_shelf->takeIn().pending(), 0);
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(*m_store->items().first().text, QStringLiteral("the caption"));
    }

    // A long list is read and bookmarked on a worker: the take returns at once, and the item (or nothing, when none
    // of its files can be bookmarked) follows; a short list is still taken in at once.
    void aLongListOfFilesArrivesFromAWorker()
    {
        QByteArray list;
        QStringList usable;
        // The list grows until it is longer than the limit for reading it at once. Files 0, 500,
        // 1000 and so on are created and can be bookmarked; the others are refused, so the item
        // must hold just the usable ones, in the order of the list.
        for (int i = 0; list.size() <= TakeIn::kLongListBytes; ++i) {
            const QString path = m_tree->path(QStringLiteral("u/file %1.txt").arg(i));
            list += "file://" + QUrl::toPercentEncoding(path, "/") + "\r\n";
            if (i % 500 == 0)
                usable.append(file(QStringLiteral("u/file %1.txt").arg(i)));
            else
                m_refs->refuse(path);
        }
        QVERIFY(m_shelf->takeIn().take(*board({{kUriList, list}, {kText, "a caption"}})));
        // One take pending and an empty store show that the call came back before the list was
        // worked through.
        QCOMPARE(m_shelf->takeIn().pending(), 1);
        QVERIFY(m_store->items().isEmpty());
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().paths, usable);
        QCOMPARE(m_store->items().first().bookmarks.size(), usable.size());

        // Nothing in it can be bookmarked: nothing is added, not even the text offered beside it.
        for (const QString& path : std::as_const(usable))
            m_refs->refuse(path);
        // The take is still answered with true, since the outcome is not known yet. Compare the
        // short list in takesEachKindAsOneItemAtTheTop, which is refused in the answer itself.
        QVERIFY(m_shelf->takeIn().take(*board({{kUriList, list}, {kText, "a caption"}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
    }

    // On a full disk a picture dropped becomes no item and a text stays in memory alone: each is told once, with the
    // system's reason, and told again only after it cleared.
    void whatCannotBeKeptIsToldOncePerKindUntilItClears()
    {
        const QString reason = qt_error_string(ENOSPC);
        const auto takePicture = [this] {
            QVERIFY(
                m_shelf->takeIn().take(*board({{QStringLiteral("image/jpeg"), encoded(sample({64, 48}), "JPEG")}})));
            waitForTakes();
        };
        m_files->failWith(ENOSPC);
        // Both ways of writing fail, the plain one and the one that replaces a file in a single
        // step, so neither a picture's file nor the saved list can get through.
        m_files->failAlways(FaultyFiles::Write | FaultyFiles::WriteAtomic);
        // The second round fails in the same way as the first and must add no further notice.
        for (int i = 0; i < 2; ++i) {
            takePicture();
            QVERIFY(m_shelf->takeIn().take(*board({{kText, "a note"}})));
        }
        // Both texts, which live on in memory; neither picture became an item.
        QCOMPARE(m_store->items().size(), 2);
        QCOMPARE(m_store->items().first().kind, Kind::text);
        // One for the picture and one for the text, in the order in which they first failed. The
        // two summaries read below are used later to recognise each kind.
        QCOMPARE(m_notices->told.size(), 2);
        QCOMPARE(m_notices->told[0].reason, reason);
        QCOMPARE(m_notices->told[1].reason, reason);
        const QString notKept = m_notices->told[0].summary;
        const QString notSaved = m_notices->told[1].summary;
        QVERIFY(!notKept.isEmpty() && !notSaved.isEmpty() && notKept != notSaved);
        QCOMPARE(m_desktop->beeps, 0);

        m_files->clearFailures();
        // One picture that is kept clears both kinds of failure: below, the picture and then the
        // text are told again.
        takePicture();
        QCOMPARE(m_store->items().first().kind, Kind::image);
        QCOMPARE(m_notices->told.size(), 2);
        m_files->failAlways(FaultyFiles::Write | FaultyFiles::WriteAtomic);
        takePicture();
        // Only the picture's notice so far. The text's failure needs a text of its own to be told
        // again.
        QCOMPARE(m_notices->told.size(), 3);
        QCOMPARE(m_notices->told[2].summary, notKept);
        QVERIFY(m_shelf->takeIn().take(*board({{kText, "a note"}})));
        QCOMPARE(m_notices->told.size(), 4);
        QCOMPARE(m_notices->told[3].summary, notSaved);
    }

    // A failure that came before the shelf did (the save of a list repaired at opening, say) is told when it comes.
    void aFailureBeforeTheShelfCameIsToldWhenItComes()
    {
        // The shelf lets go of the store before the store is replaced, in the same order as in
        // cleanup().
        m_shelf.reset();
        m_store.reset();
        m_files->failWith(EACCES);
        m_files->failAlways(FaultyFiles::Open);
        m_store =
            std::make_shared<Store>(m_tree->path(QStringLiteral("elsewhere")), StoreBacking{m_refs, m_files, m_clock});
        m_store->addText(QStringLiteral("kept in memory"));
        // The store has failed already, but there is no shelf yet to pass the failure on.
        QVERIFY(m_notices->told.isEmpty());
        m_shelf = std::make_unique<Shelf>(m_store, m_environment);
        QCOMPARE(m_notices->told.size(), 1);
        QCOMPARE(m_notices->told[0].reason, qt_error_string(EACCES));
        m_store->addText(QStringLiteral("again"));
        // The same failure still stands, so the second text that cannot be saved adds no notice.
        QCOMPARE(m_notices->told.size(), 1);
    }

    void aPictureStillConvertingWhenTheTrayGoesIsKept()
    {
        const QString dir = m_store->dir();
        QVERIFY(m_shelf->takeIn().take(*board({{QStringLiteral("image/tiff"), encoded(sample({300, 200}), "TIFF")}})));
        // Destroyed without waiting and without running the event loop, so the result has not been
        // handed over. The shelf's end has to finish the take itself, since the item is expected
        // in the store on the next line.
        m_shelf.reset();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(QImage(m_store->items().first().paths.first()).size(), QSize(300, 200));
        // The first store is closed before a second one opens the same folder, so the item found
        // there was read from the disk and not from shared memory.
        m_store.reset();
        Store again(dir, StoreBacking{m_refs, std::make_shared<FaultyFiles>(), m_clock});
        QCOMPARE(again.items().size(), 1);
    }

    // The quiet time starts again with each arrival. The first file comes at 0 s and the second at
    // 0.5 s; at 1.2 s, 0.7 s after the second, there is still no item, and at 1.4 s, 0.9 s after
    // it, there is one. Counted from the first file alone, the item would have come too early.
    void promisedFilesBecomeOneItemOnceTheyStopArriving()
    {
        auto first = std::make_shared<FakePromise>();
        auto second = std::make_shared<FakePromise>();
        auto pb = board({});
        pb->addPromise(first);
        pb->addPromise(second);
        QVERIFY(m_shelf->takeIn().take(*pb));
        // Both write into one new folder of the store, named like the item to come.
        QVERIFY(!first->folder.isEmpty());
        QCOMPARE(second->folder, first->folder);
        QVERIFY(QFileInfo(first->folder).isDir());
        QVERIFY(m_store->items().isEmpty());

        m_tree->file(QDir(m_tree->path()).relativeFilePath(first->folder) + QStringLiteral("/b.pdf"), "b");
        // A hidden file in the folder, which must not become part of the item: the owned names
        // below do not include it.
        m_tree->file(QDir(m_tree->path()).relativeFilePath(first->folder) + QStringLiteral("/.partial"), "x");
        first->arrived();
        m_clock->advance(0.5);
        m_tree->file(QDir(m_tree->path()).relativeFilePath(first->folder) + QStringLiteral("/a.pdf"), "a");
        second->arrived();
        m_clock->advance(0.7);
        QVERIFY2(m_store->items().isEmpty(), "another file came within the quiet time");
        m_clock->advance(0.2);
        QCOMPARE(m_store->items().size(), 1);
        const TrayItem item = m_store->items().first();
        QCOMPARE(m_store->ownedDir(item.id), first->folder);
        // Sorted by name and not by arrival, since a.pdf came last.
        QCOMPARE(item.owned, (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));

        // A late arrival is not added; nothing is given up once the item is made.
        first->arrived();
        // Long past the quiet time, so neither the late report nor a forgotten timer may change
        // the item or remove its folder.
        m_clock->advance(40);
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().owned.size(), 2);
        QVERIFY(QFileInfo(first->folder).isDir());
    }

    // The folder is given up only once every receiver has reported back without a file, however long that takes:
    // a file that arrives 45 s after the drop still becomes the item.
    void promisesAreGivenUpOnlyWhenTheirReceiversGiveUp()
    {
        auto slow = std::make_shared<FakePromise>();
        auto failing = std::make_shared<FakePromise>();
        auto pb = board({});
        pb->addPromise(slow);
        pb->addPromise(failing);
        QVERIFY(m_shelf->takeIn().take(*pb));
        const QString folder = slow->folder;
        m_clock->advance(1);
        // Reports back without a file. That starts no countdown for the folder as long as the
        // other receiver is still out, even though 44 s pass next.
        failing->arrived();
        m_clock->advance(44);
        QVERIFY2(QFileInfo(folder).isDir(), "given up while a receiver was still receiving");
        m_tree->file(QDir(m_tree->path()).relativeFilePath(folder) + QStringLiteral("/late.pdf"), "late");
        slow->arrived();
        // Exactly the quiet time after the last report is enough; no extra margin is needed.
        m_clock->advance(TakeIn::kPromiseQuiet);
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().owned, QStringList{QStringLiteral("late.pdf")});
    }

    void promisesThatNeverDeliverLeaveNothing_data()
    {
        QTest::addColumn<int>("receivers");
        QTest::addColumn<QString>("planted");
        QTest::newRow("one receiver, nothing written") << 1 << QString();
        QTest::newRow("two receivers, nothing written") << 2 << QString();
        QTest::newRow("a link planted in the folder") << 1 << QStringLiteral("link");
        QTest::newRow("a FIFO planted in the folder") << 1 << QStringLiteral("fifo");
        QTest::newRow("a folder planted in the folder") << 1 << QStringLiteral("folder");
    }

    // Receivers that all report back with no regular file in the folder leave no item, and the folder goes the
    // quiet time after the last of them; nothing but a regular file made there counts as delivered, and a link
    // there is never followed.
    void promisesThatNeverDeliverLeaveNothing()
    {
        QFETCH(int, receivers);
        QFETCH(QString, planted);
        QList<std::shared_ptr<FakePromise>> promises;
        auto pb = board({});
        for (int i = 0; i < receivers; ++i) {
            promises.append(std::make_shared<FakePromise>());
            pb->addPromise(promises.last());
        }
        QVERIFY(m_shelf->takeIn().take(*pb));
        const QString folder = promises.first()->folder;
        const QString victim = file(QStringLiteral("outside/victim.txt"), "victim");
        // The system calls below take the path as raw bytes, in the encoding the file system uses.
        const QByteArray at = FilePath::toBytes(FilePath::join(folder, QStringLiteral("promised.txt")));
        // Each of these takes the very name a delivered file could have, so only its type can tell
        // it from a delivery. Opening a FIFO to read it would block until a writer came, so code
        // that tried would hang here.
        if (planted == u"link")
            QCOMPARE(::symlink(FilePath::toBytes(victim).constData(), at.constData()), 0);
        else if (planted == u"fifo")
            QCOMPARE(::mkfifo(at.constData(), 0600), 0);
        else if (planted == u"folder")
            QVERIFY(QDir().mkpath(FilePath::join(folder, QStringLiteral("promised.txt/inner"))));
        for (const auto& promise : promises) {
            m_clock->advance(1);
            // Checked before this promise reports. With two receivers, the second round finds the
            // folder in place a whole second after the first report, which is longer than the
            // quiet time, because one receiver is still out.
            QVERIFY(QFileInfo(folder).isDir());
            promise->arrived();
        }
        m_clock->advance(TakeIn::kPromiseQuiet);
        QVERIFY(m_store->items().isEmpty());
        QVERIFY2(!QFileInfo::exists(folder), "the folder outlived its receivers");
        // The folder was removed together with the link in it, and the file the link pointed to
        // kept its content.
        QCOMPARE(readFile(victim), QByteArray("victim"));
    }

    // A link beside the delivered file is no part of the item.
    void onlyRegularFilesBecomeTheItem()
    {
        auto promise = std::make_shared<FakePromise>();
        auto pb = board({});
        pb->addPromise(promise);
        QVERIFY(m_shelf->takeIn().take(*pb));
        const QString victim = file(QStringLiteral("outside/victim.txt"), "victim");
        m_tree->file(QDir(m_tree->path()).relativeFilePath(promise->folder) + QStringLiteral("/b.txt"), "b");
        QVERIFY(QFile::link(victim, FilePath::join(promise->folder, QStringLiteral("a.txt"))));
        promise->arrived();
        m_clock->advance(TakeIn::kPromiseQuiet);
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().owned, QStringList{QStringLiteral("b.txt")});
    }

    void writersOfferWhatIsThere()
    {
        const QString a = file(QStringLiteral("u/a.txt"));
        const QString b = file(QStringLiteral("u/b.txt"));
        const TrayItem pile = *m_store->addFiles({a, b});
        // Removed after the item was made: the offer looks at the disk when it is asked, so the
        // pile gives only the file that still exists.
        QFile::remove(a);
        const auto files = ItemOffer::objects(*m_store, pile);
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().kind, PasteboardContent::Object::Kind::file);
        QCOMPARE(files.first().value, b);

        const auto text = ItemOffer::objects(*m_store, m_store->addText(QStringLiteral("行1\n行2")));
        QCOMPARE(text.size(), 1);
        QCOMPARE(text.first().value, QStringLiteral("行1\n行2"));
        // The capitals in the scheme and host and the escape %7E must come out as they went in, so
        // the address is offered as text and not as QUrl would normalise it.
        const auto url = ItemOffer::objects(*m_store, m_store->addURL(QStringLiteral("HTTPS://Example.org/%7Ea")));
        QCOMPARE(url.size(), 1);
        QCOMPARE(url.first().kind, PasteboardContent::Object::Kind::url);
        QCOMPARE(url.first().value, QStringLiteral("HTTPS://Example.org/%7Ea"));
        // An address that does not parse can still be an item, but it has nothing to offer.
        QVERIFY(ItemOffer::objects(*m_store, m_store->addURL(QStringLiteral("http://[bad"))).isEmpty());
        QFile::remove(b);
        QVERIFY(ItemOffer::objects(*m_store, pile).isEmpty());
    }

    // The allocator keeps what a burst of work freed until told: the shelf tells it once the work is over (its
    // result in the list, no take still converting), and not before.
    void memoryIsGivenBackOnceWorkIsOver_data()
    {
        // Each expected pair is the number of items listed and of takes pending at the release.
        // One pair per row also means exactly one release: {2, 0} says that the first of two
        // pictures did not cause one while the second was converting. The drag out ends with {0,
        // 0} because the item has left by then.
        QTest::addColumn<QString>("work");
        QTest::addColumn<Releases>("released");
        QTest::newRow("a picture converted") << "picture" << Releases{{1, 0}};
        QTest::newRow("two pictures, after the last") << "two pictures" << Releases{{2, 0}};
        QTest::newRow("a drag out taken") << "drag out" << Releases{{0, 0}};
        QTest::newRow("the thumbnails made") << "thumbnails" << Releases{{1, 0}};
        QTest::newRow("the tray gone from the screen") << "away" << Releases{{1, 0}};
    }

    void memoryIsGivenBackOnceWorkIsOver()
    {
        QFETCH(QString, work);
        QFETCH(Releases, released);
        const QByteArray tiff = encoded(sample({300, 200}), "TIFF");
        if (work == QLatin1String("picture") || work == QLatin1String("two pictures")) {
            QVERIFY(m_shelf->takeIn().take(*board({{QStringLiteral("image/tiff"), tiff}})));
            if (work == QLatin1String("two pictures"))
                QVERIFY(m_shelf->takeIn().take(*board({{QStringLiteral("image/tiff"), tiff}})));
            QVERIFY(m_released.isEmpty());
            waitForTakes();
        } else if (work == QLatin1String("drag out")) {
            const TrayItem item = m_store->addText(QStringLiteral("out"));
            m_drags->dropped = Qt::CopyAction;
            m_shelf->dragOut().drag(item.id);
            // The release does not come inside drag() but with the next posted events, which are
            // delivered on the line after.
            QVERIFY(m_released.isEmpty());
            QCoreApplication::sendPostedEvents();
        } else if (work == QLatin1String("thumbnails")) {
            m_shelf.reset();
            auto source = std::make_unique<HeldThumbnails>();
            HeldThumbnails* held = source.get();
            Shelf::Environment environment = m_environment;
            environment.thumbs = std::make_shared<Thumbs>(std::move(source), [] { return 1.0; });
            m_shelf = std::make_unique<Shelf>(m_store, environment);
            // Drops what the change of shelves may have recorded, so that only the thumbnails
            // count from here.
            m_released.clear();
            const TrayItem item = *m_store->addFiles({file(QStringLiteral("u/a.png"))});
            environment.thumbs->image(item.paths.first(), 32, {});
            // The second file is not an item of the store, which is why the expected release lists
            // one item although two thumbnails were made.
            environment.thumbs->image(file(QStringLiteral("u/b.png")), 32, {});
            QCOMPARE(held->waiting.size(), 2);
            held->waiting.takeFirst()(ThumbnailSource::Thumbnail{sample({32, 32})});
            QCoreApplication::sendPostedEvents();
            // One thumbnail is still outstanding, so the work is not over even though a result has
            // come in.
            QVERIFY(m_released.isEmpty());
            held->waiting.takeFirst()(ThumbnailSource::Thumbnail{sample({32, 32})});
            QCoreApplication::sendPostedEvents();
        } else {
            m_store->addText(QStringLiteral("kept"));
            m_shelf->show();
            m_clock->advance(Placement::kSlideDuration);
            // Forgets what showing the tray may have recorded. The row is about the way out only.
            m_released.clear();
            m_shelf->tuck();
            // Tucking only starts the slide; the memory goes back when the tray has finished
            // leaving.
            QVERIFY(m_released.isEmpty());
            m_clock->advance(Placement::kSlideDuration);
        }
        QCOMPARE(m_released, released);
    }

    void theEndOfADragOutRemovesOnlyADroppedItem_data()
    {
        QTest::addColumn<QJsonValue>("setting");
        QTest::addColumn<int>("operation");
        // Whether the target then said it took the drop; -1 where it is not asked.
        QTest::addColumn<int>("confirmed");
        QTest::addColumn<bool>("removed");
        // An undefined value is not written to the settings at all, and the item leaves, so
        // removing after a drag is what happens by default.
        QTest::newRow("copied, setting absent") << QJsonValue(QJsonValue::Undefined) << 1 << -1 << true;
        QTest::newRow("copied, setting off") << QJsonValue(false) << 1 << -1 << false;
        QTest::newRow("refused") << QJsonValue(true) << 0 << -1 << false;
        QTest::newRow("copied, then refused by the target") << QJsonValue(true) << 1 << 0 << false;
        QTest::newRow("copied, then taken by the target") << QJsonValue(true) << 1 << 1 << true;
    }

    void theEndOfADragOutRemovesOnlyADroppedItem()
    {
        QFETCH(QJsonValue, setting);
        QFETCH(int, operation);
        QFETCH(int, confirmed);
        QFETCH(bool, removed);
        if (!setting.isUndefined())
            m_settings->setValue(QStringLiteral("removeAfterDrag"), setting);
        const QString user = file(QStringLiteral("u/kept.txt"), "mine");
        const TrayItem item = *m_store->addFiles({user});
        // Made before the drag, because with the fake the whole drag runs inside drag() and the
        // signal has been sent by the time it returns.
        QSignalSpy finished(&m_shelf->dragOut(), &DragOut::finished);
        m_drags->dropped = operation ? Qt::CopyAction : Qt::IgnoreAction;
        bool activeDuring = false;
        m_drags->during = [&] { activeDuring = m_shelf->dragOut().active(); };
        std::function<void(bool)> confirm;
        // Left unset in the rows with -1, where the target is not asked and the drop action alone
        // decides. Otherwise the answer function is kept, so the test can answer later.
        if (confirmed >= 0)
            m_drags->confirmation = [&](std::function<void(bool)> done) { confirm = std::move(done); };
        m_shelf->dragOut().drag(item.id);
        QVERIFY(activeDuring);
        // Only a copy is offered, even when the item is to leave the tray afterwards, so the
        // target is not invited to move the user's file away.
        QCOMPARE(m_drags->allowed, QList<Qt::DropActions>{Qt::CopyAction});
        QVERIFY(m_drags->offered.contains(kUriList));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!m_shelf->dragOut().active());
        if (confirm) {
            // Nothing leaves before the target has its say.
            QCOMPARE(m_store->items().size(), 1);
            confirm(confirmed == 1);
        }
        QCOMPARE(m_store->items().isEmpty(), removed);
        // Removing the item never touches a file the user owns: the item only refers to it.
        QCOMPARE(readFile(user), QByteArray("mine"));
    }

    void aPictureDraggedOutComesBackWithUndo()
    {
        // As when the target answered the drop before it asked its user, who then cancelled.
        m_store->addText(QStringLiteral("below"));
        const TrayItem picture = *m_store->addImage("png", QStringLiteral("p.png"));
        m_store->addText(QStringLiteral("above"));
        const QList<TrayItem> before = m_store->items();
        // Called directly with the result of a finished drag, so no drag has to be run to reach
        // the removal.
        m_shelf->dragOut().ended(picture, Qt::CopyAction);
        QCOMPARE(m_store->items().size(), 2);
        // One second before the removed picture's file would be deleted for good, so undo still
        // finds it.
        m_clock->advance(Store::kDefaultPurgeDelay - 1);
        m_shelf->undo();
        QCOMPARE(m_store->items(), before);
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(picture.id));
        // A full delay after the undo. Had the planned deletion not been called off, the file
        // would be gone by now.
        m_clock->advance(Store::kDefaultPurgeDelay);
        QCOMPARE(readFile(picture.paths.first()), QByteArray("png"));
    }

    // A drag from any cell of a selection takes every selected item out in the tray's order, as files, text and
    // addresses the way a copy offers them, behind the first one's cell piled for all of them; once taken with
    // "remove after dragging out" on, they all leave, and one undo brings them all back.
    void aDragOfASelectionTakesAllOfItOut()
    {
        m_settings->setValue(QStringLiteral("removeAfterDrag"), true);
        const QString a = file(QStringLiteral("u/a.txt"));
        const QString gone = file(QStringLiteral("u/gone.txt"));
        m_store->addURL(QStringLiteral("https://example.org/x"));
        const TrayItem picture = *m_store->addImage(encoded(sample({2, 2}), "PNG"));
        m_store->addFiles({file(QStringLiteral("u/left.txt"))});
        m_store->addText(QStringLiteral("memo"));
        // New items go on top, so the rows are now: 0 the pile, 1 the memo, 2 left.txt, 3 the
        // picture, 4 the address. Row 2 stays unselected and must be the one left behind.
        m_store->addFiles({a, gone});
        QFile::remove(gone);
        const QList<TrayItem> before = m_store->items();
        TrayView* view = m_shelf->trayView();
        mouse(view, QEvent::MouseButtonPress, 0, Qt::NoModifier);
        mouse(view, QEvent::MouseButtonRelease, 0, Qt::NoModifier);
        for (const int row : {1, 3, 4}) {
            mouse(view, QEvent::MouseButtonPress, row, Qt::ControlModifier);
            mouse(view, QEvent::MouseButtonRelease, row, Qt::ControlModifier);
        }
        const QString png = *m_store->urls(picture).first();
        int selectedDuring = 0;
        QImage firstPiled;
        // Runs in the middle of the drag, the only time when the selection can be counted and its
        // first cell drawn as it was taken; afterwards the items are gone. The 4 stands for the
        // objects offered: one file, the memo, the picture and the address.
        m_drags->during = [&] {
            selectedDuring = int(m_shelf->selectedItems().size());
            firstPiled = ItemCell::dragImage(view->cellPicture(0), 4).toImage();
        };
        m_drags->dropped = Qt::CopyAction;
        // Pressed on the second selected cell, not the first.
        mouse(view, QEvent::MouseButtonPress, 1, Qt::NoModifier);
        // Ten pixels down with the button held make the press a drag. The plain press before it
        // must not have reduced the selection to the one cell, or only the memo would go out.
        mouse(view, QEvent::MouseMove, 1, Qt::NoModifier, QPointF(0, 10));
        QCOMPARE(selectedDuring, 4);
        // In the order of the tray, without the missing file and without the memo, which has no
        // address. The web address appears here and in the plain text as well.
        QCOMPARE(m_drags->content.value(kUriList),
                 fileUri(a) + "\r\n" + fileUri(png) + "\r\nhttps://example.org/x\r\n");
        QCOMPARE(m_drags->content.value(kText), QByteArray("memo\nhttps://example.org/x"));
        QVERIFY(m_drags->content.contains(QStringLiteral("text/plain;charset=utf-8")));
        QCOMPARE(m_drags->picture, firstPiled);
        QCOMPARE(m_store->items(), QList<TrayItem>{before[2]});
        mouse(view, QEvent::MouseButtonRelease, 0, Qt::NoModifier);
        m_shelf->undo();
        QCOMPARE(m_store->items(), before);
        // All four items came back with one undo, and no step is left over from taking them out
        // one by one.
        QVERIFY(!m_store->canUndo());
    }

    // The menu of a selection of several: every entry acts on all of it, Split Pile on each pile among them.
    void theMenuOfASelectionActsOnAllOfIt()
    {
        const QString a1 = file(QStringLiteral("u/a1.txt"));
        const QString a2 = file(QStringLiteral("u/a2.txt"));
        const QString b1 = file(QStringLiteral("u/b1.txt"));
        const QString b2 = file(QStringLiteral("u/b2.txt"));
        const QString b3 = file(QStringLiteral("u/b3.txt"));
        m_store->addFiles({b1, b2, b3});
        m_store->addURL(QStringLiteral("https://example.org/x"));
        m_store->addText(QStringLiteral("memo"));
        m_store->addFiles({a1, a2});
        const QList<TrayItem> before = m_store->items();
        // Ctrl adds each item to the selection instead of replacing it.
        for (const TrayItem& item : before)
            m_shelf->select(item.id, Qt::ControlModifier);
        std::unique_ptr<QMenu> menu(m_shelf->actions().contextMenu(m_shelf->selectedItems(), nullptr));
        QCOMPARE(titles(*menu),
                 (QStringList{"のぞく", "開く", "ファイルマネージャで表示", "コピー", "ばらす", "-", "消す"}));

        trigger(*menu, QStringLiteral("コピー"));
        QCOMPARE(*m_clipboard->data(kUriList), fileUri(a1) + "\r\n" + fileUri(a2) + "\r\nhttps://example.org/x\r\n" +
                                                   fileUri(b1) + "\r\n" + fileUri(b2) + "\r\n" + fileUri(b3) + "\r\n");
        QCOMPARE(*m_clipboard->data(kText), QByteArray("memo\nhttps://example.org/x"));
        // The form file managers read: the word copy, then one file on each line, without a line
        // break at the end. It has room for files only, so the web address and the memo are left
        // out.
        QCOMPARE(*m_clipboard->data(QStringLiteral("x-special/gnome-copied-files")),
                 "copy\n" + fileUri(a1) + "\n" + fileUri(a2) + "\n" + fileUri(b1) + "\n" + fileUri(b2) + "\n" +
                     fileUri(b3));

        trigger(*menu, QStringLiteral("開く"));
        // One command goes three ways: the files of both piles to the desktop, the web address to
        // its own handler, and the memo to the preview.
        QCOMPARE(m_desktop->opened, (QStringList{a1, a2, b1, b2, b3}));
        QCOMPARE(m_desktop->addresses, QStringList{QStringLiteral("https://example.org/x")});
        // The text opens in the preview, which pages through the files of all of them.
        QVERIFY(m_shelf->previewShowing());
        QCOMPARE(m_shelf->previewURLs(), (QStringList{a1, a2, b1, b2, b3}));
        trigger(*menu, QStringLiteral("ファイルマネージャで表示"));
        QCOMPARE(m_desktop->revealed, (QList<QStringList>{{a1, a2, b1, b2, b3}}));

        // A new menu for the removal, while the first one is kept. The first is used again after
        // the undo, on items that have left and come back.
        std::unique_ptr<QMenu> again(m_shelf->actions().contextMenu(m_shelf->selectedItems(), nullptr));
        trigger(*again, QStringLiteral("消す"));
        QVERIFY(m_store->items().isEmpty());
        m_shelf->undo();
        QCOMPARE(m_store->items(), before);

        trigger(*menu, QStringLiteral("ばらす"));
        // Two files, the memo, the address and three files: 2 + 1 + 1 + 3.
        QCOMPARE(m_store->items().size(), 7);
        QStringList paths;
        for (const TrayItem& item : m_store->items())
            paths.append(item.paths.value(0));
        // The pieces of each pile stand where the pile stood, in the order of its files. The memo
        // and the address have no path and show up as the two empty strings between them.
        QCOMPARE(paths, (QStringList{a1, a2, QString(), QString(), b1, b2, b3}));
    }

    // Showing in the file manager needs a file behind the item, and splitting needs more than one,
    // so a text and an address get the shortest menu and a pile the longest.
    void menusFitTheItem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("entries");
        const QStringList both{"のぞく", "開く", "コピー", "-", "消す"};
        QTest::newRow("text") << "text" << both;
        QTest::newRow("web address") << "url" << both;
        QTest::newRow("one file") << "file"
                                  << QStringList{"のぞく", "開く", "ファイルマネージャで表示", "コピー", "-", "消す"};
        QTest::newRow("picture") << "image"
                                 << QStringList{"のぞく", "開く", "ファイルマネージャで表示", "コピー", "-", "消す"};
        QTest::newRow("pile") << "pile" << QStringList{"のぞく", "開く", "ファイルマネージャで表示", "コピー", "ばらす",
                                                       "-",      "消す"};
    }

    void menusFitTheItem()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, entries);
        std::optional<TrayItem> item;
        if (kind == QLatin1String("text"))
            item = m_store->addText(QStringLiteral("t"));
        else if (kind == QLatin1String("url"))
            item = m_store->addURL(QStringLiteral("https://example.org"));
        else if (kind == QLatin1String("file"))
            item = m_store->addFiles({file(QStringLiteral("u/a.txt"))});
        else if (kind == QLatin1String("image"))
            item = m_store->addImage(encoded(sample({2, 2}), "PNG"));
        else
            item = m_store->addFiles({file(QStringLiteral("u/a.txt")), file(QStringLiteral("u/b.txt"))});
        std::unique_ptr<QMenu> menu(m_shelf->actions().contextMenu(*item, nullptr));
        QCOMPARE(titles(*menu), entries);
        // A separator is the only entry allowed to have no symbol.
        for (const QAction* action : menu->actions())
            QVERIFY(action->isSeparator() || !action->icon().isNull());
    }

    void actionsReachTheDesktopAndTheClipboard()
    {
        const QString a = file(QStringLiteral("u/a.txt"));
        const QString b = file(QStringLiteral("u/b.txt"));
        const QString c = file(QStringLiteral("u/c.txt"));
        const TrayItem pile = *m_store->addFiles({a, b, c});
        QFile::remove(b);
        m_shelf->actions().open(pile);
        QCOMPARE(m_desktop->opened, (QStringList{a, c}));
        m_shelf->actions().reveal(pile);
        // One request with both files, not one request for each.
        QCOMPARE(m_desktop->revealed, (QList<QStringList>{{a, c}}));

        m_shelf->actions().copy(pile);
        QCOMPARE(*m_clipboard->data(kUriList), "file://" + a.toUtf8() + "\r\nfile://" + c.toUtf8() + "\r\n");
        QVERIFY(m_clipboard->data(QStringLiteral("x-special/gnome-copied-files"))->startsWith("copy\n"));

        // A pile whose files are all gone: nothing opens, and the clipboard is left empty.
        QFile::remove(a);
        QFile::remove(c);
        m_shelf->actions().open(pile);
        m_shelf->actions().copy(pile);
        // Still the two from before, so opening the empty pile added nothing.
        QCOMPARE(m_desktop->opened.size(), 2);
        // The copy replaces the earlier content even though it has nothing to offer, so a later
        // paste cannot bring back files from the copy before.
        QVERIFY(m_clipboard->types().isEmpty());

        m_shelf->actions().open(m_store->addURL(QStringLiteral("https://example.org/x")));
        QCOMPARE(m_desktop->addresses, QStringList{QStringLiteral("https://example.org/x")});
        // A text item opens in the preview; the cell has selected it first.
        const TrayItem memo = m_store->addText(QStringLiteral("memo"));
        m_shelf->select(memo.id);
        m_shelf->actions().open(memo);
        QVERIFY(m_shelf->previewShowing());
        // Opening the same text a second time closes the preview again.
        m_shelf->actions().open(memo);
        QVERIFY(!m_shelf->previewShowing());
    }

    void theDragImageIsAPileUpToTheFourth_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("behind");
        QTest::newRow("one object: the cell alone") << 1 << 0;
        QTest::newRow("two") << 2 << 1;
        QTest::newRow("four") << 4 << 3;
        QTest::newRow("five stop at the fourth") << 5 << 3;
    }

    void theDragImageIsAPileUpToTheFourth()
    {
        QFETCH(int, count);
        QFETCH(int, behind);
        QPixmap snapshot(QSize(ItemCell::kWidth, ItemCell::kHeight) * 2);
        snapshot.setDevicePixelRatio(2);
        snapshot.fill(QColor(200, 0, 0));
        const QImage pile = ItemCell::dragImage(snapshot, count).toImage();
        // The step in pixels of the 2x picture, twice its size in points. For five objects the
        // pile grows by three steps in width and in height, as it does for four.
        const int step = int(ItemCell::kPileStep) * 2;
        QCOMPARE(pile.size(), snapshot.size() + QSize(step * behind, step * behind));
        QCOMPARE(pile.devicePixelRatio(), 2.0);
        // The cell's picture in front at the top left; the last card's lower edge (the card stands 2 points inside
        // the cell's bounds) shows below it.
        QCOMPARE(pile.pixelColor(4, 4), QColor(200, 0, 0));
        // Worked out in points and then doubled, with one pixel taken off to land inside the card.
        // With no card behind, this is a point of the cell itself and therefore red; with cards
        // behind, it lies on the lowest one and must show something else.
        const QPoint lastCard(pile.width() / 2, 2 * (ItemCell::kHeight - 2 + step / 2 * behind) - 1);
        QVERIFY(pile.pixelColor(lastCard).alpha() > 0);
        QCOMPARE(pile.pixelColor(lastCard) == QColor(200, 0, 0), behind == 0);
    }

    void menuSymbolsTakeTheTextColoursOfTheirMenu_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light appearance") << false;
        QTest::newRow("dark appearance") << true;
    }

    // The menu keeps the application palette whatever the tray's appearance: its symbols must read on it.
    void menuSymbolsTakeTheTextColoursOfTheirMenu()
    {
        QFETCH(bool, dark);
        Palette::setDesktopAppearance(dark ? Palette::Appearance::dark : Palette::Appearance::light);
        const TrayItem item = m_store->addText(QStringLiteral("t"));
        std::unique_ptr<QMenu> menu(m_shelf->actions().contextMenu(item, nullptr));
        // Set back as soon as the menu exists and before any check can leave the test early,
        // because the appearance is shared by the whole program and the next test would inherit
        // it.
        Palette::setDesktopAppearance(Palette::Appearance::light);
        const QPalette palette = menu->palette();
        int symbols = 0;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            ++symbols;
            QCOMPARE(Pictures::inkOf(action->icon(), QIcon::Normal), palette.color(QPalette::Text));
            // The active picture is the one drawn on the highlighted row, so it needs the colour
            // of highlighted text.
            QCOMPARE(Pictures::inkOf(action->icon(), QIcon::Active), palette.color(QPalette::HighlightedText));
        }
        // Without this count, a menu with no entries would pass the loop unchecked.
        QVERIFY(symbols >= 4);
    }

    void aMenuOutlivingTheShelfDoesNothing()
    {
        const TrayItem item = m_store->addText(QStringLiteral("t"));
        std::unique_ptr<QMenu> menu(m_shelf->actions().contextMenu(item, nullptr));
        // The menu has no parent and survives the shelf, while the store lives on. Each entry is
        // then triggered, the removal among them, and the item must still be there.
        m_shelf.reset();
        for (QAction* action : menu->actions())
            action->trigger();
        QCOMPARE(m_store->items().size(), 1);
    }

    void dropsOnTheTrayAreTakenAsCopies_data()
    {
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("taken");
        QTest::newRow("copy and move allowed") << int(Qt::CopyAction | Qt::MoveAction) << true;
        QTest::newRow("link alone") << int(Qt::LinkAction) << true;
        QTest::newRow("move alone is refused") << int(Qt::MoveAction) << false;
    }

    void dropsOnTheTrayAreTakenAsCopies()
    {
        QFETCH(int, actions);
        QFETCH(bool, taken);
        TrayView* view = m_shelf->trayView();
        // The events keep only a pointer to this data, so it has to outlive all of them.
        QMimeData data;
        data.setData(kText, "dropped words");
        const auto possible = Qt::DropActions(actions);
        QDragEnterEvent enter(QPoint(50, 50), possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        // Highlighted and held out while it hovers, whatever the source allows.
        QVERIFY(view->dropping());
        QVERIFY(m_shelf->dragHovering());
        // Whether the drop would be taken is settled on the move, separately from the highlight,
        // which the row with move alone gets as well.
        QDragMoveEvent move(QPoint(60, 60), possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        QCOMPARE(move.isAccepted(), taken);
        if (taken)
            QCOMPARE(move.dropAction(), actions & Qt::CopyAction ? Qt::CopyAction : Qt::LinkAction);
        QDropEvent drop(QPointF(60, 60), possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &drop);
        QVERIFY(!view->dropping());
        QVERIFY(!m_shelf->dragHovering());
        QCOMPARE(drop.isAccepted(), taken);
        QCOMPARE(m_store->items().size(), taken ? 1 : 0);

        // A drag that only passes over leaves nothing lit.
        QCoreApplication::sendEvent(view, &enter);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(view, &leave);
        QVERIFY(!view->dropping());
        QVERIFY(!m_shelf->dragHovering());
    }

    void aDragReachingTheHandleBringsTheTrayOut()
    {
        m_store->addText(QStringLiteral("t"));
        // Only the handle is left to drop on, which is where the next events go.
        m_shelf->tuck();
        QMimeData data;
        data.setData(kText, "x");
        QDragEnterEvent enter(QPoint(5, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_shelf->handleView(), &enter);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        QDropEvent drop(QPointF(5, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_shelf->handleView(), &drop);
        // The handle brings the tray out but takes nothing itself: the drop is not accepted and
        // the store keeps its one item.
        QVERIFY(!drop.isAccepted());
        QCOMPARE(m_store->items().size(), 1);
    }

    void nothingToDragOutBeeps()
    {
        const QString gone = file(QStringLiteral("u/gone.txt"));
        m_store->addFiles({gone});
        QFile::remove(gone);
        m_shelf->dragOut().drag(m_store->items().first().id);
        QCOMPARE(m_desktop->beeps, 1);
        // The fake notes the allowed actions of each drag it runs, so an empty list means that no
        // drag was started.
        QVERIFY(m_drags->allowed.isEmpty());
        QVERIFY(!m_shelf->dragOut().active());
    }
};

// Creates the application object that widgets need before any test runs. The moc output is
// included below because a class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(TakeOutTest)
#include "tst_takeout.moc"
