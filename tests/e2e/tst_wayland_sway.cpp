// The tray in a Wayland session: the real program through XWayland under a headless sway, which places every window
// itself. The handle stays out with an empty tray, no window of the tray takes the keyboard from the user's, a tray
// that came out goes away again although X never learns where the pointer went, without coming back by itself, and
// the misplacement is told once. sway refuses to run as root: as root, it and every client run as an unprivileged
// user (made when missing). A screenshot is kept in the build folder.

#include "support/XServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using XPrograms::eventually;
using XPrograms::stop;

constexpr int kWait = 15000;
const char* const kUser = "nuvaki-test";

struct Account {
    uid_t uid;
    gid_t gid;
};

// The account sway runs under: this one, or an unprivileged one when running as root.
std::optional<Account> account(QString* why)
{
    if (::geteuid() != 0)
        return Account{::geteuid(), ::getegid()};
    if (!::getpwnam(kUser)) {
        QProcess add;
        add.start(QStringLiteral("useradd"), {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser});
        add.waitForFinished(kWait);
    }
    const passwd* entry = ::getpwnam(kUser);
    if (!entry) {
        *why = QStringLiteral("sway refuses root, and no unprivileged user %1 could be made").arg(kUser);
        return std::nullopt;
    }
    return Account{entry->pw_uid, entry->pw_gid};
}

} // namespace

class WaylandSwayTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/nuvaki-sway-XXXXXX")};
    std::optional<Account> m_account;
    QProcess m_sway;
    QProcess m_user;
    QProcess m_tray;
    QString m_display;
    QString m_wayland;

    // Runs program as the session's user, in the session.
    void prepare(QProcess& process, const QString& program, const QStringList& arguments) const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("home/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("home/.local/share")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("NUVAKI_REDUCE_MOTION"), QStringLiteral("0"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        if (!m_display.isEmpty()) {
            env.insert(QStringLiteral("DISPLAY"), m_display);
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_wayland);
        }
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        if (::geteuid() == 0) {
            process.setProgram(QStringLiteral("setpriv"));
            process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(m_account->uid),
                                             QStringLiteral("--regid=%1").arg(m_account->gid), "--clear-groups",
                                             program} +
                                 arguments);
        } else {
            process.setProgram(program);
            process.setArguments(arguments);
        }
    }

    QString output(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        prepare(process, program, arguments);
        process.start();
        if (!process.waitForFinished(kWait))
            return {};
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    // The geometry of the viewable windows named NuvakiTray of the height given, as xwininfo prints them.
    QStringList trayWindows(int height)
    {
        QStringList found;
        const QRegularExpression line(QStringLiteral("\"NuvakiTray\": \\(\"nuvaki-tray\".*\\)\\s+(\\d+)x(\\d+)\\+"));
        for (const QString& row : output("xwininfo", {"-root", "-tree"}).split(u'\n')) {
            const QRegularExpressionMatch m = line.match(row);
            if (!m.hasMatch() || m.captured(2).toInt() != height)
                continue;
            const QString id = row.trimmed().section(u' ', 0, 0);
            if (output("xwininfo", {"-id", id}).contains(QLatin1String("IsViewable")))
                found.append(row.trimmed());
        }
        return found;
    }

    QString focus() { return output("xdotool", {"getwindowfocus"}); }

private slots:
    void initTestCase()
    {
        QStringList needed{"sway", "Xwayland", "xwininfo", "xdotool"};
        if (::geteuid() == 0)
            needed.append(QStringLiteral("setpriv"));
        for (const QString& program : needed) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
        }
        QString why;
        m_account = account(&why);
        if (!m_account)
            QSKIP(qPrintable(why));
        QVERIFY(m_dir.isValid());
        for (const char* sub : {"", "/home", "/runtime"}) {
            const QByteArray path = QFile::encodeName(m_dir.path()) + sub;
            QVERIFY(QDir().mkpath(QFile::decodeName(path)));
            QVERIFY(::chown(path.constData(), m_account->uid, m_account->gid) == 0);
            QVERIFY(::chmod(path.constData(), 0700) == 0);
        }

        QFile config(m_dir.filePath(QStringLiteral("sway.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("xwayland force\nexec sh -c 'echo \"$DISPLAY $WAYLAND_DISPLAY\" > " +
                     QFile::encodeName(m_dir.filePath(QStringLiteral("session"))) + "'\n");
        config.close();
        prepare(m_sway, QStringLiteral("sway"), {"-c", config.fileName()});
        QProcessEnvironment env = m_sway.processEnvironment();
        env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        m_sway.setProcessEnvironment(env);
        m_sway.setStandardOutputFile(QProcess::nullDevice());
        m_sway.setStandardErrorFile(m_dir.filePath(QStringLiteral("sway.log")));
        m_sway.start();
        QVERIFY(m_sway.waitForStarted(kWait));
        QFile session(m_dir.filePath(QStringLiteral("session")));
        QVERIFY2(eventually([&] { return session.exists() && session.size() > 0; }), "sway did not start XWayland");
        QVERIFY(session.open(QIODevice::ReadOnly));
        const QStringList names = QString::fromLocal8Bit(session.readAll()).split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(names.size(), 2);
        m_display = names[0];
        m_wayland = names[1].trimmed();
        QVERIFY(eventually([&] { return !output("xwininfo", {"-root"}).isEmpty(); }));
    }

    void cleanupTestCase()
    {
        for (QProcess* p : {&m_tray, &m_user, &m_sway})
            stop(*p);
    }

    void handleStaysOutAndNothingTakesTheKeyboard()
    {
        // The user's window, which sway gives the keyboard as it maps it.
        prepare(m_user, QStringLiteral(NUVAKI_DROP_TARGET), {"--label", "user window"});
        m_user.start();
        QVERIFY(m_user.waitForStarted(kWait));
        QString user;
        QVERIFY(eventually([&] {
            user = output("xdotool", {"search", "--name", "user window"}).section(u'\n', 0, 0);
            return !user.isEmpty() && focus() == user;
        }));

        prepare(m_tray, QStringLiteral(NUVAKI_TRAY_BINARY), {"--store", m_dir.filePath(QStringLiteral("home/store"))});
        m_tray.setStandardErrorFile(m_dir.filePath(QStringLiteral("tray.log")));
        m_tray.start();
        QVERIFY(m_tray.waitForStarted(kWait));
        // With nothing in it, the tray is hidden and its handle out, as the place to drag onto.
        QVERIFY(eventually([&] { return trayWindows(72).size() == 1; }));
        qInfo().noquote() << "the handle under sway:" << trayWindows(72);
        QVERIFY(trayWindows(338).isEmpty());
        // Still the user's a while after the handle was mapped.
        QTest::qWait(1000);
        QCOMPARE(focus(), user);
    }

    // Asked for from a second start, the tray comes out; X keeps the pointer where it last saw it, off the tray, so
    // the tray goes away again and stays away.
    void trayGoesAwayWithoutAPointerAndStaysAway()
    {
        QProcess again;
        prepare(again, QStringLiteral(NUVAKI_TRAY_BINARY), {"--store", m_dir.filePath(QStringLiteral("home/store"))});
        again.start();
        QVERIFY(again.waitForFinished(kWait));
        QCOMPARE(again.exitCode(), 0);
        QVERIFY(eventually([&] { return trayWindows(338).size() == 1; }, 5000));
        qInfo().noquote() << "the tray under sway:" << trayWindows(338);
        if (QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty()) {
            qInfo("grim is not installed: no screenshot of the session");
        } else {
            const QString shot = m_dir.filePath(QStringLiteral("home/sway.png"));
            output("grim", {shot});
            const QString kept = QDir::current().filePath(QStringLiteral("wayland-sway-shown.png"));
            QFile::remove(kept);
            QFile::copy(shot, kept);
        }
        QVERIFY(eventually([&] { return trayWindows(338).isEmpty(); }, 5000));
        QCOMPARE(trayWindows(72).size(), 1);

        // No tuck and show loop: it stays away.
        QTest::qWait(3000);
        QVERIFY(trayWindows(338).isEmpty());
        QCOMPARE(m_tray.state(), QProcess::Running);
    }

    // An X11 client's drag reaching the handle brings the tray out, and the drop on the tray is taken.
    void dragOntoTheHandleBringsTheTrayOut()
    {
        QProcess source;
        prepare(source, QStringLiteral(NUVAKI_DRAG_SOURCE), {"--uri", "file:///etc/hostname"});
        source.start();
        QVERIFY(source.waitForStarted(kWait));
        QVERIFY(eventually([&] { return source.canReadLine() || source.waitForReadyRead(100); }));
        QVERIFY(source.readLine().startsWith("ready"));
        const QStringList handle = trayWindows(72);
        QCOMPARE(handle.size(), 1);
        const QRegularExpressionMatch at =
            QRegularExpression(QStringLiteral("(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)")).match(handle.first());
        QVERIFY(at.hasMatch());
        const int x = at.captured(3).toInt() + at.captured(1).toInt() / 2;
        const int y = at.captured(4).toInt() + at.captured(2).toInt() / 2;

        // sway lays the source's window out where it likes: the press goes to its middle.
        const QString info = output("xwininfo", {"-name", "drag source"});
        const auto number = [&info](const char* label) {
            return QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(label)))
                .match(info)
                .captured(1)
                .toInt();
        };
        const int sx = number("Absolute upper-left X") + number("Width") / 2;
        const int sy = number("Absolute upper-left Y") + number("Height") / 2;
        output("xdotool", {"mousemove", QString::number(sx), QString::number(sy), "mousedown", "1"});
        QByteArray said;
        for (int step = 10; !said.contains("started") && step < 200; step += 10) {
            output("xdotool", {"mousemove", QString::number(sx + step), QString::number(sy)});
            source.waitForReadyRead(50);
            said += source.readAll();
        }
        QVERIFY2(said.contains("started"), said.constData());
        output("xdotool", {"mousemove", QString::number(x - 40), QString::number(y)});
        output("xdotool", {"mousemove", QString::number(x), QString::number(y)});
        QVERIFY(eventually([&] { return trayWindows(338).size() == 1; }, 5000));
        // On the tray, which has slid out by then, the drop is taken.
        QTest::qWait(400);
        output("xdotool", {"mousemove", QString::number(x - 70), QString::number(y)});
        output("xdotool", {"mousemove", QString::number(x - 80), QString::number(y)});
        QTest::qWait(300);
        output("xdotool", {"mouseup", "1"});
        QVERIFY(eventually([&] {
            source.waitForReadyRead(100);
            said += source.readAll();
            return said.contains("finished");
        }));
        QVERIFY2(said.contains("finished copy"), said.constData());
        stop(source);
    }

    void misplacementIsToldOnce()
    {
        QFile log(m_dir.filePath(QStringLiteral("tray.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromLocal8Bit(log.readAll());
        qInfo().noquote() << "the tray said:" << text;
        QCOMPARE(text.count(QLatin1String("running through XWayland")), 1);
        QVERIFY(text.count(QLatin1String("does not put the tray's windows")) <= 1);
    }
};

QTEST_GUILESS_MAIN(WaylandSwayTest)
#include "tst_wayland_sway.moc"
