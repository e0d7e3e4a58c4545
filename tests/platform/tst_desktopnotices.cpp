/*
 * Puts DesktopNotices in front of three desktops and checks which way a message leaves: as a call
 * to the notification service, or as one beep on the fake desktop. The data row decides whether
 * the fake service is registered and whether the tray's connection is a real one. The same tell()
 * call follows on every row, then the test waits for the expected outcome and checks that the
 * other one did not happen.
 */
#include "platform/freedesktop/DesktopNotices.h"
#include "support/FakeNotifications.h"
#include "support/FakeShelfPlatform.h"
#include "support/PrivateBus.h"

#include <QApplication>
#include <QDBusConnection>
#include <QTest>

// Telling the user: a notification when the desktop's service is on the bus, the refusal sound when it is not.
class TestDesktopNotices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No real session bus: the service is reached only on the bus the test runs.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvaki-test-bus");
    }

    void notifiesOrBeeps_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::newRow("a notification service on the bus") << QStringLiteral("service");
        QTest::newRow("no notification service on the bus") << QStringLiteral("bus alone");
        QTest::newRow("no bus") << QStringLiteral("nothing");
    }

    void notifiesOrBeeps()
    {
        QFETCH(QString, desktop);
        PrivateBus bus;
        QVERIFY(bus.running());
        // Lives outside the if block because the last check reads its notices on the rows without
        // a service too.
        FakeNotifications service;
        if (desktop == QLatin1String("service")) {
            QDBusConnection session = bus.connect(QStringLiteral("desktop"));
            // The object is exported before the name is claimed, so a caller that sees the name
            // also finds the object.
            QVERIFY(session.registerObject(FakeNotifications::path(), &service, QDBusConnection::ExportAllSlots));
            QVERIFY(session.registerService(DesktopNotices::kService));
        }
        // A QDBusConnection made from a name that was never connected is a disconnected one, which
        // gives the row without a bus.
        const QDBusConnection tray = desktop == QLatin1String("nothing")
                                         ? QDBusConnection(QStringLiteral("nuvaki-test-no-bus"))
                                         : bus.connect(QStringLiteral("tray"));
        auto sound = std::make_shared<FakeDesktop>();
        DesktopNotices notices(tray, sound);
        notices.tell(QStringLiteral("トレイの中身を保存できません"), QStringLiteral("No space left on device"));

        if (desktop == QLatin1String("service")) {
            // The call crosses the bus, so the test runs the event loop until it lands, for ten
            // seconds at most.
            QTRY_COMPARE_WITH_TIMEOUT(service.notices.size(), 1, 10000);
            const FakeNotifications::Notice notice = service.notices.first();
            QCOMPARE(notice.appName, QStringLiteral("NuvakiTray"));
            // In the notification protocol 0 replaces no earlier notification, and the timeout of
            // -1 below leaves the duration to the service.
            QCOMPARE(notice.replacesId, 0u);
            QCOMPARE(notice.appIcon, QStringLiteral("nuvaki-tray"));
            QCOMPARE(notice.summary, QStringLiteral("トレイの中身を保存できません"));
            QCOMPARE(notice.body, QStringLiteral("No space left on device"));
            QCOMPARE(notice.actions, QStringList());
            QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("nuvaki-tray"));
            QCOMPARE(notice.expireTimeout, -1);
            QCOMPARE(sound->beeps, 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(sound->beeps, 1, 10000);
            QCOMPARE(service.notices.size(), 0);
        }
    }
};

QTEST_MAIN(TestDesktopNotices)
#include "tst_desktopnotices.moc"
