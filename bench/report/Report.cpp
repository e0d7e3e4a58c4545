// Writes bench/REPORT.md from what one `make bench` measured: the machine, every goal of goals.json met or missed,
// then every figure of the in-process benchmarks and of the whole-process driver. Nothing in it is typed by hand:
// limits come from goals.json, values from the runs' JSON files.
//
//   nuvaki-bench-report GOALS.json OUT.md IN-PROCESS.json WHOLE-PROCESS.json

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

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

QString shown(const QJsonObject& entry)
{
    const auto value = valueOf(entry);
    if (!value)
        return QStringLiteral("not measured");
    if (entry.value(QStringLiteral("type")).toString() == QLatin1String("ratio"))
        return number(*value) + QStringLiteral("×");
    const QString unit = entry.value(QStringLiteral("unit")).toString();
    return unit == QLatin1String("s") ? seconds(*value) : number(*value) + QLatin1Char(' ') + unit;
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

struct Part {
    QString title;
    QJsonObject data;
};

// The entries of one part, case by case, as tables.
void writePart(QStringList& out, const Part& part)
{
    out << QStringLiteral("## %1").arg(part.title) << QString();
    out << QStringLiteral("Load (1 / 5 / 15 min) at its start %1, at its end %2.")
               .arg(load(part.data.value(QStringLiteral("machineBefore")).toObject()),
                    load(part.data.value(QStringLiteral("machineAfter")).toObject()))
        << QString();
    QString currentCase;
    for (const QJsonValue& v : part.data.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        const QString name = e.value(QStringLiteral("case")).toString();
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
        if (type == QLatin1String("ratio")) {
            detail = QStringLiteral("%1 against %2")
                         .arg(number(e.value(QStringLiteral("subject")).toDouble()),
                              number(e.value(QStringLiteral("baseline")).toDouble()));
        }
        if (e.contains(QStringLiteral("samples")))
            detail += QStringLiteral("median of %1").arg(e.value(QStringLiteral("samples")).toInt());
        out << QStringLiteral("| %1 | %2 | %3 |").arg(label, shown(e), detail);
    }
    out << QString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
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
    const Part parts[] = {
        {QStringLiteral("Whole-process figures (Xvfb and openbox, from X events and /proc)"), *wholeProcess},
        {QStringLiteral("In-process figures (Google Benchmark)"), *inProcess}};

    // Every entry that carries a key, by key.
    QMultiHash<QString, QJsonObject> byKey;
    for (const Part& part : parts) {
        for (const QJsonValue& v : part.data.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject e = v.toObject();
            if (e.contains(QStringLiteral("key")))
                byKey.insert(e.value(QStringLiteral("key")).toString(), e);
        }
    }

    QStringList out;
    out << QStringLiteral("# Benchmark report") << QString()
        << QStringLiteral("Written by `make bench` on %1 (UTC); regenerated by every run, edit nothing here by hand. "
                          "Goals and their limits come from `bench/goals.json`, every value from this run.")
               .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
        << QString()
        << QStringLiteral("Machine: %1.").arg(machine(inProcess->value(QStringLiteral("machineBefore")).toObject()))
        << QString();

    int met = 0;
    int missed = 0;
    for (const QJsonValue& groupValue : goals->value(QStringLiteral("groups")).toArray()) {
        const QJsonObject group = groupValue.toObject();
        out << QStringLiteral("## Goals: %1").arg(group.value(QStringLiteral("title")).toString()) << QString()
            << QStringLiteral("| Goal | Figure | Measured | Limit | |") << QStringLiteral("|---|---|---|---|---|");
        for (const QJsonValue& goalValue : group.value(QStringLiteral("goals")).toArray()) {
            const QJsonObject goal = goalValue.toObject();
            const QString what = cell(goal.value(QStringLiteral("what")).toString());
            const QJsonValue atMost = goal.value(QStringLiteral("atMost"));
            const QJsonValue atLeast = goal.value(QStringLiteral("atLeast"));
            const QString unit = goal.value(QStringLiteral("unit")).toString();
            QString limit = atMost.isDouble() ? QStringLiteral("≤ ") + number(atMost.toDouble())
                                              : QStringLiteral("≥ ") + number(atLeast.toDouble());
            limit += unit == QLatin1String("x") ? QStringLiteral("×") : QLatin1Char(' ') + unit;
            bool first = true;
            for (const QJsonValue& keyValue : goal.value(QStringLiteral("figures")).toArray()) {
                const QString key = keyValue.toString();
                QList<QJsonObject> entries = byKey.values(key);
                std::reverse(entries.begin(), entries.end());
                if (entries.isEmpty())
                    entries.append(QJsonObject{{QStringLiteral("label"), key}});
                for (const QJsonObject& e : entries) {
                    const auto value = valueOf(e);
                    bool ok = false;
                    if (value) {
                        // A figure is judged in its own unit, which the goal states.
                        ok = atMost.isDouble() ? *value <= atMost.toDouble() : *value >= atLeast.toDouble();
                    }
                    ok ? ++met : ++missed;
                    out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                               .arg(first ? what : QString(),
                                    cell(e.value(QStringLiteral("label")).toString().trimmed()), shown(e), limit,
                                    ok ? QStringLiteral("met") : QStringLiteral("**missed**"));
                    first = false;
                }
            }
        }
        out << QString();
    }
    out.insert(6, QStringLiteral("**%1 figures meet their goal, %2 miss it.**").arg(met).arg(missed));
    out.insert(7, QString());

    for (const Part& part : parts)
        writePart(out, part);

    QFile file(args[2]);
    if (!file.open(QIODevice::WriteOnly) || file.write(out.join(QLatin1Char('\n')).toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    std::printf("%d figures meet their goal, %d miss it: %s\n", met, missed, qPrintable(args[2]));
    return 0;
}
