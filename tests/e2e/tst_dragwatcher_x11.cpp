// The drag watcher on a real X server (Xvfb) under a window manager (openbox), fed by the X11 drag source: real drags
// between two other clients, plain mouse drags, a drag out of this process's own window, the modifier keys and a
// left-handed pointer, all driven with xdotool.

#include "support/ClientProcess.h"
#include "support/XClient.h"
#include "support/XServer.h"

#include "platform/qt/QtClock.h"
#include "platform/x11/X11DragSource.h"
#include "shell/DragWatcher.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Upper bound in milliseconds for the waits in this file that name it; a wait returns as soon as
// its condition holds, so a passing run does not spend it.
constexpr int kWait = 10000;
// Screen rectangles of the two client windows and of this process's window. They do not overlap,
// so a press at the centre of one reaches that window and not another.
const QRect kSourceRect(100, 300, 200, 200);
const QRect kTargetRect(600, 300, 300, 200);
const QRect kOwnRect(100, 700, 200, 150);
// The keysym modifierKeysAsHeld looks for in the server's keymap, and maps to a spare keycode when
// no key carries it, so that xdotool can press the key by name.
constexpr xcb_keysym_t kFnKeysym = 0x100811d0;

using namespace XClient;

// Returns xdotool arguments rather than running them, so that a move can be joined with a button
// press or a pause into one xdotool call that executes them in order.
QStringList moveTo(QPoint point)
{
    return {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
}

// A plain window of this process that starts a drag and drop of its own when asked.
class OwnWindow final : public QWidget {
public:
    // Without a frame the window manager adds no title bar or border, so kOwnRect is the area that
    // takes the press.
    OwnWindow()
    {
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(kOwnRect);
    }

    // The drag test waits for this to reach 1 before it starts its QDrag, which shows that Qt has
    // already handled the press.
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(90, 160, 90)); }
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Counts what the watcher and the source report.
struct Counts {
    // These totals run on through the whole suite and are not reset. A test copies them at its
    // start and compares differences, so it does not depend on which tests ran before it.
    int began = 0;
    int ended = 0;
    int presses = 0;
    int drags = 0;
};

} // namespace

// One source, one watcher and one pair of client processes serve all the tests. Each test
// therefore has to leave the mouse button up, the keys released and the pointer mapping in its
// normal order, or the next one starts from a wrong state.
class TestDragWatcherX11 : public XSuiteTest {
    Q_OBJECT

public:
    using XSuiteTest::XSuiteTest;

private slots:
    void initTestCase();
    void cleanupTestCase();

    void changeCountFollowsNewOwnersOfTheDragSelection();
    void dragBetweenOtherClientsBeginsOnceAndEndsAfterTheRelease();
    void plainMouseDragCountsNothing_data();
    void plainMouseDragCountsNothing();
    void dragOutOfOurOwnWindowCountsNothing();
    void modifierKeysAsHeld_data();
    void modifierKeysAsHeld();
    void leftButtonFollowsThePointerMapping_data();
    void leftButtonFollowsThePointerMapping();

private:
    // Holds the left button down at from and moves to to in steps, keeping it down.
    void mouseDrag(QPoint from, QPoint to);
    // The connection Qt itself uses, as opposed to the separate ones the tests open with
    // XClient::connect() to act as another client.
    xcb_connection_t* qtConnection() const;

    QTemporaryDir m_files;
    QString m_fileUri;
    std::shared_ptr<X11DragSource> m_source;
    std::unique_ptr<DragWatcher> m_watcher;
    Counts m_counts;
    ClientProcess m_dragSource;
    ClientProcess m_dropTarget;
};

void TestDragWatcherX11::initTestCase()
{
    XSUITE_READY(m_suite);
    QVERIFY(m_server->startWindowManager());
    QVERIFY(m_files.isValid());
    // The name has non-ASCII letters and a space, so the URI has to survive percent-encoding on
    // its way from one client to the other; its end, for instance, becomes %202.txt.
    QFile file(m_files.filePath(QStringLiteral("見積書 2.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("content\n");
    file.close();
    m_fileUri = QUrl::fromLocalFile(file.fileName()).toString(QUrl::FullyEncoded);

    const auto clock = std::make_shared<QtClock>();
    m_source = std::make_shared<X11DragSource>(clock);
    qInfo() << "XFixes owner notifications:" << m_source->watchesOwners()
            << "XInput 2 raw events:" << m_source->watchesButtons();
    // The tests below rest on both kinds of events. Checking here makes a server without them fail
    // at once instead of in later timeouts.
    QVERIFY(m_source->watchesOwners());
    QVERIFY(m_source->watchesButtons());
    m_watcher = std::make_unique<DragWatcher>(m_source, clock);
    connect(m_watcher.get(), &DragWatcher::began, this, [this] { ++m_counts.began; });
    connect(m_watcher.get(), &DragWatcher::ended, this, [this] { ++m_counts.ended; });
    m_watcher->start();
    // The test's own monitors sit on the source beside the watcher, so that presses and drags are
    // counted even where the watcher is expected to begin nothing.
    QVERIFY(m_source->monitorLeftPress([this] { ++m_counts.presses; }));
    QVERIFY(m_source->monitorLeftDrag([this](quint64) { ++m_counts.drags; }));

    // Formats a rectangle as x,y,width,height for the clients' --rect option: kSourceRect gives
    // 100,300,200,200.
    const auto rect = [](const QRect& r) {
        return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QVERIFY(m_dragSource.start(QStringLiteral(NUVAKI_DRAG_SOURCE),
                               {QStringLiteral("--uri"), m_fileUri, QStringLiteral("--actions"),
                                QStringLiteral("copy,move"), QStringLiteral("--rect"), rect(kSourceRect)}));
    // The source offers copy and move while the target is told to accept copy, which is why the
    // drop tests expect the action to come out as copy.
    QVERIFY(m_dropTarget.start(QStringLiteral(NUVAKI_DROP_TARGET),
                               {QStringLiteral("--accept"), QStringLiteral("copy"), QStringLiteral("--rect"),
                                rect(kTargetRect), QStringLiteral("--field"), QStringLiteral("words to select")}));
    // Both clients must have reported ready before a test moves the pointer over their windows.
    QVERIFY(!m_dragSource.takeLine(QStringLiteral("ready ")).isNull());
    QVERIFY(!m_dropTarget.takeLine(QStringLiteral("ready ")).isNull());
}

void TestDragWatcherX11::cleanupTestCase()
{
    m_dragSource.stop();
    m_dropTarget.stop();
    // The watcher was built on the source, so it goes first. The fixture's own reference to the
    // source is dropped after it.
    m_watcher.reset();
    m_source.reset();
    // QtTest runs this function even when initTestCase stopped early, so the server may not be
    // there.
    if (m_server)
        m_server->stopWindowManager();
}

// Returns with button 1 still held, so that the caller can check what happens during the drag. The
// caller has to send the mouseup.
void TestDragWatcherX11::mouseDrag(QPoint from, QPoint to)
{
    QCOMPARE(xdotool(moveTo(from) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}), QString());
    // Multiplying before dividing makes the fourth step land exactly on to. From (640,420) to
    // (860,480) the stops are (695,435), (750,450), (805,465) and (860,480).
    for (int step = 1; step <= 4; ++step)
        QCOMPARE(xdotool(moveTo(from + (to - from) * step / 4)), QString());
}

xcb_connection_t* TestDragWatcherX11::qtConnection() const
{
    // Needs the application to run on Qt's xcb platform; on another one nativeInterface returns
    // null.
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Each time another client takes the XdndSelection counts, also with the same owner window again; giving it up (owner
// None) and other selections do not.
void TestDragWatcherX11::changeCountFollowsNewOwnersOfTheDragSelection()
{
    const Connection connection = XClient::connect();
    xcb_connection_t* c = connection.get();
    QVERIFY(!xcb_connection_has_error(c));
    const xcb_atom_t dnd = atom(c, "XdndSelection");
    // Owning a selection takes no more than a window id, so an input-only window of one pixel that
    // is not mapped will do.
    const xcb_window_t owner = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, root(c), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const qint64 count = m_source->changeCount();
    // Returns the growth since the baseline above, not since the previous call, so the expected
    // values run 1, 2, 2, 2, 2, 3. The round trip makes sure the server has handled the change
    // before the source is synced and its count read.
    const auto take = [&](xcb_window_t window, xcb_atom_t selection) {
        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
        roundTrip(c);
        m_source->sync();
        return m_source->changeCount() - count;
    };
    QCOMPARE(take(owner, dnd), 1);
    QCOMPARE(take(owner, dnd), 2);
    QCOMPARE(take(XCB_WINDOW_NONE, dnd), 2);
    QCOMPARE(take(owner, XCB_ATOM_PRIMARY), 2);
    QCOMPARE(take(owner, atom(c, "CLIPBOARD")), 2);
    QCOMPARE(take(owner, dnd), 3);
    // Without the left button down none of this is a drag.
    QVERIFY(!m_watcher->isActive());
}

// xdotool moves the pointer absolutely, so no raw motion arrives: the drag is seen at the new owner of the
// XdndSelection and at the polls while the button is down.
void TestDragWatcherX11::dragBetweenOtherClientsBeginsOnceAndEndsAfterTheRelease()
{
    // Copied by value, so it keeps the old totals while the callbacks go on counting in m_counts.
    const Counts before = m_counts;
    const qint64 count = m_source->changeCount();
    const QPoint start = kSourceRect.center();
    QCOMPARE(xdotool(moveTo(start) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}), QString());
    QVERIFY(!m_dragSource.takeLine(QStringLiteral("press ")).isNull());
    // Moves of 8, 16 and 24 pixels from the press stay inside the source window. They are what
    // makes the client start its drag, which its started line confirms along with the actions
    // offered.
    for (int step = 1; step <= 3; ++step)
        QCOMPARE(xdotool(moveTo(start + QPoint(8 * step, 0))), QString());
    QCOMPARE(m_dragSource.takeLine(QStringLiteral("started ")), QStringLiteral("copy,move"));
    // This wait comes first because it lets the event loop run; the count and the presses compared
    // after it are read without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(m_counts.began, before.began + 1, kWait);
    QCOMPARE(m_source->changeCount(), count + 1);
    QCOMPARE(m_counts.presses, before.presses + 1);

    // The point (749,439), in the target window but below its text field.
    const QPoint drop = kTargetRect.center() + QPoint(0, 40);
    for (int step = 1; step <= 4; ++step)
        QCOMPARE(xdotool(moveTo(start + (drop - start) * step / 4)), QString());
    QVERIFY(m_dropTarget.takeLine(QStringLiteral("enter ")).contains(QLatin1String("text/uri-list")));
    // Being over a drop target does not end the drag; with the button still held, no end may have
    // been reported.
    QCOMPARE(m_counts.ended, before.ended);
    QCOMPARE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}), QString());

    QCOMPARE(m_dropTarget.takeLine(QStringLiteral("drop ")), QStringLiteral("action=copy proposed=copy"));
    QCOMPARE(m_dropTarget.takeLine(QStringLiteral("uri ")), m_fileUri);
    QCOMPARE(m_dragSource.takeLine(QStringLiteral("finished ")), QStringLiteral("copy"));
    // The end may be reported some time after the release, hence a wait and not a plain compare.
    QTRY_COMPARE_WITH_TIMEOUT(m_counts.ended, before.ended + 1, kWait);
    QVERIFY(!m_watcher->isActive());
    m_source->sync();
    // Compared once more after the drop, so that a second begin for the same drag would show.
    QCOMPARE(m_counts.began, before.began + 1);
    // How many drag reports arrive depends on timing, so the test asks for more than before and
    // not for a number.
    QVERIFY2(m_counts.drags > before.drags, "the source reported the drag");
}

void TestDragWatcherX11::plainMouseDragCountsNothing_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<bool>("selects");
    // The field runs from 10 to 290 across and 10 to 40 down in the target window.
    QTest::newRow("in a plain window") << kTargetRect.topLeft() + QPoint(40, 120)
                                       << kTargetRect.topLeft() + QPoint(260, 180) << false;
    // In screen coordinates a drag from (611,325) to (850,325), which stays inside the field, at
    // half its height.
    QTest::newRow("selecting text") << kTargetRect.topLeft() + QPoint(11, 25) << kTargetRect.topLeft() + QPoint(250, 25)
                                    << true;
}

// The button held long enough for several polls: the source reports left drags, but the drag clipboard never
// changes, so the watcher begins nothing.
void TestDragWatcherX11::plainMouseDragCountsNothing()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(bool, selects);
    const Counts before = m_counts;
    const qint64 count = m_source->changeCount();
    mouseDrag(from, to);
    // Three more reports prove that the source did see the drag going on. Without this wait the
    // checks below could pass simply because nothing had been noticed yet.
    QTRY_VERIFY_WITH_TIMEOUT(m_counts.drags >= before.drags + 3, kWait);
    // How far the selection reaches depends on the width of the text, so only its first five
    // letters are compared.
    if (selects)
        QCOMPARE(m_dropTarget.takeLine(QStringLiteral("selected ")).left(5), QStringLiteral("words"));
    QCOMPARE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}), QString());
    m_source->sync();

    QCOMPARE(m_counts.presses, before.presses + 1);
    QCOMPARE(m_source->changeCount(), count);
    QCOMPARE(m_counts.began, before.began);
    QVERIFY(!m_watcher->isActive());
    // No drag may have entered the target. The line is expected to be absent, so no time is given
    // for it to arrive.
    QVERIFY(m_dropTarget.takeLine(QStringLiteral("enter "), 0).isNull());
}

// Our own drag takes the XdndSelection with a window of Qt's connection: the source does not count it.
void TestDragWatcherX11::dragOutOfOurOwnWindowCountsNothing()
{
    OwnWindow window;
    window.show();
    // A press sent before the window is on screen would land on whatever lies beneath it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Counts before = m_counts;
    const qint64 count = m_source->changeCount();
    QCOMPARE(xdotool(moveTo(kOwnRect.center()) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}),
             QString());
    QTRY_COMPARE_WITH_TIMEOUT(window.presses, 1, kWait);

    // The drag's own loop runs until the release, which xdotool makes once that loop has started.
    const QPoint drop = kTargetRect.center() + QPoint(0, 40);
    const QStringList pause{QStringLiteral("sleep"), QStringLiteral("0.3")};
    // The whole path is handed to one xdotool process because this function is blocked in exec()
    // meanwhile. The pauses of 0.3 seconds give the drag loop time to handle a move before the
    // next one, and the release comes last.
    const QStringList steps = moveTo(kOwnRect.center() + QPoint(20, 0)) + pause + moveTo(drop) + pause +
                              moveTo(drop + QPoint(5, 5)) + pause +
                              QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
    QProcess moves;
    moves.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A zero timer fires when an event loop next runs, here the one inside exec(). Capturing by
    // reference holds because moves and steps live in this function, which exec() keeps from
    // returning.
    QTimer::singleShot(0, &moves, [&moves, &steps] { moves.start(QStringLiteral("xdotool"), steps); });
    // Created on the heap because Qt deletes the drag object itself once the drag is over; the
    // drag in turn owns the mime data set on it.
    auto* drag = new QDrag(&window);
    auto* data = new QMimeData;
    data->setUrls({QUrl(m_fileUri)});
    drag->setMimeData(data);
    const Qt::DropAction result = drag->exec(Qt::CopyAction);
    // waitForFinished returns false for a process that has already ended, so that case is tested
    // first.
    QVERIFY(moves.state() == QProcess::NotRunning || moves.waitForFinished(kWait));
    QCOMPARE(moves.exitCode(), 0);
    QCOMPARE(result, Qt::CopyAction);
    QCOMPARE(m_dropTarget.takeLine(QStringLiteral("drop ")), QStringLiteral("action=copy proposed=copy"));
    QVERIFY(!m_dropTarget.takeLine(QStringLiteral("enter ")).isNull());
    QCOMPARE(m_dropTarget.takeLine(QStringLiteral("uri ")), m_fileUri);

    // The drag clipboard's owner is a window of this process's own Qt connection.
    xcb_connection_t* qt = qtConnection();
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(qt, xcb_get_selection_owner(qt, atom(qt, "XdndSelection")), nullptr);
    QVERIFY(owner);
    const xcb_setup_t* setup = xcb_get_setup(qt);
    // The id is copied out before the reply, which xcb allocates for the caller, is freed.
    const uint32_t ownerId = owner->owner;
    std::free(owner);
    qInfo().noquote() << QStringLiteral("our drag's owner 0x%1, Qt's resource ids 0x%2 mask 0x%3")
                             .arg(ownerId, 0, 16)
                             .arg(setup->resource_id_base, 0, 16)
                             .arg(setup->resource_id_mask, 0, 16);
    // The server gives a client one id base, and the client varies only the bits in the mask.
    // Clearing those bits must leave the base: with base 0x400000 and mask 0x1fffff, window
    // 0x400007 gives 0x400000.
    QCOMPARE(ownerId & ~setup->resource_id_mask, setup->resource_id_base);

    m_source->sync();
    QCOMPARE(m_source->changeCount(), count);
    // The press in our own window is still counted; it is the change of the drag selection that is
    // left out.
    QCOMPARE(m_counts.presses, before.presses + 1);
    QCOMPARE(m_counts.began, before.began);
    QVERIFY(!m_watcher->isActive());
}

void TestDragWatcherX11::modifierKeysAsHeld_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<quint64>("flag");
    QTest::newRow("Shift") << "Shift_L" << ModifierFlag::shift;
    QTest::newRow("Control") << "Control_R" << ModifierFlag::control;
    QTest::newRow("Alt") << "Alt_L" << ModifierFlag::alt;
    QTest::newRow("Super") << "Super_L" << ModifierFlag::super;
    QTest::newRow("Fn") << "XF86Fn" << ModifierFlag::fn;
}

void TestDragWatcherX11::modifierKeysAsHeld()
{
    QFETCH(QString, key);
    QFETCH(quint64, flag);
    if (key == QLatin1String("XF86Fn")) {
        // Xvfb's keymap has no Fn key: one is put on a spare keycode, as a laptop keymap has it.
        const Connection connection = XClient::connect();
        xcb_connection_t* c = connection.get();
        QVERIFY(!xcb_connection_has_error(c));
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
        xcb_keycode_t* existing = xcb_key_symbols_get_keycode(symbols, kFnKeysym);
        // The result is a list ended by XCB_NO_SYMBOL, so an empty list has that as its first
        // entry. A key that is already mapped, as on a repeated run against the same server, is
        // left as it is.
        const bool mapped = existing && *existing != XCB_NO_SYMBOL;
        std::free(existing);
        xcb_keycode_t spare = 0;
        // Searches down from 255 to 9 for a keycode whose first symbol is empty. 0 is not a valid
        // keycode, so it can stand for none found.
        for (xcb_keycode_t code = 255; !mapped && code > 8 && !spare; --code) {
            if (xcb_key_symbols_get_keysym(symbols, code, 0) == XCB_NO_SYMBOL)
                spare = code;
        }
        // Freed before the check below, which leaves the function when it fails.
        xcb_key_symbols_free(symbols);
        if (!mapped) {
            QVERIFY(spare);
            const xcb_keysym_t syms[] = {kFnKeysym};
            xcb_change_keyboard_mapping(c, 1, spare, 1, syms);
            // The server must have applied the new keymap before xdotool looks the key up by name.
            roundTrip(c);
            qInfo("XF86Fn put on keycode %d", spare);
        }
        m_source->sync();
    }
    QCOMPARE(m_source->modifierFlags(), quint64(0));
    QCOMPARE(xdotool({QStringLiteral("keydown"), key}), QString());
    // Compared for equality, so a further flag reported along with the expected one fails the row.
    QCOMPARE(m_source->modifierFlags(), flag);
    // A key pressed with keydown stays down after xdotool exits; left held, it would break the
    // zero check at the start of the next row.
    QCOMPARE(xdotool({QStringLiteral("keyup"), key}), QString());
    QCOMPARE(m_source->modifierFlags(), quint64(0));
}

void TestDragWatcherX11::leftButtonFollowsThePointerMapping_data()
{
    QTest::addColumn<bool>("leftHanded");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("left");
    QTest::newRow("right-handed, button 1") << false << 1 << true;
    QTest::newRow("right-handed, button 3") << false << 3 << false;
    QTest::newRow("left-handed, button 3") << true << 3 << true;
    QTest::newRow("left-handed, button 1") << true << 1 << false;
}

// xdotool presses physical buttons; the pointer mapping decides which of them is the left one. The presses go to a
// bare window of the test's own: after a change of the pointer mapping, openbox's click grab on a managed window was
// seen to lose the release.
void TestDragWatcherX11::leftButtonFollowsThePointerMapping()
{
    QFETCH(bool, leftHanded);
    QFETCH(int, button);
    QFETCH(bool, left);
    const Connection connection = XClient::connect();
    xcb_connection_t* c = connection.get();
    QVERIFY(!xcb_connection_has_error(c));
    // Sets the normal order 1, 2, 3 and so on, or with the first and third swapped 3, 2, 1, where
    // physical button 3 acts as the left one. The current mapping is read for its length, since
    // the server rejects a map of another size.
    const auto setMapping = [c](bool swapped) {
        xcb_get_pointer_mapping_reply_t* current =
            xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr);
        std::vector<uint8_t> map(current ? size_t(xcb_get_pointer_mapping_map_length(current)) : 0);
        std::free(current);
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = uint8_t(i + 1);
        if (swapped && map.size() >= 3)
            std::swap(map[0], map[2]);
        xcb_set_pointer_mapping_reply_t* reply =
            xcb_set_pointer_mapping_reply(c, xcb_set_pointer_mapping(c, uint8_t(map.size()), map.data()), nullptr);
        // The server answers busy, and changes nothing, while a button whose mapping would change
        // is held. Both calls are therefore made with the buttons up.
        const bool done = reply && reply->status == XCB_MAPPING_STATUS_SUCCESS;
        std::free(reply);
        return done;
    };
    const QRect area(1300, 300, 200, 150);
    const xcb_window_t window = xcb_generate_id(c);
    // xcb reads the values in the order of the mask bits: override-redirect first, then the event
    // mask. Override-redirect keeps the window manager from managing the window.
    const uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                      int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                      values);
    // The request needs no flush of its own, because setMapping next waits for a reply on the same
    // connection, which sends what is queued.
    xcb_map_window(c, window);
    QVERIFY(setMapping(leftHanded));
    m_source->sync();

    const Counts before = m_counts;
    QCOMPARE(xdotool(moveTo(area.center()) + QStringList{QStringLiteral("mousedown"), QString::number(button)}),
             QString());
    m_source->sync();
    // The results are stored here and compared at the end. A failed compare leaves the function,
    // and doing that now would leave the button held and the mapping swapped for the next row.
    const bool down = m_source->leftButtonDown();
    const int presses = m_counts.presses - before.presses;
    QCOMPARE(xdotool({QStringLiteral("mouseup"), QString::number(button)}), QString());
    // The normal order is put back after the release, and for the right-handed rows this changes
    // nothing.
    QVERIFY(setMapping(false));
    m_source->sync();

    QCOMPARE(down, left);
    QCOMPARE(presses, left ? 1 : 0);
    QVERIFY(!m_source->leftButtonDown());
}

int main(int argc, char** argv)
{
    // Declared before the application, so it is destroyed after it and outlives Qt's connection to
    // the server.
    XSuite suite({QStringLiteral("openbox"), QStringLiteral("xdotool")});
    QApplication app(argc, argv);
    TestDragWatcherX11 test(suite);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dragwatcher_x11.moc"
