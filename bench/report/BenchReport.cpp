/*
 * Builds the Markdown report as a list of lines and joins them at the end. write first indexes the
 * keyed entries of all parts, then walks the goals, looks up the figures each one names, prints
 * them beside the limit and counts met and missed. After that writePart prints the entries of each
 * part in full. The verdict line stands near the top but is known only after the goals, so it is
 * inserted into its place afterwards. Both passes share the formatters for numbers, units and
 * table cells.
 */
#include "BenchReport.h"

#include <QJsonArray>
#include <QMultiHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace BenchReport {

namespace {

// Keeps about three digits by choosing the decimals from the size: 123.4 reads 123, 12.34 reads
// 12.3, 1.234 reads 1.23 and 0.00123 reads 0.0012. Infinity and NaN become a dash.
QString number(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("—");
    const double magnitude = std::fabs(value);
    if (magnitude == 0)
        return QStringLiteral("0");
    if (magnitude >= 100)
        return QString::number(value, 'f', 0);
    if (magnitude >= 10)
        return QString::number(value, 'f', 1);
    if (magnitude >= 0.01)
        return QString::number(value, 'f', 2);
    return QString::number(value, 'g', 2);
}

// Picks the largest unit in which the value is at least 1: 0.0025 reads "2.50 ms". Whatever is
// below a microsecond, zero included, is given in nanoseconds.
QString seconds(double s)
{
    if (!std::isfinite(s))
        return QStringLiteral("—");
    if (s >= 1)
        return number(s) + QStringLiteral(" s");
    if (s >= 1e-3)
        return number(s * 1e3) + QStringLiteral(" ms");
    if (s >= 1e-6)
        return number(s * 1e6) + QStringLiteral(" µs");
    return number(s * 1e9) + QStringLiteral(" ns");
}

// A value in its unit; seconds scaled to a readable unit.
QString amount(double value, const QString& unit)
{
    if (unit == QLatin1String("s"))
        return seconds(value);
    return unit.isEmpty() ? number(value) : number(value) + QLatin1Char(' ') + unit;
}

// A bare bar would open another column in a Markdown table. The text is taken by value, so the
// caller's string stays as it was.
QString cell(QString text)
{
    return text.replace(QLatin1Char('|'), QStringLiteral("\\|"));
}

// An entry's value as judged: a ratio's value, or a reading's.
std::optional<double> valueOf(const QJsonObject& entry)
{
    const QJsonValue v = entry.value(QStringLiteral("value"));
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

// A ratio of 1.004 reads 1.004×, where number would print 1.00. From 10 up and below 0.01 a ratio
// goes through number as well, so 12.345 reads 12.3×.
QString shown(const QJsonObject& entry)
{
    const auto value = valueOf(entry);
    if (!value)
        return QStringLiteral("not measured");
    // Three decimals, so that a ratio just over its limit does not read as the limit itself.
    if (entry.value(QStringLiteral("type")).toString() == QLatin1String("ratio"))
        return (std::fabs(*value) < 10 && std::fabs(*value) >= 0.01 ? QString::number(*value, 'f', 3)
                                                                    : number(*value)) +
               QStringLiteral("×");
    return amount(*value, entry.value(QStringLiteral("unit")).toString());
}

QString machine(const QJsonObject& m)
{
    return QStringLiteral("%1 cores usable, %2, %3 MiB memory, Linux %4, Qt %5")
        .arg(m.value(QStringLiteral("cores")).toInt())
        .arg(m.value(QStringLiteral("cpuModel")).toString())
        .arg(number(m.value(QStringLiteral("memTotalMiB")).toDouble()))
        .arg(m.value(QStringLiteral("kernel")).toString(), m.value(QStringLiteral("qt")).toString());
}

QString load(const QJsonObject& m)
{
    return QStringLiteral("%1 / %2 / %3")
        .arg(number(m.value(QStringLiteral("load1")).toDouble()), number(m.value(QStringLiteral("load5")).toDouble()),
             number(m.value(QStringLiteral("load15")).toDouble()));
}

// The entries of one part, case by case, as tables.
void writePart(QStringList& out, const Part& part)
{
    out << QStringLiteral("## %1").arg(part.title) << QString();
    out << QStringLiteral("Load (1 / 5 / 15 min) at its start %1, at its end %2.")
               .arg(load(part.data.value(QStringLiteral("machineBefore")).toObject()),
                    load(part.data.value(QStringLiteral("machineAfter")).toObject()))
        << QString();
    for (const QJsonValue& note : part.data.value(QStringLiteral("notes")).toArray())
        out << QStringLiteral("- ") + note.toString();
    QString currentCase;
    for (const QJsonValue& v : part.data.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        const QString name = e.value(QStringLiteral("case")).toString();
        // A heading and table start whenever the case differs from the previous entry's. Entries
        // of one case must therefore stand next to each other, or the case gets a second heading.
        if (name != currentCase) {
            currentCase = name;
            out << QString() << QStringLiteral("### %1").arg(name) << QString()
                << QStringLiteral("| Figure | Value | Spread and samples |") << QStringLiteral("|---|---|---|");
        }
        const QString type = e.value(QStringLiteral("type")).toString();
        QString label = cell(e.value(QStringLiteral("label")).toString().trimmed());
        if (e.contains(QStringLiteral("key")))
            label += QStringLiteral(" `%1`").arg(e.value(QStringLiteral("key")).toString());
        QString detail;
        // Timings carry a median with a low and a high in place of a single value, so they write
        // their own row and skip the common one below.
        if (type == QLatin1String("timing")) {
            detail = QStringLiteral("%1 – %2 over %3 × %4 calls; CPU %5")
                         .arg(seconds(e.value(QStringLiteral("low")).toDouble()),
                              seconds(e.value(QStringLiteral("high")).toDouble()))
                         .arg(e.value(QStringLiteral("repetitions")).toInt())
                         .arg(e.value(QStringLiteral("iterations")).toInt())
                         .arg(seconds(e.value(QStringLiteral("cpu")).toDouble()));
            out << QStringLiteral("| %1 | %2 | %3 |")
                       .arg(label, seconds(e.value(QStringLiteral("median")).toDouble()), detail);
            continue;
        }
        // The two measured sides are printed in the entry's unit, so that the reader sees what the
        // quotient was made from.
        if (type == QLatin1String("ratio")) {
            const QString unit = e.value(QStringLiteral("unit")).toString();
            detail = QStringLiteral("%1 against %2")
                         .arg(amount(e.value(QStringLiteral("subject")).toDouble(), unit),
                              amount(e.value(QStringLiteral("baseline")).toDouble(), unit));
        }
        if (e.contains(QStringLiteral("samples")))
            detail += QStringLiteral("%1 samples").arg(e.value(QStringLiteral("samples")).toInt());
        out << QStringLiteral("| %1 | %2 | %3 |").arg(label, shown(e), detail);
    }
    out << QString();
}

} // namespace

// verdicts must point to an object: both counts are stored through it without a check. A goals
// object without "groups" gives no goal tables and leaves both counts at 0.
QString write(const QJsonObject& goals, const QList<Part>& parts, const QString& when, Verdicts* verdicts)
{
    // Every entry that carries a key, by key.
    QMultiHash<QString, QJsonObject> byKey;
    for (const Part& part : parts) {
        for (const QJsonValue& v : part.data.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject e = v.toObject();
            // Entries without a key cannot be named by a goal; they appear only in the tables of
            // their part.
            if (e.contains(QStringLiteral("key")))
                byKey.insert(e.value(QStringLiteral("key")).toString(), e);
        }
    }

    QStringList out;
    // These are exactly six lines, indexes 0 to 5, and the insertion of the verdict below relies
    // on that count. The machine is taken from the first part, so the order of the parts matters
    // here.
    out << QStringLiteral("# Benchmark report") << QString()
        << QStringLiteral("Written by `make bench` on %1; regenerated by every run, edit nothing here by hand. "
                          "Goals and their limits come from `bench/goals.json`, every value from this run.")
               .arg(when)
        << QString()
        << QStringLiteral("Machine: %1.")
               .arg(machine((parts.isEmpty() ? QJsonObject() : parts.first().data)
                                .value(QStringLiteral("machineBefore"))
                                .toObject()))
        << QString();

    int met = 0;
    int missed = 0;
    for (const QJsonValue& groupValue : goals.value(QStringLiteral("groups")).toArray()) {
        const QJsonObject group = groupValue.toObject();
        out << QStringLiteral("## Goals: %1").arg(group.value(QStringLiteral("title")).toString()) << QString()
            << QStringLiteral("| Goal | Figure | Measured | Limit | |") << QStringLiteral("|---|---|---|---|---|");
        for (const QJsonValue& goalValue : group.value(QStringLiteral("goals")).toArray()) {
            const QJsonObject goal = goalValue.toObject();
            const QString what = cell(goal.value(QStringLiteral("what")).toString());
            const QJsonValue atMost = goal.value(QStringLiteral("atMost"));
            const QJsonValue atLeast = goal.value(QStringLiteral("atLeast"));
            const QString unit = goal.value(QStringLiteral("unit")).toString();
            // atMost wins when a goal has both limits; the sign printed below and the judgement
            // follow the same choice.
            const double bound = atMost.isDouble() ? atMost.toDouble() : atLeast.toDouble();
            // The unit "x" marks a ratio: a bound of 1.5 reads "≤ 1.50×".
            const QString limit =
                (atMost.isDouble() ? QStringLiteral("≤ ") : QStringLiteral("≥ ")) +
                (unit == QLatin1String("x") ? number(bound) + QStringLiteral("×") : amount(bound, unit));
            bool first = true;
            for (const QJsonValue& keyValue : goal.value(QStringLiteral("figures")).toArray()) {
                const QString key = keyValue.toString();
                QList<QJsonObject> entries = byKey.values(key);
                // QMultiHash hands out the values of a key newest first; reversing brings back the
                // order of the parts and their entries.
                std::reverse(entries.begin(), entries.end());
                // A figure that no part delivered still gets a row: this entry has a label but no
                // value, so it shows as not measured and counts as missed.
                if (entries.isEmpty())
                    entries.append(QJsonObject{{QStringLiteral("label"), key}});
                for (const QJsonObject& e : entries) {
                    const auto value = valueOf(e);
                    bool ok = false;
                    if (value) {
                        // A figure is judged in its own unit, which the goal states.
                        ok = atMost.isDouble() ? *value <= atMost.toDouble() : *value >= atLeast.toDouble();
                    }
                    // Counting is per row, not per goal: a key with three entries adds three to
                    // the totals.
                    ok ? ++met : ++missed;
                    out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                               .arg(first ? what : QString(),
                                    cell(e.value(QStringLiteral("label")).toString().trimmed()), shown(e), limit,
                                    ok ? QStringLiteral("met") : QStringLiteral("**missed**"));
                    // The goal's text stands only in its first row, even when the goal names
                    // several figures.
                    first = false;
                }
            }
        }
        out << QString();
    }
    // Index 6 is right behind the blank line after the machine, and the goal tables move down.
    // Doing this before the loop would need totals that do not exist yet.
    out.insert(6, QStringLiteral("**%1 figures meet their goal, %2 miss it.**").arg(met).arg(missed));
    out.insert(7, QString());

    for (const Part& part : parts)
        writePart(out, part);
    verdicts->met = met;
    verdicts->missed = missed;
    return out.join(QLatin1Char('\n'));
}

} // namespace BenchReport
