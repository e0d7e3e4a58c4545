// The tray as a user meets it, on a virtual X server under a window manager: the real program starts with a file
// to open, its handle comes out on the right edge, pointing at the handle slides the tray out, and moving away
// tucks it again. Screenshots are kept in the build folder.

#include "support/XServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

using XPrograms::eventually;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kWait = 15000;

bool hasProgram(const char* name)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
}

} // namespace

class TrayX11Test : public QObject {
    Q_OBJECT

private:
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
    QByteArray m_display;
    QTemporaryDir m_home;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("NUVAKI_REDUCE_MOTION"), QStringLiteral("0"));
        // No session bus: libdbus must not try to start one for the program.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        return env;
    }

    bool run(const QString& program, const QStringList& args) { return XPrograms::run(environment(), program, args); }
    QImage screen() { return XPrograms::screen(environment()); }

    // Dark is the bare root window; anything lighter is one of the tray's windows.
    bool lit(int x, int y)
    {
        const QImage shot = screen();
        return !shot.isNull() && qGray(shot.pixel(x, y)) > 100;
    }

    void keep(const QString& name) { screen().save(QDir::current().filePath(name)); }

private slots:
    void initTestCase()
    {
        for (const char* program : {"Xvfb", "openbox", "xdotool", "import"}) {
            if (!hasProgram(program))
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
        }
        QVERIFY(m_home.isValid());
        // The server prints its display number once it accepts clients.
        m_server.start(QStringLiteral("Xvfb"),
                       {"-displayfd", "1", "-screen", "0", QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight),
                        "-nolisten", "tcp"});
        QVERIFY(m_server.waitForStarted(kWait));
        while (!m_server.canReadLine())
            QVERIFY(m_server.waitForReadyRead(kWait));
        m_display = ":" + m_server.readLine().trimmed();
        m_windowManager.setProcessEnvironment(environment());
        m_windowManager.start(QStringLiteral("openbox"), {});
        QVERIFY(m_windowManager.waitForStarted(kWait));
        // The window manager is ready once it has announced itself on the root window.
        QVERIFY(eventually([&] {
            return run(QStringLiteral("sh"), {"-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"});
        }));
    }

    void cleanupTestCase()
    {
        for (QProcess* p : {&m_tray, &m_windowManager, &m_server}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(5000))
                    p->kill();
                p->waitForFinished();
            }
        }
    }

    void handleThenTrayThenHandle()
    {
        QFile doc(m_home.filePath(QStringLiteral("見積書.txt")));
        QVERIFY(doc.open(QIODevice::WriteOnly));
        doc.write("金額\n");
        doc.close();
        QVERIFY(run(QStringLiteral("xdotool"), {"mousemove", "200", "200"}));
        // Started the moment openbox has announced itself, as at login: openbox may still lose the first requests.

        m_tray.setProcessEnvironment(environment());
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(QStringLiteral(NUVAKI_TRAY_BINARY),
                     {"--store", m_home.filePath(QStringLiteral("store")), doc.fileName()});
        QVERIFY(m_tray.waitForStarted(kWait));

        // Taking the file in tucks the tray: the handle stands on the right edge, vertically centred.
        const int middle = kHeight / 2;
        QVERIFY(eventually([&] { return lit(kWidth - 4, middle); }));
        QVERIFY(!lit(kWidth - 4, middle - 60));
        QVERIFY(!lit(kWidth - 80, middle));
        keep(QStringLiteral("tray-tucked.png"));

        // The pointer at the handle brings the tray out, 8 points inside the edge.
        QVERIFY(run(QStringLiteral("xdotool"), {"mousemove", QString::number(kWidth - 2), QString::number(middle)}));
        QVERIFY(eventually([&] { return lit(kWidth - 80, middle); }));
        QVERIFY(eventually([&] { return lit(kWidth - 9, middle - 150) && !lit(kWidth - 5, middle - 150); }));
        QVERIFY(lit(kWidth - 156, middle) && !lit(kWidth - 170, middle));
        keep(QStringLiteral("tray-shown.png"));

        // Away from it for more than 1.2 s, the tray tucks itself back to the handle.
        QVERIFY(run(QStringLiteral("xdotool"), {"mousemove", "200", "200"}));
        QVERIFY(eventually([&] { return !lit(kWidth - 80, middle); }));
        QVERIFY(lit(kWidth - 4, middle));
        QCOMPARE(m_tray.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TrayX11Test)
#include "tst_tray_x11.moc"
