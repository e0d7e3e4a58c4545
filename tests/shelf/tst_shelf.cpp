/*
 * Drives a Shelf built on fake panels, screens, settings, drags and clock, and checks what its
 * tray and handle do as the pointer, the store, keys and drags change. Qt Test calls init before
 * each test, once per data row, so every row starts with a new store and a hidden shelf; cleanup
 * then takes them down, the shelf before the store. A test sets the pointer, settings or items,
 * calls the shelf or sends it an event, lets virtual time pass with wait, and compares state and
 * frames. Time moves only through wait, so limits such as 0.39 s against 0.41 s can be checked
 * without real delays. A slot ending in _data fills the rows for the slot of the same name.
 */
#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FakeShelfPlatform.h"
#include "support/FaultyFiles.h"
#include "support/Languages.h"
#include "support/TempTree.h"

#include "shelf/HandleView.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemModel.h"
#include "shelf/Shelf.h"
#include "shelf/TrayView.h"
#include "store/Store.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// Lets Rect be a column type in the data tables and come back through QFETCH. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Rect)

namespace {

// The two screens share the line x = 1800, and the second covers y 200 to 1100, inside the main
// one's 0 to 1130. A tray tucked past the main screen's right edge therefore lies on the second
// screen, which tuckUsesTheScreenOfTheTray relies on.
const ScreenInfo kMain{{0, 0, 1800, 1130}, {0, 0, 1800, 1130}};
const ScreenInfo kSecond{{1800, 200, 1440, 900}, {1800, 200, 1440, 900}};

} // namespace

// The shelf's states, placement, auto-tuck and selection, on fake windows and screens in virtual time.
class ShelfTest : public QObject {
    Q_OBJECT

private:
    // Holds the store's directory, so it has to outlive m_store.
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    // The pointer and the screens as the shelf sees them. Tests move the pointer by assigning to
    // at, which sends no event; the shelf finds out at its next tick or when a panel's pointerAt
    // is called.
    std::shared_ptr<FakeScreens> m_screens;
    std::shared_ptr<MemorySettings> m_settings;
    // Replaced together with the shelf in makeShelf, so its tray and handle are those of the
    // current shelf.
    std::shared_ptr<FakePanelFactory> m_panels;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    // Made once with the test object rather than in init, so a value set by one test would carry
    // into the next. That is why init turns it off again.
    std::shared_ptr<FakeMotion> m_motion = std::make_shared<FakeMotion>();
    std::shared_ptr<FakeDrags> m_drags;

    // Dereferences what the factory holds, so it can be used only while a shelf has been built. A
    // reference kept across makeShelf would belong to the earlier shelf's panel.
    FakePanel& tray() { return *m_panels->tray; }
    FakePanel& handle() { return *m_panels->handle; }
    // Passes the current count as the position, so each item goes below the ones before it, and
    // numbers the texts downwards: n = 3 gives item 3, item 2, item 1 from the top. With n = 0
    // nothing is added, which the rows for an empty tray use.
    void addItems(int n)
    {
        for (int i = 0; i < n; ++i)
            m_store->addText(QStringLiteral("item %1").arg(n - i), int(m_store->items().size()));
    }
    // Runs the virtual clock in tick-sized steps, as the timers would.
    void wait(double seconds) { m_clock->advance(seconds); }
    // The list's cells, one per row: whether each is highlighted as selected.
    QList<bool> cellsSelected() const
    {
        // Reads the highlight from the view rather than from the shelf's own selection, so
        // comparing the two shows whether they have drifted apart.
        QList<bool> out;
        for (int row = 0; row < m_shelf->trayView()->rows(); ++row)
            out.append(m_shelf->trayView()->isSelected(row));
        return out;
    }
    // A press on the middle of a row's cell with the modifiers held, and its release, as the user clicks.
    void click(int row, Qt::KeyboardModifiers modifiers, Qt::MouseButton button = Qt::LeftButton)
    {
        TrayView* view = m_shelf->trayView();
        // Taken afresh for each click, as cells move when items come or go. The position is in the
        // viewport's coordinates, and the events go to the viewport too.
        const QPointF at = view->cellRect(row).center();
        const QPointF global = view->viewport()->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, modifiers);
        // sendEvent delivers before it returns and does not take ownership, so the events can live
        // on the stack and the selection is up to date when click returns.
        QCoreApplication::sendEvent(view->viewport(), &press);
        // The buttons argument lists what is still held after the event: the button itself for the
        // press, none for the release.
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, modifiers);
        QCoreApplication::sendEvent(view->viewport(), &release);
    }
    // Counts widgets at every depth under the list, so a selection that built or dropped even one
    // nested widget would change the number.
    int widgets() const { return int(m_shelf->trayView()->findChildren<QWidget*>().size()); }

private slots:
    void initTestCase()
    {
        // Moves the standard paths to test locations, so nothing here reads or writes the user's
        // own data.
        QStandardPaths::setTestModeEnabled(true);
        // Done before the first shelf is made, because blinkSchedule compares an accessible text
        // in Japanese. If the language can't be loaded, no test runs.
        QVERIFY(useJapanese());
    }

    void init()
    {
        // Assigning a new tree destroys the previous one, which is fine only because cleanup has
        // already released the store that used it.
        m_tree = std::make_unique<TempTree>();
        m_clock = std::make_shared<FakeClock>();
        m_screens = std::make_shared<FakeScreens>();
        m_screens->list = {kMain, kSecond};
        // Inside the main screen and far from both its side edges, so a test that leaves the
        // pointer alone gets its tray on the main screen with the pointer away from it.
        m_screens->at = {900, 500};
        m_settings = std::make_shared<MemorySettings>();
        m_panels = std::make_shared<FakePanelFactory>(m_clock);
        // Uses the same clock as the shelf and the panels, so one wait moves all three.
        m_store = std::make_shared<Store>(
            m_tree->path(QStringLiteral("store")),
            StoreBacking{std::make_shared<FakeRefs>(), std::make_shared<FaultyFiles>(), m_clock});
        m_motion->on = false;
        m_drags = std::make_shared<FakeDrags>();
        makeShelf(false);
    }

    // A shelf afresh, on X11 or under a Wayland compositor.
    void makeShelf(bool wayland)
    {
        // The old shelf goes before its factory is replaced and before a new shelf connects to the
        // same store, so two shelves never answer the same change. Store, settings, screens and
        // clock carry over. As this slot takes an argument, Qt Test does not run it as a test.
        m_shelf.reset();
        m_panels = std::make_shared<FakePanelFactory>(m_clock);
        Shelf::Environment environment{m_clock, m_screens, m_settings, m_panels};
        // Shared rather than copied, so a test can still switch m_motion->on or set
        // m_drags->during after the shelf has been built.
        environment.motion = m_motion;
        environment.drags = m_drags;
        environment.wayland = wayland;
        m_shelf = std::make_unique<Shelf>(m_store, environment);
    }

    void cleanup()
    {
        // The shelf uses the store, so it goes first. Qt Test calls cleanup even when a failed
        // check has left the test early, so the order holds then as well.
        m_shelf.reset();
        m_store.reset();
    }

    // The y axis grows upwards. On the right edge of a 1800 by 1130 screen the tray stands 8 in
    // from the side, 1800 - 8 - 156 = 1636, and centred, 565 - 169 = 396. Away puts it 2 past the
    // edge, at 1802, and the handle touches the edge, 1800 - 14 = 1786.
    void framesFollowTheEdge_data()
    {
        QTest::addColumn<Rect>("screen");
        QTest::addColumn<bool>("right");
        QTest::addColumn<Rect>("shown");
        QTest::addColumn<Rect>("away");
        QTest::addColumn<Rect>("handleFrame");
        QTest::newRow("right edge") << Rect{0, 0, 1800, 1130} << true << Rect{1636, 396, 156, 338}
                                    << Rect{1802, 396, 156, 338} << Rect{1786, 529, 14, 72};
        QTest::newRow("left edge") << Rect{0, 0, 1800, 1130} << false << Rect{8, 396, 156, 338}
                                   << Rect{-158, 396, 156, 338} << Rect{0, 529, 14, 72};
        // Checks that the screen's origin is added in: 1800 + 1440 - 8 - 156 = 3076, and the
        // middle at 200 + 450 = 650 gives 650 - 169 = 481.
        QTest::newRow("second screen") << Rect{1800, 200, 1440, 900} << true << Rect{3076, 481, 156, 338}
                                       << Rect{3242, 481, 156, 338} << Rect{3226, 614, 14, 72};
        // The middle is at 565.5, so the tray's 396.5 becomes 397 and the handle's 529.5 becomes
        // 530.
        QTest::newRow("odd height rounds halves up") << Rect{0, 0, 1800, 1131} << true << Rect{1636, 397, 156, 338}
                                                     << Rect{1802, 397, 156, 338} << Rect{1786, 530, 14, 72};
        // With a negative origin the middle is -500.5, and the tray's -669.5 becomes -670: halves
        // move away from zero. Rounding by adding a half and taking the floor would give -669 and
        // fail here.
        QTest::newRow("below the main screen") << Rect{0, -1001, 1000, 1001} << true << Rect{836, -670, 156, 338}
                                               << Rect{1002, -670, 156, 338} << Rect{986, -537, 14, 72};
    }

    void framesFollowTheEdge()
    {
        QFETCH(Rect, screen);
        QFETCH(bool, right);
        QFETCH(Rect, shown);
        QFETCH(Rect, away);
        QFETCH(Rect, handleFrame);
        const Placement::Frames f = Placement::frames(screen, right);
        QCOMPARE(f.shown, shown);
        QCOMPARE(f.away, away);
        QCOMPARE(f.handle, handleFrame);
        // Allows for the rounding of half points: on the 1131 high screen the tray's middle is 397
        // + 169 = 566 against 565.5.
        QVERIFY(std::abs(f.shown.midY() - screen.midY()) <= 1);
        // Ties the tray's height to the cells': three fit, and not four. With a height of 338 the
        // division is 288 / (kHeight + 4), which stays at 3 for a kHeight above 68 and up to 92.
        QCOMPARE(int((Placement::kSize.height() - 50) / (ItemCell::kHeight + 4)), 3);
    }

    // Rect has its origin at the lower left of the main screen with y upwards, QRectF at the upper
    // left of the desktop with y downwards. The flip is y = main bottom - rect y - rect height, so
    // a rect at 0 and 50 high on a 1080 screen lands at 1030.
    void qtCoordinatesFlipAtTheMainScreen_data()
    {
        QTest::addColumn<QRectF>("main");
        QTest::addColumn<Rect>("rect");
        QTest::addColumn<QRectF>("qt");
        QTest::newRow("bottom left corner")
            << QRectF(0, 0, 1920, 1080) << Rect{0, 0, 100, 50} << QRectF(0, 1030, 100, 50);
        // A rect centred on the main screen keeps its y through the flip, as 1080 - 371 - 338 =
        // 371.
        QTest::newRow("shown tray") << QRectF(0, 0, 1920, 1080) << Rect{1756, 371, 156, 338}
                                    << QRectF(1756, 371, 156, 338);
        QTest::newRow("screen above the main one")
            << QRectF(0, 0, 1920, 1080) << Rect{0, 1080, 1920, 1200} << QRectF(0, -1200, 1920, 1200);
        // The main screen's offset counts in both axes: x is 1280 + 10 = 1290 and y is 200 + 1080
        // - 20 - 40 = 1220.
        QTest::newRow("main screen not at the origin")
            << QRectF(1280, 200, 1920, 1080) << Rect{10, 20, 30, 40} << QRectF(1290, 1220, 30, 40);
    }

    void qtCoordinatesFlipAtTheMainScreen()
    {
        QFETCH(QRectF, main);
        QFETCH(Rect, rect);
        QFETCH(QRectF, qt);
        QCOMPARE(Geometry::toQt(rect, main), qt);
        QCOMPARE(Geometry::fromQt(qt, main), rect);
        // A point has no height to subtract, so it flips differently from a rect. The lower left
        // corner in Qt's coordinates has to come back as the Rect's own origin.
        const Point corner = Geometry::fromQt(qt.bottomLeft(), main);
        QCOMPARE(corner, (Point{rect.x, rect.y}));
    }

    // A screen holds its left and top edges but not its right and bottom ones, so the shared line
    // x = 1800 belongs to the second screen alone. A pointer on no screen gives the first of the
    // list: y = 200 is the second screen's lower edge and x = 2000 lies off the main one, hence 0.
    void currentScreenIsUnderThePointer_data()
    {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("screen");
        QTest::newRow("main") << 10.0 << 10.0 << 0;
        QTest::newRow("second") << 2000.0 << 500.0 << 1;
        QTest::newRow("left edge belongs") << 1800.0 << 500.0 << 1;
        QTest::newRow("top edge belongs") << 100.0 << 1130.0 << 0;
        QTest::newRow("bottom edge does not") << 2000.0 << 200.0 << 0;
        QTest::newRow("nowhere means main") << -50.0 << -50.0 << 0;
    }

    void currentScreenIsUnderThePointer()
    {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(int, screen);
        m_screens->at = {x, y};
        QCOMPARE(m_shelf->placement().currentScreen(), m_screens->list[screen]);
    }

    // An absent side reads as right, but any stored value other than the text right reads as left,
    // even a number. The two switches work the other way: only a stored boolean false turns them
    // off, so the text false, 0 and null all read as true.
    void settingsReadAfreshWithTheirDefaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("reads");
        QTest::newRow("side absent") << "side" << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("side right") << "side" << QJsonValue("right") << true;
        QTest::newRow("side left") << "side" << QJsonValue("left") << false;
        QTest::newRow("side other") << "side" << QJsonValue("top") << false;
        QTest::newRow("side number") << "side" << QJsonValue(1) << false;
        QTest::newRow("autoTuck absent") << "autoTuck" << QJsonValue(QJsonValue::Undefined) << true;
        QTest::newRow("autoTuck false") << "autoTuck" << QJsonValue(false) << false;
        QTest::newRow("autoTuck as text") << "autoTuck" << QJsonValue("false") << true;
        QTest::newRow("autoTuck as number") << "autoTuck" << QJsonValue(0) << true;
        QTest::newRow("removeAfterDrag false") << "removeAfterDrag" << QJsonValue(false) << false;
        QTest::newRow("removeAfterDrag null") << "removeAfterDrag" << QJsonValue(QJsonValue::Null) << true;
    }

    void settingsReadAfreshWithTheirDefaults()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(bool, reads);
        // An Undefined row stands for a key that was never stored, so nothing may be inserted for
        // it. The shelf already exists here, so the value also has to be seen without building a
        // new one.
        if (!stored.isUndefined())
            m_settings->values.insert(key, stored);
        const bool value = key == u"side"       ? m_shelf->settings().right()
                           : key == u"autoTuck" ? m_shelf->settings().autoTuck()
                                                : m_shelf->settings().removeAfterDrag();
        QCOMPARE(value, reads);
    }

    void showSlidesInOnTheScreenUnderThePointer()
    {
        m_screens->at = {2500, 600};
        m_shelf->show();
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        const Placement::Frames f = Placement::frames(kSecond.visible, true);
        QVERIFY(tray().isVisible());
        // Visible and sliding at once: the panel comes up first and moves afterwards. Only after
        // the wait is its frame the final one.
        QVERIFY(tray().sliding());
        QCOMPARE(tray().lastSlideSeconds(), Placement::kSlideDuration);
        wait(0.2);
        QCOMPARE(tray().frame(), f.shown);
        QVERIFY(!handle().isVisible());

        // Showing a shown tray neither moves nor slides it.
        const int slides = tray().slides();
        m_screens->at = {10, 10};
        m_shelf->show();
        QCOMPARE(tray().slides(), slides);
        QCOMPARE(tray().frame(), f.shown);

        m_settings->values.insert(QStringLiteral("side"), QStringLiteral("left"));
        // Side and screen are chosen when the tray is shown, so it takes a hide and a new show to
        // apply the left side and the pointer's move to the main screen.
        m_shelf->hide();
        m_shelf->show();
        wait(0.2);
        QCOMPARE(tray().frame(), Placement::frames(kMain.visible, false).shown);
    }

    void tuckAndHideFromEachState()
    {
        addItems(2);
        m_shelf->show();
        wait(0.2);
        m_shelf->tuck();
        QCOMPARE(m_shelf->state(), Shelf::State::tucked);
        // The handle is there before any time passes, while the tray is still visible and sliding.
        // Only the end of the slide takes the tray's window away.
        QVERIFY(handle().isVisible());
        QCOMPARE(handle().frame(), Placement::frames(kMain.visible, true).handle);
        QVERIFY(m_shelf->handleView()->right());
        QVERIFY(tray().isVisible());
        wait(0.2);
        QVERIFY(!tray().isVisible());
        QCOMPARE(tray().frame(), Placement::frames(kMain.visible, true).away);

        // From tucked: the handle goes at once, nothing slides.
        const int slides = tray().slides();
        m_shelf->hide();
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
        QVERIFY(!handle().isVisible());
        QCOMPARE(tray().slides(), slides);
    }

    void aTrayShownAgainDuringItsSlideOutStays()
    {
        addItems(1);
        m_shelf->show();
        wait(0.2);
        m_shelf->tuck();
        // Stops partway through the slide out. Showing the tray now has to cancel the hiding due
        // at the end of that slide, or the tray would vanish while the state says shown. The 0.5 s
        // that follow are too short for the away count to tuck it.
        wait(0.1);
        m_shelf->show();
        wait(0.5);
        QVERIFY(tray().isVisible());
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
    }

    void toggleAndRestoreFollowTheSettings_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<QJsonValue>("autoTuck");
        QTest::addColumn<int>("afterToggle");
        QTest::addColumn<int>("afterRestore");
        // Restoring with items gives a tucked shelf when autoTuck is on and a shown one when it is
        // off; without items it stays hidden either way. Toggling a shown tray tucks it only when
        // it has items and autoTuck is on, and otherwise hides it.
        QTest::newRow("items, autoTuck absent")
            << 2 << QJsonValue(QJsonValue::Undefined) << int(Shelf::State::tucked) << int(Shelf::State::tucked);
        QTest::newRow("items, autoTuck off")
            << 2 << QJsonValue(false) << int(Shelf::State::hidden) << int(Shelf::State::shown);
        QTest::newRow("empty, autoTuck on")
            << 0 << QJsonValue(true) << int(Shelf::State::hidden) << int(Shelf::State::hidden);
        QTest::newRow("empty, autoTuck off")
            << 0 << QJsonValue(false) << int(Shelf::State::hidden) << int(Shelf::State::hidden);
    }

    void toggleAndRestoreFollowTheSettings()
    {
        QFETCH(int, items);
        QFETCH(QJsonValue, autoTuck);
        QFETCH(int, afterToggle);
        QFETCH(int, afterRestore);
        addItems(items);
        // The Undefined row leaves the key out of the settings, so the default of true applies.
        if (!autoTuck.isUndefined())
            m_settings->values.insert(QStringLiteral("autoTuck"), autoTuck);
        m_shelf->restore();
        QCOMPARE(int(m_shelf->state()), afterRestore);
        QCOMPARE(tray().isVisible(), afterRestore == int(Shelf::State::shown));
        // Brings every row to the same starting state, since restore may have left the shelf
        // shown, tucked or hidden. The first toggle then shows the tray even when it is empty.
        m_shelf->hide();
        m_shelf->toggle();
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        m_shelf->toggle();
        QCOMPARE(int(m_shelf->state()), afterToggle);
    }

    void emptyingTheStore()
    {
        addItems(1);
        m_shelf->tuck();
        QCOMPARE(m_shelf->state(), Shelf::State::tucked);
        // A tucked shelf with nothing in it has no use for its handle, so it hides as soon as the
        // store empties, with no wait in between.
        m_store->removeAll();
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
        QVERIFY(!handle().isVisible());

        // While shown, the tray stays until the pointer has been away long enough.
        addItems(1);
        m_shelf->show();
        m_store->removeAll();
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        m_screens->at = {100, 100};
        wait(1.2);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        // Makes 1.65 s in all since the pointer was found away, enough for the tick that starts
        // the count and for the delay after it. An empty tray ends hidden, not tucked.
        wait(0.45);
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);

        // Tucking needs items: with an empty store the call leaves the shelf hidden.
        m_shelf->tuck();
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
    }

    void awayCountTucksAfterMoreThanTheDelay_data()
    {
        // Where the pointer goes, from the tray's edge: left of it, above it or below it (the tray's y grows up).
        QTest::addColumn<QString>("side");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("tucks");
        // The pointer counts as inside up to a margin round the tray, between 11.5 and 13 points,
        // and the delay ends between 1.2 and 1.4 s. For the main screen's tray, whose left edge is
        // at 1636, 11.5 points off is x = 1624.5 and stays, while 13 points off is 1623 and tucks.
        QTest::newRow("10 points off stays inside") << "left" << 10.0 << 5.0 << false;
        QTest::newRow("11.5 points off stays inside") << "left" << 11.5 << 5.0 << false;
        QTest::newRow("13 points off, 1.2 s") << "left" << 13.0 << 1.2 << false;
        QTest::newRow("13 points off, 1.4 s") << "left" << 13.0 << 1.4 << true;
        QTest::newRow("far, 1.4 s") << "left" << 500.0 << 1.4 << true;
        QTest::newRow("10 points above stays inside") << "above" << 10.0 << 5.0 << false;
        QTest::newRow("10 points below stays inside") << "below" << 10.0 << 5.0 << false;
        QTest::newRow("13 points above, 1.4 s") << "above" << 13.0 << 1.4 << true;
        QTest::newRow("13 points below, 1.4 s") << "below" << 13.0 << 1.4 << true;
    }

    void awayCountTucksAfterMoreThanTheDelay()
    {
        QFETCH(QString, side);
        QFETCH(double, offset);
        QFETCH(double, seconds);
        QFETCH(bool, tucks);
        addItems(1);
        const Rect shown = Placement::frames(kMain.visible, true).shown;
        // Starts on the tray's own middle, so no away count is running before the pointer is moved
        // off.
        m_screens->at = {shown.midX(), shown.midY()};
        m_shelf->show();
        wait(0.2);
        if (side == QLatin1String("left"))
            m_screens->at = {shown.minX() - offset, shown.midY()};
        else if (side == QLatin1String("above"))
            m_screens->at = {shown.midX(), shown.maxY() + offset};
        else
            m_screens->at = {shown.midX(), shown.minY() - offset};
        // The next tick starts the count; it then runs for the given time.
        wait(0.2 + 1e-9);
        // The count must have started, except in the rows whose offset lies within the margin,
        // where it need not exist.
        QVERIFY(m_shelf->outsideSince().has_value() || offset < Shelf::kInsideMargin);
        wait(seconds);
        QCOMPARE(m_shelf->state(), tucks ? Shelf::State::tucked : Shelf::State::shown);
    }

    // Each row is a reason to keep the tray out however long the pointer is away. When the reason
    // ends, the usual count has to run again and tuck the tray.
    void heldTrayNeverTucks_data()
    {
        QTest::addColumn<int>("hold");
        QTest::newRow("system drag") << 0;
        QTest::newRow("dragging out") << 1;
        QTest::newRow("drag hovering") << 2;
        QTest::newRow("preview open") << 3;
    }

    void heldTrayNeverTucks()
    {
        QFETCH(int, hold);
        addItems(1);
        // Declared before the event because a drag event only points at its mime data and must not
        // outlive it.
        QMimeData data;
        data.setData(QStringLiteral("text/plain"), "hovering");
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        switch (hold) {
        case 0:
            m_shelf->systemDragBegan();
            break;
        case 1:
            break;
        case 2:
            QCoreApplication::sendEvent(m_shelf->trayView(), &enter);
            break;
        default:
            // An item without files previews nothing, yet the window opens and holds the tray out.
            m_shelf->select(m_store->items().first().id);
            m_shelf->togglePreview();
            QVERIFY(m_shelf->previewShowing());
            break;
        }
        m_shelf->show();
        m_screens->at = {10, 10};
        if (hold == 1) {
            // The pointer stays away for the whole of a drag out of the tray.
            std::optional<Shelf::State> during;
            // Runs inside the call to drag below, so time passes while the drag is still under
            // way. The local is captured by reference, so the callback is valid only within this
            // block. If it never ran, during would stay empty and the comparison would fail.
            m_drags->during = [&] {
                wait(30);
                during = m_shelf->state();
            };
            m_shelf->dragOut().drag(m_store->items().first().id);
            QCOMPARE(during, std::optional(Shelf::State::shown));
        } else {
            wait(30);
            QCOMPARE(m_shelf->state(), Shelf::State::shown);
        }
        // Sent in every row, though only the hovering one had a matching enter; in the others it
        // must do no harm.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(m_shelf->trayView(), &leave);
        if (m_shelf->previewShowing())
            m_shelf->togglePreview();
        if (hold == 0)
            m_shelf->systemDragEnded();
        // Leaves room for the longest case, the system drag: 0.4 s until it settles, then the away
        // count.
        wait(2);
        QCOMPARE(m_shelf->state(), Shelf::State::tucked);
    }

    void autoTuckOffKeepsItemsOut()
    {
        m_settings->values.insert(QStringLiteral("autoTuck"), false);
        addItems(1);
        m_shelf->show();
        m_screens->at = {10, 10};
        // Far beyond the delay that tucks a tray when autoTuck is on.
        wait(10);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        m_store->removeAll();
        // autoTuck guards only a tray that has items. Once it is empty, a pointer that stays away
        // hides it even with the setting off.
        wait(1.6);
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
    }

    // Offsets are from the handle's lower left corner, with y upwards, on a handle 14 wide and 72
    // high. Sideways there is a margin: with the handle at x = 1786, 1784 brings the tray and 1783
    // does not. Up and down there is none: the top edge at 72 belongs to the handle, the bottom
    // edge at 0 does not.
    void handleBringsTheTrayBack_data()
    {
        QTest::addColumn<double>("dx");
        QTest::addColumn<double>("dy");
        QTest::addColumn<bool>("shows");
        QTest::newRow("on the edge") << 13.9 << 36.0 << true;
        QTest::newRow("2 points beside") << -2.0 << 36.0 << true;
        QTest::newRow("3 points beside") << -3.0 << 36.0 << false;
        QTest::newRow("on its top edge") << 7.0 << 72.0 << true;
        QTest::newRow("on its bottom edge") << 7.0 << 0.0 << false;
        QTest::newRow("1 point below it") << 7.0 << -1.0 << false;
        QTest::newRow("1 point above it") << 7.0 << 73.0 << false;
    }

    void handleBringsTheTrayBack()
    {
        QFETCH(double, dx);
        QFETCH(double, dy);
        QFETCH(bool, shows);
        addItems(1);
        m_shelf->tuck();
        // Tucked, nothing polls: the handle's window reports the pointer within its margins.
        QCOMPARE(m_clock->activeTimers(), 0);
        const Rect handleFrame = handle().frame();
        m_screens->at = {handleFrame.minX() + dx, handleFrame.minY() + dy};
        // Setting the fake pointer alone would change nothing, since no timer is running that
        // could notice it.
        handle().pointerAt(m_screens->at);
        QCOMPARE(m_shelf->state(), shows ? Shelf::State::shown : Shelf::State::tucked);
    }

    void clickingTheHandleBringsTheTrayOut()
    {
        addItems(1);
        m_shelf->tuck();
        QTest::mouseClick(m_shelf->handleView(), Qt::LeftButton);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
    }

    void systemDragsBringTheTrayAndLetItGo()
    {
        // A drag that begins while hidden shows even an empty tray; its end hides it 0.4 s later.
        m_shelf->systemDragBegan();
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        m_shelf->systemDragEnded();
        wait(0.39);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        // 0.41 s after the drag's end, just past the settle time. The tray is empty and the
        // pointer is away from it, so it hides without the longer away delay.
        wait(0.02);
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);

        // A new drag within the 0.4 s keeps it out.
        m_shelf->systemDragBegan();
        m_shelf->systemDragEnded();
        // Still within the settle time, so the step from the first drag's end is pending. The new
        // drag has to cancel it, or the tray would hide under a drag in progress.
        wait(0.2);
        m_shelf->systemDragBegan();
        wait(5);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);

        // With items, the away count starts at the settle step; a pointer on the tray keeps it.
        addItems(1);
        m_shelf->systemDragEnded();
        wait(0.4);
        QVERIFY(m_shelf->outsideSince().has_value());
        // Cancels a count that has already begun: 3 s is well over the delay, and the tray stays.
        m_screens->at = {tray().frame().midX(), tray().frame().midY()};
        wait(3);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
    }

    // The tray's window stays on its stage, the strip from the shown tray to the edge, while the tray slides.
    void showPutsTheTrayOnItsStage()
    {
        addItems(1);
        m_shelf->show();
        // From the tray's left side at 1636 to the screen's edge at 1800 is 164, the tray's 156
        // plus the gap of 8. On the left side the strip starts at 0 and has the same width.
        QCOMPARE(tray().stage(), (Rect{1636, 396, 164, 338}));
        m_settings->values.insert(QStringLiteral("side"), QStringLiteral("left"));
        m_shelf->hide();
        m_shelf->show();
        QCOMPARE(tray().stage(), (Rect{0, 396, 164, 338}));
    }

    // Under Wayland the handle stays out as the place to drag onto, and X keeps the pointer where it last saw it
    // when it moves on to a native window: a position that has not changed since is not "near".
    void waylandHandleStaysOutAndAStalePointerIsAway()
    {
        // Builds new panels as well, so tray() and handle() below belong to the Wayland shelf.
        makeShelf(true);
        m_shelf->restore();
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
        QVERIFY(handle().isVisible());
        QCOMPARE(handle().frame(), Placement::frames(kMain.visible, true).handle);

        // Pointing at the handle brings even an empty tray out; the handle stays beside it.
        const Rect handleFrame = handle().frame();
        m_screens->at = {handleFrame.midX(), handleFrame.midY()};
        handle().pointerAt(m_screens->at);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        QVERIFY(handle().isVisible());
        // The pointer counts as near although the handle, not the tray, reported it, so even an
        // empty tray stays well past the delay.
        wait(5);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);

        // The pointer leaves for a native window; X still has it on the handle, inside the grown tray frame.
        handle().pointerAt({900, 500});
        // m_screens->at still says the handle, so only the position the handle's window reported
        // tells the shelf that the pointer has gone. From there the usual delay applies: still
        // shown after 1.2 s, hidden by 1.6 s.
        wait(1.2);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        wait(0.4);
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
        wait(0.2);
        QVERIFY(handle().isVisible());
        QVERIFY(!tray().isVisible());

        // A tray mapped where X kept the pointer is entered without the pointer moving: that does not hold it.
        addItems(1);
        m_screens->at = {tray().frame().midX(), tray().frame().midY()};
        m_shelf->toggle();
        tray().pointerAt(m_screens->at);
        // Long enough for the first tick and the whole delay. Had the unmoved pointer counted as
        // being on the tray, it would still be shown.
        wait(1.8);
        QCOMPARE(m_shelf->state(), Shelf::State::tucked);
        QVERIFY(handle().isVisible());

        // Once it moves over the tray, the position is known again and the margins hold.
        m_shelf->show();
        m_screens->at = {tray().frame().minX() - 10, tray().frame().midY()};
        // A pointer 10 points left of the tray is within the margin. It now counts because its
        // position differs from the one X had kept.
        wait(3);
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
    }

    void arrivalsWhileAwayBlinkTheHandle()
    {
        addItems(1);
        m_shelf->announceAdded();
        // An arrival brings a hidden shelf only as far as its handle; the tray is not opened.
        QCOMPARE(m_shelf->state(), Shelf::State::tucked);
        QVERIFY(m_shelf->handleLit());
        QVERIFY(!tray().isVisible());

        m_shelf->show();
        const int slides = tray().slides();
        m_shelf->announceAdded();
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
        QCOMPARE(tray().slides(), slides);
    }

    // The handle is lit, dark, lit again, then dark for good. The checks put the first change
    // between 0.25 and 0.3 s after a pulse, the second lighting by 0.6 s and the end by 0.86 s.
    void blinkSchedule()
    {
        HandleView* view = m_shelf->handleView();
        QVERIFY(view->right());
        QVERIFY(!view->lit());
        QVERIFY(!view->blinking());
        view->pulse();
        QVERIFY(view->lit());
        wait(0.3);
        QVERIFY(!view->lit());
        wait(0.3);
        QVERIFY(view->lit());
        wait(0.3);
        QVERIFY(!view->lit());
        QVERIFY(!view->blinking());

        // A second pulse 0.1 s into a blink restarts the schedule from itself.
        view->pulse();
        wait(0.1);
        view->pulse();
        // 0.35 s after the first pulse, when its schedule would already have gone dark. Being lit
        // here shows that the first pulse's steps were dropped and that only the second one
        // counts.
        wait(0.25);
        QVERIFY(view->lit());
        wait(0.05);
        QVERIFY(!view->lit());
        wait(0.56);
        QVERIFY(!view->lit());
        QVERIFY(!view->blinking());
        QCOMPARE(view->accessibleValue(), QStringLiteral("入りました"));
    }

    void reducedMotionSlidesAtOnce()
    {
        // Set after the shelf was built, so the setting has to be read at the time of the slide.
        // The checks below use no wait: the tray is in place, and later gone, within the call
        // itself.
        m_motion->on = true;
        addItems(1);
        m_shelf->show();
        QCOMPARE(tray().lastSlideSeconds(), 0.0);
        QCOMPARE(tray().frame(), Placement::frames(kMain.visible, true).shown);
        m_shelf->tuck();
        QVERIFY(!tray().isVisible());
    }

    void tuckUsesTheScreenOfTheTray()
    {
        addItems(1);
        m_shelf->show();
        wait(0.2);
        // The pointer moves to the second screen while the tray stays on the main one. The handle
        // has to appear beside the tray, not under the pointer.
        m_screens->at = {2500, 600};
        m_shelf->tuck();
        QCOMPARE(handle().frame(), Placement::frames(kMain.visible, true).handle);
        // Tucked, the tray lies past the main screen's right edge, on the second screen: a second tuck and an
        // arrival still keep the handle where the tray was.
        m_shelf->tuck();
        m_shelf->announceAdded();
        QCOMPARE(handle().frame(), Placement::frames(kMain.visible, true).handle);
        m_shelf->hide();
        // The place is kept through hide too: the pointer is still on the second screen, yet the
        // handle comes back on the main one.
        m_shelf->announceAdded();
        QCOMPARE(handle().frame(), Placement::frames(kMain.visible, true).handle);
        // Shown again where the pointer is, it tucks there.
        m_shelf->show();
        wait(0.2);
        m_screens->at = {100, 100};
        m_shelf->tuck();
        QCOMPARE(handle().frame(), Placement::frames(kSecond.visible, true).handle);
    }

    void moveSelectionClampsWithoutWrapping_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("expected");
        // Without a selection either direction lands on the top row. Otherwise the result is held
        // between the first and last rows, so with three items row 2 moved down stays 2 and row 0
        // moved up stays 0.
        QTest::newRow("none, up") << -1 << -1 << 0;
        QTest::newRow("none, down") << -1 << 1 << 0;
        QTest::newRow("last, down") << 2 << 1 << 2;
        QTest::newRow("first, up") << 0 << -1 << 0;
        QTest::newRow("middle, down") << 1 << 1 << 2;
        QTest::newRow("middle, up") << 1 << -1 << 0;
    }

    void moveSelectionClampsWithoutWrapping()
    {
        QFETCH(int, start);
        QFETCH(int, delta);
        QFETCH(int, expected);
        addItems(3);
        if (start >= 0)
            m_shelf->select(m_store->items()[start].id);
        m_shelf->moveSelection(delta);
        QCOMPARE(m_shelf->selectedItem()->id, m_store->items()[expected].id);
    }

    void selectHighlightsExactlyOneCellWithoutRebuilding()
    {
        addItems(3);
        QCOMPARE(m_shelf->trayView()->rows(), 3);
        const int before = widgets();
        const int keys = tray().keyRequests();
        // Made before the selection changes, as it records only the signals sent after it exists.
        // A model reset would mean the list was rebuilt for a mere change of highlight.
        QSignalSpy reset(m_shelf->trayView()->items(), &QAbstractItemModel::modelReset);
        m_shelf->select(m_store->items()[1].id);
        QCOMPARE(widgets(), before);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(cellsSelected(), QList<bool>({false, true, false}));
        // Selecting also asks once for the keyboard, so that the keys which act on the selection
        // reach the tray's window.
        QCOMPARE(tray().keyRequests(), keys + 1);
    }

    void keysActOnTheSelection_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("selected");
        // Every row starts with three items and the top one selected. The last two columns are the
        // number of items left and the selected row, with -1 for none. Modifiers do not change
        // what Up, Down, Delete and Backspace do to a single item, and Return leaves everything as
        // it was.
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << 3 << 1;
        QTest::newRow("Shift-Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 3 << 1;
        QTest::newRow("Ctrl-Up") << int(Qt::Key_Up) << int(Qt::ControlModifier) << 3 << 0;
        QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << 2 << -1;
        QTest::newRow("Ctrl-Delete") << int(Qt::Key_Delete) << int(Qt::ControlModifier) << 2 << -1;
        QTest::newRow("Return is not ours") << int(Qt::Key_Return) << 0 << 3 << 0;
    }

    void keysActOnTheSelection()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, items);
        QFETCH(int, selected);
        addItems(3);
        m_shelf->show();
        m_shelf->select(m_store->items().first().id);
        QTest::keyClick(tray().content(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(int(m_store->items().size()), items);
        if (selected < 0) {
            QVERIFY(!m_shelf->selected().has_value());
            QVERIFY(!cellsSelected().contains(true));
        } else {
            QCOMPARE(m_shelf->selectedItem()->id, m_store->items()[selected].id);
        }
        QCOMPARE(m_shelf->state(), Shelf::State::shown);
    }

    void controlZBringsBackWhatDeleteRemoved()
    {
        addItems(3);
        const QList<TrayItem> before = m_store->items();
        m_shelf->show();
        m_shelf->select(before[1].id);
        QTest::keyClick(tray().content(), Qt::Key_Delete);
        QCOMPARE(m_store->items().size(), 2);
        // Z alone, or with Shift as well, is not undo.
        QTest::keyClick(tray().content(), Qt::Key_Z);
        QTest::keyClick(tray().content(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_store->items().size(), 2);

        QTest::keyClick(tray().content(), Qt::Key_Z, Qt::ControlModifier);
        // Compares the whole list, so the item has to return to the middle, where it stood, and
        // equal its old self. It comes back selected as well.
        QCOMPARE(m_store->items(), before);
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(before[1].id));
        QCOMPARE(cellsSelected(), QList<bool>({false, true, false}));
        // Nothing more to bring back: the key does nothing.
        QTest::keyClick(tray().content(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(m_store->items(), before);
    }

    void escapeAndSpace()
    {
        addItems(1);
        m_shelf->show();
        m_shelf->select(m_store->items().first().id);
        QTest::keyClick(tray().content(), Qt::Key_Space);
        QVERIFY(m_shelf->previewShowing());
        QTest::keyClick(tray().content(), Qt::Key_Escape);
        // One Escape does both: it closes the preview and hides the shelf. The result is hidden
        // and not tucked, although there is an item and autoTuck is on by default.
        QVERIFY(!m_shelf->previewShowing());
        QCOMPARE(m_shelf->state(), Shelf::State::hidden);
    }

    // Steps over five items: "click N", "ctrl N", "shift N", "ctrl+shift N" and "right N" press on row N (a right
    // press without its menu); "down", "up", "shift+down" and "shift+up" are keys.
    void clicksAndKeysLeaveTheSelection_data()
    {
        // The expected results are the highlighted rows and the current row, the one the arrow
        // keys move from. A third, unseen value is the anchor that Shift extends from: a plain
        // click sets it and a control click leaves it.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<bool>>("cells");
        QTest::addColumn<int>("current");
        const auto rows = [](std::initializer_list<int> selected) {
            QList<bool> cells(5, false);
            for (const int row : selected)
                cells[row] = true;
            return cells;
        };
        QTest::newRow("a click selects one") << QStringList{"click 3", "click 1"} << rows({1}) << 1;
        QTest::newRow("control adds") << QStringList{"click 1", "ctrl 3"} << rows({1, 3}) << 3;
        // Taking out the current row passes the role to one that is still selected: after row 3
        // goes, row 1 is current.
        QTest::newRow("control takes out, the first selected stays")
            << QStringList{"click 1", "ctrl 3", "ctrl 3"} << rows({1}) << 1;
        QTest::newRow("control takes out the anchor") << QStringList{"click 1", "ctrl 3", "ctrl 1"} << rows({3}) << 3;
        QTest::newRow("shift down from the anchor") << QStringList{"click 1", "shift 3"} << rows({1, 2, 3}) << 3;
        QTest::newRow("shift up from the anchor") << QStringList{"click 3", "shift 0"} << rows({0, 1, 2, 3}) << 0;
        QTest::newRow("a second shift replaces the range")
            << QStringList{"click 2", "shift 4", "shift 0"} << rows({0, 1, 2}) << 0;
        // The anchor is still row 1, so Shift on row 2 selects 1 to 2 and drops row 4. With
        // Control held as well, as in the next row, the range is added and row 4 stays.
        QTest::newRow("shift extends from the last plain click, not a control click")
            << QStringList{"click 1", "ctrl 4", "shift 2"} << rows({1, 2}) << 2;
        QTest::newRow("control and shift add the range")
            << QStringList{"click 0", "ctrl 4", "ctrl+shift 2"} << rows({0, 1, 2, 4}) << 2;
        QTest::newRow("shift with nothing selected selects one") << QStringList{"shift 2"} << rows({2}) << 2;
        QTest::newRow("a click inside a range selects one")
            << QStringList{"click 0", "shift 3", "click 2"} << rows({2}) << 2;
        QTest::newRow("a right press inside a range keeps it")
            << QStringList{"click 0", "shift 2", "right 1"} << rows({0, 1, 2}) << 2;
        QTest::newRow("a right press outside it selects one")
            << QStringList{"click 0", "shift 2", "right 4"} << rows({4}) << 4;
        QTest::newRow("shift+down twice") << QStringList{"click 1", "shift+down", "shift+down"} << rows({1, 2, 3}) << 3;
        QTest::newRow("shift+up takes back")
            << QStringList{"click 1", "shift+down", "shift+down", "shift+up"} << rows({1, 2}) << 2;
        // From the anchor at 2 the range grows to 2 and 3, shrinks to 2 alone, then turns over to
        // 1 and 2 with 1 as the current row.
        QTest::newRow("shift+up past the anchor")
            << QStringList{"click 2", "shift+down", "shift+up", "shift+up"} << rows({1, 2}) << 1;
        QTest::newRow("shift+down stops at the bottom")
            << QStringList{"click 3", "shift+down", "shift+down", "shift+down"} << rows({3, 4}) << 4;
        QTest::newRow("down leaves a range for one") << QStringList{"click 1", "shift 3", "down"} << rows({4}) << 4;
        QTest::newRow("up leaves a range for one") << QStringList{"click 1", "shift 3", "up"} << rows({2}) << 2;
        QTest::newRow("down from what stays after control took out the last clicked")
            << QStringList{"click 1", "ctrl 3", "ctrl 3", "down"} << rows({2}) << 2;
        QTest::newRow("shift+down with nothing selected selects the top")
            << QStringList{"shift+down"} << rows({0}) << 0;
        // The anchor is still row 0 and the current row is 2. The key moves the current row to 3,
        // and the range from anchor to current also fills in row 1, which was not selected before.
        QTest::newRow("shift+down extends a control click's range")
            << QStringList{"click 0", "ctrl 2", "shift+down"} << rows({0, 1, 2, 3}) << 3;
    }

    void clicksAndKeysLeaveTheSelection()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, cells);
        QFETCH(int, current);
        addItems(5);
        m_shelf->show();
        for (const QString& step : std::as_const(steps)) {
            const QStringList parts = step.split(u' ');
            const QString what = parts.first();
            // Two words are a press on a row, one word is a key. The plus sign keeps shift+down a
            // single word, so only the space tells them apart.
            if (parts.size() == 2) {
                const int row = parts[1].toInt();
                if (what == QLatin1String("right"))
                    click(row, Qt::NoModifier, Qt::RightButton);
                else
                    click(row, (what.contains(QLatin1String("ctrl")) ? Qt::ControlModifier : Qt::NoModifier) |
                                   (what.contains(QLatin1String("shift")) ? Qt::ShiftModifier : Qt::NoModifier));
                continue;
            }
            const Qt::Key key = what.endsWith(QLatin1String("down")) ? Qt::Key_Down : Qt::Key_Up;
            QTest::keyClick(tray().content(), key,
                            what.startsWith(QLatin1String("shift")) ? Qt::ShiftModifier : Qt::NoModifier);
        }
        QCOMPARE(cellsSelected(), cells);
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(m_store->items()[current].id));
        QList<TrayItem> expected;
        for (int row = 0; row < cells.size(); ++row) {
            if (cells[row])
                expected.append(m_store->items()[row]);
        }
        // Built from the top down, whatever order the rows were picked in: click 3 and then shift
        // 0 still gives rows 0 to 3.
        QCOMPARE(m_shelf->selectedItems(), expected);
    }

    // Delete takes the whole selection, wherever its items stand, and one undo brings all of it back where it stood.
    void deleteRemovesTheSelectionAsOneRemoval_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::newRow("apart") << QList<int>{0, 2, 3};
        QTest::newRow("the bottom two") << QList<int>{3, 4};
        QTest::newRow("every other, the top kept") << QList<int>{1, 3};
        QTest::newRow("all") << QList<int>{0, 1, 2, 3, 4};
    }

    void deleteRemovesTheSelectionAsOneRemoval()
    {
        QFETCH(QList<int>, selected);
        addItems(5);
        const QList<TrayItem> before = m_store->items();
        m_shelf->show();
        // Control adds each row to those selected already; without it every call would leave only
        // the last one.
        for (const int row : selected)
            m_shelf->select(before[row].id, Qt::ControlModifier);
        QTest::keyClick(tray().content(), Qt::Key_Delete);
        QList<TrayItem> left;
        for (int row = 0; row < before.size(); ++row) {
            if (!selected.contains(row))
                left.append(before[row]);
        }
        QCOMPARE(m_store->items(), left);
        QVERIFY(!cellsSelected().contains(true));
        QTest::keyClick(tray().content(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(m_store->items(), before);
        // After the undo the selected item is the first of the list, which is also the topmost,
        // since the rows are written in rising order.
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(before[selected.first()].id));
        // Had each item been removed on its own, undo steps would still be left here.
        QVERIFY(!m_store->canUndo());
    }

    // The list read again keeps the selection of the items still there, and where Shift extends from.
    void aReloadedListKeepsTheSelection()
    {
        addItems(4);
        m_shelf->show();
        click(0, Qt::NoModifier);
        click(2, Qt::ControlModifier);
        m_store->load();
        QCOMPARE(cellsSelected(), (QList<bool>{true, false, true, false}));
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(m_store->items()[2].id));
        // The anchor has to survive the reload: Shift on row 1 gives 0 to 1 and drops row 2. From
        // the current row 2 it would have given 1 to 2.
        click(1, Qt::ShiftModifier);
        QCOMPARE(cellsSelected(), (QList<bool>{true, true, false, false}));
    }

    void removedSelectionIsForgotten()
    {
        addItems(2);
        const QUuid first = m_store->items().first().id;
        m_shelf->select(first);
        // The item goes through the store and not by a key in the tray, so the shelf has to learn
        // of it from the store and must not pass the selection on to the row that moves up.
        m_store->remove(first);
        QVERIFY(!m_shelf->selected().has_value());
        QCOMPARE(cellsSelected(), QList<bool>({false}));
    }

    void aGoneShelfIsNotCalledBack()
    {
        addItems(1);
        m_shelf->show();
        m_shelf->systemDragEnded();
        // The store and the clock live on after the shelf. The addition and the 5 s below would
        // reach a destroyed object if the shelf had left a connection or a timer behind.
        m_shelf.reset();
        m_store->addText(QStringLiteral("after"));
        wait(5);
        QCOMPARE(m_store->items().size(), 2);
    }
};

// Supplies main, which sets up the Qt application and runs the private slots. The class is defined
// in a .cpp file, so the moc output for its Q_OBJECT has to be included after it.
QTEST_MAIN(ShelfTest)
#include "tst_shelf.moc"
