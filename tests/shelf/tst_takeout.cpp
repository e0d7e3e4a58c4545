// Taking content in and giving it out: what a drop, the clipboard and promised files become, what a drag out and a
// copy offer, the item actions and the context menu.

#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FakeShelfPlatform.h"
#include "support/FaultyFiles.h"
#include "support/Languages.h"
#include "support/Pictures.h"
#include "support/TempTree.h"

#include "intake/ImageConvert.h"
#include "intake/MemoryPasteboard.h"
#include "shelf/ItemCell.h"
#include "shelf/Palette.h"
#include "shelf/Shelf.h"
#include "shelf/TabView.h"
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
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kText = QStringLiteral("text/plain");

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage sample(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0xB0, 0x6F, 0x26));
    return image;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// At each time the shelf gave memory back: the items listed and the takes still converting.
using Releases = QList<std::pair<qsizetype, int>>;

// Answers each thumbnail request with a picture when told to, from the test's thread.
class HeldThumbnails final : public ThumbnailSource {
public:
    void request(const QString&, int, Completion completion) override { waiting.append(std::move(completion)); }
    QImage icon(const QString&, int pixelSize) override { return sample({pixelSize, pixelSize}); }

    QList<Completion> waiting;
};

QStringList titles(const QMenu& menu)
{
    QStringList out;
    for (const QAction* action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return out;
}

} // namespace

class TakeOutTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FakeRefs> m_refs;
    std::shared_ptr<MemorySettings> m_settings;
    std::shared_ptr<FakeDesktop> m_desktop;
    std::shared_ptr<FakeNotices> m_notices;
    std::shared_ptr<FaultyFiles> m_files;
    Shelf::Services m_services;
    std::shared_ptr<MemoryPasteboard> m_clipboard;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    Releases m_released;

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
        QSignalSpy finished(m_shelf.get(), &Shelf::takeFinished);
        while (m_shelf->pendingTakes() > 0)
            QVERIFY(finished.wait(20000));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(useJapanese());
    }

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
        m_store =
            std::make_shared<Store>(m_tree->path(QStringLiteral("store")), StoreServices{m_refs, m_files, m_clock});
        auto screens = std::make_shared<FakeScreens>();
        screens->list = {{{0, 0, 1800, 1130}, {0, 0, 1800, 1130}}};
        Shelf::Services services{m_clock, screens, m_settings, std::make_shared<FakePanelFactory>(m_clock)};
        services.desktop = m_desktop;
        services.notices = m_notices;
        services.clipboard = m_clipboard;
        services.dropped = [](const QMimeData& data) -> std::unique_ptr<Pasteboard> {
            auto pb = std::make_unique<MemoryPasteboard>();
            for (const QString& format : data.formats())
                pb->setData(format, data.data(format));
            return pb;
        };
        services.releaseMemory = [this] {
            m_released.append({m_store->items().size(), m_shelf ? m_shelf->pendingTakes() : -1});
        };
        m_services = services;
        m_released.clear();
        m_shelf = std::make_unique<Shelf>(m_store, services);
    }

    void cleanup()
    {
        m_shelf.reset();
        m_store.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void takesEachKindAsOneItemAtTheTop()
    {
        m_store->addText(QStringLiteral("old"));
        const QString a = file(QStringLiteral("u/a.txt"));
        const QString b = file(QStringLiteral("u/b c.txt"));
        QVERIFY(m_shelf->take(
            *board({{kUriList, "file://" + a.toUtf8() + "\r\nfile://" + QUrl::toPercentEncoding(b, "/") + "\r\n"}})));
        QCOMPARE(m_store->items().first().paths, (QStringList{a, b}));
        QVERIFY(m_shelf->take(*board({{kText, " https://example.org/a?x=%41 "}})));
        QCOMPARE(m_store->items().first().kind, Kind::url);
        QCOMPARE(*m_store->items().first().text, QStringLiteral("https://example.org/a?x=%41"));
        QVERIFY(m_shelf->take(*board({{kText, "メモ\n二行目 "}})));
        QCOMPARE(*m_store->items().first().text, QStringLiteral("メモ\n二行目"));
        QCOMPARE(m_store->items().size(), 4);
        // Nothing usable: refused, nothing added, the shelf as it was.
        QVERIFY(!m_shelf->take(*board({{kText, " \n "}})));
        m_refs->refuse(a);
        QVERIFY(!m_shelf->take(*board({{kUriList, "file://" + a.toUtf8() + "\r\n"}})));
        QCOMPARE(m_store->items().size(), 4);
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
    }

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
        QVERIFY(m_shelf->take(*board({{type, bytes}, {kText, "caption"}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        const TrayItem item = m_store->items().first();
        QCOMPARE(item.kind, Kind::image);
        QCOMPARE(item.owned, QStringList{Store::imageName()});
        const QByteArray stored = readFile(item.paths.first());
        QVERIFY(stored.startsWith("\x89PNG"));
        if (type == QLatin1String("image/png"))
            QCOMPARE(stored, bytes);
        QCOMPARE(QImage::fromData(stored, "PNG").size(), size);
    }

    void aPictureThatDoesNotConvertLeavesTheRestToDecide()
    {
        // Its header reads, so it goes to the worker; its pixels end early.
        const QByteArray whole = encoded(sample({256, 256}), "JPEG");
        const QByteArray cut = whole.left(whole.size() / 2);
        QVERIFY(ImageConvert::announcedSize(cut, QStringLiteral("image/jpeg")));
        QVERIFY(m_shelf->take(*board({{QStringLiteral("image/jpeg"), cut}, {kText, "the caption"}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(*m_store->items().first().text, QStringLiteral("the caption"));
        // Nothing at all behind it: nothing added, and no folder left.
        QVERIFY(m_shelf->take(*board({{QStringLiteral("image/jpeg"), cut}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(QDir(m_store->itemsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void aPictureWhoseHeaderDoesNotReadIsRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("bytes");
        QByteArray noise(4096, Qt::Uninitialized);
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
        QVERIFY(!m_shelf->take(*board({{type, bytes}})));
        QCOMPARE(m_shelf->pendingTakes(), 0);
        QVERIFY(m_store->items().isEmpty());
        QVERIFY(m_shelf->take(*board({{type, bytes}, {kText, "the caption"}})));
        QCOMPARE(m_shelf->pendingTakes(), 0);
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(*m_store->items().first().text, QStringLiteral("the caption"));
    }

    // A long list is read and bookmarked on a worker: the take returns at once, and the item (or nothing, when none
    // of its files can be bookmarked) follows; a short list is still taken in at once.
    void aLongListOfFilesArrivesFromAWorker()
    {
        QByteArray list;
        QStringList usable;
        for (int i = 0; list.size() <= Shelf::kLongListBytes; ++i) {
            const QString path = m_tree->path(QStringLiteral("u/file %1.txt").arg(i));
            list += "file://" + QUrl::toPercentEncoding(path, "/") + "\r\n";
            if (i % 500 == 0)
                usable.append(file(QStringLiteral("u/file %1.txt").arg(i)));
            else
                m_refs->refuse(path);
        }
        QVERIFY(m_shelf->take(*board({{kUriList, list}, {kText, "a caption"}})));
        QCOMPARE(m_shelf->pendingTakes(), 1);
        QVERIFY(m_store->items().isEmpty());
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().paths, usable);
        QCOMPARE(m_store->items().first().bookmarks.size(), usable.size());

        // Nothing in it can be bookmarked: nothing is added, not even the text offered beside it.
        for (const QString& path : std::as_const(usable))
            m_refs->refuse(path);
        QVERIFY(m_shelf->take(*board({{kUriList, list}, {kText, "a caption"}})));
        waitForTakes();
        QCOMPARE(m_store->items().size(), 1);
    }

    // On a full disk a picture dropped becomes no item and a text stays in memory alone: each is told once, with the
    // system's reason, and told again only after it cleared.
    void whatCannotBeKeptIsToldOncePerKindUntilItClears()
    {
        const QString reason = qt_error_string(ENOSPC);
        const auto takePicture = [this] {
            QVERIFY(m_shelf->take(*board({{QStringLiteral("image/jpeg"), encoded(sample({64, 48}), "JPEG")}})));
            waitForTakes();
        };
        m_files->failWith(ENOSPC);
        m_files->failAlways(FaultyFiles::Write | FaultyFiles::WriteAtomic);
        for (int i = 0; i < 2; ++i) {
            takePicture();
            QVERIFY(m_shelf->take(*board({{kText, "a note"}})));
        }
        QCOMPARE(m_store->items().size(), 2);
        QCOMPARE(m_store->items().first().kind, Kind::text);
        QCOMPARE(m_notices->told.size(), 2);
        QCOMPARE(m_notices->told[0].reason, reason);
        QCOMPARE(m_notices->told[1].reason, reason);
        const QString notKept = m_notices->told[0].summary;
        const QString notSaved = m_notices->told[1].summary;
        QVERIFY(!notKept.isEmpty() && !notSaved.isEmpty() && notKept != notSaved);
        QCOMPARE(m_desktop->beeps, 0);

        m_files->clearFailures();
        takePicture();
        QCOMPARE(m_store->items().first().kind, Kind::image);
        QCOMPARE(m_notices->told.size(), 2);
        m_files->failAlways(FaultyFiles::Write | FaultyFiles::WriteAtomic);
        takePicture();
        QCOMPARE(m_notices->told.size(), 3);
        QCOMPARE(m_notices->told[2].summary, notKept);
        QVERIFY(m_shelf->take(*board({{kText, "a note"}})));
        QCOMPARE(m_notices->told.size(), 4);
        QCOMPARE(m_notices->told[3].summary, notSaved);
    }

    // A failure that came before the shelf did (the save of a list repaired at opening, say) is told when it comes.
    void aFailureBeforeTheShelfCameIsToldWhenItComes()
    {
        m_shelf.reset();
        m_store.reset();
        m_files->failWith(EACCES);
        m_files->failAlways(FaultyFiles::Open);
        m_store =
            std::make_shared<Store>(m_tree->path(QStringLiteral("elsewhere")), StoreServices{m_refs, m_files, m_clock});
        m_store->addText(QStringLiteral("kept in memory"));
        QVERIFY(m_notices->told.isEmpty());
        m_shelf = std::make_unique<Shelf>(m_store, m_services);
        QCOMPARE(m_notices->told.size(), 1);
        QCOMPARE(m_notices->told[0].reason, qt_error_string(EACCES));
        m_store->addText(QStringLiteral("again"));
        QCOMPARE(m_notices->told.size(), 1);
    }

    void aPictureStillConvertingWhenTheTrayGoesIsKept()
    {
        const QString dir = m_store->dir();
        QVERIFY(m_shelf->take(*board({{QStringLiteral("image/tiff"), encoded(sample({300, 200}), "TIFF")}})));
        m_shelf.reset();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(QImage(m_store->items().first().paths.first()).size(), QSize(300, 200));
        m_store.reset();
        Store again(dir, StoreServices{m_refs, std::make_shared<FaultyFiles>(), m_clock});
        QCOMPARE(again.items().size(), 1);
    }

    void promisedFilesBecomeOneItemOnceTheyStopArriving()
    {
        auto first = std::make_shared<FakePromise>();
        auto second = std::make_shared<FakePromise>();
        auto pb = board({});
        pb->addPromise(first);
        pb->addPromise(second);
        QVERIFY(m_shelf->take(*pb));
        // Both write into one new folder of the store, named like the item to come.
        QVERIFY(!first->folder.isEmpty());
        QCOMPARE(second->folder, first->folder);
        QVERIFY(QFileInfo(first->folder).isDir());
        QVERIFY(m_store->items().isEmpty());

        m_tree->file(QDir(m_tree->path()).relativeFilePath(first->folder) + QStringLiteral("/b.pdf"), "b");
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
        QCOMPARE(item.owned, (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));

        // A late arrival is not added; nothing is given up once the item is made.
        first->arrived();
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
        QVERIFY(m_shelf->take(*pb));
        const QString folder = slow->folder;
        m_clock->advance(1);
        failing->arrived();
        m_clock->advance(44);
        QVERIFY2(QFileInfo(folder).isDir(), "given up while a receiver was still receiving");
        m_tree->file(QDir(m_tree->path()).relativeFilePath(folder) + QStringLiteral("/late.pdf"), "late");
        slow->arrived();
        m_clock->advance(Shelf::kPromiseQuiet);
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
        QVERIFY(m_shelf->take(*pb));
        const QString folder = promises.first()->folder;
        const QString victim = file(QStringLiteral("outside/victim.txt"), "victim");
        const QByteArray at = FilePath::toBytes(FilePath::join(folder, QStringLiteral("promised.txt")));
        if (planted == u"link")
            QCOMPARE(::symlink(FilePath::toBytes(victim).constData(), at.constData()), 0);
        else if (planted == u"fifo")
            QCOMPARE(::mkfifo(at.constData(), 0600), 0);
        else if (planted == u"folder")
            QVERIFY(QDir().mkpath(FilePath::join(folder, QStringLiteral("promised.txt/inner"))));
        for (const auto& promise : promises) {
            m_clock->advance(1);
            QVERIFY(QFileInfo(folder).isDir());
            promise->arrived();
        }
        m_clock->advance(Shelf::kPromiseQuiet);
        QVERIFY(m_store->items().isEmpty());
        QVERIFY2(!QFileInfo::exists(folder), "the folder outlived its receivers");
        QCOMPARE(readFile(victim), QByteArray("victim"));
    }

    // A link beside the delivered file is no part of the item.
    void onlyRegularFilesBecomeTheItem()
    {
        auto promise = std::make_shared<FakePromise>();
        auto pb = board({});
        pb->addPromise(promise);
        QVERIFY(m_shelf->take(*pb));
        const QString victim = file(QStringLiteral("outside/victim.txt"), "victim");
        m_tree->file(QDir(m_tree->path()).relativeFilePath(promise->folder) + QStringLiteral("/b.txt"), "b");
        QVERIFY(QFile::link(victim, FilePath::join(promise->folder, QStringLiteral("a.txt"))));
        promise->arrived();
        m_clock->advance(Shelf::kPromiseQuiet);
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().owned, QStringList{QStringLiteral("b.txt")});
    }

    void writersOfferWhatIsThere()
    {
        const QString a = file(QStringLiteral("u/a.txt"));
        const QString b = file(QStringLiteral("u/b.txt"));
        const TrayItem pile = *m_store->addFiles({a, b});
        QFile::remove(a);
        const auto files = m_shelf->writers(pile);
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().kind, PasteboardContent::Object::Kind::file);
        QCOMPARE(files.first().value, b);

        const auto text = m_shelf->writers(m_store->addText(QStringLiteral("行1\n行2")));
        QCOMPARE(text.size(), 1);
        QCOMPARE(text.first().value, QStringLiteral("行1\n行2"));
        const auto url = m_shelf->writers(m_store->addURL(QStringLiteral("HTTPS://Example.org/%7Ea")));
        QCOMPARE(url.size(), 1);
        QCOMPARE(url.first().kind, PasteboardContent::Object::Kind::url);
        QCOMPARE(url.first().value, QStringLiteral("HTTPS://Example.org/%7Ea"));
        QVERIFY(m_shelf->writers(m_store->addURL(QStringLiteral("http://[bad"))).isEmpty());
        QFile::remove(b);
        QVERIFY(m_shelf->writers(pile).isEmpty());
    }

    // The allocator keeps what a burst of work freed until told: the shelf tells it once the work is over (its
    // result in the list, no take still converting), and not before.
    void memoryIsGivenBackOnceWorkIsOver_data()
    {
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
            QVERIFY(m_shelf->take(*board({{QStringLiteral("image/tiff"), tiff}})));
            if (work == QLatin1String("two pictures"))
                QVERIFY(m_shelf->take(*board({{QStringLiteral("image/tiff"), tiff}})));
            QVERIFY(m_released.isEmpty());
            waitForTakes();
        } else if (work == QLatin1String("drag out")) {
            const TrayItem item = m_store->addText(QStringLiteral("out"));
            m_shelf->setDraggingOut(true);
            m_shelf->dragOutEnded(item, 1);
        } else if (work == QLatin1String("thumbnails")) {
            m_shelf.reset();
            auto source = std::make_unique<HeldThumbnails>();
            HeldThumbnails* held = source.get();
            Shelf::Services services = m_services;
            services.thumbs = std::make_shared<Thumbs>(std::move(source), [] { return 1.0; });
            m_shelf = std::make_unique<Shelf>(m_store, services);
            m_released.clear();
            const TrayItem item = *m_store->addFiles({file(QStringLiteral("u/a.png"))});
            services.thumbs->image(item.paths.first(), 32, {});
            services.thumbs->image(file(QStringLiteral("u/b.png")), 32, {});
            QCOMPARE(held->waiting.size(), 2);
            held->waiting.takeFirst()(ThumbnailSource::Thumbnail{sample({32, 32})});
            QCoreApplication::sendPostedEvents();
            QVERIFY(m_released.isEmpty());
            held->waiting.takeFirst()(ThumbnailSource::Thumbnail{sample({32, 32})});
            QCoreApplication::sendPostedEvents();
        } else {
            m_store->addText(QStringLiteral("kept"));
            m_shelf->show();
            m_clock->advance(Shelf::kSlideDuration);
            m_released.clear();
            m_shelf->tuck();
            QVERIFY(m_released.isEmpty());
            m_clock->advance(Shelf::kSlideDuration);
        }
        QCOMPARE(m_released, released);
    }

    void theEndOfADragOutRemovesOnlyADroppedItem_data()
    {
        QTest::addColumn<QJsonValue>("setting");
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("removed");
        QTest::newRow("copied, setting absent") << QJsonValue(QJsonValue::Undefined) << 1 << true;
        QTest::newRow("copied, setting off") << QJsonValue(false) << 1 << false;
        QTest::newRow("refused") << QJsonValue(true) << 0 << false;
    }

    void theEndOfADragOutRemovesOnlyADroppedItem()
    {
        QFETCH(QJsonValue, setting);
        QFETCH(int, operation);
        QFETCH(bool, removed);
        if (!setting.isUndefined())
            m_settings->setValue(QStringLiteral("removeAfterDrag"), setting);
        const QString user = file(QStringLiteral("u/kept.txt"), "mine");
        const TrayItem item = *m_store->addFiles({user});
        QSignalSpy finished(m_shelf.get(), &Shelf::dragOutFinished);
        m_shelf->setDraggingOut(true);
        m_shelf->dragOutEnded(item, operation);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!m_shelf->draggingOut());
        QCOMPARE(m_store->items().isEmpty(), removed);
        QCOMPARE(readFile(user), QByteArray("mine"));
    }

    void aPictureDraggedOutComesBackWithUndo()
    {
        // As when the target answered the drop before it asked its user, who then cancelled.
        m_store->addText(QStringLiteral("below"));
        const TrayItem picture = *m_store->addImage("png", QStringLiteral("p.png"));
        m_store->addText(QStringLiteral("above"));
        const QList<TrayItem> before = m_store->items();
        m_shelf->setDraggingOut(true);
        m_shelf->dragOutEnded(picture, 1);
        QCOMPARE(m_store->items().size(), 2);
        m_clock->advance(Store::kDefaultPurgeDelay - 1);
        m_shelf->undo();
        QCOMPARE(m_store->items(), before);
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(picture.id));
        m_clock->advance(Store::kDefaultPurgeDelay);
        QCOMPARE(readFile(picture.paths.first()), QByteArray("png"));
    }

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
        std::unique_ptr<QMenu> menu(m_shelf->contextMenu(*item, nullptr));
        QCOMPARE(titles(*menu), entries);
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
        m_shelf->open(pile);
        QCOMPARE(m_desktop->opened, (QStringList{a, c}));
        m_shelf->reveal(pile);
        QCOMPARE(m_desktop->revealed, (QList<QStringList>{{a, c}}));

        m_shelf->copy(pile);
        QCOMPARE(*m_clipboard->data(kUriList), "file://" + a.toUtf8() + "\r\nfile://" + c.toUtf8() + "\r\n");
        QVERIFY(m_clipboard->data(QStringLiteral("x-special/gnome-copied-files"))->startsWith("copy\n"));

        // A pile whose files are all gone: nothing opens, and the clipboard is left empty.
        QFile::remove(a);
        QFile::remove(c);
        m_shelf->open(pile);
        m_shelf->copy(pile);
        QCOMPARE(m_desktop->opened.size(), 2);
        QVERIFY(m_clipboard->types().isEmpty());

        m_shelf->open(m_store->addURL(QStringLiteral("https://example.org/x")));
        QCOMPARE(m_desktop->addresses, QStringList{QStringLiteral("https://example.org/x")});
        // A text item opens in the preview; the cell has selected it first.
        const TrayItem memo = m_store->addText(QStringLiteral("memo"));
        m_shelf->select(memo.id);
        m_shelf->open(memo);
        QVERIFY(m_shelf->previewShowing());
        m_shelf->open(memo);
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
        const int step = int(ItemCell::kPileStep) * 2;
        QCOMPARE(pile.size(), snapshot.size() + QSize(step * behind, step * behind));
        QCOMPARE(pile.devicePixelRatio(), 2.0);
        // The cell's picture in front at the top left; the last card's lower edge (the card stands 2 points inside
        // the cell's bounds) shows below it.
        QCOMPARE(pile.pixelColor(4, 4), QColor(200, 0, 0));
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
        std::unique_ptr<QMenu> menu(m_shelf->contextMenu(item, nullptr));
        Palette::setDesktopAppearance(Palette::Appearance::light);
        const QPalette palette = menu->palette();
        int symbols = 0;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            ++symbols;
            QCOMPARE(Pictures::inkOf(action->icon(), QIcon::Normal), palette.color(QPalette::Text));
            QCOMPARE(Pictures::inkOf(action->icon(), QIcon::Active), palette.color(QPalette::HighlightedText));
        }
        QVERIFY(symbols >= 4);
    }

    void aMenuOutlivingTheShelfDoesNothing()
    {
        const TrayItem item = m_store->addText(QStringLiteral("t"));
        std::unique_ptr<QMenu> menu(m_shelf->contextMenu(item, nullptr));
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
        QMimeData data;
        data.setData(kText, "dropped words");
        const auto possible = Qt::DropActions(actions);
        QDragEnterEvent enter(QPoint(50, 50), possible, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &enter);
        // Highlighted and held out while it hovers, whatever the source allows.
        QVERIFY(view->dropping());
        QVERIFY(m_shelf->dragHovering());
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
        m_shelf->tuck();
        QMimeData data;
        data.setData(kText, "x");
        QDragEnterEvent enter(QPoint(5, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_shelf->tabView(), &enter);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        QDropEvent drop(QPointF(5, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_shelf->tabView(), &drop);
        QVERIFY(!drop.isAccepted());
        QCOMPARE(m_store->items().size(), 1);
    }

    void nothingToDragOutBeeps()
    {
        const QString gone = file(QStringLiteral("u/gone.txt"));
        m_store->addFiles({gone});
        QFile::remove(gone);
        m_shelf->dragOut(m_store->items().first().id);
        QCOMPARE(m_desktop->beeps, 1);
        QVERIFY(!m_shelf->draggingOut());
    }
};

QTEST_MAIN(TakeOutTest)
#include "tst_takeout.moc"
