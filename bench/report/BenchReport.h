#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// bench/REPORT.md from what one run measured: the machine, every goal of the goals file met or missed, then every
// figure. Limits come from the goals, values from the runs' entries; the writer adds no number of its own.
namespace BenchReport {

// The figures of one program of the run: "machineBefore", "machineAfter" and "entries", as the benchmarks write them.
struct Part {
    QString title;
    QJsonObject data;
};

struct Verdicts {
    int met = 0;
    // A figure over its limit, and one that was not measured, both count as missed.
    int missed = 0;
};

// when: the moment of the run, as the report states it.
QString write(const QJsonObject& goals, const QList<Part>& parts, const QString& when, Verdicts* verdicts);

} // namespace BenchReport
