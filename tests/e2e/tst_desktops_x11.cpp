// The tray as it slides, tucks and keeps off the keyboard under the window managers users run, with and without a
// compositor: the real program on a virtual X server with a window of the user's that has the keyboard. Every
// place a top-level window took on the screen is recorded from the server, so a window manager that clamps, moves or
// flashes the tray shows in the record; screenshots of each desktop are kept in the build folder.

#include "support/XServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using XPrograms::eventually;
using XPrograms::stop;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWait = 15000;

// Whether a compositing manager owns the _NET_WM_CM_S0 selection.
bool compositing(const QByteArray& display)
{
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(connection)) {
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 13, "_NET_WM_CM_S0"), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
        }
        std::free(atom);
    }
    xcb_disconnect(connection);
    return owned;
}

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Every place a child of the root window was mapped or configured at, as the server reports it.
class PlacementRecord final {
public:
    explicit PlacementRecord(const QByteArray& display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~PlacementRecord() { xcb_disconnect(m_connection); }
    PlacementRecord(const PlacementRecord&) = delete;
    PlacementRecord& operator=(const PlacementRecord&) = delete;

    // The places mapped windows of size took.
    QSet<QString> placesOf(QSize size)
    {
        read();
        QSet<QString> places;
        for (const auto& [window, rect] : std::as_const(m_seen)) {
            if (rect.size() == size)
                places.insert(rectText(rect));
        }
        return places;
    }

private:
    void read()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            const auto type = event->response_type & 0x7F;
            if (type == XCB_CONFIGURE_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                m_geometry[e->window] = QRect(e->x, e->y, e->width, e->height);
                if (m_mapped.contains(e->window))
                    m_seen.append({e->window, m_geometry[e->window]});
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
                m_mapped.insert(e->window);
                if (m_geometry.contains(e->window))
                    m_seen.append({e->window, m_geometry[e->window]});
            } else if (type == XCB_UNMAP_NOTIFY) {
                m_mapped.remove(reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window);
            } else if (type == XCB_CREATE_NOTIFY) {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                m_geometry[e->window] = QRect(e->x, e->y, e->width, e->height);
            }
            std::free(event);
        }
    }

    xcb_connection_t* m_connection;
    QHash<xcb_window_t, QRect> m_geometry;
    QSet<xcb_window_t> m_mapped;
    QList<std::pair<xcb_window_t, QRect>> m_seen;
};

} // namespace

class DesktopsX11Test : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<XServer> m_server;
    QProcess m_compositor;
    QProcess m_bus;
    QProcess m_user;
    QProcess m_tray;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_server->display()));
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral(".local/share")));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("NUVAKI_REDUCE_MOTION"), QStringLiteral("0"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        return env;
    }

    QString output(const QString& program, const QStringList& args)
    {
        return XPrograms::output(environment(), program, args);
    }
    bool run(const QString& program, const QStringList& args) { return XPrograms::run(environment(), program, args); }
    QImage screen() { return XPrograms::screen(environment()); }

    // Dark is the bare root window (a compositor paints it mid-grey); the tray's paper is lighter.
    static bool lit(const QImage& shot, int x, int y) { return !shot.isNull() && qGray(shot.pixel(x, y)) > 180; }
    bool lit(int x, int y) { return lit(screen(), x, y); }

    // Where the tray's windows stand, centred on the work area the window manager leaves (fluxbox keeps a tool bar):
    // the stage (the shown tray and the 8 points to the edge) and the handle, in X's coordinates.
    void readWorkArea()
    {
        const QStringList area =
            output("xprop", {"-root", "-notype", "_NET_WORKAREA"}).section(u'=', 1).split(u',', Qt::SkipEmptyParts);
        const int top = area.size() >= 4 ? area[1].trimmed().toInt() : 0;
        const int height = area.size() >= 4 ? area[3].trimmed().toInt() : kHeight;
        const double middle = kHeight - top - height / 2.0;
        const auto qtTop = [&](double h) { return kHeight - int(std::round(middle - h / 2) + h); };
        m_stage = QRect(kWidth - 164, qtTop(338), 164, 338);
        m_handle = QRect(kWidth - 14, qtTop(72), 14, 72);
        m_middle = m_stage.center().y();
    }

    QRect m_stage;
    QRect m_handle;
    int m_middle = kHeight / 2;

    QString focus() { return output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}); }

private slots:
    void initTestCase()
    {
        for (const char* program : {"Xvfb", "xdotool", "import"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(program))));
        }
        QVERIFY(m_home.isValid());
    }

    void cleanup()
    {
        for (QProcess* p : {&m_tray, &m_user, &m_compositor})
            stop(*p);
        m_server.reset();
        stop(m_bus);
    }

    void slidesTucksAndKeepsOffTheKeyboard_data()
    {
        QTest::addColumn<QString>("windowManager");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("compositor");

        // xfwm4 reads its settings over a session bus, and quits without one.
        QTest::newRow("openbox") << "openbox" << QStringList{"--sm-disable"} << QStringList{};
        QTest::newRow("xfwm4") << "xfwm4" << QStringList{"--compositor=off"} << QStringList{};
        QTest::newRow("fluxbox") << "fluxbox" << QStringList{} << QStringList{};
        QTest::newRow("icewm") << "icewm" << QStringList{} << QStringList{};
        QTest::newRow("xfwm4 compositing") << "xfwm4" << QStringList{"--compositor=on"} << QStringList{};
        QTest::newRow("openbox with picom")
            << "openbox" << QStringList{"--sm-disable"} << QStringList{"picom", "--config", "/dev/null"};
        QTest::newRow("openbox with picom, sample configuration")
            << "openbox" << QStringList{"--sm-disable"} << QStringList{"picom", "--config", "sample"};
    }

    // picom's sample configuration as users copy it, with the vertical sync that a virtual server cannot give off.
    QString picomSample()
    {
        QFile sample(QStringLiteral("/usr/share/doc/picom/examples/picom.sample.conf"));
        if (!sample.open(QIODevice::ReadOnly))
            return {};
        QByteArray text = sample.readAll();
        text.replace("vsync = true", "vsync = false");
        const QString path = m_home.filePath(QStringLiteral("picom.conf"));
        QFile copy(path);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(text) != text.size())
            return {};
        return path;
    }

    void slidesTucksAndKeepsOffTheKeyboard()
    {
        QFETCH(QString, windowManager);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, compositor);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z0-9]+"), "-");
        for (const QString& program : QStringList{windowManager} + compositor.mid(0, 1)) {
            if (QStandardPaths::findExecutable(program).isEmpty())
                QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
        }
        qputenv("HOME", QFile::encodeName(m_home.path()));
        m_server = std::make_unique<XServer>();
        QVERIFY(m_server->start(QStandardPaths::findExecutable(QStringLiteral("Xvfb"))));
        qputenv("DISPLAY", m_server->display());
        // No accessibility bus for the window manager's toolkit.
        qputenv("NO_AT_BRIDGE", "1");
        const QByteArray noBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (windowManager == QLatin1String("xfwm4")) {
            m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
            QVERIFY(m_bus.waitForStarted(kWait));
            QVERIFY(eventually([&] { return m_bus.canReadLine() || m_bus.waitForReadyRead(100); }));
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.readLine().trimmed());
        }
        const bool started = m_server->startWindowManager(windowManager, arguments);
        qputenv("DBUS_SESSION_BUS_ADDRESS", noBus);
        QVERIFY2(started, qPrintable(windowManager));
        if (compositor.contains(QLatin1String("sample"))) {
            const QString sample = picomSample();
            if (sample.isEmpty())
                QSKIP("picom's sample configuration is not installed");
            compositor.replace(compositor.indexOf(QLatin1String("sample")), sample);
        }
        if (!compositor.isEmpty()) {
            m_compositor.setProcessEnvironment(environment());
            m_compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_compositor.start(compositor.first(), compositor.mid(1));
            QVERIFY(m_compositor.waitForStarted(kWait));
        }
        if (!compositor.isEmpty() || arguments.contains(QLatin1String("--compositor=on")))
            QVERIFY2(eventually([&] { return compositing(m_server->display()); }), "no compositing manager");

        // The work area once the window manager has set it (icewm does so once its task bar stands).
        QVERIFY(eventually([&] { return output("xprop", {"-root", "_NET_WORKAREA"}).contains(u'='); }));
        QTest::qWait(500);
        // A window manager may have had a wallpaper set meanwhile (fluxbox does, where feh is installed).
        QVERIFY(m_server->paintRoot(0x000000));
        readWorkArea();
        // The user's window, as wide as the screen leaves beside the tray (whose area shows the dark root), has the
        // keyboard.
        m_user.setProcessEnvironment(environment());
        m_user.start(
            QStringLiteral(NUVAKI_DROP_TARGET),
            {"--rect", QStringLiteral("0,0,%1,%2").arg(m_stage.left() - 40).arg(kHeight), "--label", "user window"});
        QVERIFY(m_user.waitForStarted(kWait));
        QVERIFY(eventually([&] { return !output("xdotool", {"search", "--name", "user window"}).isEmpty(); }));
        const QString user = output("xdotool", {"search", "--name", "user window"}).section(u'\n', 0, 0);
        QVERIFY(eventually([&] {
            run("xdotool", {"mousemove", "600", "600", "click", "1"});
            return focus() == user;
        }));

        QFile doc(m_home.filePath(QStringLiteral("見積書.txt")));
        QVERIFY(doc.open(QIODevice::WriteOnly));
        doc.write("金額\n");
        doc.close();
        PlacementRecord record(m_server->display());
        m_tray.setProcessEnvironment(environment());
        m_tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_tray.start(QStringLiteral(NUVAKI_TRAY_BINARY),
                     {"--store", m_home.filePath(QStringLiteral("store-") + tag), doc.fileName()});
        QVERIFY(m_tray.waitForStarted(kWait));

        // Tucked: the handle on the right edge, nothing of the tray.
        QVERIFY(eventually([&] { return lit(kWidth - 4, m_middle); }));
        QImage shot = screen();
        shot.save(QDir::current().filePath(QStringLiteral("desktop-%1-tucked.png").arg(tag)));
        QVERIFY(!lit(shot, kWidth - 80, m_middle));
        QCOMPARE(focus(), user);

        for (int round = 0; round < 2; ++round) {
            // Pointing at the handle brings the tray out, and the keyboard stays with the user's window.
            QVERIFY(run("xdotool", {"mousemove", QString::number(kWidth - 2), QString::number(m_middle)}));
            QVERIFY(eventually([&] { return lit(kWidth - 80, m_middle); }));
            QVERIFY(eventually([&] { return lit(kWidth - 9, m_middle - 150) && !lit(kWidth - 5, m_middle - 150); }));
            shot = screen();
            if (round == 0)
                shot.save(QDir::current().filePath(QStringLiteral("desktop-%1-shown.png").arg(tag)));
            QVERIFY(lit(shot, kWidth - 156, m_middle) && !lit(shot, kWidth - 170, m_middle));
            QCOMPARE(focus(), user);
            if (round == 1) {
                // A click on a cell gives the tray the keyboard; tucking gives it back.
                QVERIFY(run("xdotool", {"mousemove", QString::number(m_stage.left() + 78),
                                        QString::number(m_stage.top() + 60), "click", "1"}));
                QVERIFY2(
                    eventually([&] {
                        return output("xdotool", {"getwindowfocus", "getwindowname"}) == QLatin1String("NuvakiTray");
                    }),
                    qPrintable(focus()));
            }

            // Away for more than 1.2 s, it tucks, leaving no strip at the edge.
            QVERIFY(run("xdotool", {"mousemove", "600", "600"}));
            QVERIFY(eventually([&] { return !lit(kWidth - 80, m_middle); }));
            shot = screen();
            for (int x = m_stage.left(); x < m_handle.left() - 3; x += 4)
                QVERIFY2(!lit(shot, x, m_middle - 100), qPrintable(QStringLiteral("lit at x %1").arg(x)));
            QVERIFY(eventually([&] { return lit(kWidth - 4, m_middle); }));
            // icewm passes the keyboard through a window of its own for a moment before it settles.
            QVERIFY2(eventually([&] { return focus() == user; }, 2000),
                     qPrintable(QStringLiteral("round %1: the keyboard is with %2").arg(round).arg(focus())));
        }

        // The tray's window stood on its stage alone, and the handle at its place alone.
        const QSet<QString> trayPlaces = record.placesOf(m_stage.size());
        qInfo().noquote() << windowManager << "placed the tray's window at" << QStringList(trayPlaces.values());
        QCOMPARE(trayPlaces, QSet<QString>{rectText(m_stage)});
        const QSet<QString> handlePlaces = record.placesOf(m_handle.size());
        QCOMPARE(handlePlaces, QSet<QString>{rectText(m_handle)});
        QCOMPARE(m_tray.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(DesktopsX11Test)
#include "tst_desktops_x11.moc"
