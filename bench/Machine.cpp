/*
 * Describes the Linux machine as a JSON object, from /proc, the scheduler and uname. Each call
 * reads everything afresh, and a file that cannot be read gives empty text, which ends up as 0 or
 * an empty string instead of an error.
 */
#include "Machine.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <sched.h>
#include <sys/utsname.h>

namespace Machine {

namespace {

QString readAll(const char* path)
{
    QFile file(QString::fromLatin1(path));
    // Files under /proc report no size: read to the end.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Takes the first matching line, so in cpuinfo, which repeats its block per processor, the first
// processor's entry wins.
QString field(const QString& text, const QString& name)
{
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

QJsonObject snapshot()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has; 0 means the call failed.
    const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    const QStringList load = readAll("/proc/loadavg").split(QLatin1Char(' '));
    const QString memTotal = field(readAll("/proc/meminfo"), QStringLiteral("MemTotal"));
    utsname names{};
    uname(&names);
    // MemTotal is in kB with its unit behind it: "16384000 kB" is cut to its first word and
    // divided into 16000 MiB.
    return {{QStringLiteral("cores"), cores},
            {QStringLiteral("cpuModel"), field(readAll("/proc/cpuinfo"), QStringLiteral("model name"))},
            {QStringLiteral("load1"), load.value(0).toDouble()},
            {QStringLiteral("load5"), load.value(1).toDouble()},
            {QStringLiteral("load15"), load.value(2).toDouble()},
            {QStringLiteral("memTotalMiB"), memTotal.section(QLatin1Char(' '), 0, 0).toDouble() / 1024},
            {QStringLiteral("kernel"), QString::fromLatin1(names.release)},
            {QStringLiteral("qt"), QString::fromLatin1(qVersion())}};
}

} // namespace Machine
