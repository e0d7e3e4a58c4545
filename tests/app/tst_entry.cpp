#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The program as a process: which mode a command line reaches, and what it leaves on disk.
class EntryTest : public QObject {
    Q_OBJECT

private:
    struct Run {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };

    static Run run(const QStringList& args, const QString& workingDir)
    {
        QProcess process;
        process.setWorkingDirectory(workingDir);
        process.start(QStringLiteral(NUVAKI_TRAY_BINARY), args);
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

private slots:
    void oneShotModesAreNotPretended_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("self test") << QStringList{"--selftest"} << QByteArray("--selftest");
        QTest::newRow("self test wins over icons")
            << QStringList{"--icons", "i", "--selftest"} << QByteArray("--selftest");
        QTest::newRow("icons before render")
            << QStringList{"--render", "r.png", "--icons", "i"} << QByteArray("--icons");
        QTest::newRow("render") << QStringList{"--render", "r.png", "--icons"} << QByteArray("--render");
        QTest::newRow("store with icons") << QStringList{"--store", "s", "--icons", "i"} << QByteArray("--icons");
    }

    void oneShotModesAreNotPretended()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, mode);
        QTemporaryDir dir;
        const Run result = run(args, dir.path());
        QCOMPARE(result.status, 2);
        QVERIFY2(result.err.contains(mode) && result.err.contains("not built yet"), result.err.constData());
        QVERIFY(result.out.isEmpty());
        // Nothing of the interactive start happens: no store folder, no icon folder, no picture.
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void interactiveStartOpensTheStore()
    {
        QTemporaryDir dir;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.path());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(NUVAKI_TRAY_BINARY), {"--store", "tray", "--icons"});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(dir.filePath(QStringLiteral("tray/items"))).isDir(), 20000);
        // It keeps running in its event loop until asked to stop.
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral(".local/share/NuvakiTray"))));
    }
};

QTEST_GUILESS_MAIN(EntryTest)
#include "tst_entry.moc"
