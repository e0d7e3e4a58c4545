// Writes bench/REPORT.md from what one `make bench` measured and the goals in goals.json.
//
//   nuvaki-bench-report GOALS.json OUT.md IN-PROCESS.json WHOLE-PROCESS.json

#include "BenchReport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>
#include <optional>

namespace {

// Text that does not parse gives a null document, which is no object, so bad JSON and a JSON array
// end in nullopt just like a file that does not open.
std::optional<QJsonObject> readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

// Returns 2 for a wrong call and 1 when reading or writing fails. Missed goals do not change the
// exit code: it is 0 once the report is written.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The program's own name counts as the first of the five.
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: nuvaki-bench-report GOALS.json OUT.md IN-PROCESS.json WHOLE-PROCESS.json\n");
        return 2;
    }
    const auto goals = readJson(args[1]);
    const auto inProcess = readJson(args[3]);
    const auto wholeProcess = readJson(args[4]);
    if (!goals || !inProcess || !wholeProcess) {
        std::fprintf(stderr, "cannot read the goals or the figures\n");
        return 1;
    }
    BenchReport::Verdicts verdicts;
    // The whole-process part goes first although its file is the last argument; the report's
    // machine line comes from the first part.
    const QString report = BenchReport::write(
        *goals,
        {{QStringLiteral("Whole-process figures (Xvfb and openbox, from X events and /proc)"), *wholeProcess},
         {QStringLiteral("In-process figures (Google Benchmark)"), *inProcess}},
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")), &verdicts);
    QFile file(args[2]);
    // Opening empties the old report, so it happens only after the inputs were read and the new
    // text is complete.
    if (!file.open(QIODevice::WriteOnly) || file.write(report.toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    std::printf("%d figures meet their goal, %d miss it: %s\n", verdicts.met, verdicts.missed, qPrintable(args[2]));
    return 0;
}
