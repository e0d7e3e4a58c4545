// The include check of `make test` on a small tree of its own: each planted include is refused with its file and line,
// or let through, and the tree's other files are not blamed for it.

#include "support/TempTree.h"

#include <QProcess>
#include <QTest>

// One data-driven test: Qt Test pairs the _data slot with the test slot by name and runs the test
// once per row.
class TestIncludeCheck : public QObject {
    Q_OBJECT

private slots:
    void refusesIncludesThatStepAroundTheRoots_data();
    void refusesIncludesThatStepAroundTheRoots();
};

void TestIncludeCheck::refusesIncludesThatStepAroundTheRoots_data()
{
    // The including file's path in the tree, the text between the quotes, and whether the check
    // must refuse it.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("include");
    QTest::addColumn<bool>("refused");

    // The target exists in the tree, so the refusal is for the path and not for a missing file.
    QTest::newRow("up into another layer") << "src/store/Store.cpp"
                                           << "../platform/PlatformLog.h" << true;
    QTest::newRow("up and back down") << "src/store/Store.cpp"
                                      << "store/../platform/PlatformLog.h" << true;
    QTest::newRow("beside itself") << "tests/store/tst_store.cpp"
                                   << "./support/TempTree.h" << true;
    // A compiler finds a quoted header beside its includer, so building would not reveal this one.
    QTest::newRow("bare, in the includer's folder") << "src/app/App.cpp"
                                                    << "AppLog.h" << true;
    // No such header is created in the tree, so the refusal cannot depend on finding a match.
    QTest::newRow("bare, of no header at all") << "src/app/App.cpp"
                                               << "Missing.h" << true;
    QTest::newRow("bare name of a src header in a test") << "tests/store/tst_store.cpp"
                                                         << "Store.h" << true;
    // The same header as in the platform/x11 row below, which passes because its path starts at
    // src.
    QTest::newRow("a subfolder found only beside the includer") << "src/platform/Services.cpp"
                                                                << "x11/X11Connection.h" << true;
    QTest::newRow("from its root") << "src/store/Store.cpp"
                                   << "store/Store.h" << false;
    QTest::newRow("from its root, in a subfolder") << "src/platform/Services.cpp"
                                                   << "platform/x11/X11Connection.h" << false;
    QTest::newRow("a test's support from its root") << "tests/store/tst_store.cpp"
                                                    << "support/TempTree.h" << false;
    // Let through although the tree holds no such file, unlike Missing.h above.
    QTest::newRow("a test's generated moc") << "tests/store/tst_store.cpp"
                                            << "tst_store.moc" << false;
    // A bare name passes here because the header lies directly in bench.
    QTest::newRow("a benchmark's own header") << "bench/bench_store.cpp"
                                              << "Bench.h" << false;
}

void TestIncludeCheck::refusesIncludesThatStepAroundTheRoots()
{
    QFETCH(QString, file);
    QFETCH(QString, include);
    QFETCH(bool, refused);

    TempTree tree;
    QVERIFY(tree.isValid());
    for (const char* header : {"src/store/Store.h", "src/app/AppLog.h", "src/platform/PlatformLog.h",
                               "src/platform/x11/X11Connection.h", "tests/support/TempTree.h", "bench/Bench.h"})
        tree.file(QString::fromLatin1(header), "#pragma once\n");
    // A clean file beside the planted one, which must never be blamed.
    tree.file(QStringLiteral("src/store/Kind.cpp"), "#include \"store/Store.h\"\n#include <QString>\n");
    tree.file(file, "// first line\n#include <QString>\n#include \"" + include.toUtf8() + "\"\n");

    QProcess check;
    // The script comes from the source tree but is given the temporary tree to check.
    check.start(QStringLiteral("python3"),
                {QStringLiteral(NUVAKI_SOURCE_DIR "/scripts/check-includes.py"), tree.path()});
    QVERIFY(check.waitForFinished(30000));
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    const QString err = QString::fromUtf8(check.readAllStandardError());
    // An uncaught Python exception also exits with 1, so without this a crashed script could look
    // like a refusal.
    QVERIFY2(err.isEmpty(), qPrintable(err));
    if (refused) {
        QCOMPARE(check.exitCode(), 1);
        // One line of output means one complaint: neither Kind.cpp nor the angle-bracket includes
        // were reported.
        QCOMPARE(out.count(u'\n'), 1);
        // For the first row the line starts with src/store/Store.cpp:3: #include
        // "../platform/PlatformLog.h" and whatever follows is left open.
        QVERIFY2(out.startsWith(file + QStringLiteral(":3: #include \"") + include + u'"'), qPrintable(out));
    } else {
        QVERIFY2(check.exitCode() == 0 && out.isEmpty(), qPrintable(out));
    }
}

// Runs on QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(TestIncludeCheck)
#include "tst_includecheck.moc"
