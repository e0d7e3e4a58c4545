/*
 * Runs a private Xvfb display for tests, with an optional window manager, and points the process
 * environment at it. XSuite's constructor changes the environment first, looks up the programs,
 * then calls XServer::start, which tries display numbers through startOn. DISPLAY is set only once
 * that has succeeded, and startWindowManager relies on the display number it stored. Readiness is
 * found by polling against deadlines, and the XPrograms helpers run other programs in whatever
 * environment the caller passes.
 */
#include "support/XServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Milliseconds, for each wait on its own: startOn can spend it twice, once on the pipe and once in
// acceptsClients.
constexpr int kWait = 10000;

// Whether a client can connect to the display within the waiting time: the application's connection failing would
// end the whole suite without a word.
bool acceptsClients(const QByteArray& name)
{
    QDeadlineTimer deadline(kWait);
    do {
        xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
        const bool connected = xcb_connection_has_error(connection) == 0;
        // xcb_connect returns an object even when it fails, so it has to be released on both
        // outcomes.
        xcb_disconnect(connection);
        if (connected)
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

// Whether a window manager has put its check window on the root window (_NET_SUPPORTING_WM_CHECK).
bool windowManagerAnnounced(const QByteArray& name)
{
    xcb_connection_t* connection = xcb_connect(name.constData(), nullptr);
    bool announced = false;
    if (!xcb_connection_has_error(connection)) {
        const char atomName[] = "_NET_SUPPORTING_WM_CHECK";
        // The 1 is only_if_exists: asking does not create the atom, and a name nobody has interned
        // yet comes back as XCB_ATOM_NONE, read as not announced.
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(atomName)), atomName), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // One window id is 4 bytes. A property that is absent or of another type gives a reply
            // with length 0.
            announced = property && xcb_get_property_value_length(property) == 4;
            std::free(property);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return announced;
}

} // namespace

XServer::XServer() = default;

bool XServer::paintRoot(quint32 rgb) const
{
    xcb_connection_t* connection = xcb_connect(display().constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // A wallpaper setter leaves its picture as the root's background and names it for compositors: both go.
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID", "_XSETROOT_ID"}) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE)
            xcb_delete_property(connection, screen->root, atom->atom);
        std::free(atom);
    }
    // A 24-bit TrueColor root takes the value as it is.
    const uint32_t pixel = rgb & 0xFFFFFF;
    // The pixel also replaces a background pixmap, but changing the attribute repaints nothing;
    // the clear below does that.
    xcb_change_window_attributes(connection, screen->root, XCB_CW_BACK_PIXEL, &pixel);
    // Width and height 0 reach to the window's far edges, so the whole root is cleared.
    xcb_clear_area(connection, 0, screen->root, 0, 0, 0, 0);
    // The requests above are buffered and have no reply. Waiting for this one sends them and shows
    // that the server has processed them before the caller reads the screen.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return true;
}

XServer::~XServer()
{
    // The window manager goes first, while the display it is connected to still exists.
    stopWindowManager();
    stop();
}

bool XServer::start(const QString& program)
{
    for (int display = 120; display < 160; ++display) {
        // A lock file or a socket marks the number as taken. If another server claims it after
        // this check, startOn fails and the loop goes on to the next.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
            continue;
        if (startOn(program, display)) {
            // Stored only on success, so display() gives ":0" until then; startOn therefore takes
            // the number as a parameter.
            m_display = display;
            return true;
        }
    }
    return false;
}

bool XServer::startOn(const QString& program, int display)
{
    // Both ends close on exec. The child's dup2 copy does not inherit that flag, so it is the one
    // descriptor of the pipe the server keeps.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return false;
    // The strings are built before the fork, so the child allocates nothing between fork and exec.
    const QByteArray path = QFile::encodeName(program);
    const QByteArray name = ":" + QByteArray::number(display);
    // With a write end of 7, the server is told to use descriptor 107.
    const QByteArray readyFd = QByteArray::number(ready[1] + 100);
    // Linux ties the parent-death signal to the thread that forked, so the thread calling start
    // has to outlive the server.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The server writes its display number to this descriptor once it accepts connections.
        ::dup2(ready[1], ready[1] + 100);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(path.constData(), path.constData(), name.constData(), "-screen", "0", "1920x1080x24", "-nolisten",
                "tcp", "-br", "-noreset", "-displayfd", readyFd.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        return false;
    }
    pollfd wait{ready[0], POLLIN, 0};
    char answer[16] = {};
    // poll also wakes when the child exits and the pipe closes; read then returns 0, so a failed
    // exec is noticed at once instead of after the full wait. Reading at most 15 bytes keeps the
    // zero-filled buffer terminated.
    const bool answered = ::poll(&wait, 1, kWait) == 1 && ::read(ready[0], answer, sizeof answer - 1) > 0;
    ::close(ready[0]);
    // "120\n" becomes 120. Text that is no number becomes 0, which matches none of the displays
    // tried.
    if (answered && QByteArray(answer).trimmed().toInt() == display && acceptsClients(name)) {
        // Recorded only for a server that answered; on failure the child is killed and reaped
        // below, leaving nothing for stop().
        m_pid = pid;
        return true;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
}

bool XServer::startWindowManager(const QString& program, const QStringList& arguments)
{
    m_windowManager = std::make_unique<QProcess>();
    m_windowManager->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set explicitly for the child, so it does not depend on the DISPLAY of this process.
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display()));
    m_windowManager->setProcessEnvironment(environment);
    m_windowManager->start(program, arguments);
    if (!m_windowManager->waitForStarted(kWait))
        return false;
    QDeadlineTimer deadline(kWait);
    // A started process need not manage windows yet, hence the polling. On timeout it is left
    // running until stopWindowManager or the destructor ends it.
    while (!windowManagerAnnounced(display())) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    // Whatever wallpaper the window manager found on this machine, the suites read a bare black root.
    return paintRoot(0x000000);
}

void XServer::stopWindowManager()
{
    if (!m_windowManager || m_windowManager->state() == QProcess::NotRunning)
        return;
    m_windowManager->terminate();
    // After a kill, the second wait collects the process; if it had already finished, that wait
    // returns at once.
    if (!m_windowManager->waitForFinished(kWait))
        m_windowManager->kill();
    m_windowManager->waitForFinished(kWait);
}

void XServer::stop()
{
    // This guard matters: kill(-1, ...) would signal every process the user may signal.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    // Keeps a second call, such as the destructor's, from signalling a pid the system has since
    // reused.
    m_pid = -1;
}

XSuite::XSuite(const QStringList& programs)
{
    if (!m_home.isValid()) {
        failReason = QStringLiteral("no temporary home folder");
        return;
    }
    // The suite sees neither the real home nor the real display.
    const QByteArray homePath = QFile::encodeName(m_home.path());
    qputenv("HOME", homePath);
    qputenv("XDG_CONFIG_HOME", homePath + "/.config");
    qputenv("XDG_DATA_HOME", homePath + "/.local/share");
    qputenv("XDG_CACHE_HOME", homePath + "/.cache");
    // The scale variables would make Qt's logical sizes differ from the pixels on the screen.
    for (const char* variable :
         {"WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"})
        qunsetenv(variable);
    // No session bus: without an address libdbus would try to launch one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvaki-test-bus");
    QStandardPaths::setTestModeEnabled(true);

    // All missing names are gathered before giving up, so one run reports the lot, as in "not
    // installed: Xvfb, openbox". The server is started only when the list is empty.
    QStringList missing;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        missing.append(QStringLiteral("Xvfb"));
    for (const QString& program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            missing.append(program);
    }
    if (!missing.isEmpty())
        skipReason = QStringLiteral("not installed: ") + missing.join(QStringLiteral(", "));
    else if (!server.start(xvfb))
        failReason = QStringLiteral("Xvfb did not start on any display from :120 on");
    // Qt reads the platform name when the application object is built, so this choice has to come
    // before it.
    if (ready()) {
        qputenv("DISPLAY", server.display());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        // Lets the application start without an X server, so that the tests can still run and
        // report the reason.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

namespace XPrograms {

namespace {

// False when the program did not start or overran kWait; true says nothing about its exit code.
// After a timeout it is still running, and the callers' local QProcess kills it when destroyed.
bool finish(QProcess& process, const QProcessEnvironment& environment, const QString& program,
            const QStringList& arguments)
{
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    return process.waitForFinished(kWait);
}

} // namespace

bool eventually(const std::function<bool()>& condition, int ms)
{
    QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so it runs at least once even with ms at 0. The
    // sleep blocks this thread and runs no event loop.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished();
}

bool run(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments)
{
    QProcess process;
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return finish(process, environment, program, arguments) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QString output(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments)
{
    QProcess process;
    // The exit code is not looked at: a program that fails still has its output returned.
    if (!finish(process, environment, program, arguments))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QImage screen(const QProcessEnvironment& environment)
{
    QProcess process;
    // ImageMagick's import writes the root window as PNG to standard output; data that does not
    // decode gives a null image.
    if (!finish(process, environment, QStringLiteral("import"), {"-window", "root", "png:-"}))
        return {};
    return QImage::fromData(process.readAllStandardOutput(), "PNG");
}

} // namespace XPrograms
