// The benchmark report's verdicts: a figure is judged against its goal's limit, every figure of a key must meet it,
// and a figure that was not measured is a miss, never a pass.

#include "BenchReport.h"

#include <QJsonArray>
#include <QTest>

namespace {

// Wraps a single goal in the groups and goals nesting that the report reads, so a test has to
// spell out only the goal itself.
QJsonObject goalsOf(const QJsonObject& goal)
{
    return {{QStringLiteral("groups"), QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("a group")},
                                                              {QStringLiteral("goals"), QJsonArray{goal}}}}}};
}

// The value is a QJsonValue rather than a double so that a test can pass null for a figure without
// a measurement. The key is what ties a figure to a goal's "figures" list; the label only names
// it.
QJsonObject figure(const QString& type, const QString& key, const QJsonValue& value, const QString& label)
{
    return {{QStringLiteral("type"), type},   {QStringLiteral("case"), QStringLiteral("a case")},
            {QStringLiteral("label"), label}, {QStringLiteral("key"), key},
            {QStringLiteral("value"), value}, {QStringLiteral("unit"), QStringLiteral("s")}};
}

BenchReport::Part partOf(const QJsonArray& entries)
{
    return {QStringLiteral("figures"), QJsonObject{{QStringLiteral("entries"), entries}}};
}

} // namespace

class BenchReportTest : public QObject {
    Q_OBJECT

private slots:
    void judgesEachFigureOfItsGoal_data()
    {
        QTest::addColumn<QJsonObject>("goal");
        QTest::addColumn<QJsonArray>("entries");
        QTest::addColumn<int>("met");
        QTest::addColumn<int>("missed");

        const QJsonObject atMost{{QStringLiteral("what"), QStringLiteral("fast enough")},
                                 {QStringLiteral("figures"), QJsonArray{QStringLiteral("k")}},
                                 {QStringLiteral("atMost"), 1.5},
                                 {QStringLiteral("unit"), QStringLiteral("x")}};
        // The copy detaches when changed, so atMost keeps its limit. The old bound is removed
        // first, which leaves this goal with a lower bound alone.
        QJsonObject atLeast = atMost;
        atLeast.remove(QStringLiteral("atMost"));
        atLeast.insert(QStringLiteral("atLeast"), 1.0);
        // Fixes the key to the one both goals name. Labels can differ, so that two figures may
        // share that key.
        const auto ratio = [](const QJsonValue& v, const char* label = "ratio") {
            return figure(QStringLiteral("ratio"), QStringLiteral("k"), v, QString::fromLatin1(label));
        };

        QTest::newRow("under the limit") << atMost << QJsonArray{ratio(1.2)} << 1 << 0;
        // The limit itself still passes: 1.5 is met, while 1.51 in the next row is missed.
        QTest::newRow("at the limit") << atMost << QJsonArray{ratio(1.5)} << 1 << 0;
        QTest::newRow("over the limit") << atMost << QJsonArray{ratio(1.51)} << 0 << 1;
        QTest::newRow("at least, reached") << atLeast << QJsonArray{ratio(1.0)} << 1 << 0;
        QTest::newRow("at least, short") << atLeast << QJsonArray{ratio(0.8)} << 0 << 1;
        // Verdicts are counted per figure, not per goal: against 1.5, a is met at 1.0 and b is
        // missed at 2.0, giving one of each.
        QTest::newRow("one of several over") << atMost << QJsonArray{ratio(1.0, "a"), ratio(2.0, "b")} << 1 << 1;
        // A goal without any figure still adds one miss, so a benchmark that did not run cannot go
        // unnoticed.
        QTest::newRow("not measured at all") << atMost << QJsonArray{} << 0 << 1;
        // A default QJsonValue is null. Read as a number it would become 0 and pass an upper
        // limit, so it has to be recognised before the comparison.
        QTest::newRow("measured without a value") << atMost << QJsonArray{ratio(QJsonValue())} << 0 << 1;
        // The value 1.0 would meet the limit, but its key is not the goal's, so the goal counts as
        // not measured.
        QTest::newRow("another key only")
            << atMost
            << QJsonArray{figure(QStringLiteral("ratio"), QStringLiteral("other"), 1.0, QStringLiteral("other"))} << 0
            << 1;
    }

    void judgesEachFigureOfItsGoal()
    {
        QFETCH(QJsonObject, goal);
        QFETCH(QJsonArray, entries);
        QFETCH(int, met);
        QFETCH(int, missed);
        BenchReport::Verdicts verdicts;
        // The time is passed in as fixed text, which keeps the report independent of the clock.
        const QString report = BenchReport::write(goalsOf(goal), {partOf(entries)}, QStringLiteral("now"), &verdicts);
        QCOMPARE(verdicts.met, met);
        QCOMPARE(verdicts.missed, missed);
        // The counts returned and the table written must agree. Including the cell borders in the
        // search keeps the same words elsewhere in the report from being counted.
        QCOMPARE(report.count(QStringLiteral("| met |")), met);
        QCOMPARE(report.count(QStringLiteral("| **missed** |")), missed);
        // The sentence has no singular form: one of each reads "1 figures meet their goal, 1 miss
        // it." On failure the whole report is printed.
        QVERIFY2(report.contains(QStringLiteral("**%1 figures meet their goal, %2 miss it.**").arg(met).arg(missed)),
                 qPrintable(report));
    }

    // Readings are judged in their own unit: 0.012 s against a limit of 0.016 s, shown as milliseconds.
    void judgesReadingsInTheirUnit()
    {
        const QJsonObject goal{{QStringLiteral("what"), QStringLiteral("one frame")},
                               {QStringLiteral("figures"), QJsonArray{QStringLiteral("stall")}},
                               {QStringLiteral("atMost"), 0.016},
                               {QStringLiteral("unit"), QStringLiteral("s")}};
        BenchReport::Verdicts verdicts;
        const QString report = BenchReport::write(
            goalsOf(goal),
            {partOf({figure(QStringLiteral("reading"), QStringLiteral("stall"), 0.012, QStringLiteral("stall"))})},
            QStringLiteral("now"), &verdicts);
        QCOMPARE(verdicts.met, 1);
        // The full row pins the order of the cells, the single decimal and the conversion of both
        // numbers: 0.012 becomes 12.0 ms and 0.016 becomes 16.0 ms.
        QVERIFY2(report.contains(QStringLiteral("| stall | 12.0 ms | ≤ 16.0 ms | met |")), qPrintable(report));
    }
};

QTEST_GUILESS_MAIN(BenchReportTest)
#include "tst_benchreport.moc"
