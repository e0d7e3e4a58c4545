#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <sys/types.h>

class QImage;
class QProcess;
class QProcessEnvironment;

// Xvfb on the first free display from :120 on, started before the application connects to it and stopped with the
// test (also when the test dies: the server gets SIGKILL when its parent goes), and a window manager on it.
class XServer final {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Starts the server and returns once it accepts clients; false when no display could be started.
    bool start(const QString& program);
    QByteArray display() const { return ":" + QByteArray::number(m_display); }

    // Starts a window manager (openbox by default) on the display and returns once it has announced itself on the
    // root window.
    bool startWindowManager(const QString& program = QStringLiteral("openbox"),
                            const QStringList& arguments = {QStringLiteral("--sm-disable")});
    void stopWindowManager();
    // Makes the root window one solid colour (0xRRGGBB), dropping any wallpaper a setter left: what a suite reads of
    // the root is then its own, whatever the machine has installed.
    bool paintRoot(quint32 rgb) const;

private:
    bool startOn(const QString& program, int display);
    void stop();

    pid_t m_pid = -1;
    int m_display = 0;
    std::unique_ptr<QProcess> m_windowManager;
};

// Readies the process of an X server suite before its QApplication exists: a temporary home, no Wayland, no session
// bus, and Xvfb as DISPLAY with Qt's xcb platform. When a program the suite needs is missing, or the server does not
// start, Qt's offscreen platform is chosen instead and skipReason or failReason says why.
class XSuite final {
public:
    // programs: what the suite runs besides Xvfb.
    explicit XSuite(const QStringList& programs);

    bool ready() const { return skipReason.isEmpty() && failReason.isEmpty(); }

    QString skipReason;
    QString failReason;
    XServer server;

private:
    QTemporaryDir m_home;
};

// Programs the X server suites run on their display, each waited for within a bound.
namespace XPrograms {

// Polls a condition on other processes every 50 ms until it holds or ms have passed.
bool eventually(const std::function<bool()>& condition, int ms = 15000);

// Ends a process the suite started: asked to terminate, killed when it does not within a bound.
void stop(QProcess& process);
// Whether program ran and exited with 0.
bool run(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments);
// What program printed on standard output, trimmed; empty when it did not finish.
QString output(const QProcessEnvironment& environment, const QString& program, const QStringList& arguments);
// The whole screen of the environment's display; null when it could not be taken.
QImage screen(const QProcessEnvironment& environment);

} // namespace XPrograms

// The test object of an X server suite: its XSuite, for each test to skip or fail by (XSUITE_READY), and the server.
class XSuiteTest : public QObject {
public:
    explicit XSuiteTest(XSuite& suite)
        : m_suite(suite)
        , m_server(&suite.server)
    {
    }

protected:
    const XSuite& m_suite;
    XServer* m_server;
};

// The prelude of an X server suite's test (an XSuite): skipped where a program it needs is missing, failed where the
// server did not start.
#define XSUITE_READY(suite)                                                                                            \
    do {                                                                                                               \
        if (!(suite).skipReason.isEmpty())                                                                             \
            QSKIP(qPrintable((suite).skipReason));                                                                     \
        if (!(suite).failReason.isEmpty())                                                                             \
            QFAIL(qPrintable((suite).failReason));                                                                     \
    } while (false)
