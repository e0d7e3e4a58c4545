// The tray's two windows on a real X server (Xvfb) under a real window manager (openbox): the window-manager
// properties, where the windows stand, focus, a real slide and what ends up on the screen.

#include "support/XClient.h"
#include "support/XServer.h"

#include "platform/x11/WindowPanel.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>

#include <sys/prctl.h>

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kWait = 10000;
const QColor kTrayColour(200, 40, 40);
const QColor kHandleColour(40, 160, 60);
const QColor kRootColour(0, 0, 0);

// Plain content of one colour that counts the mouse presses it gets.
class ColourWindow final : public QWidget {
public:
    ColourWindow(const QColor& colour, QSize size)
    {
        QPalette palette;
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
        setAutoFillBackground(true);
        setFixedSize(size);
    }

    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        QWidget::mousePressEvent(event);
    }
};

// A rounded card of one colour, as the tray's own views draw theirs, on nothing.
class RoundedCard final : public QWidget {
public:
    RoundedCard(const QColor& colour, QSize size, qreal radius)
        : m_colour(colour)
        , m_radius(radius)
    {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_colour);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_colour;
    qreal m_radius;
};

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kWait))
        return QStringLiteral("<%1 did not finish>").arg(program);
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// The whole screen as it shows now, taken into file; null when it could not be taken.
QImage screenshot(const QString& file)
{
    QProcess import;
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
    if (!import.waitForFinished(kWait))
        return {};
    return QImage(file);
}

QString hexId(const QWidget* window)
{
    return QStringLiteral("0x%1").arg(quintptr(window->winId()), 0, 16);
}

// The window's geometry on the screen as the server has it, or none while it is not viewable.
std::optional<QRect> serverGeometry(const QWidget* window)
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hexId(window)});
    if (!info.contains(QLatin1String("IsViewable")))
        return std::nullopt;
    const auto number = [&info](const char* label) {
        const QRegularExpression re(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

QString geometryText(const std::optional<QRect>& rect)
{
    if (!rect)
        return QStringLiteral("not viewable");
    return QStringLiteral("%1,%2 %3x%4").arg(rect->x()).arg(rect->y()).arg(rect->width()).arg(rect->height());
}

// One property of a window (or of the root window for none) as xprop prints its value: "NAME(TYPE) = a, b",
// "NAME(TYPE): window id # 0x1, 0x2" or "NAME(TYPE):" followed by indented lines; empty when the window has none.
QString xprop(const QWidget* window, const QString& name)
{
    const QStringList target =
        window ? QStringList{QStringLiteral("-id"), hexId(window)} : QStringList{QStringLiteral("-root")};
    const QString output = run(QStringLiteral("xprop"), target + QStringList{name});
    static const QRegularExpression form(QStringLiteral("^\\S+\\([^)]*\\)(?: = |:\\s*(?:window id # )?)(.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    return form.match(output).captured(1).trimmed();
}

QStringList atomList(const QWidget* window, const QString& name)
{
    return xprop(window, name).split(QStringLiteral(", "), Qt::SkipEmptyParts);
}

QString focusedWindow()
{
    const QString id = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
    bool ok = false;
    const qulonglong value = id.toULongLong(&ok);
    return ok ? QStringLiteral("0x%1").arg(value, 0, 16) : id;
}

QWidget* nativeWindow(const Panel& panel)
{
    return static_cast<const WindowPanel&>(panel).window();
}

bool managed(const QWidget* window)
{
    return xprop(nullptr, QStringLiteral("_NET_CLIENT_LIST")).contains(hexId(window));
}

// The tray's frames at the right edge of the 1920 x 1080 screen, in the tray's coordinates (y up).
const Rect kTrayShown{kScreenWidth - 156 - 8, 371, 156, 338};
const Rect kTrayAway{kScreenWidth + 2, 371, 156, 338};
const Rect kHandle{kScreenWidth - 14, 504, 14, 72};

// The same in Qt's coordinates (y down): the tray's right edge at 1912, 8 inside the screen's; tray and handle
// vertically centred, so the y values agree in both systems; the handle's right edge at the screen's.
const QRect kTrayShownOnScreen(1756, 371, 156, 338);
const QRect kTrayAwayOnScreen(1922, 371, 156, 338);
const QRect kHandleOnScreen(1906, 504, 14, 72);

} // namespace

class TestPanelsX11 : public XSuiteTest {
    Q_OBJECT

public:
    using XSuiteTest::XSuiteTest;

private slots:
    void initTestCase();
    void cleanupTestCase();

    void requestsReachTheServerBeforeAnyWindowManager();
    void requestsLostByAStartingWindowManagerAreMadeAgain();
    void windowManagerKeepsPanelsAboveOutOfTaskbarOnAllDesktops();
    void panelsStandWhereTheirFramesSay();
    void panelsStayOnEveryDesktop();
    void clickOnTheHandleArrivesWithoutTakingFocus();
    void handleReportsThePointerWithinItsMargins();
    void trayTakesTheKeyboardWhenAsked();
    void slideInStartsPastTheEdgeAndEndsAtItsTarget();
    void screenShowsBothPanelsOverTheRoot();
    void roundedContentShapesTheWindow();
    void translucentOnlyUnderACompositor();

private:
    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<WindowPanelFactory> m_factory;
    ColourWindow* m_trayContent = nullptr;
    ColourWindow* m_handleContent = nullptr;
    // The panels' native windows, which hold the content.
    QWidget* m_trayWindow = nullptr;
    QWidget* m_handleWindow = nullptr;
    std::unique_ptr<Panel> m_tray;
    std::unique_ptr<Panel> m_handle;
};

void TestPanelsX11::initTestCase()
{
    XSUITE_READY(m_suite);
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, kScreenWidth, kScreenHeight));

    m_factory = std::make_unique<WindowPanelFactory>();
    m_trayContent = new ColourWindow(kTrayColour, {156, 338});
    m_handleContent = new ColourWindow(kHandleColour, {14, 72});
    m_tray = m_factory->make(PanelFactory::Role::tray, m_trayContent);
    m_handle = m_factory->make(PanelFactory::Role::handle, m_handleContent);
    m_trayWindow = nativeWindow(*m_tray);
    m_handleWindow = nativeWindow(*m_handle);
}

void TestPanelsX11::cleanupTestCase()
{
    m_tray.reset();
    m_handle.reset();
    m_factory.reset();
    if (m_windowManager) {
        m_windowManager->terminate();
        m_windowManager->waitForFinished(kWait);
    }
}

// With no window manager nothing rewrites the properties: they show exactly what the panel asked for.
void TestPanelsX11::requestsReachTheServerBeforeAnyWindowManager()
{
    m_tray->setFrame(kTrayShown);
    m_tray->orderFront();
    m_handle->setFrame(kHandle);
    m_handle->orderFront();

    for (const QWidget* window : {static_cast<QWidget*>(m_trayWindow), static_cast<QWidget*>(m_handleWindow)}) {
        QTRY_VERIFY_WITH_TIMEOUT(serverGeometry(window).has_value(), kWait);
        const QStringList states = atomList(window, QStringLiteral("_NET_WM_STATE"));
        for (const char* wanted :
             {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"})
            QVERIFY2(states.contains(QLatin1String(wanted)), qPrintable(states.join(u' ')));
        QCOMPARE(xprop(window, QStringLiteral("_NET_WM_DESKTOP")), QStringLiteral("4294967295"));
        QCOMPARE(xprop(window, QStringLiteral("_NET_WM_WINDOW_TYPE")), QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY"));
    }
    const QString hints = xprop(m_handleWindow, QStringLiteral("WM_HINTS"));
    QVERIFY2(hints.contains(QLatin1String("Client accepts input or input focus: False")), qPrintable(hints));
}

// A window manager still starting may lose what was queued meanwhile; this one redirects the root window's children
// and drops the first map and configure requests of every window, then carries the later ones out as they ask.
void TestPanelsX11::requestsLostByAStartingWindowManagerAreMadeAgain()
{
    XClient::Connection manager = XClient::connect();
    QVERIFY(!xcb_connection_has_error(manager.get()));
    const uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_generic_error_t* error = xcb_request_check(
        manager.get(), xcb_change_window_attributes_checked(manager.get(), XClient::root(manager.get()),
                                                            XCB_CW_EVENT_MASK, &redirect));
    QVERIFY2(!error, "another client redirects the root window");
    int lostMaps = 0;
    int lostConfigures = 0;
    const auto serve = [&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(manager.get())) {
            const auto type = event->response_type & 0x7F;
            if (type == XCB_MAP_REQUEST) {
                const auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
                if (lostMaps++ > 0)
                    xcb_map_window(manager.get(), request->window);
            } else if (type == XCB_CONFIGURE_REQUEST) {
                const auto* request = reinterpret_cast<xcb_configure_request_event_t*>(event);
                const uint32_t values[] = {uint32_t(request->x), uint32_t(request->y), request->width, request->height};
                if (lostConfigures++ > 0)
                    xcb_configure_window(manager.get(), request->window,
                                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                             XCB_CONFIG_WINDOW_HEIGHT,
                                         values);
            }
            std::free(event);
        }
        xcb_flush(manager.get());
    };

    const std::unique_ptr<Panel> panel =
        m_factory->make(PanelFactory::Role::handle, new ColourWindow(kHandleColour, {14, 72}));
    const QWidget* window = nativeWindow(*panel);
    panel->setFrame(kHandle);
    panel->orderFront();
    XClient::roundTrip(manager.get());
    serve();
    QCOMPARE(lostMaps, 1);
    QVERIFY(!serverGeometry(window));
    QTRY_VERIFY_WITH_TIMEOUT((serve(), serverGeometry(window).has_value()), kWait);
    QCOMPARE(geometryText(serverGeometry(window)), geometryText(kHandleOnScreen));
    // Once on the screen the panel asks nothing more.
    const int maps = lostMaps;
    QTest::qWait(2000);
    serve();
    QCOMPARE(lostMaps, maps);
}

// openbox takes on the mapped windows when it starts, and again at every map after a withdrawal (when it drops the
// properties it keeps for a window).
void TestPanelsX11::windowManagerKeepsPanelsAboveOutOfTaskbarOnAllDesktops()
{
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(m_windowManager->waitForStarted(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(!xprop(nullptr, QStringLiteral("_NET_SUPPORTING_WM_CHECK")).isEmpty(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(managed(m_trayWindow) && managed(m_handleWindow), kWait);

    for (Panel* panel : {m_tray.get(), m_handle.get()}) {
        panel->orderOut();
        QVERIFY(!panel->isVisible());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!managed(m_trayWindow) && !managed(m_handleWindow), kWait);
    m_tray->orderFront();
    m_handle->orderFront();
    QTRY_VERIFY_WITH_TIMEOUT(managed(m_trayWindow) && managed(m_handleWindow), kWait);

    for (const QWidget* window : {static_cast<QWidget*>(m_trayWindow), static_cast<QWidget*>(m_handleWindow)}) {
        // openbox writes the state it applies; it keeps a window on all desktops through _NET_WM_DESKTOP only.
        const QStringList states = atomList(window, QStringLiteral("_NET_WM_STATE"));
        qInfo().noquote() << "_NET_WM_STATE of" << hexId(window)
                          << "under openbox:" << states.join(QLatin1String(", "));
        for (const char* wanted : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
            QVERIFY2(states.contains(QLatin1String(wanted)), qPrintable(states.join(u' ')));
        QCOMPARE(xprop(window, QStringLiteral("_NET_WM_DESKTOP")), QStringLiteral("4294967295"));
    }
}

void TestPanelsX11::panelsStandWhereTheirFramesSay()
{
    m_tray->setFrame(kTrayShown);
    m_handle->setFrame(kHandle);

    QTRY_COMPARE_WITH_TIMEOUT(geometryText(serverGeometry(m_trayWindow)), geometryText(kTrayShownOnScreen), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(geometryText(serverGeometry(m_handleWindow)), geometryText(kHandleOnScreen), kWait);
    QCOMPARE(m_trayWindow->geometry(), kTrayShownOnScreen);
    QCOMPARE(m_trayContent->pos(), QPoint(0, 0));
    QCOMPARE(m_tray->frame(), kTrayShown);
    QCOMPARE(m_handle->frame(), kHandle);
}

void TestPanelsX11::panelsStayOnEveryDesktop()
{
    const auto desktop = [] { return xprop(nullptr, QStringLiteral("_NET_CURRENT_DESKTOP")); };
    QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("2")}).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(desktop(), QStringLiteral("2"), kWait);
    QVERIFY(serverGeometry(m_trayWindow).has_value());
    QVERIFY(serverGeometry(m_handleWindow).has_value());

    run(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("0")});
    QTRY_COMPARE_WITH_TIMEOUT(desktop(), QStringLiteral("0"), kWait);
}

void TestPanelsX11::clickOnTheHandleArrivesWithoutTakingFocus()
{
    ColourWindow other(QColor(90, 90, 200), {300, 200});
    other.move(200, 200);
    other.show();
    other.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), hexId(&other), kWait);
    m_handle->orderFront();

    const QPoint centre = kHandleOnScreen.center();
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                    QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
    QTRY_COMPARE_WITH_TIMEOUT(m_handleContent->presses, 1, kWait);
    QCOMPARE(focusedWindow(), hexId(&other));
    QVERIFY(!m_handleWindow->isActiveWindow());
    // Once more, now that the pointer is already over it.
    run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    QTRY_COMPARE_WITH_TIMEOUT(m_handleContent->presses, 2, kWait);
    QCOMPARE(focusedWindow(), hexId(&other));
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("900")});
}

// The strips beside the handle are its margins: the pointer 2 points beside it counts, 3 points beside does not, and
// nothing shows of them.
void TestPanelsX11::handleReportsThePointerWithinItsMargins()
{
    bool inside = false;
    int reports = 0;
    m_handle->watchPointer(2, [&](bool in) {
        inside = in;
        ++reports;
    });
    m_tray->orderOut();
    m_handle->setFrame(kHandle);
    m_handle->orderFront();
    QTRY_VERIFY_WITH_TIMEOUT(serverGeometry(m_handleWindow).has_value(), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!serverGeometry(m_trayWindow), kWait);
    const QString y = QString::number(kHandleOnScreen.center().y());
    const auto moveTo = [&y](int x) { run(QStringLiteral("xdotool"), {"mousemove", QString::number(x), y}); };

    moveTo(kHandleOnScreen.left() - 20);
    QCoreApplication::processEvents();
    inside = false;
    for (const int beside : {2, 1}) {
        moveTo(kHandleOnScreen.left() - beside);
        QTRY_VERIFY2_WITH_TIMEOUT(inside, qPrintable(QStringLiteral("%1 beside").arg(beside)), kWait);
        moveTo(kHandleOnScreen.left() - 20);
        QTRY_VERIFY_WITH_TIMEOUT(!inside, kWait);
    }
    const int before = reports;
    moveTo(kHandleOnScreen.left() - 3);
    moveTo(kHandleOnScreen.left() - 4);
    QTest::qWait(300);
    QCOMPARE(reports, before);
    QVERIFY(!inside);
    moveTo(kHandleOnScreen.center().x());
    QTRY_VERIFY_WITH_TIMEOUT(inside, kWait);

    QTemporaryDir shots;
    QVERIFY(shots.isValid());
    const QImage screen = screenshot(shots.filePath(QStringLiteral("margins.png")));
    QCOMPARE(screen.pixelColor(kHandleOnScreen.left() - 1, kHandleOnScreen.center().y()), kRootColour);
    QCOMPARE(screen.pixelColor(kHandleOnScreen.left() - 2, kHandleOnScreen.center().y()), kRootColour);

    m_handle->watchPointer(0, [](bool) {});
    moveTo(600);
}

void TestPanelsX11::trayTakesTheKeyboardWhenAsked()
{
    ColourWindow other(QColor(90, 90, 200), {300, 200});
    other.move(200, 200);
    other.show();
    other.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), hexId(&other), kWait);

    // Showing the tray leaves the keyboard where it was.
    m_tray->orderOut();
    QTRY_VERIFY_WITH_TIMEOUT(!serverGeometry(m_trayWindow), kWait);
    m_tray->orderFront();
    QTRY_VERIFY_WITH_TIMEOUT(managed(m_trayWindow), kWait);
    QCOMPARE(focusedWindow(), hexId(&other));

    m_tray->makeKey();
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), hexId(m_trayWindow), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(m_trayWindow->isActiveWindow(), kWait);

    // The handle asked to take it refuses.
    m_handle->makeKey();
    QCoreApplication::processEvents();
    QCOMPARE(focusedWindow(), hexId(m_trayWindow));

    // Going away, the tray gives the keyboard back to the window that had it; mapped again, it does not take it.
    m_tray->orderOut();
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), hexId(&other), kWait);
    m_tray->orderFront();
    QTRY_VERIFY_WITH_TIMEOUT(serverGeometry(m_trayWindow).has_value(), kWait);
    QTest::qWait(300);
    QCOMPARE(focusedWindow(), hexId(&other));
}

// On its stage the window is mapped on the screen, where no window manager moves it, and stays there through both
// slides: only the content moves, cut at the stage's edge.
void TestPanelsX11::slideInStartsPastTheEdgeAndEndsAtItsTarget()
{
    m_tray->orderOut();
    QTRY_VERIFY_WITH_TIMEOUT(!serverGeometry(m_trayWindow), kWait);
    const Rect stage{kTrayShown.x, kTrayShown.y, kScreenWidth - kTrayShown.x, kTrayShown.h};
    const QRect stageOnScreen(kTrayShownOnScreen.x(), kTrayShownOnScreen.y(), 164, 338);

    m_tray->setStage(stage);
    m_tray->setFrame(kTrayAway);
    m_tray->orderFront();
    QTRY_VERIFY_WITH_TIMEOUT(managed(m_trayWindow), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(geometryText(serverGeometry(m_trayWindow)), geometryText(stageOnScreen), kWait);

    QSet<QString> seen;
    int slidIn = 0;
    m_tray->animate(kTrayShown, 0.2, [&slidIn] { ++slidIn; });
    QCOMPARE(slidIn, 0);
    while (slidIn == 0) {
        seen.insert(geometryText(serverGeometry(m_trayWindow)));
        QCoreApplication::processEvents();
    }
    QCOMPARE(m_tray->frame(), kTrayShown);
    QCOMPARE(m_trayContent->pos(), QPoint(0, 0));
    QCOMPARE(seen, QSet<QString>{geometryText(stageOnScreen)});

    // Sliding out and ordering out at the end, as a tuck does.
    int slidOut = 0;
    m_tray->animate(kTrayAway, 0.2, [&] {
        ++slidOut;
        m_tray->orderOut();
    });
    while (slidOut == 0) {
        seen.insert(geometryText(serverGeometry(m_trayWindow)));
        QCoreApplication::processEvents();
    }
    QCOMPARE(seen, QSet<QString>{geometryText(stageOnScreen)});
    QCOMPARE(m_tray->frame(), kTrayAway);
    QTRY_VERIFY_WITH_TIMEOUT(!serverGeometry(m_trayWindow), kWait);
    QCOMPARE(slidIn, 1);
    m_tray->setStage({});
}

void TestPanelsX11::screenShowsBothPanelsOverTheRoot()
{
    m_tray->setFrame(kTrayShown);
    m_tray->orderFront();
    m_handle->setFrame(kHandle);
    m_handle->orderFront();
    QTRY_COMPARE_WITH_TIMEOUT(geometryText(serverGeometry(m_trayWindow)), geometryText(kTrayShownOnScreen), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(geometryText(serverGeometry(m_handleWindow)), geometryText(kHandleOnScreen), kWait);

    // Taken into a folder of this run's own, then kept beside the test binary for a look.
    QTemporaryDir shots;
    QVERIFY(shots.isValid());
    const QString shot = shots.filePath(QStringLiteral("screen.png"));
    const auto pixel = [&shot](int x, int y) { return screenshot(shot).pixelColor(x, y); };
    // Both windows have painted once the screen shows their colours.
    const QPoint trayMiddle = kTrayShownOnScreen.center();
    const QPoint handleOuter(kHandleOnScreen.right() - 2, kHandleOnScreen.center().y());
    QTRY_COMPARE_WITH_TIMEOUT(pixel(trayMiddle.x(), trayMiddle.y()), kTrayColour, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(pixel(handleOuter.x(), handleOuter.y()), kHandleColour, kWait);

    const QImage screen(shot);
    QCOMPARE(screen.size(), QSize(kScreenWidth, kScreenHeight));
    QCOMPARE(screen.pixelColor(kTrayShownOnScreen.topLeft()), kTrayColour);
    QCOMPARE(screen.pixelColor(kTrayShownOnScreen.left() + 1, kTrayShownOnScreen.bottom() - 1), kTrayColour);
    QCOMPARE(screen.pixelColor(kHandleOnScreen.right(), kHandleOnScreen.top()), kHandleColour);
    QCOMPARE(screen.pixelColor(kHandleOnScreen.right(), kHandleOnScreen.bottom()), kHandleColour);
    // Just outside the windows, and far from them, the root shows.
    QCOMPARE(screen.pixelColor(kTrayShownOnScreen.left() - 1, trayMiddle.y()), kRootColour);
    QCOMPARE(screen.pixelColor(trayMiddle.x(), kTrayShownOnScreen.top() - 1), kRootColour);
    QCOMPARE(screen.pixelColor(trayMiddle.x(), kTrayShownOnScreen.bottom() + 1), kRootColour);
    QCOMPARE(screen.pixelColor(kScreenWidth - 1, kHandleOnScreen.top() - 1), kRootColour);
    QCOMPARE(screen.pixelColor(kScreenWidth - 1, kHandleOnScreen.bottom() + 1), kRootColour);
    QCOMPARE(screen.pixelColor(100, 100), kRootColour);
    QCOMPARE(screen.pixelColor(960, 540), kRootColour);
    const QString kept = QCoreApplication::applicationDirPath() + QStringLiteral("/tst_panels_x11-screen.png");
    QFile::remove(kept);
    if (QFile::copy(shot, kept))
        qInfo().noquote() << "screenshot:" << kept;
}

// Without a compositor the window takes the shape its content paints: a rounded card's corners show the root.
void TestPanelsX11::roundedContentShapesTheWindow()
{
    const QColor card(200, 120, 40);
    const std::unique_ptr<Panel> panel =
        m_factory->make(PanelFactory::Role::tray, new RoundedCard(card, {156, 338}, 16));
    const QWidget* content = nativeWindow(*panel);
    panel->setFrame({400, 371, 156, 338});
    panel->orderFront();
    const QRect onScreen(400, 371, 156, 338);
    QTRY_COMPARE_WITH_TIMEOUT(geometryText(serverGeometry(content)), geometryText(onScreen), kWait);

    QTemporaryDir shots;
    QVERIFY(shots.isValid());
    const QString shot = shots.filePath(QStringLiteral("rounded.png"));
    QTRY_COMPARE_WITH_TIMEOUT(screenshot(shot).pixelColor(onScreen.center()), card, kWait);
    const QImage screen(shot);
    for (const QPoint corner : {onScreen.topLeft(), onScreen.topRight(), onScreen.bottomLeft(), onScreen.bottomRight()})
        QCOMPARE(screen.pixelColor(corner), kRootColour);
    // Along the straight edges the card reaches the window's border.
    QCOMPARE(screen.pixelColor(onScreen.left(), onScreen.center().y()), card);
    QCOMPARE(screen.pixelColor(onScreen.center().x(), onScreen.top()), card);
    QCOMPARE(screen.pixelColor(onScreen.right(), onScreen.center().y()), card);
    // The plain panels, whose content paints no shape of its own, stay whole rectangles.
    QCOMPARE(screen.pixelColor(kTrayShownOnScreen.topLeft()), kTrayColour);
    panel->orderOut();
}

// A compositing manager owns the _NET_WM_CM_S0 selection; a panel made while one runs gets see-through corners.
void TestPanelsX11::translucentOnlyUnderACompositor()
{
    QVERIFY(!m_trayWindow->testAttribute(Qt::WA_TranslucentBackground));
    const auto depth = [](const QWidget* window) {
        const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hexId(window)});
        return QRegularExpression(QStringLiteral("Depth:\\s+(\\d+)")).match(info).captured(1).toInt();
    };
    QCOMPARE(depth(m_trayWindow), 24);

    // A stand-in compositor on a connection of its own.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(connection));
    const auto sync = [connection] {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    };
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 13, "_NET_WM_CM_S0"), nullptr);
    QVERIFY(reply);
    const xcb_atom_t selection = reply->atom;
    std::free(reply);
    xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
    sync();

    // A panel made while none runs turns translucent when one starts, and opaque again when it stops.
    m_tray->setFrame(kTrayShown);
    m_tray->orderFront();
    xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
    sync();
    QTRY_VERIFY_WITH_TIMEOUT(m_trayWindow->testAttribute(Qt::WA_TranslucentBackground), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(depth(m_trayWindow), 32, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(geometryText(serverGeometry(m_trayWindow)), geometryText(kTrayShownOnScreen), kWait);
    QCOMPARE(xprop(m_trayWindow, QStringLiteral("_NET_WM_WINDOW_OPACITY")), QStringLiteral("4294967295"));

    xcb_set_selection_owner(connection, XCB_WINDOW_NONE, selection, XCB_CURRENT_TIME);
    sync();
    QTRY_VERIFY_WITH_TIMEOUT(!m_trayWindow->testAttribute(Qt::WA_TranslucentBackground), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(depth(m_trayWindow), 24, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(geometryText(serverGeometry(m_trayWindow)), geometryText(kTrayShownOnScreen), kWait);
    xcb_disconnect(connection);
}

int main(int argc, char** argv)
{
    XSuite suite({QStringLiteral("openbox"), QStringLiteral("xprop"), QStringLiteral("xwininfo"),
                  QStringLiteral("xdotool"), QStringLiteral("import")});
    QApplication app(argc, argv);
    TestPanelsX11 test(suite);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panels_x11.moc"
