// The self test on an X display under a window manager, as on a desktop: the shelf's panels are real X windows.

#include <QDir>
#include <QStandardPaths>
#include <QTest>

#include "support/RenderRun.h"
#include "support/XServer.h"

class SelfTestX11Test : public QObject {
    Q_OBJECT

private slots:
    void passesOnADisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            QSKIP("Xvfb or openbox is not installed");
        XServer server;
        QVERIFY(server.start(xvfb));
        QVERIFY(server.startWindowManager());
        RenderRun run;
        run.setDisplay(server.display());
        QVERIFY(run.run(QStringLiteral(NUVAKI_TRAY_BINARY), {"--selftest"}));
        QVERIFY2(run.exitCode() == 0, run.output().constData());
        QCOMPARE(run.output().count("\n✓ "), 51);
        QVERIFY2(run.output().endsWith("\n自己テスト OK\n"), run.output().constData());
        QVERIFY(QDir(run.runtime().path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(SelfTestX11Test)
#include "tst_selftest_x11.moc"
