// Promised files on a real X server (Xvfb) under a window manager (openbox): a Qt drag source of its own promises a
// file by X Direct Save and is dragged with xdotool onto a window of this test, which reads the drop as the tray
// does (MimePasteboard with the X11 promise factory) and receives the promise into an owned folder.

#include "support/ClientProcess.h"
#include "support/FakeClock.h"
#include "support/XClient.h"
#include "support/XServer.h"

#include "intake/Intake.h"
#include "intake/PromiseReceiver.h"
#include "platform/promises/PromiseFolder.h"
#include "platform/promises/X11DirectSave.h"
#include "platform/promises/X11DropContext.h"
#include "platform/promises/X11Promises.h"
#include "platform/qt/MimePasteboard.h"
#include "platform/qt/QtClock.h"
#include "store/FilePath.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QWidget>

#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>

namespace {

// Drags promised files between real X clients and checks what reaches the disk. For a drag, a
// separate source process is started, the pointer is led by xdotool, and the receiving window
// starts its receives inside the drop event; the test then compares the source's printed lines,
// the window's counters and the folder. Two tests need no drag: one plays the source by hand
// against a fake clock, the other hands over a QMimeData directly. The window and its drop context
// serve the whole suite, so every test starts with a fresh folder and counters set back, and the
// window manager must be managing windows before the target is shown.
constexpr int kWait = 10000;
// The two rectangles lie apart, x 100 to 299 against 600 to 899, so neither window covers the
// other and each centre belongs to one of them alone.
const QRect kSourceRect(100, 300, 200, 200);
const QRect kTargetRect(600, 300, 300, 200);

using namespace XClient;

// Returns a list so that callers can append further xdotool words and have them run in the same
// call: (199, 399) gives mousemove 199 399.
QStringList moveTo(QPoint point)
{
    return {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
}

QString rect(const QRect& r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A file that cannot be opened yields a marker, so a missing file never compares equal to an empty
// one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A drop target of the test's own that reads each drop as the tray does and receives its promises into folder.
class ReceivingWindow final : public QWidget {
public:
    explicit ReceivingWindow(MimePasteboard::PromiseFactory promises, std::shared_ptr<X11DropContext> context)
        : m_promises(std::move(promises))
        , m_context(std::move(context))
    {
        setAcceptDrops(true);
        // Without a frame, the geometry set next is that of the area the pointer is aimed at.
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(kTargetRect);
    }

    // Has to be set before a drop arrives; init() does so for every test.
    QString folder;
    int drops = 0;
    int arrivals = 0;
    // Stays -1 until a drop has been handled. 0 afterwards means that no receiver called back from
    // within receive().
    int arrivalsWhenReceived = -1;
    qint64 receivedInMs = -1;
    // init() leaves the payload and receivedInMs alone; a drop overwrites both before a test reads
    // them.
    Payload payload;
    std::optional<X11DropContext::Drop> drop;

protected:
    // Inside the class rect() is the widget's own, which hides the free function above.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(200, 160, 60)); }
    // Qt sends neither moves nor a drop to a widget that has not accepted the enter event.
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }

    void dropEvent(QDropEvent* event) override
    {
        ++drops;
        // Copied while the drop is going on, because the context reports none once it is over and
        // the tests compare the time stamp later.
        drop = m_context->drop();
        const MimePasteboard pasteboard(event->mimeData(), m_promises);
        payload = Intake::read(pasteboard);
        QElapsedTimer receiving;
        receiving.start();
        // The callback may run long after this handler has returned. It captures the window, which
        // therefore has to outlive every exchange, and the window keeps no receiver itself, so an
        // exchange in progress must not depend on this scope.
        for (const auto& receiver : pasteboard.promiseReceivers())
            receiver->receive(folder, [this] { ++arrivals; });
        receivedInMs = receiving.elapsed();
        // Taken before control goes back to the event loop, to tell a callback made inside
        // receive() from one that comes later.
        arrivalsWhenReceived = arrivals;
        event->acceptProposedAction();
    }

private:
    MimePasteboard::PromiseFactory m_promises;
    std::shared_ptr<X11DropContext> m_context;
};

// A drag source played by the test on a connection of its own, to answer the way no toolkit does.
class HandMadeSource final {
public:
    // A null name leaves the property off the window altogether, while an empty one that is not
    // null would set it with length zero.
    explicit HandMadeSource(const QByteArray& proposed)
        : m_connection(XClient::connect())
    {
        xcb_connection_t* c = m_connection.get();
        window = xcb_generate_id(c);
        // The window is never mapped: it only owns the selection and carries the property. An
        // input-only window must have depth 0 and no border.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root(c), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!proposed.isNull())
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "XdndDirectSave0"), atom(c, "text/plain"), 8,
                                uint32_t(proposed.size()), proposed.constData());
        xcb_set_selection_owner(c, window, atom(c, "XdndSelection"), XCB_CURRENT_TIME);
        // The receiver talks to the server on another connection, so the window, its property and
        // the ownership must be in place before it asks for them.
        roundTrip(c);
    }

    // The next request for the drag's selection, waiting up to ms for it.
    std::optional<xcb_selection_request_event_t> request(int ms)
    {
        xcb_connection_t* c = m_connection.get();
        pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
        // The limit counts passes and not real time: a poll that wakes early still counts as 50
        // ms. With ms 0 there is one pass, which empties the queue and then polls for up to 50 ms
        // before giving up.
        for (int waited = 0; waited <= ms; waited += 50) {
            // The queue is emptied before polling, since events already read by the library no
            // longer make the socket readable.
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                std::optional<xcb_selection_request_event_t> found;
                // The top bit marks events sent by another client and is masked off before the
                // type is compared.
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST)
                    found = *reinterpret_cast<xcb_selection_request_event_t*>(event);
                // The library allocated the event, so it is freed here, after a request has been
                // copied out. Events of other types are dropped.
                std::free(event);
                if (found)
                    return found;
            }
            ::poll(&socket, 1, 50);
        }
        return std::nullopt;
    }

    // Answers a request with bytes, or refuses it when they are null: with the target asked for, or None as a Qt
    // source does.
    void answer(const xcb_selection_request_event_t& request, const QByteArray& bytes, bool keepTarget = true)
    {
        xcb_connection_t* c = m_connection.get();
        xcb_selection_notify_event_t notify = {};
        notify.response_type = XCB_SELECTION_NOTIFY;
        // Time, requestor and selection are echoed from the request, so that the requestor can
        // match the reply to what it asked.
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = keepTarget ? request.target : xcb_atom_t(XCB_ATOM_NONE);
        // No property in the notification is how a selection owner refuses. It stays so for null
        // bytes, while empty bytes that are not null give a real answer of length zero.
        notify.property = XCB_ATOM_NONE;
        if (!bytes.isNull()) {
            // The bytes go onto the requestor's window before the notification is sent, because
            // the requestor reads them as soon as it is notified.
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                                uint32_t(bytes.size()), bytes.constData());
            notify.property = request.property;
        }
        // With an empty event mask the server delivers the event to the client that created the
        // requestor's window.
        xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        roundTrip(c);
    }

    // Reads back from the server what the receiver has put in place of the proposed name. A
    // property that does not exist gives an empty array.
    QByteArray property()
    {
        xcb_connection_t* c = m_connection.get();
        // The length is counted in units of four bytes, so up to 16 KiB are read.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom(c, "XdndDirectSave0"), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    // The server hands out one number per atom name to all its clients, so the result can be
    // compared with atoms in the receiver's requests.
    xcb_atom_t atomNamed(const char* name) { return atom(m_connection.get(), name); }

    xcb_window_t window = XCB_WINDOW_NONE;

private:
    Connection m_connection;
};

} // namespace

class TestPromisesX11 : public XSuiteTest {
    Q_OBJECT

public:
    using XSuiteTest::XSuiteTest;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void directSaveWritesThePromisedFileIntoTheFolder_data();
    void directSaveWritesThePromisedFileIntoTheFolder();
    void fallbackIsAskedForBeforeTheDropIsFinished();
    void slowSaveIsWaitedForAfterTheDrop();
    void sourceThatFailsToAnswerEndsTheExchange_data();
    void sourceThatFailsToAnswerEndsTheExchange();
    void withoutADropTheAddressIsFetched();
    void savedFileCountsOnlyAsARegularFileOfTheFolder_data();
    void savedFileCountsOnlyAsARegularFileOfTheFolder();
    void fallbackKeepsToTheSizeBound_data();
    void fallbackKeepsToTheSizeBound();
    void longProposedNameKeepsItsExtension();

private:
    // Starts the drag source with its options, drags from it onto the receiving window and drops there.
    void dragAndDrop(const QStringList& options);

    // Holds the folders of all tests until the suite ends, so a file that strayed out of any of
    // them would still be seen by later checks.
    QTemporaryDir m_store;
    std::shared_ptr<X11DropContext> m_context;
    std::unique_ptr<ReceivingWindow> m_window;
    // Made anew by init() but started only by dragAndDrop(), so the tests without a drag run no
    // process.
    std::unique_ptr<ClientProcess> m_source;
};

void TestPromisesX11::initTestCase()
{
    XSUITE_READY(m_suite);
    QVERIFY(m_server->startWindowManager());
    QVERIFY(m_store.isValid());
    m_context = X11DropContext::install();
    QVERIFY(m_context);
    m_window =
        std::make_unique<ReceivingWindow>(X11Promises::factory(m_context, std::make_shared<QtClock>()), m_context);
    // A window mapped at once after openbox announced itself was seen never to be mapped: another client's window
    // that openbox manages (it has given it a WM_STATE) shows that openbox has come as far as managing windows.
    ClientProcess first;
    QVERIFY(first.start(QStringLiteral(NUVAKI_DRAG_SOURCE), {QStringLiteral("--rect"), rect(kSourceRect)}));
    bool parsed = false;
    const xcb_window_t firstWindow = first.takeLine(QStringLiteral("ready ")).toUInt(&parsed, 16);
    QVERIFY(parsed);
    const Connection connection = XClient::connect();
    xcb_connection_t* c = connection.get();
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    const auto managed = [&] {
        xcb_get_property_reply_t* reply =
            xcb_get_property_reply(c, xcb_get_property(c, 0, firstWindow, wmState, wmState, 0, 2), nullptr);
        const bool has = reply && reply->type == wmState;
        std::free(reply);
        return has;
    };
    QTRY_VERIFY_WITH_TIMEOUT(managed(), kWait);
    first.stop();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Runs even when initTestCase() stopped early, so any of these members may still be empty. The
// window goes before the context it shares.
void TestPromisesX11::cleanupTestCase()
{
    m_source.reset();
    m_window.reset();
    m_context.reset();
    if (m_server)
        m_server->stopWindowManager();
}

void TestPromisesX11::init()
{
    // The owned folder of a new item, as the store makes it.
    const QString folder =
        m_store.filePath(QStringLiteral("items/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Creates the common items folder as well when the first test needs it.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_window->folder = folder;
    // The window is shared by all tests, and dragAndDrop() waits for the count to be exactly 1, so
    // it has to start from 0.
    m_window->drops = 0;
    m_window->arrivals = 0;
    m_window->arrivalsWhenReceived = -1;
    m_window->drop.reset();
    m_source = std::make_unique<ClientProcess>();
}

void TestPromisesX11::cleanup()
{
    // The source goes before the next test places another one on the same rectangle.
    m_source.reset();
}

// Returns once the window has handled one drop. The promised file may still be on its way then, so
// callers wait for arrivals themselves.
void TestPromisesX11::dragAndDrop(const QStringList& options)
{
    QVERIFY(m_source->start(QStringLiteral(NUVAKI_DRAG_SOURCE),
                            options + QStringList{QStringLiteral("--rect"), rect(kSourceRect)}));
    QVERIFY(!m_source->takeLine(QStringLiteral("ready ")).isNull());
    const QPoint start = kSourceRect.center();
    QCOMPARE(xdotool(moveTo(start) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}), QString());
    // The source's lines pace the drag: the pointer moves on only when the press has been seen,
    // and heads for the target only after the xds line.
    QVERIFY(!m_source->takeLine(QStringLiteral("press ")).isNull());
    // Small steps let the source see motion and take the press for a drag. From x 199 they lead to
    // 207, 215 and 223, still inside the source's window.
    for (int step = 1; step <= 3; ++step)
        QCOMPARE(xdotool(moveTo(start + QPoint(8 * step, 0))), QString());
    QVERIFY(!m_source->takeLine(QStringLiteral("xds ")).isNull());

    // The window here answers the drag's messages only while the event loop runs: xdotool runs beside it.
    QVERIFY(dropAt(start, kTargetRect.center(), kWait));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->drops, 1, kWait);
}

void TestPromisesX11::directSaveWritesThePromisedFileIntoTheFolder_data()
{
    QTest::addColumn<QStringList>("options");
    // The name of a file, or with linked of a symbolic link, that is in the folder before the
    // drag. Empty means that the folder starts empty.
    QTest::addColumn<QString>("taken");
    QTest::addColumn<bool>("linked");
    // An empty name means that no new file may be left in the folder.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<char>("answer");
    const QString content = QStringLiteral("--content");
    const QString text = QStringLiteral("promised content\n");

    const QString none;
    QTest::newRow("saved by the source") << QStringList{"--xds", "見積書.txt", content, text} << none << false
                                         << QStringLiteral("見積書.txt") << 'S';
    // The number goes before the extension, so with report.txt taken the promise becomes report
    // 2.txt.
    QTest::newRow("a name already taken")
        << QStringList{"--xds", "report.txt", content, text} << QStringLiteral("report.txt") << false
        << QStringLiteral("report 2.txt") << 'S';
    // The hex option gives the source raw bytes, which a text argument could not carry unchanged.
    QTest::newRow("ISO-8859-1 without a charset") << QStringList{"--xds-hex", "4ee46b2e747874", content, text} << none
                                                  << false << QStringLiteral("Näk.txt") << 'S';
    QTest::newRow("written by the tray on F") << QStringList{"--xds", "fallback.bin", content, text, "--answer", "F"}
                                              << none << false << QStringLiteral("fallback.bin") << 'F';
    // The name counts as taken although it is only a link; writing through it would change a file
    // outside the folder.
    QTest::newRow("a link planted at the name, on F")
        << QStringList{"--xds", "planted.txt", content, text, "--answer", "F"} << QStringLiteral("planted.txt") << true
        << QStringLiteral("planted 2.txt") << 'F';
    QTest::newRow("an error") << QStringList{"--xds", "never.txt", content, text, "--answer", "E"} << none << false
                              << none << 'E';
    QTest::newRow("a path that climbs out") << QStringList{"--xds", "../../escaped.txt", content, text} << none << false
                                            << QStringLiteral("escaped.txt") << 'S';
    QTest::newRow("an absolute path, on F") << QStringList{"--xds", "/tmp/absolute.txt", content, text, "--answer", "F"}
                                            << none << false << QStringLiteral("absolute.txt") << 'F';
    // Nothing usable is left of this name, so the folder's fallback name takes its place.
    QTest::newRow("dots only") << QStringList{"--xds", "..", content, text} << none << false
                               << PromiseFolder::fallbackName() << 'S';
    QTest::newRow("a NUL, a newline and a hidden name")
        << QStringList{"--xds-hex", "2e6869640a64656e007461696c", content, text} << none << false
        << QStringLiteral("hid den") << 'S';
}

// The source proposes a name, the tray answers with a URL inside the folder, and the file arrives there (written by
// the source on S, by the tray on F), whatever the name proposed; arrived comes once, from the event loop.
void TestPromisesX11::directSaveWritesThePromisedFileIntoTheFolder()
{
    QFETCH(QStringList, options);
    QFETCH(QString, taken);
    QFETCH(bool, linked);
    QFETCH(QString, expected);
    QFETCH(char, answer);
    const QString folder = m_window->folder;
    // Lies outside the store, so a write that followed the planted link would show up here.
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    if (linked) {
        QFile target(victim);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("already here");
        target.close();
        QVERIFY(QFile::link(victim, FilePath::join(folder, taken)));
    } else if (!taken.isEmpty()) {
        // The file is closed at the end of this block, so its text is on disk before the drag
        // begins.
        QFile existing(FilePath::join(folder, taken));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("already here");
    }

    dragAndDrop(options);
    QCOMPARE(m_window->payload, Payload::ofPromises(1));
    QVERIFY(m_window->drop);
    QCOMPARE(m_window->arrivalsWhenReceived, 0);
    // The source has to be asked with the time stamp of the drop itself, not with some other time.
    QCOMPARE(m_source->takeLine(QStringLiteral("request XdndDirectSave0 time=")),
             QString::number(m_window->drop->time));
    const QString url = m_source->takeLine(QStringLiteral("url "));
    QCOMPARE(m_source->takeLine(QStringLiteral("answer ")), QString(QLatin1Char(answer)));
    // Waited for before the folder is listed, since on F the file is written only after the source
    // has answered.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->arrivals, 1, kWait);

    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    // What remains is what the promise brought, hidden leftovers included.
    names.removeAll(taken);
    if (expected.isEmpty()) {
        QCOMPARE(names, QStringList());
    } else {
        // The name is settled before the source saves, so the URL it was given must already be
        // that of the file found afterwards, number included.
        QCOMPARE(url.toLatin1(), PromiseFolder::fileUrl(FilePath::join(folder, expected)));
        QCOMPARE(names, QStringList{expected});
        QCOMPARE(readFile(FilePath::join(folder, expected)), QByteArray("promised content\n"));
    }
    if (!taken.isEmpty())
        QCOMPARE(readFile(FilePath::join(folder, taken)), QByteArray("already here"));
    if (linked) {
        // The link must still be a link to the same file, not replaced by a regular one, and
        // nothing may have appeared beside its target.
        QCOMPARE(QFileInfo(FilePath::join(folder, taken)).symLinkTarget(), victim);
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("victim")});
    }
    // Nothing landed beside the folder or above it.
    QCOMPARE(QDir(m_store.filePath(QStringLiteral("items"))).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(QDir(m_store.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/absolute.txt")));
    QCOMPARE(m_window->arrivals, 1);
}

// The tray writes the fallback's file itself, private to the user, and asks for it while the drop is still going
// on: a Qt source serves the drop's data only until XdndFinished reaches it.
void TestPromisesX11::fallbackIsAskedForBeforeTheDropIsFinished()
{
    dragAndDrop({QStringLiteral("--xds"), QStringLiteral("data.bin"), QStringLiteral("--content"),
                 QStringLiteral("bytes"), QStringLiteral("--answer"), QStringLiteral("F")});
    QTRY_COMPARE_WITH_TIMEOUT(m_window->arrivals, 1, kWait);
    // The line comes from another process and may be read later than the arrival, so it is waited
    // for separately.
    QTRY_VERIFY_WITH_TIMEOUT(m_source->lines().contains(QStringLiteral("xdnd-finished")), kWait);
    QStringList order;
    for (const QString& line : m_source->lines()) {
        // Keeps only the lines whose order matters, each cut to its first two words, which drops
        // the varying time from a request line.
        if (line.startsWith(QLatin1String("request ")) || line == QLatin1String("xdnd-finished"))
            order.append(line.section(u' ', 0, 1));
    }
    QCOMPARE(order, (QStringList{QStringLiteral("request XdndDirectSave0"),
                                 QStringLiteral("request application/octet-stream"), QStringLiteral("xdnd-finished")}));
    const QString path = FilePath::join(m_window->folder, QStringLiteral("data.bin"));
    QCOMPARE(readFile(path), QByteArray("bytes"));
    struct stat st;
    // lstat does not follow links, so the mode checked is that of the entry itself.
    QCOMPARE(::lstat(FilePath::toBytes(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
}

// A source that takes longer to save than the drop waits: the drop event returns first, and the answer is taken
// from the event loop when it comes.
void TestPromisesX11::slowSaveIsWaitedForAfterTheDrop()
{
    // The delay of 3000 ms stays well below the 10000 ms that the waits allow.
    dragAndDrop({QStringLiteral("--xds"), QStringLiteral("slow.txt"), QStringLiteral("--content"),
                 QStringLiteral("late"), QStringLiteral("--save-delay"), QStringLiteral("3000")});
    QCOMPARE(m_window->arrivalsWhenReceived, 0);
    // The drop has been handled, but the source is still holding back its save, so nothing can
    // have arrived yet.
    QCOMPARE(m_window->arrivals, 0);
    // The duration is only reported; the test sets no limit on it.
    qInfo("the drop event received the promise in %lld ms; the source takes 3000 ms to save", m_window->receivedInMs);
    QCOMPARE(m_source->takeLine(QStringLiteral("answer ")), QStringLiteral("S"));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->arrivals, 1, kWait);
    QCOMPARE(readFile(FilePath::join(m_window->folder, QStringLiteral("slow.txt"))), QByteArray("late"));
}

void TestPromisesX11::sourceThatFailsToAnswerEndsTheExchange_data()
{
    QTest::addColumn<QByteArray>("proposed");
    // Null stands for a refusal, or for no reply at all when silent is set. The empty answer is
    // given as "" because it must not be null.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("keepTarget");
    QTest::newRow("silent") << QByteArray("quiet.txt") << QByteArray() << true << true;
    QTest::newRow("refusing the conversion") << QByteArray("refused.txt") << QByteArray() << false << true;
    QTest::newRow("refusing with the target None") << QByteArray("none.txt") << QByteArray() << false << false;
    QTest::newRow("an empty answer") << QByteArray("empty.txt") << QByteArray("") << false << true;
    QTest::newRow("an unknown answer") << QByteArray("unknown.txt") << QByteArray("X") << false << true;
    QTest::newRow("no proposed name") << QByteArray() << QByteArray() << false << true;
}

// Whatever goes wrong on the source's side, the exchange ends with one arrival and no file: a source that never
// answers after the bounds' time, on the fake clock.
void TestPromisesX11::sourceThatFailsToAnswerEndsTheExchange()
{
    QFETCH(QByteArray, proposed);
    QFETCH(QByteArray, answer);
    QFETCH(bool, silent);
    QFETCH(bool, keepTarget);
    HandMadeSource source(proposed);
    const auto clock = std::make_shared<FakeClock>();
    constexpr xcb_timestamp_t kDropTime = 123456;
    X11DirectSave receiver({source.window, kDropTime}, false, clock);
    int arrivals = 0;
    receiver.receive(m_window->folder, [&] { ++arrivals; });
    QCOMPARE(arrivals, 0);

    std::optional<xcb_selection_request_event_t> request;
    if (proposed.isNull()) {
        QVERIFY(!source.request(0));
    } else {
        request = source.request(kWait);
        QVERIFY(request);
        QCOMPARE(request->time, kDropTime);
        QCOMPARE(request->target, source.atomNamed("XdndDirectSave0"));
        QCOMPARE(source.property(),
                 PromiseFolder::fileUrl(FilePath::join(m_window->folder, QString::fromLatin1(proposed))));
        if (silent) {
            // The source is waited for as long as a download would be, well beyond the 0.8 s of quiet.
            clock->advance(PromiseFolder::Bounds().timeout - 1);
            QCoreApplication::processEvents();
            QCOMPARE(arrivals, 0);
            clock->advance(1);
        } else {
            source.answer(*request, answer, keepTarget);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWait);
    QCOMPARE(QDir(m_window->folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    if (silent) {
        // An answer after the exchange ended changes nothing.
        source.answer(*request, "S");
        QCoreApplication::processEvents();
    }
    QCOMPARE(arrivals, 1);
}

// Between drops the context knows of none, so a drop offering both promise types is taken by its address.
void TestPromisesX11::withoutADropTheAddressIsFetched()
{
    QVERIFY(!m_context->drop());
    QTemporaryDir files;
    QVERIFY(files.isValid());
    const QString original = files.filePath(QStringLiteral("original.txt"));
    QFile file(original);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("by address");
    file.close();
    QMimeData data;
    // Only the presence of this type matters here: with no drop going on there is no source window
    // to exchange a name with.
    data.setData(QStringLiteral("XdndDirectSave0"), QByteArray());
    data.setData(QStringLiteral("application/x-moz-file-promise-url"), QUrl::fromLocalFile(original).toEncoded());
    data.setData(QStringLiteral("application/x-moz-file-promise-dest-filename"), "copy.txt");
    const MimePasteboard pasteboard(&data, X11Promises::factory(m_context, std::make_shared<QtClock>()));
    const auto receivers = pasteboard.promiseReceivers();
    // Two promise types are offered, yet they describe one file and must give one receiver.
    QCOMPARE(receivers.size(), 1);
    int arrivals = 0;
    receivers.first()->receive(m_window->folder, [&] { ++arrivals; });
    QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWait);
    QCOMPARE(readFile(FilePath::join(m_window->folder, QStringLiteral("copy.txt"))), QByteArray("by address"));
    // The file is copied, so the one at the address has to remain.
    QVERIFY(QFile::exists(original));
}

void TestPromisesX11::savedFileCountsOnlyAsARegularFileOfTheFolder_data()
{
    QTest::addColumn<double>("delay");
    QTest::addColumn<QString>("saved");
    QTest::newRow("a file, saved after 45 s") << 45.0 << QStringLiteral("file");
    QTest::newRow("a link to a file outside") << 1.0 << QStringLiteral("link");
    QTest::newRow("a FIFO") << 1.0 << QStringLiteral("fifo");
}

// A source that answers S, however long after the drop within the bounds' time, has delivered the file only when a
// regular file of the folder's own bears the name; anything else planted there is removed, never followed.
void TestPromisesX11::savedFileCountsOnlyAsARegularFileOfTheFolder()
{
    QFETCH(double, delay);
    QFETCH(QString, saved);
    HandMadeSource source("saved.txt");
    const auto clock = std::make_shared<FakeClock>();
    X11DirectSave receiver({source.window, 1000}, false, clock);
    int arrivals = 0;
    receiver.receive(m_window->folder, [&] { ++arrivals; });
    const auto request = source.request(kWait);
    QVERIFY(request);
    clock->advance(delay);
    QCoreApplication::processEvents();
    QCOMPARE(arrivals, 0);

    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    QFile target(victim);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("outside");
    target.close();
    const QString path = FilePath::join(m_window->folder, QStringLiteral("saved.txt"));
    if (saved == u"file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("saved late");
    } else if (saved == u"link") {
        QVERIFY(QFile::link(victim, path));
    } else {
        QCOMPARE(::mkfifo(FilePath::toBytes(path).constData(), 0600), 0);
    }
    source.answer(*request, "S");
    QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWait);
    const QStringList names =
        QDir(m_window->folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (saved == u"file") {
        QCOMPARE(names, QStringList{QStringLiteral("saved.txt")});
        QCOMPARE(readFile(path), QByteArray("saved late"));
    } else {
        QCOMPARE(names, QStringList());
    }
    QCOMPARE(readFile(victim), QByteArray("outside"));
}

void TestPromisesX11::fallbackKeepsToTheSizeBound_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("written");
    QTest::newRow("at the bound") << 4096 << true;
    QTest::newRow("beyond it") << 4097 << false;
}

// The file the tray writes itself on F takes no more than the bounds allow.
void TestPromisesX11::fallbackKeepsToTheSizeBound()
{
    QFETCH(int, size);
    QFETCH(bool, written);
    HandMadeSource source("fallback.bin");
    PromiseFolder::Bounds bounds;
    bounds.maxBytes = 4096;
    X11DirectSave receiver({source.window, 1000}, true, std::make_shared<FakeClock>(), bounds);
    int arrivals = 0;
    receiver.receive(m_window->folder, [&] { ++arrivals; });
    const auto answer = source.request(kWait);
    QVERIFY(answer);
    source.answer(*answer, "F");
    // The exchange hears the answer from this process's event loop.
    std::optional<xcb_selection_request_event_t> data;
    QTRY_VERIFY_WITH_TIMEOUT(data || (data = source.request(0)), kWait);
    QCOMPARE(data->target, source.atomNamed("application/octet-stream"));
    source.answer(*data, QByteArray(size, 'd'));
    QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWait);
    const QStringList names = QDir(m_window->folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(names, written ? QStringList{QStringLiteral("fallback.bin")} : QStringList());
}

// Of a name longer than any the folder takes only its start and end are read; the extension at its end is kept.
void TestPromisesX11::longProposedNameKeepsItsExtension()
{
    HandMadeSource source(QByteArray(200000 - 4, 'n') + ".pdf");
    X11DirectSave receiver({source.window, 1000}, false, std::make_shared<FakeClock>());
    int arrivals = 0;
    receiver.receive(m_window->folder, [&] { ++arrivals; });
    const auto request = source.request(kWait);
    QVERIFY(request);
    QCOMPARE(source.property(),
             PromiseFolder::fileUrl(FilePath::join(m_window->folder, QString(251, u'n') + QStringLiteral(".pdf"))));
    source.answer(*request, "E");
    QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWait);
}

int main(int argc, char** argv)
{
    // Stands before QApplication, which connects to the display as it is constructed, and is
    // destroyed after it for the same reason.
    XSuite suite({QStringLiteral("openbox"), QStringLiteral("xdotool")});
    QApplication app(argc, argv);
    TestPromisesX11 test(suite);
    // Done by hand here because main() is written out instead of coming from a QTEST_MAIN macro.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_promises_x11.moc"
