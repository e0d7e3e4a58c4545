// The tray's store and shelf, made as the running tray makes them, on real folders that fail: a store folder that
// cannot be written, a full disk, things in the way of the store's own files, a store path that is not UTF-8, a
// thumbnail cache that cannot be written, no runtime folder. The tray goes on, keeps what it had, says nothing but
// in its logging categories and, once for each kind, in a notice to the user of what it could not keep, and saves at
// the next change once the fault is gone.
//
// A full disk and, as root, a read-only folder are small tmpfs mounts made by the test; without root the full disk
// is skipped and the read-only folder is a folder without write permission.

#include "support/FakeShelfPlatform.h"
#include "support/Pictures.h"
#include "support/RenderRun.h"
#include "support/TempTree.h"
#include "support/TreeListing.h"

#include "intake/MemoryPasteboard.h"
#include "platform/Services.h"
#include "platform/files/PosixFiles.h"
#include "platform/promises/MozFilePromise.h"
#include "platform/qt/QtClock.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayView.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMimeData>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 20000;

QMutex g_messagesLock;
QStringList g_foreign;
QStringList g_ours;

// Our categories may speak (they are switched on here); anything else said is a fault.
void collect(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    const QMutexLocker lock(&g_messagesLock);
    const QLatin1String category(context.category ? context.category : "");
    if (category.startsWith(QLatin1String("nuvaki.")))
        g_ours.append(category + QStringLiteral(": ") + message);
    else if (message == QLatin1String("This plugin does not support raise()") ||
             message == QLatin1String("This plugin does not support setting window masks"))
        return; // the offscreen platform's, at every panel brought to the front and every shaped panel
    else
        g_foreign.append(category + QStringLiteral(": ") + message);
}

// By the path's bytes: the store's path need not be UTF-8.
QByteArray readFile(const QString& path)
{
    return PosixFiles().read(path, Store::kMaxListBytes).bytes;
}

bool exists(const QString& path)
{
    return ::access(FilePath::toBytes(path).constData(), F_OK) == 0;
}

QStringList texts(const QList<TrayItem>& items)
{
    QStringList out;
    for (const TrayItem& item : items)
        out.append(item.kind == Kind::files ? FilePath::fileName(item.paths.value(0)) : item.text.value_or(QString()));
    return out;
}

// Every folder and file below root whose mode is not 0700 or 0600 (links not followed), with its mode.
QStringList notPrivate(const QString& root)
{
    QStringList out;
    for (const TreeEntry& entry : listTree(root)) {
        const auto& st = entry.status;
        const int mode = int(st.st_mode & 07777);
        if (S_ISDIR(st.st_mode)) {
            if (mode != 0700)
                out.append(QStringLiteral("%1 %2").arg(entry.path).arg(mode, 4, 8, QLatin1Char('0')));
        } else if (mode != 0600 || !S_ISREG(st.st_mode)) {
            out.append(QStringLiteral("%1 %2").arg(entry.path).arg(st.st_mode, 6, 8, QLatin1Char('0')));
        }
    }
    return out;
}

qsizetype entryCount(const QString& root)
{
    return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    QStringList m_mounts;
    QString m_photo;
    QString m_doc;

    QString storeDir(const QString& fault) const;
    bool mountTmpfs(const QString& path, const QByteArray& options);
    bool remount(const QString& path, const QByteArray& options);
    // A picture on the pasteboard, taken off the main thread; waits until it has come to an item or to nothing.
    static void takePicture(Shelf& shelf);

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void trayOutlivesTheFaultAndSavesOnceItIsGone_data();
    void trayOutlivesTheFaultAndSavesOnceItIsGone();
    void everythingTheTrayWritesIsTheUsersAlone();
    void theRunningTrayTrashesWhatItGivesUpAndAOneShotStoreDeletes_data();
    void theRunningTrayTrashesWhatItGivesUpAndAOneShotStoreDeletes();
};

void FaultsTest::initTestCase()
{
    qInstallMessageHandler(collect);
    QLoggingCategory::setFilterRules(QStringLiteral("nuvaki.*=true"));
    // No session bus: no desktop thumbnail service is asked.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
}

void FaultsTest::init()
{
    m_tree = std::make_unique<TempTree>();
    QVERIFY(m_tree->isValid());
    // A home of the test's own; temporary files elsewhere, so that the user's pictures count as the user's.
    for (const auto& [name, folder] :
         {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
          std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"TMPDIR", "tmp"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
        const QString path = m_tree->dir(QString::fromLatin1(folder));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv(name, FilePath::toBytes(path));
    }
    m_photo = m_tree->file(QStringLiteral("home/photo.png"), Pictures::encoded(Pictures::photo(300, 200), "png"));
    m_doc = m_tree->file(QStringLiteral("home/見積書.txt"), "金額\n");
    g_foreign.clear();
    g_ours.clear();
}

void FaultsTest::cleanup()
{
    for (const QString& mount : std::as_const(m_mounts))
        ::umount2(FilePath::toBytes(mount).constData(), MNT_DETACH);
    m_mounts.clear();
    m_tree.reset();
}

QString FaultsTest::storeDir(const QString& fault) const
{
    const QByteArray data = FilePath::toBytes(m_tree->path(QStringLiteral("data")));
    return FilePath::fromBytes(fault.contains(QLatin1String("UTF-8")) ? data + "/Nuvaki\xff\xfe-store"
                                                                      : data + "/store");
}

bool FaultsTest::mountTmpfs(const QString& path, const QByteArray& options)
{
    if (!QDir().mkpath(path) ||
        ::mount("tmpfs", FilePath::toBytes(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        return false;
    m_mounts.prepend(path);
    return true;
}

bool FaultsTest::remount(const QString& path, const QByteArray& options)
{
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (options.contains("ro") ? MS_RDONLY : 0);
    return ::mount("tmpfs", FilePath::toBytes(path).constData(), "tmpfs", flags, nullptr) == 0;
}

void FaultsTest::takePicture(Shelf& shelf)
{
    MemoryPasteboard picture;
    picture.setData(QStringLiteral("image/jpeg"), Pictures::encoded(Pictures::photo(400, 300), "jpeg"));
    shelf.takeIn().take(picture);
    QTRY_COMPARE_WITH_TIMEOUT(shelf.takeIn().pending(), 0, kWaitMs);
}

void FaultsTest::trayOutlivesTheFaultAndSavesOnceItIsGone_data()
{
    QTest::addColumn<QString>("fault");
    // The reason of each notice: the list not saved, then the picture not kept, as the tray meets them.
    QTest::addColumn<QStringList>("told");
    const QString readOnly = qt_error_string(isRoot() ? EROFS : EACCES);
    const QString full = qt_error_string(ENOSPC);
    QTest::newRow("the store folder read-only")
        << QStringLiteral("the store folder read-only") << QStringList{readOnly, readOnly};
    QTest::newRow("the disk full") << QStringLiteral("the disk full") << QStringList{full, full};
    QTest::newRow("a file where the items folder goes")
        << QStringLiteral("a file where the items folder goes") << QStringList{qt_error_string(ENOTDIR)};
    for (const char* fault : {"a folder where items.json goes", "a store path that is not UTF-8",
                              "the thumbnail cache unwritable", "the runtime folder missing"})
        QTest::newRow(fault) << QString::fromLatin1(fault) << QStringList();
}

void FaultsTest::trayOutlivesTheFaultAndSavesOnceItIsGone()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, told);
    const QString dir = storeDir(fault);
    auto notices = std::make_shared<FakeNotices>();
    const QString cache = m_tree->path(QStringLiteral("cache/thumbnails"));
    if (fault == QLatin1String("the disk full")) {
        if (!isRoot())
            QSKIP("a full disk is a tmpfs mounted by the test, which needs root");
        if (!mountTmpfs(dir, "size=2m,mode=0700"))
            QSKIP("a full disk is a tmpfs mounted by the test, and this root may not mount one");
    } else if (fault == QLatin1String("the store folder read-only") && isRoot()) {
        if (!mountTmpfs(dir, "size=4m,mode=0700"))
            QSKIP("a read-only folder is a tmpfs mounted by the test as root, and this root may not mount one");
    } else if (fault == QLatin1String("the thumbnail cache unwritable") && isRoot()) {
        if (!mountTmpfs(cache, "size=1m,mode=0700"))
            QSKIP("an unwritable cache is a tmpfs mounted by the test as root, and this root may not mount one");
    }

    // What the tray held before the fault: a text, a file and a picture of its own.
    QList<TrayItem> before;
    QString picture;
    {
        auto parts = Platform::makeParts(Platform::Session::desktop);
        parts.shelf.notices = notices;
        auto store = std::make_shared<Store>(dir, parts.store);
        Shelf shelf(store, parts.shelf);
        store->addText(QStringLiteral("kept"));
        store->addFiles({m_doc});
        takePicture(shelf);
        QCOMPARE(store->items().size(), 3);
        before = store->items();
        picture = before.first().paths.value(0);
        QVERIFY(exists(picture));
    }
    const QByteArray listBefore = readFile(dir + QStringLiteral("/items.json"));
    QVERIFY(!listBefore.isEmpty());
    QCOMPARE(notices->told.size(), 0);

    // The fault.
    QString filler = dir + QStringLiteral("/filler");
    if (fault == QLatin1String("the store folder read-only")) {
        if (isRoot())
            QVERIFY(remount(dir, "ro"));
        else
            QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a-w"), dir}) ==
                    0);
    } else if (fault == QLatin1String("the disk full")) {
        QFile file(filler);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (file.write(block) == block.size() && file.flush()) {
        }
    } else if (fault == QLatin1String("a file where the items folder goes")) {
        QVERIFY(QFile::rename(dir + QStringLiteral("/items"), m_tree->path(QStringLiteral("data/items-away"))));
        m_tree->file(QStringLiteral("data/x"), "in the way");
        QVERIFY(QFile::rename(m_tree->path(QStringLiteral("data/x")), dir + QStringLiteral("/items")));
    } else if (fault == QLatin1String("a folder where items.json goes")) {
        QVERIFY(QFile::rename(dir + QStringLiteral("/items.json"), dir + QStringLiteral("/list.json")));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/items.json/inside")));
    } else if (fault == QLatin1String("the thumbnail cache unwritable")) {
        if (isRoot())
            QVERIFY(remount(cache, "ro"));
        else
            QVERIFY(QDir().mkpath(cache) && QFile::setPermissions(cache, QFile::ReadOwner | QFile::ExeOwner));
    } else if (fault == QLatin1String("the runtime folder missing")) {
        QVERIFY(QDir(m_tree->path(QStringLiteral("run"))).removeRecursively());
    }

    // The tray runs through the fault: it opens, takes every kind of thing, draws, previews and removes.
    auto parts = Platform::makeParts(Platform::Session::desktop);
    parts.shelf.notices = notices;
    auto store = std::make_shared<Store>(dir, parts.store);
    Shelf shelf(store, parts.shelf);
    shelf.restore();
    const bool listLost = fault == QLatin1String("a folder where items.json goes");
    QCOMPARE(texts(store->items()), listLost ? QStringList() : texts(before));
    MemoryPasteboard text;
    text.setData(QStringLiteral("text/plain;charset=utf-8"), "during the fault");
    QVERIFY(shelf.takeIn().take(text));
    MemoryPasteboard files;
    files.setData(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(m_photo).toEncoded() + "\r\n");
    QVERIFY(shelf.takeIn().take(files));
    takePicture(shelf);
    shelf.show();
    shelf.trayView()->grab();
    QTRY_COMPARE_WITH_TIMEOUT(parts.shelf.thumbs->pending(), 0, kWaitMs);
    for (const TrayItem& item : store->items()) {
        if (item.text == QStringLiteral("during the fault")) {
            shelf.select(item.id);
            shelf.togglePreview();
            QCOMPARE(shelf.previewURLs().size(), 1);
            shelf.togglePreview();
        }
    }
    for (const TrayItem& item : store->items()) {
        if (item.text == QStringLiteral("kept"))
            store->remove(item.id);
    }
    // A picture comes to nothing while its folder cannot be written; everything else is on the tray.
    const bool writable = !fault.contains(QLatin1String("read-only")) && !fault.contains(QLatin1String("disk")) &&
                          !fault.contains(QLatin1String("file where"));
    QCOMPARE(store->items().size(), (listLost ? 0 : 2) + 2 + (writable ? 1 : 0));
    QStringList reasons;
    for (const FakeNotices::Notice& notice : std::as_const(notices->told))
        reasons.append(notice.reason);
    QCOMPARE(reasons, told);
    // Nothing half written: a list that could not be saved is the old one.
    if (fault.contains(QLatin1String("read-only")) || fault.contains(QLatin1String("disk")))
        QCOMPARE(readFile(dir + QStringLiteral("/items.json")), listBefore);
    {
        const QMutexLocker lock(&g_messagesLock);
        QVERIFY2(g_foreign.isEmpty(), qPrintable(g_foreign.join(u'\n')));
        // A save that failed, and a picture that could not be written, are told in the store's category with the
        // reason.
        if (fault.contains(QLatin1String("read-only")) || fault.contains(QLatin1String("disk")))
            QVERIFY(!g_ours.filter(QStringLiteral("nuvaki.store: cannot save")).filter(told.value(0)).isEmpty());
        if (!writable)
            QVERIFY(
                !g_ours.filter(QStringLiteral("nuvaki.store: cannot write the picture")).filter(told.last()).isEmpty());
    }

    // The fault gone, the next change saves the whole list as the tray shows it.
    for (const QString& mount : std::as_const(m_mounts)) {
        if (mount == dir && fault.contains(QLatin1String("read-only")))
            QVERIFY(remount(dir, "rw"));
    }
    if (fault == QLatin1String("the store folder read-only") && !isRoot())
        QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), dir}) == 0);
    QFile::remove(filler);
    if (fault == QLatin1String("a file where the items folder goes")) {
        QVERIFY(QFile::remove(dir + QStringLiteral("/items")));
        QVERIFY(QFile::rename(m_tree->path(QStringLiteral("data/items-away")), dir + QStringLiteral("/items")));
    }
    store->addText(QStringLiteral("after"));
    takePicture(shelf);
    const auto saved = ItemJson::decode(readFile(dir + QStringLiteral("/items.json")));
    QVERIFY(saved);
    QCOMPARE(texts(*saved), texts(store->items()));
    QVERIFY(exists(store->items().first().paths.value(0)));
    QVERIFY(exists(picture));
    const QMutexLocker lock(&g_messagesLock);
    QVERIFY2(g_foreign.isEmpty(), qPrintable(g_foreign.join(u'\n')));
}

// Under a lax umask, a run that takes pictures, files, a promised file and a text, draws thumbnails, previews and
// renders leaves nothing that another user could read or enter.
void FaultsTest::everythingTheTrayWritesIsTheUsersAlone()
{
    const mode_t umask = ::umask(022);
    const auto restore = qScopeGuard([umask] { ::umask(umask); });
    const QString dir = m_tree->path(QStringLiteral("data/NuvakiTray"));
    const QString written = m_tree->path(QStringLiteral("home/render.png"));
    {
        auto parts = Platform::makeParts(Platform::Session::desktop);
        auto store = std::make_shared<Store>(dir, parts.store);
        Shelf shelf(store, parts.shelf);
        takePicture(shelf);
        MemoryPasteboard files;
        files.setData(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(m_photo).toEncoded() + "\r\n");
        QVERIFY(shelf.takeIn().take(files));
        QMimeData promised;
        promised.setData(QStringLiteral("application/x-moz-file-promise-url"), QUrl::fromLocalFile(m_doc).toEncoded());
        promised.setData(QStringLiteral("application/x-moz-file-promise-dest-filename"), "copy.txt");
        MemoryPasteboard promise;
        promise.addPromise(std::make_shared<MozFilePromise>(promised, std::make_shared<QtClock>()));
        QVERIFY(shelf.takeIn().take(promise));
        QTRY_COMPARE_WITH_TIMEOUT(store->items().size(), 3, kWaitMs);
        QCOMPARE(FilePath::fileName(store->items().first().paths.value(0)), QStringLiteral("copy.txt"));
        MemoryPasteboard text;
        text.setData(QStringLiteral("text/plain;charset=utf-8"), "a text to preview");
        QVERIFY(shelf.takeIn().take(text));
        shelf.show();
        shelf.trayView()->grab();
        QTRY_COMPARE_WITH_TIMEOUT(parts.shelf.thumbs->pending(), 0, kWaitMs);
        shelf.select(store->items().first().id);
        shelf.togglePreview();
        QCOMPARE(shelf.previewURLs().size(), 1);
        shelf.togglePreview();
    }
    RenderRun render;
    QVERIFY(render.run(QStringLiteral(NUVAKI_TRAY_BINARY), {QStringLiteral("--render"), written}));
    QCOMPARE(render.exitCode(), 0);

    // Everything was written where it is looked at: the store, the thumbnail cache, the runtime folder, the render.
    QVERIFY(entryCount(dir + QStringLiteral("/items")) >= 2);
    QVERIFY(entryCount(m_tree->path(QStringLiteral("cache/thumbnails"))) >= 1);
    QVERIFY(exists(m_tree->path(QStringLiteral("run/nuvaki-tray-preview.txt"))));
    QVERIFY(exists(written));
    QStringList lax;
    for (const QString& root : {m_tree->path(QStringLiteral("data")), m_tree->path(QStringLiteral("cache")),
                                m_tree->path(QStringLiteral("run")), m_tree->path(QStringLiteral("config")),
                                m_tree->path(QStringLiteral("tmp")), render.runtime().path()})
        lax += notPrivate(root);
    struct stat st;
    QCOMPARE(::lstat(FilePath::toBytes(written).constData(), &st), 0);
    if ((st.st_mode & 07777) != 0600)
        lax.append(QStringLiteral("%1 %2").arg(written).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    QVERIFY2(lax.isEmpty(), qPrintable(lax.join(u'\n')));
}

void FaultsTest::theRunningTrayTrashesWhatItGivesUpAndAOneShotStoreDeletes_data()
{
    QTest::addColumn<bool>("desktop");
    QTest::newRow("the running tray") << true;
    QTest::newRow("a one-shot mode") << false;
}

// The parts as each mode makes them: the running tray's removed picture goes to the user's trash (private, with
// its .trashinfo), a one-shot mode's is deleted and the user's trash is never made.
void FaultsTest::theRunningTrayTrashesWhatItGivesUpAndAOneShotStoreDeletes()
{
    QFETCH(bool, desktop);
    QString folder;
    {
        auto parts = Platform::makeParts(desktop ? Platform::Session::desktop : Platform::Session::oneShot);
        Store store(m_tree->path(QStringLiteral("data/NuvakiTray")), parts.store);
        const auto picture =
            store.addImage(Pictures::encoded(Pictures::photo(40, 30), "png"), QStringLiteral("写真.png"));
        QVERIFY(picture);
        folder = store.ownedDir(picture->id);
        store.setPurgeDelay(0);
        store.remove(picture->id);
    }
    QVERIFY(!exists(folder));
    const QString trash = m_tree->path(QStringLiteral("data/Trash"));
    if (desktop) {
        QVERIFY(exists(trash + QStringLiteral("/files/写真.png")));
        QVERIFY(readFile(trash + QStringLiteral("/info/写真.png.trashinfo")).startsWith("[Trash Info]\nPath=/"));
        const QStringList lax = notPrivate(trash);
        QVERIFY2(lax.isEmpty(), qPrintable(lax.join(u'\n')));
    } else {
        QVERIFY(!exists(trash));
    }
}

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
