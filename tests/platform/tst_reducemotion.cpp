/*
 * Checks the three sources that can ask for reduced motion: an environment variable, KDE's
 * kdeglobals file and GNOME's setting read through the desktop portal. The KDE parser is tested on
 * bytes alone; the other tests build a ReduceMotion and ask active(). Each test gets a new home
 * folder and starts with the variable unset, so the settings of the user who runs them do not
 * count. Time comes from a fake clock that is moved by hand.
 */
#include "platform/freedesktop/ReduceMotion.h"
#include "support/FakeClock.h"
#include "support/FakePortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestReduceMotion : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void readsKdeAnimationFactor_data();
    void readsKdeAnimationFactor();
    void readsGnomeSettingThroughThePortal_data();
    void readsGnomeSettingThroughThePortal();
    void environmentOrKdeFileTurnsItOn_data();
    void environmentOrKdeFileTurnsItOn();
    void aChangedKdeFileCountsWithinSeconds();

private:
    // HOME points here until the next init() replaces it.
    std::unique_ptr<QTemporaryDir> m_home;
};

// Test mode moves the standard locations to a separate place under the home folder, so the
// kdeglobals files written below are not the user's own.
void TestReduceMotion::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // No real session bus: the portal is reached only through the peer the tests make.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvaki-test-bus");
}

void TestReduceMotion::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
    // Rows that set the variable would otherwise affect the rows after them.
    qunsetenv("NUVAKI_REDUCE_MOTION");
}

// Animations are off only when the last entry for the key in the [KDE] group is a number equal to
// zero. Flags such as [$i] belong to neither the key nor the group name, while [KDE][Sub] is a
// different group.
void TestReduceMotion::readsKdeAnimationFactor_data()
{
    QTest::addColumn<QByteArray>("kdeglobals");
    QTest::addColumn<bool>("off");

    QTest::newRow("factor 0") << QByteArray("[KDE]\nAnimationDurationFactor=0\n") << true;
    QTest::newRow("factor 0.0 with spaces") << QByteArray("[KDE]\n  AnimationDurationFactor = 0.0  \n") << true;
    QTest::newRow("immutable flag on the key") << QByteArray("[KDE]\nAnimationDurationFactor[$i]=0\n") << true;
    QTest::newRow("flag on the group") << QByteArray("[KDE][$i]\nAnimationDurationFactor=0\n") << true;
    QTest::newRow("among other groups")
        << QByteArray("[General]\nfont=x\n\n[KDE]\nSingleClick=false\nAnimationDurationFactor=0\n[WM]\na=b") << true;
    QTest::newRow("no final newline") << QByteArray("[KDE]\nAnimationDurationFactor=0") << true;
    QTest::newRow("last entry wins") << QByteArray("[KDE]\nAnimationDurationFactor=1\nAnimationDurationFactor=0\n")
                                     << true;
    QTest::newRow("slowed down") << QByteArray("[KDE]\nAnimationDurationFactor=0.5\n") << false;
    // Close to zero is not zero: a very short animation is still wanted.
    QTest::newRow("sped up to almost nothing") << QByteArray("[KDE]\nAnimationDurationFactor=0.0625\n") << false;
    QTest::newRow("in another group") << QByteArray("[General]\nAnimationDurationFactor=0\n") << false;
    QTest::newRow("in a subgroup") << QByteArray("[KDE][Sub]\nAnimationDurationFactor=0\n") << false;
    QTest::newRow("before any group") << QByteArray("AnimationDurationFactor=0\n[KDE]\n") << false;
    QTest::newRow("commented out") << QByteArray("[KDE]\n#AnimationDurationFactor=0\n") << false;
    QTest::newRow("longer key") << QByteArray("[KDE]\nAnimationDurationFactorX=0\n") << false;
    // Qt's number conversion returns 0 for text it cannot read, so failure has to be told apart
    // from a real zero. The empty value below is the same case.
    QTest::newRow("not a number") << QByteArray("[KDE]\nAnimationDurationFactor=off\n") << false;
    QTest::newRow("empty value") << QByteArray("[KDE]\nAnimationDurationFactor=\n") << false;
    QTest::newRow("absent") << QByteArray("[KDE]\nSingleClick=false\n") << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void TestReduceMotion::readsKdeAnimationFactor()
{
    QFETCH(QByteArray, kdeglobals);
    QFETCH(bool, off);
    QCOMPARE(ReduceMotion::kdeAnimationsOff(kdeglobals), off);
}

// The setting says whether animations are enabled, so false means reduced. The value may arrive in
// one variant or in two, and both forms must be understood.
void TestReduceMotion::readsGnomeSettingThroughThePortal_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<bool>("wrapTwice");
    QTest::addColumn<bool>("reduced");
    QTest::newRow("animations off") << QVariant(false) << true << true;
    QTest::newRow("animations on") << QVariant(true) << true << false;
    QTest::newRow("off, wrapped once") << QVariant(false) << false << true;
    QTest::newRow("key unknown to the portal") << QVariant() << true << false;
    // QVariant would convert this text to the boolean false, so the type has to be checked before
    // the value.
    QTest::newRow("not a boolean") << QVariant(QStringLiteral("false")) << true << false;
}

void TestReduceMotion::readsGnomeSettingThroughThePortal()
{
    QFETCH(QVariant, answer);
    QFETCH(bool, wrapTwice);
    QFETCH(bool, reduced);
    PortalPeer peer;
    QVERIFY(peer.connected());
    // Set before the portal object is made, so its first request already finds the answer.
    peer.service().setValue(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), answer);
    peer.service().wrapTwice = wrapTwice;
    auto portal = std::make_shared<SettingsPortal>(peer.bus(), QString(),
                                                   QList<SettingsPortal::Key>{ReduceMotion::kGnomeAnimations});
    ReduceMotion motion(std::make_shared<FakeClock>(), portal);
    // Asking never waits for the portal: until it answers, motion is not reduced.
    QVERIFY(!portal->ready());
    QVERIFY(!motion.active());
    // Runs the event loop while it waits, which lets the reply arrive and be handled.
    QTRY_VERIFY_WITH_TIMEOUT(portal->ready(), 5000);
    QCOMPARE(motion.active(), reduced);
}

void TestReduceMotion::environmentOrKdeFileTurnsItOn_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("kdeglobals");
    QTest::addColumn<bool>("on");

    QTest::newRow("nothing set") << QByteArray() << QByteArray() << false;
    QTest::newRow("variable 1") << QByteArray("1") << QByteArray() << true;
    // The variable has to hold "1"; being set to something else is not enough, as the next row
    // shows too.
    QTest::newRow("variable 0") << QByteArray("0") << QByteArray() << false;
    QTest::newRow("variable yes") << QByteArray("yes") << QByteArray() << false;
    QTest::newRow("KDE factor 0") << QByteArray() << QByteArray("[KDE]\nAnimationDurationFactor=0\n") << true;
    QTest::newRow("KDE factor 1") << QByteArray() << QByteArray("[KDE]\nAnimationDurationFactor=1\n") << false;
}

void TestReduceMotion::environmentOrKdeFileTurnsItOn()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, kdeglobals);
    QFETCH(bool, on);
    // An empty column leaves the variable unset, as init() did, instead of setting it to an empty
    // value.
    if (!variable.isEmpty())
        qputenv("NUVAKI_REDUCE_MOTION", variable);
    if (!kdeglobals.isEmpty()) {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // Guards the write below: if the location lay outside the test's home folder, the test
        // would stop before touching a real file.
        QVERIFY(config.startsWith(m_home->path()));
        QVERIFY(QDir().mkpath(config));
        // Closed at the end of this block, which puts the bytes on disk before ReduceMotion looks
        // for them.
        QFile file(config + QStringLiteral("/kdeglobals"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(kdeglobals), kdeglobals.size());
    }

    // Without a portal, only the variable and the file can decide.
    QCOMPARE(ReduceMotion(std::make_shared<FakeClock>(), nullptr).active(), on);
}

void TestReduceMotion::aChangedKdeFileCountsWithinSeconds()
{
    auto clock = std::make_shared<FakeClock>();
    ReduceMotion motion(clock, nullptr);
    // This first question finds no file, and that answer is kept for kFileLifetime seconds.
    QVERIFY(!motion.active());
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QVERIFY(QDir().mkpath(config));
    QFile file(config + QStringLiteral("/kdeglobals"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[KDE]\nAnimationDurationFactor=0\n");
    // Without closing, the bytes could still be in the buffer when the file is read again.
    file.close();
    // Half a second before the kept answer expires the new file must not count yet. One more
    // second brings the clock half a second past the lifetime, and the file is read again.
    clock->advance(ReduceMotion::kFileLifetime - 0.5);
    QVERIFY(!motion.active());
    clock->advance(1);
    QVERIFY(motion.active());
}

QTEST_GUILESS_MAIN(TestReduceMotion)
#include "tst_reducemotion.moc"
