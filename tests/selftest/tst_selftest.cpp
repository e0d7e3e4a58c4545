// The self test as a whole process: what it prints and answers with the user's settings as they may be, that it leaves
// the user's own tray and settings alone and nothing of its own behind, and that it stops when it has no place for
// its fixtures.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "support/RenderRun.h"

#include <unistd.h>

namespace {

const QList<QByteArray> kHeaders = {
    "── 中身の扱い（元のファイルを守る）", "── 元を動かした・消したとき",   "── 消す・ばらす", "── 文字・URL・画像",
    "── ドロップの中身の見分け",           "── 取り出し（元を動かさない）", "── 位置・見張り", "── アイコン",
};
// How many checks each section holds, in order: 51 in all.
const QList<int> kChecksPerSection = {6, 4, 4, 6, 11, 10, 8, 2};

// What a run printed, line by line: the section headers in order, how many checks followed each, the failed lines
// and the summary.
struct Output {
    QList<QByteArray> headers;
    QList<int> checks;
    int passed = 0;
    QList<QByteArray> failed;
    QByteArray summary;
    // Lines of no known form.
    QList<QByteArray> other;

    explicit Output(const QByteArray& text)
    {
        QList<QByteArray> lines = text.split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        if (!lines.isEmpty())
            summary = lines.takeLast();
        for (const QByteArray& line : std::as_const(lines)) {
            if (line.startsWith("── ")) {
                headers.append(line);
                checks.append(0);
            } else if (line.startsWith("✓ ") || line.startsWith("✗ ")) {
                if (!checks.isEmpty())
                    ++checks.last();
                if (line.startsWith("✓ "))
                    ++passed;
                else
                    failed.append(line);
            } else {
                other.append(line);
            }
        }
    }
};

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void write(const QString& path, const QByteArray& bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SelfTestTest : public QObject {
    Q_OBJECT

private slots:
    void passesEveryCheckAndLeavesTheUsersTrayAlone_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("userTray");
        QTest::newRow("fresh machine") << QByteArray() << false;
        QTest::newRow("removal after a drag on") << QByteArray(R"({"removeAfterDrag": true})") << false;
        // Only a boolean false turns it off.
        QTest::newRow("removal after a drag as text") << QByteArray(R"({"removeAfterDrag": "false"})") << false;
        QTest::newRow("the user's tray beside it") << QByteArray(R"({"side": "left", "autoTuck": false})") << true;
    }

    void passesEveryCheckAndLeavesTheUsersTrayAlone()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, userTray);
        RenderRun run;
        const QString settingsFile = run.home().filePath(QStringLiteral(".config/NuvakiTray/settings.json"));
        if (!settings.isEmpty())
            write(settingsFile, settings);
        // The user's own tray: a list, and a folder of content that nothing names, which opening the store would
        // clear; opening it at all would also leave its lock file.
        const QString tray = run.home().filePath(QStringLiteral(".local/share/NuvakiTray"));
        const QByteArray list = R"([{"id":"2E4B2B0C-6C1C-4A6C-9E0B-5B3A1F0C7D11","kind":"text","text":"x"}])";
        if (userTray) {
            write(tray + QStringLiteral("/items.json"), list);
            write(tray + QStringLiteral("/items/0F4F3C5A-3C36-4B7E-8E33-2A1B6F1B9C42/kept.png"), "png");
        }
        const QStringList trayBefore = entries(tray);

        QVERIFY(run.run(QStringLiteral(NUVAKI_TRAY_BINARY), {"--selftest"}));
        const Output output(run.output());
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(output.summary, QByteArray("自己テスト OK"));
        QCOMPARE(output.failed, QList<QByteArray>{});
        QCOMPARE(output.other, QList<QByteArray>{});
        QCOMPARE(output.headers, kHeaders);
        QCOMPARE(output.checks, kChecksPerSection);
        QCOMPARE(output.passed, 51);

        // The user's tray was never opened, nor made; the settings were only read; the run's temporary root is gone.
        QCOMPARE(entries(tray), trayBefore);
        if (userTray) {
            QCOMPARE(contentOf(tray + QStringLiteral("/items.json")), list);
            QCOMPARE(entries(tray + QStringLiteral("/items")), QStringList{"0F4F3C5A-3C36-4B7E-8E33-2A1B6F1B9C42"});
        } else {
            QVERIFY(!QFileInfo::exists(tray));
        }
        QCOMPARE(contentOf(settingsFile), settings);
        QCOMPARE(entries(run.runtime().path()), QStringList{});
    }

    // The drag-out checks read the user's setting: with removal after a drag turned off, exactly they fail (the
    // second one compares with the count from before the drop, whose item is still there).
    void removalAfterADragTurnedOffFailsExactlyTheTakeOutChecks()
    {
        RenderRun run;
        write(run.home().filePath(QStringLiteral(".config/NuvakiTray/settings.json")), R"({"removeAfterDrag": false})");
        QVERIFY(run.run(QStringLiteral(NUVAKI_TRAY_BINARY), {"--selftest"}));
        const Output output(run.output());
        QCOMPARE(run.exitCode(), 1);
        const QList<QByteArray> failed = {"✗ 取り出したら消える（元は残る） ", "✗ 落とすのをやめたら消えない "};
        QCOMPARE(output.failed, failed);
        QCOMPARE(output.summary, QByteArray("自己テスト ✗ 2 件"));
        QCOMPARE(output.headers, kHeaders);
        QCOMPARE(output.checks, kChecksPerSection);
        QCOMPARE(output.passed, 49);
        QCOMPARE(entries(run.runtime().path()), QStringList{});
    }

    // Without a per-user temporary folder (a runtime folder others may enter, and a temporary folder that does not
    // exist) there is no place for the fixtures: the run stops with one failed line, and nothing is made in "/".
    void stopsWithoutAPlaceForItsFixtures()
    {
        RenderRun run;
        QVERIFY(QFile::setPermissions(run.runtime().path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                QFile::ReadOther | QFile::ExeOther));
        const QString fallback = QStringLiteral("/nuvaki-tray-%1").arg(::getuid());
        const bool fallbackBefore = QFileInfo::exists(fallback);
        QVERIFY(run.run(QStringLiteral(NUVAKI_TRAY_BINARY), {"--selftest"}));
        const Output output(run.output());
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(output.headers, QList<QByteArray>{});
        QCOMPARE(output.passed, 0);
        QCOMPARE(output.failed.size(), 1);
        QVERIFY2(output.failed.first().startsWith("✗ 一時フォルダを作る "), output.failed.first().constData());
        QCOMPARE(output.summary, QByteArray("自己テスト ✗ 1 件"));
        QCOMPARE(QFileInfo::exists(fallback), fallbackBefore);
        QCOMPARE(entries(run.runtime().path()), QStringList{});
    }
};

QTEST_GUILESS_MAIN(SelfTestTest)
#include "tst_selftest.moc"
