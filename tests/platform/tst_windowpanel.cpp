/*
 * Looks at a panel from two sides at once: through the Panel interface, whose Rects count y up
 * from the bottom of the screen, and through the native QWidget behind it. init() installs a fresh
 * stepped driver, and each test builds its own TestPanel, so a slide moves only when the test
 * calls step(). Completions arrive through the event loop, not inside animate() or setFrame(), so
 * a test calls runQueued() before it counts them. The usual order is setFrame, animate, runQueued,
 * step, then compare.
 */
#include "platform/x11/WindowPanel.h"

#include <QAnimationDriver>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <memory>

// Makes Rect a metatype, so that the frame column of a data table can hold it.
Q_DECLARE_METATYPE(Rect)

namespace {

// Drives Qt's animations on virtual time, so that a slide is stepped through without waiting on the wall clock.
class SteppedAnimationDriver final : public QAnimationDriver {
public:
    qint64 elapsed() const override { return m_ms; }
    // The time has to move before advance(), because advance() makes the running animations read
    // elapsed() and update within this call.
    void step(qint64 ms)
    {
        m_ms += ms;
        advance();
    }

private:
    qint64 m_ms = 0;
};

QRect screenGeometry()
{
    return QGuiApplication::primaryScreen()->geometry();
}

// A panel over fresh content, and its native window to look at.
struct TestPanel {
    // A raw pointer, since the panel's window becomes the content's parent and Qt deletes children
    // with their parent.
    QWidget* content = new QWidget;
    std::unique_ptr<Panel> panel;
    // Borrowed from panel and valid only as long as it.
    QWidget* window = nullptr;

    explicit TestPanel(PanelFactory::Role role = PanelFactory::Role::tray)
    {
        content->resize(156, 338);
        panel = WindowPanelFactory().make(role, content);
        // The cast is unchecked, so it relies on make() returning a WindowPanel for either role.
        window = static_cast<WindowPanel*>(panel.get())->window();
    }
};

// Lets the event loop run what is already queued, without waiting for timers.
void runQueued()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills the table for the slot it
// is named after, which then runs once per row.
class TestWindowPanel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowIsAFramelessToolAboveOthers_data();
    void windowIsAFramelessToolAboveOthers();
    void frameMapsToQtCoordinatesAndBack_data();
    void frameMapsToQtCoordinatesAndBack();
    void orderFrontShowsWithoutActivating();
    void zeroSecondSlideLandsAtOnceAndRunsDoneOnceAfterwards();
    void slideFollowsTheCurveAndEndsExactlyOnTime();
    void replacedSlideStopsAndStillRunsItsDoneOnce_data();
    void replacedSlideStopsAndStillRunsItsDoneOnce();
    void slideWithoutDoneEndsAtItsTarget();
    void onAStageOnlyTheContentSlides();
    void destroyingThePanelMidSlideDropsItsDone();

private:
    std::unique_ptr<SteppedAnimationDriver> m_driver;
};

void TestWindowPanel::initTestCase()
{
    // When this fails QtTest runs none of the tests, so screenGeometry() can use the screen
    // without a check of its own.
    QVERIFY(QGuiApplication::primaryScreen());
}

// Runs before each test and each data row, so virtual time starts again from 0 every time.
void TestWindowPanel::init()
{
    m_driver = std::make_unique<SteppedAnimationDriver>();
    m_driver->install();
}

void TestWindowPanel::cleanup()
{
    // Hands the animations back to Qt's default driver before this one is destroyed.
    m_driver->uninstall();
    m_driver.reset();
}

void TestWindowPanel::windowIsAFramelessToolAboveOthers_data()
{
    QTest::addColumn<PanelFactory::Role>("role");

    QTest::newRow("tray") << PanelFactory::Role::tray;
    QTest::newRow("handle") << PanelFactory::Role::handle;
}

void TestWindowPanel::windowIsAFramelessToolAboveOthers()
{
    QFETCH(PanelFactory::Role, role);
    TestPanel t(role);

    const Qt::WindowFlags flags = t.window->windowFlags();
    // Window types share bits: Dialog is 0x3, Popup 0x9 and Tool 0xb. Only comparing the whole
    // masked value tells them apart.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    // Neither is mapped taking the keyboard; the tray takes it only when asked (makeKey).
    QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(t.window->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(t.window->isWindow());
    QCOMPARE(t.content->parentWidget(), t.window);
}

void TestWindowPanel::frameMapsToQtCoordinatesAndBack_data()
{
    QTest::addColumn<Rect>("frame");

    const QRect screen = screenGeometry();
    // On a screen 1920 wide this is x = 1756, and 1756 + 156 = 1912 leaves 8 free at the edge. The
    // next two rows lie 2 beyond the right and left edges.
    QTest::newRow("shown at the right edge") << Rect{screen.width() - 164.0, 100, 156, 338};
    QTest::newRow("away past the right edge") << Rect{screen.width() + 2.0, 100, 156, 338};
    QTest::newRow("away past the left edge") << Rect{-158, 100, 156, 338};
    QTest::newRow("handle at the bottom") << Rect{0, 0, 14, 72};
    // The lower edge is 10 above the screen, so Qt's y is negative: -(10 + 72) = -82 on a screen
    // that starts at 0.
    QTest::newRow("above the top") << Rect{40, screen.height() + 10.0, 14, 72};
}

void TestWindowPanel::frameMapsToQtCoordinatesAndBack()
{
    QFETCH(Rect, frame);
    TestPanel t;
    const QRect screen = screenGeometry();

    t.panel->setFrame(frame);

    // y up from the bottom of the main screen in the tray's frame, y down from its top in Qt's.
    const QRect expected(screen.x() + int(frame.x), screen.y() + screen.height() - int(frame.y + frame.h), int(frame.w),
                         int(frame.h));
    // With a 1920 x 1080 screen at the origin, {1756, 100, 156, 338} has its top at 438 from the
    // bottom, which is y = 1080 - 438 = 642 in Qt.
    QCOMPARE(t.window->geometry(), expected);
    QCOMPARE(t.panel->frame(), frame);
}

void TestWindowPanel::orderFrontShowsWithoutActivating()
{
    TestPanel t;
    QVERIFY(!t.panel->isVisible());

    t.panel->orderFront();
    QVERIFY(t.panel->isVisible());
    QVERIFY(t.window->isVisible());
    QVERIFY(QApplication::activeWindow() != t.window);

    t.panel->orderOut();
    QVERIFY(!t.panel->isVisible());
    QVERIFY(!t.window->isVisible());

    // Asked for the keyboard, the tray's window accepts it until it goes.
    t.panel->makeKey();
    // Read from the QWindow, which exists only once the native window has been created; the
    // orderFront() above saw to that.
    QVERIFY(!t.window->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    t.panel->orderOut();
    QVERIFY(t.window->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

void TestWindowPanel::zeroSecondSlideLandsAtOnceAndRunsDoneOnceAfterwards()
{
    TestPanel t;
    t.panel->setFrame({500, 300, 156, 338});
    int done = 0;

    const Rect target{-158, 396, 156, 338};
    t.panel->animate(target, 0, [&] { ++done; });

    QCOMPARE(t.panel->frame(), target);
    // The caller finishes its own step before the completion runs.
    QCOMPARE(done, 0);
    runQueued();
    QCOMPARE(done, 1);
    // Would bring out a slide still running after the jump, as a second completion or a moved
    // frame.
    m_driver->step(1000);
    runQueued();
    QCOMPARE(done, 1);
    QCOMPARE(t.panel->frame(), target);
}

void TestWindowPanel::slideFollowsTheCurveAndEndsExactlyOnTime()
{
    TestPanel t;
    const Rect from{1802, 396, 156, 338};
    const Rect to{1636, 396, 156, 338};
    t.panel->setFrame(from);
    int done = 0;

    t.panel->animate(to, 0.2, [&] { ++done; });
    // Qt registers a started animation through a queued call, so the queue has to run before the
    // first step or that step may not count towards the slide.
    runQueued();
    QCOMPARE(t.panel->frame(), from);

    // The share of the way covered after a share of the time; a fast start that eases out.
    const auto covered = [&] { return (from.x - t.panel->frame().x) / (from.x - to.x); };
    double last = 0;
    for (int ms = 10; ms < 200; ms += 10) {
        m_driver->step(10);
        // The way is 1802 - 1636 = 166 long, so x = 1719 gives 83 / 166 = 0.5.
        const double share = covered();
        QVERIFY2(share >= last && share <= 1, qPrintable(QStringLiteral("%1 ms: %2").arg(ms).arg(share)));
        // A quarter of the time must cover more than half of the way, where a linear slide would
        // be at 0.25.
        if (ms == 50)
            QVERIFY2(share > 0.5, qPrintable(QString::number(share)));
        if (ms == 100)
            QVERIFY2(share > 0.8, qPrintable(QString::number(share)));
        QCOMPARE(t.panel->frame().y, from.y);
        last = share;
    }
    QCOMPARE(done, 0);

    // The twentieth step brings the time to exactly 200 ms; at 190 ms the completion was still
    // due.
    m_driver->step(10);
    QCOMPARE(t.panel->frame(), to);
    runQueued();
    QCOMPARE(done, 1);
    m_driver->step(500);
    runQueued();
    QCOMPARE(done, 1);
    QCOMPARE(t.panel->frame(), to);
}

void TestWindowPanel::replacedSlideStopsAndStillRunsItsDoneOnce_data()
{
    // The seconds column matters only when bySetFrame is false.
    QTest::addColumn<bool>("bySetFrame");
    QTest::addColumn<double>("seconds");

    QTest::newRow("by setFrame") << true << 0.0;
    QTest::newRow("by an instant slide") << false << 0.0;
    QTest::newRow("by another slide") << false << 0.2;
}

void TestWindowPanel::replacedSlideStopsAndStillRunsItsDoneOnce()
{
    QFETCH(bool, bySetFrame);
    QFETCH(double, seconds);
    TestPanel t;
    t.panel->setFrame({1636, 396, 156, 338});
    int firstDone = 0;
    int secondDone = 0;

    t.panel->animate({1802, 396, 156, 338}, 0.2, [&] { ++firstDone; });
    runQueued();
    m_driver->step(50);
    const Rect replacedAt = t.panel->frame();
    // The replacement has to catch the first slide strictly between its ends, or nothing would be
    // interrupted.
    QVERIFY(replacedAt.x > 1636 && replacedAt.x < 1802);

    // The first slide's starting point, so a first slide that kept running would pull the frame
    // away from it.
    const Rect second{1636, 396, 156, 338};
    if (bySetFrame)
        t.panel->setFrame(second);
    else
        t.panel->animate(second, seconds, [&] { ++secondDone; });
    QCOMPARE(firstDone, 0);
    runQueued();
    QCOMPARE(firstDone, 1);

    // 300 ms outlast both the 150 ms left of the first slide and the 200 ms of the longest second
    // one.
    for (int i = 0; i < 30; ++i)
        m_driver->step(10);
    runQueued();
    QCOMPARE(firstDone, 1);
    QCOMPARE(secondDone, bySetFrame ? 0 : 1);
    QCOMPARE(t.panel->frame(), second);
}

void TestWindowPanel::slideWithoutDoneEndsAtItsTarget()
{
    TestPanel t;
    t.panel->setFrame({1802, 396, 156, 338});
    const Rect to{1636, 396, 156, 338};

    t.panel->animate(to, 0.2, {});
    runQueued();
    for (int i = 0; i < 25; ++i)
        m_driver->step(10);
    runQueued();
    QCOMPARE(t.panel->frame(), to);

    // An empty completion has to be accepted on the instant path as well as on the timed one
    // above.
    t.panel->animate({8, 396, 156, 338}, 0, {});
    runQueued();
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    QCOMPARE(t.panel->frame(), (Rect{8, 396, 156, 338}));
}

// On a stage the window stays put while the content slides inside it, cut to the part inside the stage.
void TestWindowPanel::onAStageOnlyTheContentSlides()
{
    TestPanel t;
    const QRect screen = screenGeometry();
    const double edge = screen.width();
    // The stage reaches the screen edge and is 8 wider than the content, which at shown leaves
    // those 8 free on the right; away lies wholly outside it.
    const Rect stage{edge - 164, 100, 164, 338};
    const Rect shown{edge - 164, 100, 156, 338};
    const Rect away{edge + 2, 100, 156, 338};
    t.panel->setStage(stage);
    t.panel->setFrame(away);
    const QRect stageOnScreen(screen.width() - 164, screen.height() - 438, 164, 338);
    QCOMPARE(t.window->geometry(), stageOnScreen);
    QCOMPARE(t.panel->frame(), away);
    QVERIFY(!t.window->mask().intersects(QRect(QPoint(), stageOnScreen.size())));

    t.panel->animate(shown, 0.2, {});
    runQueued();
    m_driver->step(20);
    const Rect between = t.panel->frame();
    QVERIFY2(between.x > shown.x && between.x < away.x, qPrintable(QString::number(between.x)));
    QCOMPARE(t.window->geometry(), stageOnScreen);
    // What shows is the content's part left of the screen edge.
    const int left = int(between.x - stage.x);
    // On a screen 1920 wide the stage starts at 1756. With the content at x = 1800, left is 44 and
    // the visible strip is 164 - 44 = 120 wide.
    QCOMPARE(t.window->mask(), QRegion(left, 0, 164 - left, 338));
    for (int i = 0; i < 20; ++i)
        m_driver->step(10);
    QCOMPARE(t.panel->frame(), shown);
    QCOMPARE(t.window->geometry(), stageOnScreen);
    QCOMPARE(t.window->mask(), QRegion(0, 0, 156, 338));
    QCOMPARE(t.content->geometry(), QRect(0, 0, 156, 338));

    // Without a stage the window follows the frame again.
    t.panel->setStage({});
    // Same corner as the stage, but 156 wide instead of 164.
    QCOMPARE(t.window->geometry(), QRect(screen.width() - 164, screen.height() - 438, 156, 338));
}

void TestWindowPanel::destroyingThePanelMidSlideDropsItsDone()
{
    // Declared outside the block because the completions capture it by reference and it must
    // outlive the panel.
    int done = 0;
    {
        TestPanel t;
        t.panel->setFrame({1802, 396, 156, 338});
        t.panel->animate({1636, 396, 156, 338}, 0.2, [&] { ++done; });
        runQueued();
        m_driver->step(50);
        // Replaces the running slide, so both completions are waiting in the queue when the panel
        // is destroyed at the end of the block.
        t.panel->animate({1636, 396, 156, 338}, 0, [&] { ++done; });
    }
    runQueued();
    m_driver->step(500);
    runQueued();
    QCOMPARE(done, 0);
}

QTEST_MAIN(TestWindowPanel)
#include "tst_windowpanel.moc"
