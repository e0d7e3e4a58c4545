// Starting at login: the autostart entry written, found and removed, and an entry the desktop hid.

#include "platform/freedesktop/Autostart.h"
#include "support/TempTree.h"

#include <QFile>
#include <QTest>

// The tests share one entry path in a fresh temporary tree; Autostart reads and writes that path,
// and the tests look at the same file directly.
class TestAutostart : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    // The relative path is spelled out again where the hidden entry is written below. The two must
    // stay the same, or enabled() would be asked about a file that is not there.
    QString entry() const { return m_tree->path(QStringLiteral("config/autostart/nuvaki-tray.desktop")); }

private slots:
    // QTest calls init() before each test function and each data row, so no entry is carried over
    // from one run to the next.
    void init() { m_tree = std::make_unique<TempTree>(); }

    void registeringWritesTheEntryAndUnregisteringRemovesIt()
    {
        Autostart login({QStringLiteral("/opt/nuvaki tray/bin/nuvaki-tray")}, entry());
        QVERIFY(!login.enabled());
        QVERIFY(login.setEnabled(true));
        QVERIFY(login.enabled());
        QFile file(entry());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();
        QVERIFY2(text.startsWith("[Desktop Entry]\n"), text.constData());
        // The newlines on both sides make this a match of one whole line. The space in the program
        // path is what calls for the double quotes.
        QVERIFY2(text.contains("\nExec=\"/opt/nuvaki tray/bin/nuvaki-tray\"\n"), text.constData());
        QVERIFY2(text.contains("\nType=Application\n"), text.constData());

        QVERIFY(login.setEnabled(false));
        QVERIFY(!QFile::exists(entry()));
        QVERIFY(!login.enabled());
        // Nothing to remove is no failure.
        QVERIFY(login.setEnabled(false));
    }

    void anEntryTheDesktopHidIsOff_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("Hidden=true") << QByteArray("[Desktop Entry]\nType=Application\nHidden=true\nExec=x\n") << false;
        // The desktop entry format allows spaces around the equals sign, so a plain search for
        // Hidden=true would miss this row.
        QTest::newRow("spaced") << QByteArray("[Desktop Entry]\nHidden = true\nExec=x\n") << false;
        QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nHidden=false\nExec=x\n") << true;
        // Hidden counts only in the [Desktop Entry] group. Here it belongs to the action group
        // after it, so the entry is still on.
        QTest::newRow("in another group")
            << QByteArray("[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n") << true;
    }

    void anEntryTheDesktopHidIsOff()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, enabled);
        m_tree->file(QStringLiteral("config/autostart/nuvaki-tray.desktop"), text);
        Autostart login({QStringLiteral("nuvaki-tray")}, entry());
        QCOMPARE(login.enabled(), enabled);
        // Switching it on writes an entry of its own, which is on.
        QVERIFY(login.setEnabled(true));
        QVERIFY(login.enabled());
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
