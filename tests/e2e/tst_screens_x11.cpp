// The screens of a desktop whose two heads Xinerama joins into one X screen, with no RandR monitors: a nested X
// server (Xephyr, inside the suite's Xvfb) with two screens side by side, and the real screens service on it.

#include "support/XServer.h"

#include "platform/qt/QtScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

namespace {

constexpr int kWait = 15000;

// Xephyr on the suite's display, its two screens joined; its display once it accepts clients, else empty.
QByteArray startJoined(QProcess& server)
{
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(QStringLiteral("Xephyr"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("800x600"), QStringLiteral("-screen"), QStringLiteral("640x480"),
                  QStringLiteral("+xinerama"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                  QStringLiteral("-noreset")});
    if (!server.waitForStarted(kWait))
        return {};
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(kWait))
            return {};
    }
    return ":" + server.readLine().trimmed();
}

} // namespace

class ScreensX11Test : public QObject {
    Q_OBJECT

public:
    ScreensX11Test(const XSuite& suite, QString joinedFailure)
        : m_suite(suite)
        , m_joinedFailure(std::move(joinedFailure))
    {
    }

private:
    const XSuite& m_suite;
    QString m_joinedFailure;

    // Sets the work area the window manager would publish, on the root window of Qt's connection.
    static void setWorkArea(const QRect& area)
    {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11->connection();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        static constexpr char kName[] = "_NET_WORKAREA";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
        const uint32_t values[] = {uint32_t(area.x()), uint32_t(area.y()), uint32_t(area.width()),
                                   uint32_t(area.height())};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, atom->atom, XCB_ATOM_CARDINAL, 32, 4,
                            values);
        std::free(atom);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

private slots:
    void initTestCase()
    {
        XSUITE_READY(m_suite);
        QVERIFY2(m_joinedFailure.isEmpty(), qPrintable(m_joinedFailure));
    }

    // Qt alone knows one screen as large as the first head; the second head's edge must be known too.
    void bothHeadsAreScreensWithTheFirstAsMain()
    {
        QCOMPARE(QGuiApplication::screens().size(), 1);
        const QList<ScreenInfo> screens = QtScreens().screens();
        QCOMPARE(screens.size(), 2);
        // The tray's coordinates: y up from the main screen's lower edge.
        QCOMPARE(screens[0].frame, (Rect{0, 0, 800, 600}));
        QCOMPARE(screens[1].frame, (Rect{800, 120, 640, 480}));
        QCOMPARE(screens[0].visible, screens[0].frame);
        QCOMPARE(screens[1].visible, screens[1].frame);
    }

    void theWorkAreaNarrowsEachHead()
    {
        // A panel of 20 pixels along the top of the whole desktop.
        setWorkArea(QRect(0, 20, 1440, 580));
        const QList<ScreenInfo> screens = QtScreens().screens();
        setWorkArea(QRect(0, 0, 1440, 600));
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens[0].visible, (Rect{0, 0, 800, 580}));
        QCOMPARE(screens[1].visible, (Rect{800, 120, 640, 460}));
    }

    void thePointerOnTheSecondHeadIsOnIt()
    {
        QCursor::setPos(1000, 100);
        QTRY_COMPARE_WITH_TIMEOUT(QCursor::pos(), QPoint(1000, 100), kWait);
        const Point pointer = QtScreens().pointer();
        QCOMPARE(pointer, (Point{1000, 500}));
        const QList<ScreenInfo> screens = QtScreens().screens();
        QCOMPARE(screens.size(), 2);
        QVERIFY(screens[1].frame.containsPointer(pointer));
    }
};

int main(int argc, char** argv)
{
    XSuite suite({QStringLiteral("Xephyr")});
    QProcess joined;
    QString joinedFailure;
    if (suite.ready()) {
        const QByteArray display = startJoined(joined);
        if (display.size() > 1)
            qputenv("DISPLAY", display);
        else
            joinedFailure =
                QStringLiteral("Xephyr did not start: ") + QString::fromLocal8Bit(joined.readAllStandardError());
    }
    if (!joinedFailure.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int code = 0;
    {
        QGuiApplication app(argc, argv);
        ScreensX11Test test(suite, joinedFailure);
        QTEST_SET_MAIN_SOURCE_PATH
        code = QTest::qExec(&test, argc, argv);
    }
    XPrograms::stop(joined);
    return code;
}

#include "tst_screens_x11.moc"
