#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/RenderRun.h"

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

    void renderWritesThePictureAndNothingElse()
    {
        RenderRun render;
        // "--icons" as the last argument is ignored, so the render runs.
        QVERIFY(render.run(QStringLiteral(NUVAKI_TRAY_BINARY), {"--render", "views.png", "--icons"}));
        QCOMPARE(render.exitCode(), 0);
        QCOMPARE(render.output(), QByteArray("OK views.png\n"));
        const QTemporaryDir& dir = render.home();
        const QTemporaryDir& runtime = render.runtime();
        const QImage picture(dir.filePath(QStringLiteral("views.png")));
        QCOMPARE(picture.size(), QSize(1656, 788));
        // The 14-point strips at both ends are transparent; the backdrops are not.
        QCOMPARE(qAlpha(picture.pixel(10, 400)), 0);
        QCOMPARE(qAlpha(picture.pixel(1650, 400)), 0);
        QCOMPARE(qAlpha(picture.pixel(40, 400)), 255);
        QCOMPARE(qAlpha(picture.pixel(1600, 400)), 255);
        // The render root is gone, and nothing else was left behind.
        QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral(".local/share/NuvakiTray"))));
    }

    void renderFailureIsReported()
    {
        RenderRun render;
        QVERIFY(render.run(QStringLiteral(NUVAKI_TRAY_BINARY),
                           {"--render", render.home().filePath(QStringLiteral("no/such/dir/v.png"))}));
        QVERIFY(render.exitCode() != 0);
        QVERIFY(render.output().isEmpty());
        QVERIFY(!render.errors().isEmpty());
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
