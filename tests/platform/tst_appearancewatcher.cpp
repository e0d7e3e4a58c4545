/*
 * Checks how an AppearanceWatcher settles on light or dark from two sources, the portal's
 * color-scheme setting and the window colour of the application palette, and passes the result to
 * Palette::current(). The portal side is fed by three routes: a direct call on a client without a
 * bus, a peer that answers the first read, and a private message bus that carries a real signal.
 * Palette and desktop appearance outlive a single test, so init() sets both to light before each
 * one.
 */
#include "platform/freedesktop/AppearanceWatcher.h"
#include "platform/freedesktop/SettingsPortal.h"
#include "support/FakePortal.h"
#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

using Palette::Appearance;

// addColumn() and QFETCH need the optional as a metatype, and the macro has to stand at global
// scope ahead of that use.
Q_DECLARE_METATYPE(std::optional<Palette::Appearance>)

namespace {

QPalette paletteWithWindow(QColor window)
{
    QPalette palette = QGuiApplication::palette();
    // Without a colour group, setColor() sets active, inactive and disabled alike, so it makes no
    // difference which group is read.
    palette.setColor(QPalette::Window, window);
    return palette;
}

const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// A portal client on a bus that is not connected: only the changes a test sends reach it.
std::shared_ptr<SettingsPortal> offlinePortal()
{
    // A connection name that was never opened gives a QDBusConnection that is not connected.
    return std::make_shared<SettingsPortal>(QDBusConnection(QStringLiteral("nuvaki-test-no-bus")), QString(),
                                            QList<SettingsPortal::Key>{{kGroup, kKey}});
}

// What the portal's SettingChanged signal delivers.
bool sendPortalSetting(SettingsPortal& portal, const QString& group, const QString& key, const QVariant& value)
{
    // The slot is called by name and directly, so it has run when this returns and callers can
    // compare at once. The result is false if no method of that name takes these arguments.
    return QMetaObject::invokeMethod(&portal, "settingChanged", Qt::DirectConnection, Q_ARG(QString, group),
                                     Q_ARG(QString, key), Q_ARG(QDBusVariant, QDBusVariant(value)));
}

} // namespace

class TestAppearanceWatcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // First: the tests after it use D-Bus variants in ways that hid a connection failing in a fresh process.
    void followsThePortalsSignalOnTheBus();
    void parsesColorScheme_data();
    void parsesColorScheme();
    void followsApplicationPaletteWithoutPortal();
    void readsPortalAtStart_data();
    void readsPortalAtStart();
    void portalChangeOverridesPaletteUntilNoPreference();
};

void TestAppearanceWatcher::initTestCase()
{
    // No real session bus: the portal is reached only through the peer the tests make.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvaki-test-bus");
}

void TestAppearanceWatcher::init()
{
    // A dark palette left by one test would otherwise be the starting point of the next.
    QGuiApplication::setPalette(paletteWithWindow(QColor(0xF0, 0xF0, 0xF0)));
    Palette::setDesktopAppearance(Appearance::light);
}

void TestAppearanceWatcher::parsesColorScheme_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<std::optional<Appearance>>("appearance");
    // Gives the nested form that a D-Bus argument of type variant arrives in; applied twice, it
    // gives two layers to unwrap.
    const auto wrapped = [](const QVariant& value) { return QVariant::fromValue(QDBusVariant(value)); };

    QTest::newRow("dark") << QVariant(1u) << std::optional(Appearance::dark);
    QTest::newRow("light") << QVariant(2u) << std::optional(Appearance::light);
    QTest::newRow("no preference") << QVariant(0u) << std::optional<Appearance>();
    QTest::newRow("a value not yet defined") << QVariant(3u) << std::optional<Appearance>();
    QTest::newRow("dark in a variant") << wrapped(QVariant(1u)) << std::optional(Appearance::dark);
    QTest::newRow("light in two variants") << wrapped(wrapped(QVariant(2u))) << std::optional(Appearance::light);
    QTest::newRow("signed dark") << QVariant(1) << std::optional(Appearance::dark);
    // QVariant::toUInt() would turn both the text "1" and true into 1, which means dark. These two
    // rows therefore demand a look at the stored type, while the signed 1 above has to pass.
    QTest::newRow("text") << wrapped(QVariant(QStringLiteral("1"))) << std::optional<Appearance>();
    QTest::newRow("boolean") << QVariant(true) << std::optional<Appearance>();
    QTest::newRow("nothing") << QVariant() << std::optional<Appearance>();
}

void TestAppearanceWatcher::parsesColorScheme()
{
    QFETCH(QVariant, value);
    QFETCH(std::optional<Appearance>, appearance);
    QCOMPARE(AppearanceWatcher::fromColorScheme(value), appearance);
}

void TestAppearanceWatcher::followsApplicationPaletteWithoutPortal()
{
    // With no portal, the palette's window colour is the one source left.
    AppearanceWatcher watcher(nullptr);
    QSignalSpy changed(&watcher, &AppearanceWatcher::changed);
    QCOMPARE(watcher.appearance(), Appearance::light);

    QGuiApplication::setPalette(paletteWithWindow(QColor(0x2A, 0x2A, 0x2E)));
    // No event loop runs between setPalette() and this line, so the watcher has to react within
    // the call.
    QCOMPARE(watcher.appearance(), Appearance::dark);
    QCOMPARE(Palette::current(), Appearance::dark);
    QCOMPARE(changed.count(), 1);

    // Another dark palette is no change of appearance.
    QGuiApplication::setPalette(paletteWithWindow(QColor(0x10, 0x20, 0x30)));
    QCOMPARE(changed.count(), 1);

    QGuiApplication::setPalette(paletteWithWindow(QColor(0xFA, 0xF8, 0xF0)));
    QCOMPARE(watcher.appearance(), Appearance::light);
    QCOMPARE(Palette::current(), Appearance::light);
    QCOMPARE(changed.count(), 2);
}

void TestAppearanceWatcher::readsPortalAtStart_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QColor>("window");
    QTest::addColumn<Appearance>("appearance");

    QTest::newRow("portal dark over light palette") << QVariant(1u) << QColor(Qt::white) << Appearance::dark;
    QTest::newRow("portal light over dark palette") << QVariant(2u) << QColor(Qt::black) << Appearance::light;
    QTest::newRow("no preference, dark palette") << QVariant(0u) << QColor(Qt::black) << Appearance::dark;
    // An invalid QVariant stands for a portal that does not know the key; like the value 0, it
    // leaves the decision to the palette.
    QTest::newRow("key unknown, dark palette") << QVariant() << QColor(Qt::black) << Appearance::dark;
}

void TestAppearanceWatcher::readsPortalAtStart()
{
    QFETCH(QVariant, answer);
    QFETCH(QColor, window);
    QFETCH(Appearance, appearance);
    QGuiApplication::setPalette(paletteWithWindow(window));
    // Starts from the opposite of the expected result, so that the last comparison holds only if
    // the watcher has written the value: a row expecting dark begins with light.
    Palette::setDesktopAppearance(appearance == Appearance::dark ? Appearance::light : Appearance::dark);
    PortalPeer peer;
    // The answer has to be in place before the client below is made and asks for it.
    peer.service().setValue(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), answer);
    QVERIFY(peer.connected());

    // A peer connection has no bus daemon to look up names, so the service name stays empty.
    auto portal = std::make_shared<SettingsPortal>(peer.bus(), QString(), QList<SettingsPortal::Key>{{kGroup, kKey}});
    AppearanceWatcher watcher(portal);
    QTRY_VERIFY_WITH_TIMEOUT(portal->ready(), 5000);
    QCOMPARE(watcher.appearance(), appearance);
    QCOMPARE(Palette::current(), appearance);
}

void TestAppearanceWatcher::portalChangeOverridesPaletteUntilNoPreference()
{
    auto portal = offlinePortal();
    AppearanceWatcher watcher(portal);
    QSignalSpy changed(&watcher, &AppearanceWatcher::changed);

    // The value 1 would mean dark, but here the group is foreign and in the next call the key is.
    // Both have to match before a change counts.
    QVERIFY(sendPortalSetting(*portal, QStringLiteral("org.gnome.desktop.interface"), kKey, QVariant(1u)));
    QVERIFY(sendPortalSetting(*portal, kGroup, QStringLiteral("accent-color"), QVariant(1u)));
    QCOMPARE(changed.count(), 0);

    QVERIFY(sendPortalSetting(*portal, kGroup, kKey, QVariant(1u)));
    QCOMPARE(watcher.appearance(), Appearance::dark);
    QCOMPARE(Palette::current(), Appearance::dark);
    QCOMPARE(changed.count(), 1);

    // While the portal states a preference, the palette does not decide.
    QGuiApplication::setPalette(paletteWithWindow(QColor(0xFF, 0xFF, 0xFF)));
    QCOMPARE(watcher.appearance(), Appearance::dark);
    QCOMPARE(changed.count(), 1);

    // The value 0 withdraws the preference. The palette decides again, and it turned white in the
    // meantime, so this is the second change.
    QVERIFY(sendPortalSetting(*portal, kGroup, kKey, QVariant(0u)));
    QCOMPARE(watcher.appearance(), Appearance::light);
    QCOMPARE(Palette::current(), Appearance::light);
    QCOMPARE(changed.count(), 2);
}

// The desktop's switch reaches the watcher as the portal service's SettingChanged signal on a message bus.
void TestAppearanceWatcher::followsThePortalsSignalOnTheBus()
{
    PrivateBus bus;
    QVERIFY(bus.running());
    FakePortal service;
    service.setValue(kGroup, kKey, QVariant(2u));
    QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));
    // The object is registered before the name, so whoever finds the service finds the object too.
    QVERIFY(desktop.registerObject(FakePortal::path(), &service, QDBusConnection::ExportAllSlots));
    QVERIFY(desktop.registerService(SettingsPortal::kService));

    // The client gets a connection of its own, so the signal really crosses the bus from "desktop"
    // to "tray".
    auto portal = std::make_shared<SettingsPortal>(bus.connect(QStringLiteral("tray")), SettingsPortal::kService,
                                                   QList<SettingsPortal::Key>{{kGroup, kKey}});
    AppearanceWatcher watcher(portal);
    // The start value is settled first; the dark that follows can then come only from the signal.
    QTRY_VERIFY_WITH_TIMEOUT(portal->ready(), 5000);
    QCOMPARE(watcher.appearance(), Appearance::light);

    const auto send = [&desktop](uint scheme) {
        QDBusMessage signal = QDBusMessage::createSignal(FakePortal::path(), SettingsPortal::kInterface,
                                                         QStringLiteral("SettingChanged"));
        // The scheme is wrapped to give the signature string, string, variant. A bare uint would
        // be sent as a plain number and not fit the QDBusVariant that settingChanged takes.
        signal << kGroup << kKey << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        // True means that the message was queued, not that it arrived, hence the waiting
        // comparisons below.
        return desktop.send(signal);
    };
    QVERIFY(send(1));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.appearance(), Appearance::dark, 5000);
    // Going back to light shows that the subscription outlasts the first signal.
    QVERIFY(send(2));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.appearance(), Appearance::light, 5000);
}

QTEST_MAIN(TestAppearanceWatcher)
#include "tst_appearancewatcher.moc"
