// Owned content given up into the freedesktop trash, on real folders: the home trash, a mount's own trash cans
// (small tmpfs and bind mounts made by the test, skipped where it may not mount), names taken in the trash, and links
// planted on the way.

#include "platform/files/PosixFolder.h"
#include "platform/files/PosixTrash.h"
#include "store/FilePath.h"

#include "support/TempTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <ctime>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names the item's folder below items. When that folder is itself a planted link, this is also the
// name it gets in the trash.
const QString kId = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");

// The marker text keeps a missing file from comparing equal to an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// With the System flag, links whose target is gone are listed too. Sorted by name, so that results
// compare directly with a written list; a folder that does not exist also gives an empty list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Looks at the entry itself without following a link; -1 when there is none.
int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(FilePath::toBytes(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// False both for an entry that is no link and for a path with nothing there.
bool isLink(const QString& path)
{
    struct stat st;
    return ::lstat(FilePath::toBytes(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The effective user id names the trash cans on other file systems, for example .Trash-0 for root.
QString uid()
{
    return QString::number(::geteuid());
}

// The keys of a .trashinfo, checked for its header.
QHash<QString, QString> infoKeys(const QByteArray& text)
{
    QHash<QString, QString> keys;
    const QList<QByteArray> lines = text.split('\n');
    // value(0) gives an empty array where there is no line, and a wrong header gives no keys, so
    // the checks on the keys then fail.
    if (lines.value(0) != "[Trash Info]")
        return keys;
    for (const QByteArray& line : lines.mid(1)) {
        const qsizetype eq = line.indexOf('=');
        // Splits at the first =, so a later one stays in the value. Lines without a key are passed
        // over, among them the empty one after the last line break.
        if (eq > 0)
            keys.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return keys;
}

} // namespace

// Each test opens a store whose home trash lies inside the temporary tree, so the trash of the
// user running the tests is left alone. An item is given up with discard, and the trash is then
// inspected by ordinary paths.
class TestPosixTrash : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    // Mount points made by the current test, newest first, which is the order cleanup takes them
    // down in.
    QStringList m_mounts;

    QString home() const { return m_tree->path(QStringLiteral("data/Trash")); }
    std::unique_ptr<PosixFolder> openStore(const QString& dir)
    {
        return PosixFolder::open(FilePath::toBytes(dir), std::make_shared<PosixTrash>(FilePath::toBytes(home())));
    }
    // An item's folder in the store, holding one picture.
    QString picture(const QString& store, const QString& name = QStringLiteral("p.png"))
    {
        // The tree takes paths relative to itself, so the absolute store path is turned back into
        // one: a store at disk/store gives disk/store/items, the item's id and the name. The
        // result is the absolute path of the picture.
        return m_tree->file(
            QDir(m_tree->path()).relativeFilePath(store) + QStringLiteral("/items/") + kId + u'/' + name, "png");
    }
    // False means that the test may not mount here, and callers then skip. A null type is used for
    // bind mounts, which get no size option; a tmpfs is limited to 1 MiB.
    bool mount(const char* source, const QString& target, const char* type, unsigned long flags)
    {
        if (::geteuid() != 0 || !QDir().mkpath(target) ||
            ::mount(source, FilePath::toBytes(target).constData(), type, flags, type ? "size=1m" : nullptr) != 0)
            return false;
        m_mounts.prepend(target);
        return true;
    }

private slots:
    // Runs once before all tests. The sign in a POSIX TZ value counts westwards, so -9 lies east
    // of UTC, and tzset makes the C library read the new value.
    void initTestCase()
    {
        // Nine hours ahead of UTC, so that a deletion date written in UTC shows.
        qputenv("TZ", "JST-9");
        ::tzset();
    }

    void init()
    {
        m_tree = std::make_unique<TempTree>();
        QVERIFY(m_tree->isValid());
    }

    void cleanup()
    {
        // Mounts go before the tree does: removing the tree first would delete through a mount or
        // stop at a busy folder. Detaching works even while something on the mount is still open.
        for (const QString& target : std::as_const(m_mounts))
            ::umount2(FilePath::toBytes(target).constData(), MNT_DETACH);
        m_mounts.clear();
        m_tree.reset();
    }

    void anItemsFolderGoesToTheHomeTrashFileByFile()
    {
        const QString store = m_tree->path(QStringLiteral("store"));
        // The name has characters beyond ASCII, a space and a percent sign, each of which must be
        // encoded in the .trashinfo and kept as it is in the trash.
        const QString file = picture(store, QStringLiteral("写真 100%.png"));
        auto folder = openStore(store);
        QVERIFY(folder);
        // A second of slack on both sides, because the recorded date has whole seconds: a deletion
        // at 12:00:00.7 is written as 12:00:00, which is earlier than a start at 12:00:00.4.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QVERIFY(folder->discard(QStringLiteral("items/") + kId));
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        // The emptied item folder goes as well, though only its file is found in the trash.
        QVERIFY(!QFileInfo::exists(QFileInfo(file).path()));
        QCOMPARE(entries(home()), (QStringList{"files", "info"}));
        QCOMPARE(modeOf(home()), 0700);
        QCOMPARE(readFile(home() + QStringLiteral("/files/写真 100%.png")), QByteArray("png"));
        QCOMPARE(entries(home() + QStringLiteral("/info")), QStringList{QStringLiteral("写真 100%.png.trashinfo")});
        const QByteArray text = readFile(home() + QStringLiteral("/info/写真 100%.png.trashinfo"));
        const QHash<QString, QString> keys = infoKeys(text);
        // Slashes are left as they are, the rest is encoded: the space becomes %20 and the percent
        // sign %25.
        QCOMPARE(keys.size(), 2);
        // The absolute path, percent-encoded, so that any file manager restores it to where it was.
        QCOMPARE(keys.value(QStringLiteral("Path")), QString::fromLatin1(file.toUtf8().toPercentEncoding("/")));
        const QString date = keys.value(QStringLiteral("DeletionDate"));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(date).hasMatch(),
            qPrintable(date));
        // The text has no offset, so it is read as local time. A date written in UTC would lie
        // nine hours before the start and fail the next check.
        const QDateTime deleted = QDateTime::fromString(date, Qt::ISODate);
        QVERIFY2(deleted >= before && deleted <= after, qPrintable(date + QStringLiteral(" is not local time")));
    }

    void aNameTakenInTheTrashGetsAFreeOne()
    {
        const QString store = m_tree->path(QStringLiteral("store"));
        picture(store);
        // One name taken by an earlier file, the next reserved by a .trashinfo alone.
        m_tree->file(QStringLiteral("data/Trash/files/p.png"), "earlier");
        m_tree->file(QStringLiteral("data/Trash/info/p.png.trashinfo"), "earlier info");
        m_tree->file(QStringLiteral("data/Trash/info/p.2.png.trashinfo"), "reserved");
        auto folder = openStore(store);
        QVERIFY(folder->discard(QStringLiteral("items/") + kId));
        QCOMPARE(readFile(home() + QStringLiteral("/files/p.png")), QByteArray("earlier"));
        QCOMPARE(readFile(home() + QStringLiteral("/info/p.png.trashinfo")), QByteArray("earlier info"));
        QCOMPARE(readFile(home() + QStringLiteral("/info/p.2.png.trashinfo")), QByteArray("reserved"));
        // p.png is taken and p.2.png has its .trashinfo, so the first number free in both folders
        // is 3.
        QCOMPARE(readFile(home() + QStringLiteral("/files/p.3.png")), QByteArray("png"));
        // The trash name changes but Path keeps the original p.png, so restoring brings the old
        // name back.
        QVERIFY(infoKeys(readFile(home() + QStringLiteral("/info/p.3.png.trashinfo")))
                    .value(QStringLiteral("Path"))
                    .endsWith(kId + QStringLiteral("/p.png")));

        // More pictures of the same name, each under a name of its own; nothing earlier is replaced.
        for (int i = 0; i < 3; ++i) {
            // Made anew each round, since the discard before removed the item's folder. The folder
            // stays open, so repeated discards through one store are covered too.
            picture(store);
            QVERIFY(folder->discard(QStringLiteral("items/") + kId));
        }
        // p.png sorts last because digits come before letters. There is no p.2.png here, as that
        // name was merely reserved.
        QCOMPARE(entries(home() + QStringLiteral("/files")),
                 (QStringList{"p.3.png", "p.4.png", "p.5.png", "p.6.png", "p.png"}));
        // One more than the files: p.png, the reserved p.2.png and p.3.png to p.6.png.
        QCOMPARE(entries(home() + QStringLiteral("/info")).size(), 6);
    }

    void linksPlantedOnTheWayAreNeverFollowed_data()
    {
        // A link on the way into the trash makes the discard fail. A link in the store is itself
        // the thing given up, so it is trashed as a link and its target stays.
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("trashed");
        QTest::newRow("the trash") << QStringLiteral("data/Trash") << false;
        QTest::newRow("the trash's files") << QStringLiteral("data/Trash/files") << false;
        QTest::newRow("the trash's info") << QStringLiteral("data/Trash/info") << false;
        QTest::newRow("the owned file") << QStringLiteral("store/items/") + kId + QStringLiteral("/p.png") << true;
        QTest::newRow("the item's folder") << QStringLiteral("store/items/") + kId << true;
    }

    void linksPlantedOnTheWayAreNeverFollowed()
    {
        QFETCH(QString, planted);
        QFETCH(bool, trashed);
        const QString store = m_tree->path(QStringLiteral("store"));
        const QString outside = m_tree->dir(QStringLiteral("outside"));
        m_tree->file(QStringLiteral("outside/victim.txt"), "the user's");
        // In the rows below store/ the link stands in for the picture or for its folder, so no
        // real picture is made at that place.
        if (!planted.startsWith(QLatin1String("store/")))
            picture(store);
        // Makes the parent folder of the link: the tree's own path and the slash after it are cut
        // off, so data/Trash/files leaves data/Trash to be made.
        m_tree->dir(QFileInfo(m_tree->path(planted)).path().mid(m_tree->path().size() + 1));
        const QString target =
            planted.endsWith(QLatin1String(".png")) ? outside + QStringLiteral("/victim.txt") : outside;
        QVERIFY(QFile::link(target, m_tree->path(planted)));
        auto folder = openStore(store);

        // Qt Test fails a test whose announced message does not come, so this also demands the
        // warning.
        if (!trashed)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot trash .*p\\.png")));
        QCOMPARE(bool(folder->discard(QStringLiteral("items/") + kId)), trashed);
        // Nothing outside the store and the trash is touched.
        QCOMPARE(entries(outside), QStringList{QStringLiteral("victim.txt")});
        QCOMPARE(readFile(outside + QStringLiteral("/victim.txt")), QByteArray("the user's"));
        if (trashed) {
            // The link itself went to the trash.
            const QString name = planted.endsWith(QLatin1String(".png")) ? QStringLiteral("p.png") : kId;
            QVERIFY(isLink(home() + QStringLiteral("/files/") + name));
            QVERIFY(QFileInfo::exists(home() + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo")));
            QVERIFY(!QFileInfo::exists(store + QStringLiteral("/items/") + kId));
        } else {
            // The picture stays: it is never deleted in place of being trashed.
            QCOMPARE(readFile(store + QStringLiteral("/items/") + kId + QStringLiteral("/p.png")), QByteArray("png"));
            // The planted link is left in place too: it is neither removed nor replaced by a real
            // trash folder.
            QVERIFY(isLink(m_tree->path(planted)));
        }
    }

    void anotherFileSystemUsesItsOwnCan_data()
    {
        // The can expected below the mount's top folder: .Trash with the user's id inside it if
        // .Trash is a real folder with the sticky bit, and otherwise .Trash- followed by the id.
        QTest::addColumn<QString>("shared");
        QTest::addColumn<QString>("can");
        QTest::newRow("no .Trash") << QString() << QStringLiteral(".Trash-") + uid();
        QTest::newRow("a sticky .Trash") << QStringLiteral("sticky") << QStringLiteral(".Trash/") + uid();
        QTest::newRow(".Trash without the sticky bit") << QStringLiteral("plain") << QStringLiteral(".Trash-") + uid();
        QTest::newRow(".Trash a link to a sticky folder")
            << QStringLiteral("link") << QStringLiteral(".Trash-") + uid();
    }

    void anotherFileSystemUsesItsOwnCan()
    {
        QFETCH(QString, shared);
        QFETCH(QString, can);
        const QString top = m_tree->path(QStringLiteral("disk"));
        if (!mount("tmpfs", top, "tmpfs", MS_NOSUID | MS_NODEV))
            QSKIP("another file system is a tmpfs mounted by the test, which needs root and leave to mount");
        if (shared == QLatin1String("link")) {
            const QString sticky = m_tree->dir(QStringLiteral("sticky"));
            // The target has the sticky bit, so in this row being a link is the one thing that
            // rules .Trash out.
            QVERIFY(::chmod(FilePath::toBytes(sticky).constData(), 01777) == 0);
            QVERIFY(QFile::link(sticky, top + QStringLiteral("/.Trash")));
        } else if (!shared.isEmpty()) {
            QVERIFY(QDir().mkpath(top + QStringLiteral("/.Trash")));
            const mode_t mode = shared == QLatin1String("sticky") ? 01777 : 0777;
            // Set with chmod, because the mode of a newly made folder is cut down by the umask.
            QVERIFY(::chmod(FilePath::toBytes(top + QStringLiteral("/.Trash")).constData(), mode) == 0);
        }
        const QString store = top + QStringLiteral("/store");
        picture(store);
        auto folder = openStore(store);
        QVERIFY(folder->discard(QStringLiteral("items/") + kId));

        QCOMPARE(readFile(top + u'/' + can + QStringLiteral("/files/p.png")), QByteArray("png"));
        QCOMPARE(modeOf(top + u'/' + can), 0700);
        // Relative to the mount's top folder, as the cans of a removable disk keep it.
        QCOMPARE(infoKeys(readFile(top + u'/' + can + QStringLiteral("/info/p.png.trashinfo")))
                     .value(QStringLiteral("Path")),
                 QStringLiteral("store/items/") + kId + QStringLiteral("/p.png"));
        // The home trash is not even created when the file can stay on its own file system.
        QVERIFY(!QFileInfo::exists(home()));
        if (shared == QLatin1String("link"))
            QVERIFY(entries(m_tree->path(QStringLiteral("sticky"))).isEmpty());
    }

    void aFileThatCannotBeRenamedIntoTheTrashStays()
    {
        // The home file system seen through a bind mount: the home trash is its can, yet a rename there crosses
        // mounts (EXDEV).
        const QString real = m_tree->dir(QStringLiteral("real"));
        const QString bound = m_tree->path(QStringLiteral("bound"));
        // A bind mount shows the same file system at a second place, so both paths report the same
        // device number while rename between them is still refused.
        if (!mount(FilePath::toBytes(real).constData(), bound, nullptr, MS_BIND))
            QSKIP("a bind mount is made by the test, which needs root and leave to mount");
        const QString store = bound + QStringLiteral("/store");
        const QString file = picture(store);
        auto folder = openStore(store);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^cannot move .*p\\.png.* into the trash: .* it stays$")));
        QVERIFY(!folder->discard(QStringLiteral("items/") + kId));
        QCOMPARE(readFile(file), QByteArray("png"));
        // No .trashinfo may remain for a file that did not arrive, or the trash would list
        // something it does not hold.
        QVERIFY(entries(home() + QStringLiteral("/info")).isEmpty());
        QVERIFY(entries(home() + QStringLiteral("/files")).isEmpty());
    }

    void withoutATrashContentIsDeleted()
    {
        // The one-shot modes' stores.
        const QString store = m_tree->path(QStringLiteral("store"));
        const QString file = picture(store);
        // Opened without a PosixTrash, unlike openStore: discard then has nowhere to move the
        // content and removes it.
        auto folder = PosixFolder::open(FilePath::toBytes(store));
        QVERIFY(folder->discard(QStringLiteral("items/") + kId));
        QVERIFY(!QFileInfo::exists(QFileInfo(file).path()));
        // The trash would lie below data, so its absence shows that not even an empty trash was
        // made.
        QVERIFY(!QFileInfo::exists(m_tree->path(QStringLiteral("data"))));
    }
};

QTEST_GUILESS_MAIN(TestPosixTrash)
#include "tst_posixtrash.moc"
