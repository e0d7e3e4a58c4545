/*
 * Runs named benchmark cases and keeps their figures. Static Registrar objects fill one list
 * before main starts, and runAll walks that list and calls the cases chosen on the command line. A
 * case calls measure, measureTogether, report or ratio, which print a line at once and append a
 * JSON entry tagged with the running case; runAll writes the entries out at the end. Timing goes
 * through Google Benchmark's process-wide registry, which measureTogether empties before and after
 * use, so a timed body must not call back into it. The shared state has no lock, so cases should
 * use the harness from one thread.
 */
#include "Bench.h"

#include "Machine.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Bench {

namespace {

// A function-local static is built on first use. Registrars in different source files are
// constructed in no fixed order, so a plain global list might not exist yet when the first of them
// appends to it.
std::vector<std::pair<const char*, Case>>& cases()
{
    static std::vector<std::pair<const char*, Case>> all;
    return all;
}

// What the run keeps for the report.
struct Kept {
    QJsonArray entries;
    QString currentCase;
};

Kept& kept()
{
    static Kept k;
    return k;
}

void keep(QJsonObject entry)
{
    // The tag is read here, at the time of keeping, so runAll must set currentCase before it calls
    // the case.
    entry.insert(QStringLiteral("case"), kept().currentCase);
    kept().entries.append(entry);
}

// Picks the largest unit in which the number is at least 1, stores the number through value and
// returns the unit. 0.0025 gives 2.5 and "ms"; anything below a microsecond, zero included, comes
// out in ns.
const char* scaled(double seconds, double* value)
{
    if (seconds >= 1) {
        *value = seconds;
        return "s";
    }
    if (seconds >= 1e-3) {
        *value = seconds * 1e3;
        return "ms";
    }
    if (seconds >= 1e-6) {
        *value = seconds * 1e6;
        return "µs";
    }
    *value = seconds * 1e9;
    return "ns";
}

// Sorts its own copy, so the caller's order of repetitions is untouched. With an even count the
// two middle values are averaged: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Collects the seconds per call of every repetition, by benchmark name.
class Collector final : public benchmark::BenchmarkReporter {
public:
    // Returning false here would make Google Benchmark skip the run.
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // With repetitions, Google Benchmark also reports aggregates such as mean and
            // deviation through this method. They would distort the medians, so just the raw
            // repetitions pass; the iteration check also guards the divisions below.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations <= 0)
                continue;
            // function_name is the name as registered, without the suffixes the library adds for
            // iterations and repetitions. That lets measureTogether look its results up by the
            // string it registered.
            auto& times = perCall[run.run_name.function_name];
            // The accumulated time covers the whole repetition: 0.5 s over 50 iterations is kept
            // as 0.01 s per call.
            times.real.push_back(run.real_accumulated_time / double(run.iterations));
            times.cpu.push_back(run.cpu_accumulated_time / double(run.iterations));
        }
    }

    struct Times {
        std::vector<double> real;
        std::vector<double> cpu;
    };
    std::map<std::string, Times> perCall;
};

} // namespace

Registrar::Registrar(const char* name, Case run)
{
    // The list keeps the pointer, not a copy of the text, so the name must live as long as the
    // program; BENCH_CASE passes a string literal.
    cases().emplace_back(name, run);
}

std::vector<double> measureTogether(std::initializer_list<Body> bodies, int rounds)
{
    benchmark::ClearRegisteredBenchmarks();
    std::vector<std::string> names;
    for (const Body& body : bodies) {
        // Names are unique within one call; the label stays what the report shows.
        names.push_back(std::to_string(names.size()) + " " + body.label);
        if (body.setup)
            body.setup();
        // This makes 1 + rounds * iterations calls of each body in all, which matters to a case
        // that counts calls or changes state in its body.
        body.run(); // warm caches once
        // The lambda holds a reference into the caller's initializer list. That list lives until
        // this function returns, and the registry is cleared before then.
        benchmark::RegisterBenchmark(names.back().c_str(),
                                     [&body](benchmark::State& state) {
                                         for (auto _ : state) {
                                             if (body.setup) {
                                                 // Setup must run inside the loop to precede each
                                                 // call, so the clock is stopped around it.
                                                 state.PauseTiming();
                                                 body.setup();
                                                 state.ResumeTiming();
                                             }
                                             body.run();
                                         }
                                     })
            ->Iterations(body.iterations)
            ->Repetitions(rounds)
            ->UseRealTime();
    }
    Collector collector;
    // Passing a reporter replaces the library's own console output. The call returns when the
    // repetitions of all the bodies are done.
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::ClearRegisteredBenchmarks();

    std::vector<double> medians;
    size_t index = 0;
    for (const Body& body : bodies) {
        // A body without a usable run gets an empty entry here, and so a median of 0. The returned
        // medians therefore stay in step with the bodies.
        const Collector::Times& times = collector.perCall[names[index++]];
        const double median = medianOf(times.real);
        const double cpu = medianOf(times.cpu);
        const auto [low, high] = times.real.empty()
                                     ? std::pair(0.0, 0.0)
                                     : std::pair(*std::min_element(times.real.begin(), times.real.end()),
                                                 *std::max_element(times.real.begin(), times.real.end()));
        medians.push_back(median);
        double shown = 0;
        const char* unit = scaled(median, &shown);
        // The full range as a percentage of the median; half of it is printed after the ± sign. A
        // low of 9, a high of 11 and a median of 10 give 20, shown as ±10 %.
        const double spread = median > 0 ? (high - low) / median * 100 : 0;
        std::printf("  %-58s %10.3f %-2s  (±%.0f %% over %d)\n", body.label, shown, unit, spread / 2, rounds);
        std::fflush(stdout);
        keep({{QStringLiteral("type"), QStringLiteral("timing")},
              {QStringLiteral("label"), QString::fromUtf8(body.label)},
              {QStringLiteral("median"), median},
              {QStringLiteral("low"), low},
              {QStringLiteral("high"), high},
              {QStringLiteral("cpu"), cpu},
              {QStringLiteral("repetitions"), int(times.real.size())},
              {QStringLiteral("iterations"), body.iterations}});
    }
    return medians;
}

double measure(const char* label, int iterations, const std::function<void()>& body, int rounds)
{
    return measureTogether({Body{label, iterations, body}}, rounds).front();
}

void report(const char* label, double value, const char* unit, const char* key)
{
    std::printf("  %-58s %10.3f %s\n", label, value, unit);
    std::fflush(stdout);
    QJsonObject entry{{QStringLiteral("type"), QStringLiteral("reading")},
                      {QStringLiteral("label"), QString::fromUtf8(label)},
                      {QStringLiteral("value"), value},
                      {QStringLiteral("unit"), QString::fromUtf8(unit)}};
    if (key)
        entry.insert(QStringLiteral("key"), QString::fromUtf8(key));
    keep(entry);
}

void ratio(const char* label, double a, double b, const char* key, const char* unit)
{
    // Without a positive baseline the ratio is NaN. It is printed as such but kept as JSON null,
    // since JSON has no NaN.
    const double r = b > 0 ? a / b : std::nan("");
    std::printf("  %-58s %10.2f x%s%s\n", label, r, key ? "   judged as " : "", key ? key : "");
    std::fflush(stdout);
    QJsonObject entry{{QStringLiteral("type"), QStringLiteral("ratio")},
                      {QStringLiteral("label"), QString::fromUtf8(label)},
                      {QStringLiteral("value"), std::isfinite(r) ? QJsonValue(r) : QJsonValue()},
                      {QStringLiteral("subject"), a},
                      {QStringLiteral("baseline"), b},
                      {QStringLiteral("unit"), QString::fromUtf8(unit)}};
    if (key)
        entry.insert(QStringLiteral("key"), QString::fromUtf8(key));
    keep(entry);
}

int runAll(int argc, char** argv)
{
    QString jsonPath;
    std::vector<const char*> wanted;
    for (int i = 1; i < argc; ++i) {
        // The extra increment steps over the file name, so that it is not taken for a case name.
        if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc)
            jsonPath = QFile::decodeName(argv[++i]);
        else
            wanted.push_back(argv[i]);
    }
    // Google Benchmark reads only its own flags; the interleaving of compared bodies is one of them.
    int gbArgc = 2;
    // Initialize takes writable argument strings, hence an array rather than a literal. The
    // program's own arguments are not passed on.
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char* gbArgv[] = {argv[0], interleave, nullptr};
    benchmark::Initialize(&gbArgc, gbArgv);

    // Taken before the first case, so that the load at the start can be set against the load at
    // the end.
    const QJsonObject before = Machine::snapshot();
    int ran = 0;
    for (const auto& [name, run] : cases()) {
        // Names must match in full. The loop goes over the registered cases, so they run in
        // registration order and once each, even if a name is given twice.
        const bool chosen = wanted.empty() || std::any_of(wanted.begin(), wanted.end(),
                                                          [&](const char* w) { return !std::strcmp(w, name); });
        if (!chosen)
            continue;
        std::printf("%s\n", name);
        std::fflush(stdout);
        kept().currentCase = QString::fromLatin1(name);
        run();
        ++ran;
    }
    if (ran == 0) {
        std::fprintf(stderr, "no benchmark case matched\n");
        return 1;
    }
    if (!jsonPath.isEmpty()) {
        // The file is opened after the cases have run, so a path that cannot be written shows up
        // at the end, with exit status 1.
        QFile out(jsonPath);
        const QJsonObject document{{QStringLiteral("machineBefore"), before},
                                   {QStringLiteral("machineAfter"), Machine::snapshot()},
                                   {QStringLiteral("entries"), kept().entries}};
        if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(document).toJson()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(jsonPath));
            return 1;
        }
    }
    return 0;
}

} // namespace Bench
