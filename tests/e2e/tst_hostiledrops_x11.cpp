// Hostile drops on the tray, on a real X server (Xvfb) under a window manager (openbox): the tray's store and shelf,
// made as the running tray makes them, in this process; a drag source of the suite's own, a separate X client,
// offers pictures whose headers lie, a 100 MB text, a 100,000-line uri-list and an X Direct Save name that climbs
// out, and xdotool drops it on the tray. A heartbeat on the main thread measures the longest stall while the drop is
// taken in. A 12-megapixel photo dropped on a full disk is told to the user by a notification service of the suite's
// own, on a bus of its own.

#include "support/ClientProcess.h"
#include "support/FakeNotifications.h"
#include "support/FakeShelfPlatform.h"
#include "support/Pictures.h"
#include "support/PrivateBus.h"
#include "support/TreeListing.h"
#include "support/XClient.h"
#include "support/XServer.h"

#include "intake/UriList.h"
#include "platform/Services.h"
#include "platform/files/BookmarkFormat.h"
#include "platform/freedesktop/DesktopNotices.h"
#include "store/FilePath.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QtEndian>

#include "shelf/Thumbs.h"
#include "shelf/TrayView.h"

#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr int kWait = 60000;
constexpr qint64 kStallMs = 100;
// Long enough for a source that takes 3 s to save and the 0.8 s of quiet after it.
constexpr qint64 kArrivalMs = 6000;
const QRect kSourceRect(100, 300, 200, 200);

using namespace XClient;

// The longest time the main thread's event loop went without running a 1 ms timer.
class Heartbeat final : public QObject {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_longest = std::max(m_longest, m_clock.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        return std::max(m_longest, m_clock.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

QByteArray withCrc(QByteArray png, qsizetype chunk)
{
    const quint32 length = qFromBigEndian<quint32>(png.constData() + chunk);
    const quint32 crc = BookmarkFormat::crc32(QByteArrayView(png).sliced(chunk + 4, 4 + length));
    qToBigEndian(crc, png.data() + chunk + 8 + length);
    return png;
}

// A small PNG whose header claims 100,000 × 100,000 pixels, its checksum made right.
QByteArray lyingPng()
{
    QByteArray png = Pictures::encoded(Pictures::photo(16, 16), "png");
    constexpr qsizetype kIhdr = 8;
    qToBigEndian(quint32(100000), png.data() + kIhdr + 8);
    qToBigEndian(quint32(100000), png.data() + kIhdr + 12);
    return withCrc(png, kIhdr);
}

// A small JPEG whose frame header claims 65,000 × 65,000 pixels.
QByteArray lyingJpeg()
{
    QByteArray jpeg = Pictures::flatJpeg(16, 16);
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        if (quint8(jpeg[i]) == 0xFF && (quint8(jpeg[i + 1]) == 0xC0 || quint8(jpeg[i + 1]) == 0xC2)) {
            qToBigEndian(quint16(65000), jpeg.data() + i + 5);
            qToBigEndian(quint16(65000), jpeg.data() + i + 7);
            break;
        }
    }
    return jpeg;
}

// Where the X server has a window, in root coordinates.
QPoint serverPlace(WId window)
{
    const Connection connection = XClient::connect();
    if (xcb_connection_has_error(connection.get()))
        return {};
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection.get(),
        xcb_translate_coordinates(connection.get(), xcb_window_t(window), root(connection.get()), 0, 0), nullptr);
    const QPoint place = origin ? QPoint(origin->dst_x, origin->dst_y) : QPoint();
    std::free(origin);
    return place;
}

QStringList everything(const QString& root)
{
    QStringList out;
    for (const TreeEntry& entry : listTree(root))
        out.append(entry.path);
    return out;
}

} // namespace

class HostileDropsTest : public XSuiteTest {
    Q_OBJECT

public:
    using XSuiteTest::XSuiteTest;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void trayStaysResponsiveAndWritesOnlyIntoItsFolder_data();
    void trayStaysResponsiveAndWritesOnlyIntoItsFolder();
    void aPhotoDroppedOnAFullDiskIsToldOnceUntilTheDiskHasRoom();

private:
    QString write(const QString& name, const QByteArray& bytes);
    // Drags what the suite's source offers from it onto the tray view, and waits until the source has finished.
    bool drop(const QStringList& options, const QWidget* tray);

    QTemporaryDir m_work;
    std::optional<Platform::Parts> m_platform;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    QStringList m_stalls;
};

QString HostileDropsTest::write(const QString& name, const QByteArray& bytes)
{
    QFile file(m_work.filePath(QStringLiteral("offers/") + name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

void HostileDropsTest::initTestCase()
{
    XSUITE_READY(m_suite);
    QVERIFY(m_server->startWindowManager());
    QVERIFY(m_work.isValid());
    QVERIFY(QDir().mkpath(m_work.filePath(QStringLiteral("offers"))));
    // The tray stays out while the drops come.
    const QString settings = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/NuvakiTray");
    QVERIFY(QDir().mkpath(settings));
    QFile file(settings + QStringLiteral("/settings.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"autoTuck\":false}");
    file.close();

    // openbox maps windows once a client's window has been drawn.
    ClientProcess first;
    QVERIFY(first.start(QStringLiteral(NUVAKI_DRAG_SOURCE), {QStringLiteral("--rect"), QStringLiteral("0,0,50,50")}));
    QVERIFY(!first.takeLine(QStringLiteral("ready "), kWait).isNull());
    first.stop();

    m_platform = Platform::makeParts(Platform::Session::desktop);
    m_store = std::make_shared<Store>(m_work.filePath(QStringLiteral("store")), m_platform->store);
    m_shelf = std::make_unique<Shelf>(m_store, m_platform->shelf);
    m_shelf->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_shelf->trayView()->window()));
    // A tray that has shown a picture before: what is loaded once, at the first picture drawn (some 80 ms under the
    // sanitizers), is not counted against a drop.
    Heartbeat warmUp;
    warmUp.start();
    QVERIFY(m_store->addImage(Pictures::encoded(Pictures::photo(16, 16), "png")));
    m_shelf->trayView()->grab();
    QTRY_VERIFY_WITH_TIMEOUT(m_platform->shelf.thumbs->pending() == 0, kWait);
    m_shelf->trayView()->grab();
    m_stalls.append(QStringLiteral("the first picture drawn: %1 ms").arg(warmUp.stop()));
}

void HostileDropsTest::cleanupTestCase()
{
    m_shelf.reset();
    m_store.reset();
    m_platform.reset();
    if (m_server)
        m_server->stopWindowManager();
    if (!m_stalls.isEmpty())
        qInfo("longest main-thread stalls: %s", qPrintable(m_stalls.join(QStringLiteral("; "))));
}

void HostileDropsTest::trayStaysResponsiveAndWritesOnlyIntoItsFolder_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("name");
    // A fault measured and not mended yet: the row's checks that it breaks are expected to fail, with this reason.
    QTest::addColumn<QString>("known");
    const QString none;

    const auto data = [this](const char* type, const QString& file, const QByteArray& bytes) {
        return QStringList{QStringLiteral("--data"), QLatin1String(type) + u'=' + write(file, bytes)};
    };
    QTest::newRow("a PNG whose header claims 100,000 × 100,000 pixels")
        << data("image/png", QStringLiteral("lying.png"), lyingPng()) << "image" << 1 << QString() << none;
    QTest::newRow("a JPEG whose header claims 65,000 × 65,000 pixels")
        << data("image/jpeg", QStringLiteral("lying.jpg"), lyingJpeg()) << "none" << 0 << QString() << none;
    QTest::newRow("a 100 MB text") << data("text/plain;charset=utf-8", QStringLiteral("big.txt"),
                                           QByteArray(100 << 20, 'x'))
                                   << "text" << 1 << QString()
                                   << QStringLiteral("Qt's drop reads the data on the main thread, synchronously, and "
                                                     "gives up after 5 s; the tray cannot answer the drop later");
    QByteArray list;
    const QString folder = m_work.filePath(QStringLiteral("many"));
    QDir().mkpath(folder);
    for (int i = 0; i < 100000; ++i)
        list += UriList::fileUri(folder + QStringLiteral("/f%1.txt").arg(i)) + "\r\n";
    for (int i = 0; i < 3; ++i)
        QFile(folder + QStringLiteral("/f%1.txt").arg(i * 40000)).open(QIODevice::WriteOnly);
    QTest::newRow("a 100,000-line uri-list")
        << data("text/uri-list", QStringLiteral("many.uris"), list) << "files" << 3 << QString()
        << QStringLiteral("Qt reads the 5.7 MB list from the source on the main thread, inside the drop");
    QTest::newRow("an X Direct Save name that climbs out")
        << QStringList{QStringLiteral("--xds"), QStringLiteral("../../a/../../escaped.txt"),
                       QStringLiteral("--content"), QStringLiteral("promised")}
        << "files" << 1 << QStringLiteral("escaped.txt") << none;
    // Names far longer than any the folder takes: only as much as a name can keep is read and cut.
    QTest::newRow("an X Direct Save name of 60,000 bytes")
        << QStringList{QStringLiteral("--xds"), QString(60000 - 4, u'a') + QStringLiteral(".txt"),
                       QStringLiteral("--content"), QStringLiteral("long")}
        << "files" << 1 << QString(251, u'a') + QStringLiteral(".txt") << none;
    QTest::newRow("an X Direct Save name of 20,000 × €")
        << QStringList{QStringLiteral("--xds"), QString(20000, QChar(0x20AC)), QStringLiteral("--content"),
                       QStringLiteral("euro")}
        << "files" << 1 << QString(85, QChar(0x20AC)) << none;
    QTest::newRow("an X Direct Save source that takes 3 s to save")
        << QStringList{QStringLiteral("--xds"), QStringLiteral("slow.txt"),     QStringLiteral("--content"),
                       QStringLiteral("late"),  QStringLiteral("--save-delay"), QStringLiteral("3000")}
        << "files" << 1 << QStringLiteral("slow.txt")
        << QStringLiteral("the drop waits up to X11DirectSave::kAnswerWait for the answer, so that a fallback's "
                          "request reaches the source before Qt finishes the drop");
}

// Whatever a drop offers, the event loop keeps running, the drop is taken or refused as a drop of its kind, and
// nothing appears outside the store folder.
void HostileDropsTest::trayStaysResponsiveAndWritesOnlyIntoItsFolder()
{
    QFETCH(QStringList, options);
    QFETCH(QString, kind);
    QFETCH(int, count);
    QFETCH(QString, name);
    QFETCH(QString, known);
    m_store->removeAll();
    m_shelf->show();
    const QStringList outsideBefore = everything(m_work.path());
    const qsizetype itemsBefore = m_store->items().size();

    ClientProcess source;
    QVERIFY(source.start(QStringLiteral(NUVAKI_DRAG_SOURCE),
                         options + QStringList{QStringLiteral("--rect"), QStringLiteral("100,300,200,200")}));
    QVERIFY(!source.takeLine(QStringLiteral("ready "), kWait).isNull());
    const QPoint start = kSourceRect.center();
    const auto moveTo = [](QPoint point) {
        return QStringList{QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
    };
    QCOMPARE(xdotool(moveTo(start) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}), QString());
    QVERIFY(!source.takeLine(QStringLiteral("press ")).isNull());
    for (int step = 1; step <= 3; ++step)
        QCOMPARE(xdotool(moveTo(start + QPoint(8 * step, 0))), QString());
    QVERIFY(!source.takeLine(QStringLiteral("started "), kWait).isNull());

    Heartbeat heartbeat;
    heartbeat.start();
    const QWidget* tray = m_shelf->trayView();
    QVERIFY(dropAt(start, tray->mapToGlobal(tray->rect().center()), kWait));
    QVERIFY(!source.takeLine(QStringLiteral("finished "), kWait).isNull());
    // A promised file arrives some time after the drop; anything else has arrived, or come to nothing, by then.
    QElapsedTimer waited;
    waited.start();
    const auto arrived = [&] { return m_store->items().size() == itemsBefore + (count ? 1 : 0); };
    QTRY_VERIFY_WITH_TIMEOUT(m_shelf->takeIn().pending() == 0 && (arrived() || waited.elapsed() > kArrivalMs), kWait);
    const qint64 longest = heartbeat.stop();
    m_stalls.append(QStringLiteral("%1: %2 ms").arg(QLatin1String(QTest::currentDataTag())).arg(longest));
    qInfo("longest main-thread stall: %lld ms", longest);
    if (!known.isEmpty() && longest > kStallMs)
        QEXPECT_FAIL("", qPrintable(known), Continue);
    QVERIFY2(longest <= kStallMs, qPrintable(QStringLiteral("the main thread stalled for %1 ms").arg(longest)));
    if (!known.isEmpty() && !arrived())
        QEXPECT_FAIL("", qPrintable(known), Continue);
    QVERIFY(arrived());

    if (count > 0 && arrived()) {
        const TrayItem item = m_store->items().first();
        QCOMPARE(kindString(item.kind), kind);
        QCOMPARE(item.count(), count);
        if (!name.isEmpty()) {
            QCOMPARE(item.owned, QStringList{name});
            QCOMPARE(FilePath::parent(item.paths.value(0)), m_store->ownedDir(item.id));
        }
    }
    // Nothing new outside the store folder.
    QStringList outsideAfter = everything(m_work.path());
    outsideAfter.removeIf(
        [this](const QString& path) { return path.startsWith(m_work.filePath(QStringLiteral("store"))); });
    QStringList expected = outsideBefore;
    expected.removeIf(
        [this](const QString& path) { return path.startsWith(m_work.filePath(QStringLiteral("store"))); });
    QCOMPARE(outsideAfter, expected);
    QVERIFY(!QFile::exists(QDir(m_work.path()).absoluteFilePath(QStringLiteral("../escaped.txt"))));
}

bool HostileDropsTest::drop(const QStringList& options, const QWidget* tray)
{
    ClientProcess source;
    if (!source.start(QStringLiteral(NUVAKI_DRAG_SOURCE),
                      options + QStringList{QStringLiteral("--rect"), QStringLiteral("100,300,200,200")}) ||
        source.takeLine(QStringLiteral("ready "), kWait).isNull())
        return false;
    const QPoint start = kSourceRect.center();
    const auto moveTo = [](QPoint point) {
        return QStringList{QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
    };
    if (!xdotool(moveTo(start) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}).isEmpty() ||
        source.takeLine(QStringLiteral("press ")).isNull())
        return false;
    for (int step = 1; step <= 3; ++step) {
        if (!xdotool(moveTo(start + QPoint(8 * step, 0))).isEmpty())
            return false;
    }
    if (source.takeLine(QStringLiteral("started "), kWait).isNull() ||
        !dropAt(start, tray->mapToGlobal(tray->rect().center()), kWait))
        return false;
    return !source.takeLine(QStringLiteral("finished "), kWait).isNull();
}

// The photo becomes no item on a store folder with no room left: the user is told once, with the system's reason,
// through the desktop's notification service, and the store's log says it with the file; a second picture that
// cannot be written is not told again, and once the disk has room a picture is kept, and the next failure is told.
void HostileDropsTest::aPhotoDroppedOnAFullDiskIsToldOnceUntilTheDiskHasRoom()
{
    const QString disk = m_work.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(disk));
    if (::geteuid() != 0 ||
        ::mount("tmpfs", FilePath::toBytes(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0)
        QSKIP("a full disk is a small tmpfs mounted by the test, which needs a root that may mount one");
    const auto unmount = qScopeGuard([&disk] { ::umount2(FilePath::toBytes(disk).constData(), MNT_DETACH); });
    const QString filler = disk + QStringLiteral("/filler");
    const auto fill = [&filler] {
        QFile file(filler);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (file.write(block) == block.size() && file.flush()) {
        }
        return true;
    };
    const QString photo = write(QStringLiteral("photo.jpg"), Pictures::encoded(Pictures::photo(4000, 3000), "jpeg"));
    const QString small = write(QStringLiteral("small.jpg"), Pictures::encoded(Pictures::photo(64, 48), "jpeg"));
    QVERIFY(!photo.isEmpty() && !small.isEmpty());
    QCOMPARE(QImageReader(photo).size(), QSize(4000, 3000));

    PrivateBus bus;
    QVERIFY(bus.running());
    FakeNotifications service;
    QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));
    QVERIFY(desktop.registerObject(FakeNotifications::path(), &service, QDBusConnection::ExportAllSlots));
    QVERIFY(desktop.registerService(DesktopNotices::kService));
    Shelf::Environment environment = m_platform->shelf;
    environment.notices = std::make_shared<DesktopNotices>(bus.connect(QStringLiteral("tray")), environment.desktop);
    // The tray stands in place at once, where the drops go.
    auto motion = std::make_shared<FakeMotion>();
    motion->on = true;
    environment.motion = motion;
    // The suite's tray goes while this one is on the screen: its window would be where the drops go.
    m_shelf.reset();
    auto store = std::make_shared<Store>(disk, m_platform->store);
    auto shelf = std::make_unique<Shelf>(store, environment);
    const auto back = qScopeGuard([&] {
        shelf.reset();
        store.reset();
        m_shelf = std::make_unique<Shelf>(m_store, m_platform->shelf);
        m_shelf->show();
    });
    shelf->show();
    QVERIFY(QTest::qWaitForWindowExposed(shelf->trayView()->window()));
    // Drops go where Qt believes the window is: wait until that is where the window manager put it.
    const QWindow* window = shelf->trayView()->window()->windowHandle();
    QTRY_COMPARE_WITH_TIMEOUT(window->geometry().topLeft(), serverPlace(window->winId()), kWait);
    QVERIFY(fill());

    const QString reason = qt_error_string(ENOSPC);
    const QRegularExpression logged(QStringLiteral("^cannot write the picture %1/items/[0-9A-F-]{36}/.*: %2$")
                                        .arg(QRegularExpression::escape(disk), QRegularExpression::escape(reason)));
    const auto dropPicture = [&](const QString& file) {
        const QStringList offer{QStringLiteral("--data"), QStringLiteral("image/jpeg=") + file};
        QSignalSpy finished(&shelf->takeIn(), &TakeIn::finished);
        QVERIFY(drop(offer, shelf->trayView()));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && shelf->takeIn().pending() == 0, kWait);
    };
    QTest::ignoreMessage(QtWarningMsg, logged);
    dropPicture(photo);
    QTRY_COMPARE_WITH_TIMEOUT(service.notices.size(), 1, kWait);
    QVERIFY(store->items().isEmpty());
    const FakeNotifications::Notice notice = service.notices.first();
    QCOMPARE(notice.appName, QStringLiteral("NuvakiTray"));
    QCOMPARE(notice.appIcon, QStringLiteral("nuvaki-tray"));
    QVERIFY(!notice.summary.isEmpty());
    QCOMPARE(notice.body, reason);

    QTest::ignoreMessage(QtWarningMsg, logged);
    dropPicture(small);
    QVERIFY(store->items().isEmpty());

    // Room again: the picture is kept, and the failure has cleared; the second failure was not told.
    QVERIFY(QFile::remove(filler));
    dropPicture(small);
    QCOMPARE(store->items().size(), 1);
    QCOMPARE(service.notices.size(), 1);
    QCOMPARE(store->failure(Store::Failure::notKept), std::nullopt);
    QVERIFY(fill());
    QTest::ignoreMessage(QtWarningMsg, logged);
    dropPicture(small);
    QTRY_COMPARE_WITH_TIMEOUT(service.notices.size(), 2, kWait);
    QCOMPARE(service.notices.last().body, reason);
    QCOMPARE(service.notices.last().summary, notice.summary);
}

int main(int argc, char** argv)
{
    XSuite suite({QStringLiteral("openbox"), QStringLiteral("xdotool")});
    QApplication app(argc, argv);
    HostileDropsTest test(suite);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostiledrops_x11.moc"
