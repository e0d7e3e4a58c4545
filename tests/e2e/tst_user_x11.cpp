// The tray as a user meets it, end to end: the real nuvaki-tray on a virtual X server (Xvfb) with a window manager
// (openbox) and a status-bar host (trayer), on a temporary store and temporary XDG folders, driven with xdotool
// through separate X clients: the suite's own drag source and drop target, and two file managers (Thunar and
// pcmanfm-qt) on a private session bus. What happened is read from the X server (which windows of which process are
// mapped where), from items.json and the files, and from screenshots; nothing reaches into the tray's memory.
// Screenshots of the shown tray in the light and the dark appearance, and of the screen when a test fails, are kept
// in the artefacts folder.

#include "support/ClientProcess.h"
#include "support/FakePortal.h"
#include "support/PrivateBus.h"
#include "support/TrayLook.h"
#include "support/XClient.h"
#include "support/XServer.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace XClient;
using namespace TrayScreen;

constexpr int kWait = 15000;
constexpr double kAwaySeconds = 1.2;
const QRect kSourceRect(100, 150, 240, 200);
const QRect kTargetRect(100, 450, 400, 200);
const QRect kRefuserRect(100, 700, 400, 200);
const QRect kFileManagerRect(700, 150, 820, 620);

QStringList moveTo(QPoint point)
{
    return {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Whether another client holds the keyboard: a grab of our own is refused then (and given back at once otherwise).
bool keyboardHeldByAnother(xcb_connection_t* c)
{
    xcb_grab_keyboard_reply_t* grab = xcb_grab_keyboard_reply(
        c, xcb_grab_keyboard(c, 0, root(c), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool held = grab && grab->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (grab && grab->status == XCB_GRAB_STATUS_SUCCESS) {
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    std::free(grab);
    return held;
}

// The facts of a file that a copy must leave alone.
struct FileFacts {
    QByteArray content;
    qint64 mtimeNs = -1;
    quint64 inode = 0;

    bool operator==(const FileFacts&) const = default;
    QString text() const
    {
        return QStringLiteral("%1 bytes, mtime %2 ns, inode %3").arg(content.size()).arg(mtimeNs).arg(inode);
    }
};

std::optional<FileFacts> factsOf(const QString& path)
{
    struct stat st = {};
    QFile file(path);
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return FileFacts{file.readAll(), qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, st.st_ino};
}

QString factsText(const std::optional<FileFacts>& facts)
{
    return facts ? facts->text() : QStringLiteral("no such file");
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// The colour that fills most of the image: a window's background.
QRgb commonest(const QImage& image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            ++counts[image.pixel(x, y)];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return best;
}

} // namespace

class TestUserX11 : public QObject {
    Q_OBJECT

public:
    explicit TestUserX11(XSuite* suite)
        : m_suite(suite)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void dragElsewhereBringsTheTrayOutAndTheDropBecomesTheTopItem();
    void trayTucksWhenThePointerStaysAwayAndTheHandleBringsItBack();
    void plainMouseDragLeavesTheTrayAway();
    void dragOntoTheTrayItselfIsRefused();
    void dragOutOffersACopyOfTheFileAndKeepsTheOriginal_data();
    void dragOutOffersACopyOfTheFileAndKeepsTheOriginal();
    void hotKeyShowsAndTucksWhileAnotherWindowHasTheFocus();
    void statusMenuTakesTheClipboardAndClearsAll();
    void secondStartHandsItsFileToTheRunningTray();
    void shownTrayInTheLightAndTheDarkAppearance();
    void statusIconAndMenuSymbolsReadOnDarkAndLightPanels_data();
    void statusIconAndMenuSymbolsReadOnDarkAndLightPanels();
    void fileManagerDragsAFileOntoTheTray_data();
    void fileManagerDragsAFileOntoTheTray();
    void fileManagerTakesACopyOutOfTheTray_data();
    void fileManagerTakesACopyOutOfTheTray();
    void threeSelectedItemsGoOutInOneDrag_data();
    void threeSelectedItemsGoOutInOneDrag();

private:
    QProcessEnvironment environment() const;
    TrayLook look() const;
    QJsonArray items() const;
    QString itemsText() const;
    QStringList firstPaths() const;
    QImage screenshot() const;
    void keep(const QImage& image, const QString& name) const;

    void xdo(const QStringList& commands);
    // Presses the left button at from and moves far enough to start a drag, keeping the button down.
    void pressAndPull(QPoint from, QPoint direction);
    // Moves to to in steps with the button still down, lets the target answer the last position, and releases.
    void carryAndRelease(QPoint from, QPoint to);
    // The suite's file as the top item, dropped from the suite's drag source unless it is there already.
    void putFileOnTop();
    // For what must not happen: checks holds over as long a stretch as the happening would take, failing with what
    // seen says.
    void staysFor(int ms, const std::function<bool()>& holds, const std::function<QString()>& seen);
    void waitForItemCount(qsizetype count, const char* why);
    void waitForShown(const char* after);
    void waitForAway(const char* after);
    void showByHandle();
    // Puts the pointer just beside the shown tray, inside the margin that counts as on it, over none of its cells.
    void holdShown();
    // Hands a file to the running tray with a second start, as its new top item.
    void handOver(const QString& file);
    // Opens the status menu from the tray icon and chooses the entry that many Down presses reach.
    void chooseFromStatusMenu(int downs);
    void setColorScheme(uint scheme);
    // Starts trayer along the top edge, with further arguments (its colours).
    void startTrayer(const QStringList& arguments = {});
    // Starts the file manager on folder and returns the rectangle of its window once mapped at kFileManagerRect.
    void startFileManager(const QString& program, const QString& folder, QRect* window);
    void stopFileManager();
    // Where the one item of the file manager's folder view stands: the view is the largest area of one colour in
    // the window's right part, the item the pixels there of another colour.
    void findFolderItem(const QRect& window, QPoint* item);

    XSuite* m_suite;
    Connection m_x{nullptr, &xcb_disconnect};
    PrivateBus m_bus;
    QDBusConnection m_portalBus{QString()};
    FakePortal m_portal;
    QTemporaryDir m_root;
    QString m_store;
    QString m_files;
    QString m_artefacts;
    QString m_fileUri;
    std::optional<FileFacts> m_fileFacts;
    QProcess m_trayer;
    QProcess m_tray;
    QProcess m_fileManager;
    ClientProcess m_source;
    ClientProcess m_target;
    ClientProcess m_refuser;
    QString m_targetWindow;
};

QProcessEnvironment TestUserX11::environment() const
{
    // XSuite has put HOME and the XDG folders in a temporary home and DISPLAY on the server.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    env.insert(QStringLiteral("TMPDIR"), m_root.filePath(QStringLiteral("tmp")));
    // The sanitizers' leak report at exit is the unit tests' business, not the user's.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

TrayLook TestUserX11::look() const
{
    return TrayLook::of(m_x.get(), m_tray.processId(), 100);
}

QJsonArray TestUserX11::items() const
{
    QFile file(QDir(m_store).filePath(QStringLiteral("items.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

QString TestUserX11::itemsText() const
{
    QStringList lines;
    for (const QJsonValue& item : items()) {
        const QJsonObject object = item.toObject();
        QStringList paths;
        for (const QJsonValue& path : object.value(QStringLiteral("paths")).toArray())
            paths.append(path.toString());
        lines.append(QStringLiteral("%1 %2").arg(object.value(QStringLiteral("kind")).toString(),
                                                 object.contains(QStringLiteral("text"))
                                                     ? object.value(QStringLiteral("text")).toString()
                                                     : paths.join(u' ')));
    }
    return QStringLiteral("items.json: [%1]").arg(lines.join(QStringLiteral("; ")));
}

QStringList TestUserX11::firstPaths() const
{
    QStringList paths;
    for (const QJsonValue& path : items().first().toObject().value(QStringLiteral("paths")).toArray())
        paths.append(path.toString());
    return paths;
}

QImage TestUserX11::screenshot() const
{
    QProcess import;
    import.setProcessEnvironment(environment());
    import.start(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")});
    if (!import.waitForFinished(kWait))
        return {};
    return QImage::fromData(import.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

void TestUserX11::keep(const QImage& image, const QString& name) const
{
    if (!image.save(QDir(m_artefacts).filePath(name)))
        qWarning("could not keep %s in %s", qPrintable(name), qPrintable(m_artefacts));
}

void TestUserX11::xdo(const QStringList& commands)
{
    QCOMPARE(xdotool(commands), QString());
}

void TestUserX11::pressAndPull(QPoint from, QPoint direction)
{
    xdo(moveTo(from) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")});
    for (int step = 1; step <= 4; ++step)
        xdo(moveTo(from + direction * step * 6) + QStringList{QStringLiteral("sleep"), QStringLiteral("0.05")});
}

void TestUserX11::carryAndRelease(QPoint from, QPoint to)
{
    QStringList steps;
    for (int step = 1; step <= 5; ++step)
        steps += moveTo(from + (to - from) * step / 5) + QStringList{QStringLiteral("sleep"), QStringLiteral("0.05")};
    // Toolkits answer a position once they have seen it; the outcome is checked after the release.
    steps += moveTo(to + QPoint(3, 3)) + QStringList{QStringLiteral("sleep"), QStringLiteral("0.3")};
    steps += moveTo(to) + QStringList{QStringLiteral("sleep"), QStringLiteral("0.3")};
    xdo(steps + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")});
}

void TestUserX11::putFileOnTop()
{
    const QString file = QUrl(m_fileUri).toLocalFile();
    if (!items().isEmpty() && firstPaths() == QStringList{file})
        return;
    pressAndPull(kSourceRect.center(), QPoint(1, 0));
    waitForShown("while a drag runs in another application");
    carryAndRelease(kSourceRect.center() + QPoint(24, 0), look().tray->rect.center());
    QTRY_VERIFY2_WITH_TIMEOUT(!items().isEmpty() && firstPaths() == QStringList{file},
                              qPrintable(QStringLiteral("waited for the suite's file on top; saw ") + itemsText()),
                              kWait);
    xdo(moveTo(kParked));
    waitForAway("with the pointer parked");
}

void TestUserX11::staysFor(int ms, const std::function<bool()>& holds, const std::function<QString()>& seen)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QVERIFY2(holds(), qPrintable(seen()));
        QTest::qWait(100);
    }
}

void TestUserX11::waitForItemCount(qsizetype count, const char* why)
{
    QTRY_VERIFY2_WITH_TIMEOUT(
        items().size() == count,
        qPrintable(QStringLiteral("waited for %1 items (%2); saw %3").arg(count).arg(QLatin1String(why), itemsText())),
        kWait);
}

void TestUserX11::waitForShown(const char* after)
{
    QTRY_VERIFY2_WITH_TIMEOUT(look().shown(),
                              qPrintable(QStringLiteral("waited for the tray out at the right edge %1; saw %2")
                                             .arg(QLatin1String(after), look().text())),
                              kWait);
}

void TestUserX11::waitForAway(const char* after)
{
    QTRY_VERIFY2_WITH_TIMEOUT(
        look().away(),
        qPrintable(
            QStringLiteral("waited for the tray to go away %1; saw %2").arg(QLatin1String(after), look().text())),
        kWait);
}

void TestUserX11::showByHandle()
{
    QTRY_VERIFY2_WITH_TIMEOUT(look().shown() || look().handleOut(),
                              qPrintable(QStringLiteral("waited for the handle or the tray; saw ") + look().text()),
                              kWait);
    if (look().shown())
        return;
    xdo(moveTo(look().handle->rect.center() + QPoint(5, 0)));
    waitForShown("with the pointer at the handle");
}

void TestUserX11::holdShown()
{
    QVERIFY(look().shown());
    xdo(moveTo(look().tray->rect.topLeft() + QPoint(-6, kTraySize.height() / 2)));
}

void TestUserX11::chooseFromStatusMenu(int downs)
{
    QTRY_VERIFY2_WITH_TIMEOUT(look().icon.has_value(),
                              qPrintable(QStringLiteral("waited for the tray icon in trayer; saw ") + look().text()),
                              kWait);
    xdo(moveTo(look().icon->rect.center()) + QStringList{QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY2_WITH_TIMEOUT(
        look().menu.has_value(),
        qPrintable(QStringLiteral("waited for the status menu after a click on the icon; saw ") + look().text()),
        kWait);
    // The pointer leaves the menu, which it may have opened over: an entry under it would be where the keys start.
    xdo(moveTo(kParked));
    // A menu on the screen takes keys only once it holds the keyboard: until then the keys would go elsewhere.
    QTRY_VERIFY2_WITH_TIMEOUT(keyboardHeldByAnother(m_x.get()), "waited for the status menu to take the keyboard",
                              kWait);
    QStringList keys{QStringLiteral("key")};
    for (int i = 0; i < downs; ++i)
        keys.append(QStringLiteral("Down"));
    xdo(keys + QStringList{QStringLiteral("Return")});
    QTRY_VERIFY2_WITH_TIMEOUT(!look().menu.has_value(),
                              qPrintable(QStringLiteral("waited for the menu to close; saw ") + look().text()), kWait);
}

void TestUserX11::setColorScheme(uint scheme)
{
    m_portal.setValue(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), scheme);
    QDBusMessage changed = QDBusMessage::createSignal(
        FakePortal::path(), QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
            << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    QVERIFY(m_portalBus.send(changed));
}

void TestUserX11::startTrayer(const QStringList& arguments)
{
    m_trayer.start(QStringLiteral("trayer"),
                   QStringList{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                               QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                               QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                               QStringLiteral("true")} +
                       arguments);
    QVERIFY(m_trayer.waitForStarted(kWait));
}

void TestUserX11::initTestCase()
{
    XSUITE_READY(*m_suite);
    QVERIFY(m_root.isValid());
    m_artefacts = QStringLiteral(NUVAKI_E2E_ARTEFACTS);
    QVERIFY(QDir().mkpath(m_artefacts));
    QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("tmp"))));
    m_store = m_root.filePath(QStringLiteral("store"));
    m_files = m_root.filePath(QStringLiteral("書類"));
    QVERIFY(QDir().mkpath(m_files));
    const QString file = QDir(m_files).filePath(QStringLiteral("見積書 2026.txt"));
    writeFile(file, "見積\n金額 1200\n");
    m_fileUri = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    m_fileFacts = factsOf(file);
    QVERIFY(m_fileFacts);

    m_x = XClient::connect();
    QVERIFY(!xcb_connection_has_error(m_x.get()));
    QVERIFY(m_suite->server.startWindowManager());
    // The desktop's session bus, with the portal's appearance setting on it: light until the test says otherwise.
    QVERIFY2(m_bus.running(), "the private session bus did not start");
    m_portalBus = m_bus.connect(QStringLiteral("portal"));
    m_portal.wrapTwice = true;
    m_portal.setValue(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(2));
    QVERIFY(m_portalBus.registerObject(FakePortal::path(), &m_portal, QDBusConnection::ExportAllSlots));
    QVERIFY(m_portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    for (QProcess* process : {&m_trayer, &m_tray, &m_fileManager}) {
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setProcessEnvironment(environment());
    }
    startTrayer();
    xdo(moveTo(kParked));
    m_tray.start(QStringLiteral(NUVAKI_TRAY_BINARY), {QStringLiteral("--store"), m_store});
    QVERIFY(m_tray.waitForStarted(kWait));
    // Running, with its windows made (both stay unmapped while the store is empty) and its icon docked.
    QTRY_VERIFY2_WITH_TIMEOUT(
        look().tray && look().handle && look().icon,
        qPrintable(QStringLiteral("waited for the tray's windows and icon; saw ") + look().text()), kWait);
    QVERIFY2(look().away(), qPrintable(look().text()));

    QVERIFY(m_source.start(QStringLiteral(NUVAKI_DRAG_SOURCE),
                           {QStringLiteral("--uri"), m_fileUri, QStringLiteral("--actions"),
                            QStringLiteral("copy,move"), QStringLiteral("--rect"), rectText(kSourceRect)}));
    QVERIFY(m_target.start(QStringLiteral(NUVAKI_DROP_TARGET),
                           {QStringLiteral("--accept"), QStringLiteral("copy,move,link"), QStringLiteral("--rect"),
                            rectText(kTargetRect), QStringLiteral("--field"), QStringLiteral("words to select")}));
    QVERIFY(m_refuser.start(QStringLiteral(NUVAKI_DROP_TARGET),
                            {QStringLiteral("--accept"), QStringLiteral("copy"), QStringLiteral("--rect"),
                             rectText(kRefuserRect), QStringLiteral("--refuse-drop")}));
    QVERIFY(!m_refuser.takeLine(QStringLiteral("ready ")).isNull());
    QVERIFY(!m_source.takeLine(QStringLiteral("ready ")).isNull());
    m_targetWindow = m_target.takeLine(QStringLiteral("ready "));
    QVERIFY(!m_targetWindow.isNull());
}

void TestUserX11::cleanupTestCase()
{
    stopFileManager();
    m_source.stop();
    m_target.stop();
    m_refuser.stop();
    for (QProcess* process : {&m_tray, &m_trayer}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(kWait))
            process->kill();
        process->waitForFinished(kWait);
    }
    m_suite->server.stopWindowManager();
}

// Every test starts with the pointer parked, no button held, and the tray tucked or hidden.
void TestUserX11::init()
{
    QCOMPARE(m_tray.state(), QProcess::Running);
    xdo(moveTo(kParked));
    waitForAway("with the pointer parked");
}

void TestUserX11::cleanup()
{
    if (QTest::currentTestFailed()) {
        // A failed step may have left the button down.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            name += u'-' + QString::fromLatin1(QTest::currentDataTag());
        keep(screenshot(), QStringLiteral("failed-%1.png").arg(name));
    }
    stopFileManager();
}

// A drag of a file in another application brings the tray out before the drop; dropped there, the file becomes
// the first item, held by reference: the file itself is untouched.
void TestUserX11::dragElsewhereBringsTheTrayOutAndTheDropBecomesTheTopItem()
{
    const QString file = QUrl(m_fileUri).toLocalFile();
    const QJsonArray before = items();
    pressAndPull(kSourceRect.center(), QPoint(1, 0));
    QCOMPARE(m_source.takeLine(QStringLiteral("started ")), QStringLiteral("copy,move"));
    waitForShown("while a drag runs in another application, the button still down");
    const TrayLook shown = look();
    carryAndRelease(kSourceRect.center() + QPoint(24, 0), shown.tray->rect.center());

    QCOMPARE(m_source.takeLine(QStringLiteral("finished ")), QStringLiteral("copy"));
    QTRY_VERIFY2_WITH_TIMEOUT(items().size() == before.size() + 1,
                              qPrintable(QStringLiteral("waited for one more item; saw ") + itemsText()), kWait);
    QCOMPARE(firstPaths(), QStringList{file});
    QCOMPARE(items().first().toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("files"));
    QVERIFY2(factsOf(file) == m_fileFacts, qPrintable(QStringLiteral("the file is now ") + factsText(factsOf(file))));
    // The drop leaves the pointer on the tray: it stays.
    QVERIFY2(look().shown(), qPrintable(look().text()));
}

void TestUserX11::trayTucksWhenThePointerStaysAwayAndTheHandleBringsItBack()
{
    showByHandle();
    QVERIFY(!items().isEmpty());
    QElapsedTimer away;
    xdo(moveTo(kParked));
    away.start();
    QTRY_VERIFY2_WITH_TIMEOUT(
        look().tucked(), qPrintable(QStringLiteral("waited for the tray to tuck to its handle; saw ") + look().text()),
        kWait);
    QVERIFY2(away.elapsed() > kAwaySeconds * 1000,
             qPrintable(QStringLiteral("tucked %1 ms after the pointer left").arg(away.elapsed())));

    // The pointer on the handle at the very edge brings the tray back; away again, it tucks again.
    xdo(moveTo(QPoint(kScreen.right(), look().handle->rect.center().y())));
    waitForShown("with the pointer on the handle");
    xdo(moveTo(kParked));
    QTRY_VERIFY2_WITH_TIMEOUT(
        look().tucked(), qPrintable(QStringLiteral("waited for the tray to tuck again; saw ") + look().text()), kWait);
}

// Strokes with the button held for longer than a real drag takes to bring the tray out, without drag and drop:
// across the bare window, and selecting the words of its text field (10 to 290 across, 10 to 40 down).
void TestUserX11::plainMouseDragLeavesTheTrayAway()
{
    const struct {
        QPoint from;
        QPoint to;
        bool selects;
    } strokes[] = {{kTargetRect.topLeft() + QPoint(40, 100), kTargetRect.topLeft() + QPoint(360, 180), false},
                   {kTargetRect.topLeft() + QPoint(12, 25), kTargetRect.topLeft() + QPoint(280, 25), true}};
    for (const auto& stroke : strokes) {
        xdo(moveTo(stroke.from) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")});
        for (int step = 1; step <= 8; ++step)
            xdo(moveTo(stroke.from + (stroke.to - stroke.from) * step / 8) +
                QStringList{QStringLiteral("sleep"), QStringLiteral("0.1")});
        if (stroke.selects)
            QCOMPARE(m_target.takeLine(QStringLiteral("selected ")).left(5), QStringLiteral("words"));
        staysFor(
            1500, [this] { return look().away(); },
            [this] { return QStringLiteral("a plain mouse drag brought the tray out: ") + look().text(); });
        if (QTest::currentTestFailed())
            return;
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        QVERIFY2(look().away(), qPrintable(look().text()));
        QVERIFY(m_target.takeLine(QStringLiteral("enter "), 0).isNull());
    }
}

// The tray's own item dropped back onto the tray is refused: no new item, and nothing removed though
// "remove after taking out" is on.
void TestUserX11::dragOntoTheTrayItselfIsRefused()
{
    showByHandle();
    const QJsonArray before = items();
    QVERIFY(!before.isEmpty());
    const QRect tray = look().tray->rect;
    pressAndPull(tray.topLeft() + kFirstCell, QPoint(0, 1));
    carryAndRelease(tray.topLeft() + kFirstCell + QPoint(0, 24), tray.topLeft() + QPoint(78, 250));
    // Both a new item and a removal would be saved at once, while the tray answers the release.
    staysFor(
        1500, [this, &before] { return items() == before; }, [this] { return itemsText(); });
    QVERIFY2(look().shown(), qPrintable(look().text()));
}

void TestUserX11::dragOutOffersACopyOfTheFileAndKeepsTheOriginal_data()
{
    QTest::addColumn<bool>("flip");
    QTest::addColumn<bool>("removeAfter");
    QTest::addColumn<bool>("refused");
    // The first row switches "remove after taking out" off in the status menu, the second on again.
    QTest::newRow("kept in the tray") << true << false << false;
    QTest::newRow("removed after taking out") << true << true << false;
    // A target that accepts during the drag and refuses the drop itself: nothing was taken out.
    QTest::newRow("refused at the drop") << false << true << true;
}

// Dragged into another application, an item arrives as a copy offer with the file's URI; the file stays as it was,
// and the item leaves the tray only when "取り出したら消す" is on and the target took the drop.
void TestUserX11::dragOutOffersACopyOfTheFileAndKeepsTheOriginal()
{
    QFETCH(bool, flip);
    QFETCH(bool, removeAfter);
    QFETCH(bool, refused);
    if (flip)
        chooseFromStatusMenu(5);
    QFile settings(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("NuvakiTray/settings.json"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(settings.readAll()).object().value(QStringLiteral("removeAfterDrag")),
             QJsonValue(removeAfter));

    const QString file = QUrl(m_fileUri).toLocalFile();
    putFileOnTop();
    if (QTest::currentTestFailed())
        return;
    const QJsonArray before = items();
    showByHandle();
    const QRect tray = look().tray->rect;
    ClientProcess& target = refused ? m_refuser : m_target;
    const QRect at = refused ? kRefuserRect : kTargetRect;
    pressAndPull(tray.topLeft() + kFirstCell, QPoint(-1, 0));
    carryAndRelease(tray.topLeft() + kFirstCell - QPoint(24, 0), at.center() + QPoint(0, 40));

    const QString enter = target.takeLine(QStringLiteral("enter "));
    QVERIFY2(enter.startsWith(QLatin1String("proposed=copy possible=copy ")), qPrintable(enter));
    QVERIFY2(enter.contains(QLatin1String("text/uri-list")), qPrintable(enter));
    if (refused) {
        QCOMPARE(target.takeLine(QStringLiteral("drop ")), QStringLiteral("action=none proposed=copy"));
    } else {
        QCOMPARE(target.takeLine(QStringLiteral("drop ")), QStringLiteral("action=copy proposed=copy"));
        QCOMPARE(target.takeLine(QStringLiteral("uri ")), m_fileUri);
    }
    if (removeAfter && !refused)
        waitForItemCount(before.size() - 1, "the item taken out leaves");
    else
        staysFor(
            1500, [this, &before] { return items() == before; }, [this] { return itemsText(); });
    QVERIFY2(factsOf(file) == m_fileFacts,
             qPrintable(QStringLiteral("the original is now ") + factsText(factsOf(file))));
}

// Control+Shift+9 toggles the tray while another client's window keeps the focus.
void TestUserX11::hotKeyShowsAndTucksWhileAnotherWindowHasTheFocus()
{
    const auto focused = [] {
        bool ok = false;
        const qulonglong id = xdotool({QStringLiteral("getwindowfocus")}).toULongLong(&ok);
        return ok ? QStringLiteral("0x%1").arg(id, 0, 16) : QString();
    };
    // With an item, the key tucks the tray to its handle rather than hiding it.
    putFileOnTop();
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_targetWindow});
    QTRY_COMPARE_WITH_TIMEOUT(focused(), m_targetWindow, kWait);
    xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
    waitForShown("after Ctrl+Shift+9");
    QCOMPARE(focused(), m_targetWindow);
    // The pointer beside the tray holds it out, so that only the key puts it away.
    holdShown();
    xdo({QStringLiteral("key"), QStringLiteral("ctrl+shift+9")});
    QTRY_VERIFY2_WITH_TIMEOUT(
        look().tucked(),
        qPrintable(QStringLiteral("waited for the tray to tuck after Ctrl+Shift+9 again; saw ") + look().text()),
        kWait);
    QCOMPARE(focused(), m_targetWindow);
}

// "クリップボードを入れる" with text on the clipboard adds a text item at the top and shows the tray; "全部消す"
// empties it and leaves the user's files alone.
void TestUserX11::handOver(const QString& file)
{
    const qsizetype count = items().size();
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(NUVAKI_TRAY_BINARY), {QStringLiteral("--store"), m_store, file});
    QVERIFY2(second.waitForFinished(kWait), "the second start did not exit");
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(items().size() == count + 1 && firstPaths() == QStringList{file},
                              qPrintable(QStringLiteral("waited for %1 on top; saw %2").arg(file, itemsText())), kWait);
}

void TestUserX11::statusMenuTakesTheClipboardAndClearsAll()
{
    const QString text = QStringLiteral("会議は 15 時から\nroom 4");
    QGuiApplication::clipboard()->setText(text);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), text, kWait);
    const qsizetype count = items().size();
    chooseFromStatusMenu(2);
    waitForShown("after the clipboard was taken in");
    QTRY_VERIFY2_WITH_TIMEOUT(items().size() == count + 1,
                              qPrintable(QStringLiteral("waited for the clipboard's item; saw ") + itemsText()), kWait);
    const QJsonObject first = items().first().toObject();
    QCOMPARE(first.value(QStringLiteral("kind")).toString(), QStringLiteral("text"));
    QCOMPARE(first.value(QStringLiteral("text")).toString(), text);

    chooseFromStatusMenu(3);
    QTRY_VERIFY2_WITH_TIMEOUT(items().isEmpty(),
                              qPrintable(QStringLiteral("waited for an empty tray; saw ") + itemsText()), kWait);
    QVERIFY(factsOf(QUrl(m_fileUri).toLocalFile()) == m_fileFacts);
    // An empty tray does not tuck: it hides once the pointer has left.
    xdo(moveTo(kParked));
    QTRY_VERIFY2_WITH_TIMEOUT(look().away() && !look().handleOut(),
                              qPrintable(QStringLiteral("waited for the empty tray to hide; saw ") + look().text()),
                              kWait);
}

// A second start on the same store hands its file to the running tray, which takes it in and announces it, and
// exits 0: one tray process remains.
void TestUserX11::secondStartHandsItsFileToTheRunningTray()
{
    const QString file = QDir(m_files).filePath(QStringLiteral("handed over.pdf"));
    writeFile(file, "%PDF-1.4\n");
    const std::optional<FileFacts> facts = factsOf(file);
    QProcess second;
    second.setProcessEnvironment(environment());
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QStringLiteral(NUVAKI_TRAY_BINARY), {QStringLiteral("--store"), m_store, file});
    QVERIFY2(second.waitForFinished(kWait), "the second start did not exit");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(!items().isEmpty() && firstPaths() == QStringList{file},
                              qPrintable(QStringLiteral("waited for the handed-over file; saw ") + itemsText()), kWait);
    // Announced with the handle, without the tray coming out.
    QTRY_VERIFY2_WITH_TIMEOUT(look().tucked(), qPrintable(look().text()), kWait);
    QVERIFY(factsOf(file) == facts);

    // Exactly one process runs the program on this store.
    int running = 0;
    const QByteArray binary = QFile::encodeName(QStringLiteral(NUVAKI_TRAY_BINARY));
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (!args.isEmpty() && args.first() == binary && args.contains(QFile::encodeName(m_store)))
            ++running;
    }
    QCOMPARE(running, 1);
    QCOMPARE(m_tray.state(), QProcess::Running);
}

// The shown tray in each appearance, kept as an artefact; the desktop's switch to dark reaches the running tray.
void TestUserX11::shownTrayInTheLightAndTheDarkAppearance()
{
    // A text beside the file: the clipboard taken in brings the tray out.
    QGuiApplication::clipboard()->setText(QStringLiteral("明日の打ち合わせ: 資料 3 部"));
    chooseFromStatusMenu(2);
    waitForShown("after the clipboard was taken in");
    holdShown();
    QTRY_VERIFY2_WITH_TIMEOUT(items().size() >= 2, qPrintable(itemsText()), kWait);
    const QRect tray = look().tray->rect;
    // The card's own colour fills most of the tray window.
    const auto card = [this, tray] { return commonest(screenshot().copy(tray)); };
    const auto lightness = [](QRgb colour) { return QColor(colour).lightness(); };
    QTRY_VERIFY2_WITH_TIMEOUT(lightness(card()) > 200,
                              qPrintable(QStringLiteral("waited for a light card; saw %1").arg(QColor(card()).name())),
                              kWait);
    QImage screen = screenshot();
    keep(screen.copy(tray), QStringLiteral("tray-light.png"));
    keep(screen, QStringLiteral("screen-light.png"));

    setColorScheme(1);
    QTRY_VERIFY2_WITH_TIMEOUT(
        lightness(card()) < 80,
        qPrintable(
            QStringLiteral("waited for a dark card after the portal said dark; saw %1").arg(QColor(card()).name())),
        kWait);
    screen = screenshot();
    keep(screen.copy(tray), QStringLiteral("tray-dark.png"));
    keep(screen, QStringLiteral("screen-dark.png"));
    setColorScheme(2);
    QTRY_VERIFY_WITH_TIMEOUT(lightness(card()) > 200, kWait);
}

void TestUserX11::statusIconAndMenuSymbolsReadOnDarkAndLightPanels_data()
{
    QTest::addColumn<uint>("scheme");
    QTest::addColumn<QString>("tint");
    QTest::newRow("dark") << uint(1) << QStringLiteral("0x202020");
    QTest::newRow("light") << uint(2) << QStringLiteral("0xf0f0f0");
}

// The status icon is the only way into the menu: it must stand out from a dark panel in the dark appearance and
// from a light one in the light appearance; the cell's menu keeps Qt's palette, and its symbols must read on it.
void TestUserX11::statusIconAndMenuSymbolsReadOnDarkAndLightPanels()
{
    QFETCH(uint, scheme);
    QFETCH(QString, tint);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    setColorScheme(scheme);
    XPrograms::stop(m_trayer);
    startTrayer({QStringLiteral("--tint"), tint, QStringLiteral("--transparent"), QStringLiteral("true"),
                 QStringLiteral("--alpha"), QStringLiteral("0")});
    // How far the icon's farthest pixel stands in lightness from the panel's own colour around it.
    const auto contrast = [](const QImage& image) {
        const int panel = QColor(commonest(image)).lightness();
        int farthest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                farthest = std::max(farthest, std::abs(QColor(image.pixel(x, y)).lightness() - panel));
        return farthest;
    };
    // Screenshots take a while: the wait is bounded by time, not by a count of tries.
    int seen = -1;
    const bool reads = XPrograms::eventually(
        [&] {
            const std::optional<XWindow> docked = look().icon;
            seen = docked ? contrast(screenshot().copy(docked->rect)) : -1;
            return seen > 120;
        },
        kWait);
    QVERIFY2(
        reads,
        qPrintable(
            QStringLiteral("waited for an icon that reads on the %1 panel; it stood %2 from it").arg(tag).arg(seen)));
    const QRect panel = look().icon->rect.adjusted(-24, -4, 24, 4) & kScreen;
    keep(screenshot().copy(panel), QStringLiteral("status-icon-%1.png").arg(tag));

    // The cell's menu, opened with the right button: each symbol stands out from the menu as its text does.
    putFileOnTop();
    showByHandle();
    const QPoint cell = look().tray->rect.topLeft() + kFirstCell;
    xdo(moveTo(cell) + QStringList{QStringLiteral("click"), QStringLiteral("3")});
    QTRY_VERIFY2_WITH_TIMEOUT(look().menu.has_value(),
                              qPrintable(QStringLiteral("waited for the cell's menu; saw ") + look().text()), kWait);
    const QRect menu = look().menu->rect;
    xdo(moveTo(menu.bottomRight() + QPoint(40, 40)));
    const QImage shot = screenshot().copy(menu);
    keep(shot, QStringLiteral("cell-menu-%1.png").arg(tag));
    // The symbols stand in the menu's first 30 pixels, the texts after them.
    const QImage symbols = shot.copy(4, 4, std::min(26, shot.width() - 4), shot.height() - 8);
    const QImage texts = shot.copy(30, 0, shot.width() - 30, shot.height());
    QVERIFY2(
        contrast(symbols) > 120 && contrast(texts) > 120,
        qPrintable(
            QStringLiteral("symbols stand %1 and texts %2 from the menu").arg(contrast(symbols)).arg(contrast(texts))));
    xdo({QStringLiteral("key"), QStringLiteral("Escape")});
    QTRY_VERIFY_WITH_TIMEOUT(!look().menu.has_value(), kWait);

    XPrograms::stop(m_trayer);
    startTrayer();
    setColorScheme(2);
    QTRY_VERIFY_WITH_TIMEOUT(look().icon.has_value(), kWait);
}

void TestUserX11::startFileManager(const QString& program, const QString& folder, QRect* window)
{
    QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(),
             qPrintable(program + QStringLiteral(" is not installed")));
    m_fileManager.start(program, {folder});
    QVERIFY(m_fileManager.waitForStarted(kWait));
    const auto mainWindow = [this]() -> std::optional<XWindow> {
        std::optional<XWindow> largest;
        for (const XWindow& w : windowsOf(m_x.get(), m_fileManager.processId())) {
            if (w.viewable && w.rect.width() > 300 &&
                (!largest || w.rect.width() * w.rect.height() >= largest->rect.width() * largest->rect.height()))
                largest = w;
        }
        return largest;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(mainWindow().has_value(),
                              qPrintable(QStringLiteral("waited for a window of %1").arg(program)), kWait);
    const QString id = QString::number(mainWindow()->id);
    xdo({QStringLiteral("windowsize"), QStringLiteral("--sync"), id, QString::number(kFileManagerRect.width()),
         QString::number(kFileManagerRect.height()), QStringLiteral("windowmove"), QStringLiteral("--sync"), id,
         QString::number(kFileManagerRect.x()), QString::number(kFileManagerRect.y())});
    QTRY_VERIFY2_WITH_TIMEOUT(mainWindow() && mainWindow()->rect.size() == kFileManagerRect.size() &&
                                  (mainWindow()->rect.topLeft() - kFileManagerRect.topLeft()).manhattanLength() < 60,
                              qPrintable(QStringLiteral("waited for %1's window at %2; saw %3")
                                             .arg(program, rectText(kFileManagerRect), describe(mainWindow()))),
                              kWait);
    xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
    *window = mainWindow()->rect;
}

void TestUserX11::stopFileManager()
{
    if (m_fileManager.state() == QProcess::NotRunning)
        return;
    m_fileManager.terminate();
    if (!m_fileManager.waitForFinished(kWait))
        m_fileManager.kill();
    m_fileManager.waitForFinished(kWait);
}

void TestUserX11::findFolderItem(const QRect& window, QPoint* item)
{
    const int column = window.right() - 30;
    // What one screenshot shows of the view: its top, left edge and background, and the box of its one item.
    struct Found {
        int top = -1;
        int left = -1;
        QRgb background = 0;
        QRect item;
    };
    const auto analyse = [&](const QImage& shot) {
        Found found;
        for (int y = window.top() + 40; y < window.bottom() - 260 && found.top < 0; ++y) {
            const QRgb colour = shot.pixel(column, y);
            int run = 0;
            while (run < 240 && shot.pixel(column, y + run) == colour)
                ++run;
            if (run == 240) {
                found.top = y;
                found.background = colour;
            }
        }
        if (found.top < 0)
            return found;
        const int emptyRow = found.top + 230;
        found.left = column;
        while (found.left > window.left() && shot.pixel(found.left - 1, emptyRow) == found.background)
            --found.left;
        for (int y = found.top; y < found.top + 220; ++y) {
            for (int x = found.left; x < column; ++x) {
                if (shot.pixel(x, y) != found.background)
                    found.item |= QRect(x, y, 1, 1);
            }
        }
        return found;
    };
    // The window is drawn in full once two screenshots in a row show the same window with an item in its view.
    QImage shot;
    QImage previous;
    Found found;
    QDeadlineTimer deadline(kWait);
    for (;;) {
        shot = screenshot().copy(QRect(QPoint(0, 0), kScreen.size()));
        QVERIFY(!shot.isNull());
        found = analyse(shot);
        if (!found.item.isEmpty() && !previous.isNull() && shot.copy(window) == previous.copy(window))
            break;
        if (deadline.hasExpired()) {
            keep(shot, QStringLiteral("folder-view.png"));
            QFAIL(qPrintable(QStringLiteral("waited for a drawn folder view with one item in %1; saw view top %2, left "
                                            "%3, item %4 (kept as folder-view.png)")
                                 .arg(rectText(window))
                                 .arg(found.top)
                                 .arg(found.left)
                                 .arg(rectText(found.item))));
        }
        previous = shot;
        QTest::qWait(200);
    }
    *item = found.item.center();
}

void TestUserX11::fileManagerDragsAFileOntoTheTray_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("Thunar") << QStringLiteral("thunar");
    QTest::newRow("pcmanfm-qt") << QStringLiteral("pcmanfm-qt");
}

// A file dragged in a file manager's folder view brings the tray out; dropped, it becomes the top item and the
// file is untouched.
void TestUserX11::fileManagerDragsAFileOntoTheTray()
{
    QFETCH(QString, program);
    const QString folder = QDir(m_root.path()).filePath(QStringLiteral("from ") + program);
    QVERIFY(QDir().mkpath(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("写真メモ.txt"));
    writeFile(file, "from " + program.toUtf8() + "\n");
    const std::optional<FileFacts> facts = factsOf(file);
    const qsizetype count = items().size();

    QRect window;
    startFileManager(program, folder, &window);
    if (QTest::currentTestFailed())
        return;
    QPoint icon;
    findFolderItem(window, &icon);
    if (QTest::currentTestFailed())
        return;
    pressAndPull(icon, QPoint(1, 1));
    waitForShown("while the file manager's drag runs");
    carryAndRelease(icon + QPoint(24, 24), look().tray->rect.center());
    QTRY_VERIFY2_WITH_TIMEOUT(items().size() == count + 1 && firstPaths() == QStringList{file},
                              qPrintable(QStringLiteral("waited for %1 at the top; saw %2").arg(file, itemsText())),
                              kWait);
    QVERIFY2(factsOf(file) == facts, qPrintable(QStringLiteral("the file is now ") + factsText(factsOf(file))));
}

void TestUserX11::fileManagerTakesACopyOutOfTheTray_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("answer");
    QTest::addColumn<bool>("taken");
    const QString down = QStringLiteral("Down");
    const QString enter = QStringLiteral("Return");
    QTest::newRow("Thunar") << QStringLiteral("thunar") << QStringList() << true;
    // libfm-qt asks what to do with a drop made without modifier keys, offering the actions the source allows: the
    // tray allows the copy alone ("Copy here"), then comes "Cancel".
    QTest::newRow("pcmanfm-qt") << QStringLiteral("pcmanfm-qt") << QStringList{down, enter} << true;
    QTest::newRow("pcmanfm-qt, cancelled") << QStringLiteral("pcmanfm-qt") << QStringList{down, down, enter} << false;
}

// An item dragged into a file manager's folder view arrives there as a copy: a new file of the same content, the
// original untouched in content, modification time and inode; with "取り出したら消す" on, the item leaves the tray.
// Cancelled in the file manager's question, nothing is copied, and the status menu's undo puts the item back.
void TestUserX11::fileManagerTakesACopyOutOfTheTray()
{
    QFETCH(QString, program);
    QFETCH(QStringList, answer);
    QFETCH(bool, taken);
    const QString file = QUrl(m_fileUri).toLocalFile();
    const QString folder =
        QDir(m_root.path()).filePath(QStringLiteral("into ") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    const QString copy = QDir(folder).filePath(QFileInfo(file).fileName());

    putFileOnTop();
    if (QTest::currentTestFailed())
        return;
    const QJsonArray before = items();
    QRect window;
    startFileManager(program, folder, &window);
    if (QTest::currentTestFailed())
        return;
    xdo(moveTo(kParked));
    showByHandle();
    const QRect tray = look().tray->rect;
    pressAndPull(tray.topLeft() + kFirstCell, QPoint(-1, 0));
    carryAndRelease(tray.topLeft() + kFirstCell - QPoint(24, 0), window.center() + QPoint(100, 60));
    const auto asking = [this] {
        for (const XWindow& w : windowsOf(m_x.get(), m_fileManager.processId())) {
            if (w.viewable && w.rect.height() < 120 && w.rect.width() < 400)
                return true;
        }
        return false;
    };
    if (!answer.isEmpty()) {
        QTRY_VERIFY2_WITH_TIMEOUT(asking(), qPrintable(program + QStringLiteral(" asked nothing after the drop")),
                                  kWait);
        QVERIFY(!factsOf(copy));
        xdo(QStringList{QStringLiteral("key")} + answer);
        QTRY_VERIFY2_WITH_TIMEOUT(!asking(), qPrintable(program + QStringLiteral(" kept asking")), kWait);
    }
    if (taken) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            factsOf(copy) && factsOf(copy)->content == m_fileFacts->content,
            qPrintable(QStringLiteral("waited for the copy %1; saw %2").arg(copy, factsText(factsOf(copy)))), kWait);
        QVERIFY(factsOf(copy)->inode != m_fileFacts->inode);
        waitForItemCount(before.size() - 1, "the item taken out leaves");
    } else {
        // libfm-qt tells the tray it took the drop (XdndFinished, accepted, copy) before it asks its user, so the
        // tray cannot know of the cancel: only the file manager's side is checked.
        staysFor(
            1500, [&copy] { return !factsOf(copy); }, [&copy] { return copy + QStringLiteral(" was made"); });
        // Taken for a drop all the same, the item left the tray; "元に戻す", under "全部消す" in the status menu,
        // brings it back to the top, where it stood.
        waitForItemCount(before.size() - 1, "the item the file manager said it took leaves");
        chooseFromStatusMenu(4);
        waitForItemCount(before.size(), "元に戻す brings the item back");
        QCOMPARE(firstPaths(), QStringList{file});
        QCOMPARE(items(), before);
    }
    QVERIFY2(factsOf(file) == m_fileFacts,
             qPrintable(QStringLiteral("the original is now ") + factsText(factsOf(file))));
}

void TestUserX11::threeSelectedItemsGoOutInOneDrag_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("modifier");
    // Into the suite's drop target, a text among the files, selected with Control+clicks.
    QTest::newRow("drop target") << QString() << QStringLiteral("ctrl");
    // Into pcmanfm-qt's folder view, three files selected with a Shift+click; "Copy here" answers its question.
    QTest::newRow("pcmanfm-qt") << QStringLiteral("pcmanfm-qt") << QStringLiteral("shift");
}

// Three cells selected with the modifiers and dragged from the middle one go out in one drag, in the tray's order;
// with "取り出したら消す" on, all three leave the tray once the target took them, and the status menu's one undo
// brings all three back where they stood.
void TestUserX11::threeSelectedItemsGoOutInOneDrag()
{
    QFETCH(QString, program);
    QFETCH(QString, modifier);
    QFile settings(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("NuvakiTray/settings.json"));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    if (QJsonDocument::fromJson(settings.readAll()).object().value(QStringLiteral("removeAfterDrag")) !=
        QJsonValue(true))
        chooseFromStatusMenu(5);

    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const QString from = QDir(m_root.path()).filePath(QStringLiteral("three for ") + tag);
    QVERIFY(QDir().mkpath(from));
    QStringList files;
    const bool withText = program.isEmpty();
    for (const QString& name : {QStringLiteral("一.txt"), QStringLiteral("二.txt"), QStringLiteral("三.txt")}) {
        if (withText && files.size() == 2)
            break;
        files.append(QDir(from).filePath(name));
        writeFile(files.last(), name.toUtf8() + " of " + tag.toUtf8() + "\n");
        handOver(files.last());
        if (QTest::currentTestFailed())
            return;
    }
    const QString memo = QStringLiteral("三つ目は文字 ") + tag;
    if (withText) {
        QGuiApplication::clipboard()->setText(memo);
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), memo, kWait);
        const qsizetype count = items().size();
        chooseFromStatusMenu(2);
        QTRY_VERIFY2_WITH_TIMEOUT(items().size() == count + 1,
                                  qPrintable(QStringLiteral("waited for the clipboard's item; saw ") + itemsText()),
                                  kWait);
        xdo(moveTo(kParked));
        waitForAway("with the pointer parked");
    }
    const QJsonArray before = items();
    // The tray's order: the last handed over on top.
    QStringList uris;
    for (auto file = files.crbegin(); file != files.crend(); ++file)
        uris.append(QUrl::fromLocalFile(*file).toString(QUrl::FullyEncoded));

    const QString into = QDir(m_root.path()).filePath(QStringLiteral("three into ") + tag);
    QVERIFY(QDir().mkpath(into));
    QRect window;
    if (!program.isEmpty()) {
        startFileManager(program, into, &window);
        if (QTest::currentTestFailed())
            return;
        xdo(moveTo(kParked));
    }
    // Lines a former drop left are not this drop's.
    while (!m_target.takeLine(QStringLiteral("uri "), 0).isNull()) {
    }
    while (!m_target.takeLine(QStringLiteral("drop "), 0).isNull()) {
    }
    while (!m_target.takeLine(QStringLiteral("text "), 0).isNull()) {
    }

    showByHandle();
    const QRect tray = look().tray->rect;
    const auto cell = [&tray](int row) { return tray.topLeft() + kFirstCell + QPoint(0, 96 * row); };
    const QStringList click{QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("sleep"),
                            QStringLiteral("0.5")};
    xdo(moveTo(cell(0)) + click);
    if (modifier == QLatin1String("ctrl")) {
        for (const int row : {1, 2})
            xdo(moveTo(cell(row)) + QStringList{QStringLiteral("keydown"), QStringLiteral("ctrl")} + click +
                QStringList{QStringLiteral("keyup"), QStringLiteral("ctrl")});
    } else {
        xdo(moveTo(cell(2)) + QStringList{QStringLiteral("keydown"), QStringLiteral("shift")} + click +
            QStringList{QStringLiteral("keyup"), QStringLiteral("shift")});
    }
    const QPoint target = program.isEmpty() ? kTargetRect.center() + QPoint(0, 40) : window.center() + QPoint(100, 60);
    pressAndPull(cell(1), QPoint(-1, 0));
    carryAndRelease(cell(1) - QPoint(24, 0), target);

    if (program.isEmpty()) {
        QCOMPARE(m_target.takeLine(QStringLiteral("drop ")), QStringLiteral("action=copy proposed=copy"));
        QStringList dropped;
        for (int i = 0; i < uris.size(); ++i)
            dropped.append(m_target.takeLine(QStringLiteral("uri ")));
        QCOMPARE(dropped, uris);
        QCOMPARE(m_target.takeLine(QStringLiteral("text ")), memo);
    } else {
        const auto asking = [this] {
            for (const XWindow& w : windowsOf(m_x.get(), m_fileManager.processId())) {
                if (w.viewable && w.rect.height() < 120 && w.rect.width() < 400)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(asking(), qPrintable(program + QStringLiteral(" asked nothing after the drop")),
                                  kWait);
        xdo({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")});
        for (const QString& file : std::as_const(files)) {
            const QString copy = QDir(into).filePath(QFileInfo(file).fileName());
            QTRY_VERIFY2_WITH_TIMEOUT(
                factsOf(copy) && factsOf(copy)->content == factsOf(file)->content,
                qPrintable(QStringLiteral("waited for the copy %1; saw %2").arg(copy, factsText(factsOf(copy)))),
                kWait);
        }
    }
    waitForItemCount(before.size() - 3, "the three taken out leave");
    QJsonArray rest;
    for (qsizetype i = 3; i < before.size(); ++i)
        rest.append(before[i]);
    QCOMPARE(items(), rest);
    stopFileManager();
    xdo(moveTo(kParked));
    chooseFromStatusMenu(4);
    waitForItemCount(before.size(), "元に戻す brings all three back");
    QCOMPARE(items(), before);
}

int main(int argc, char** argv)
{
    XSuite suite({QStringLiteral("openbox"), QStringLiteral("xdotool"), QStringLiteral("trayer"),
                  QStringLiteral("import"), QStringLiteral("dbus-daemon")});
    QApplication app(argc, argv);
    TestUserX11 test(&suite);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_user_x11.moc"
