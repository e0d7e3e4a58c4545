#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

// The benchmark harness: cases register themselves by name; timings run through Google Benchmark (fixed
// iterations, repetitions, medians and spreads), bodies compared with each other have their repetitions interleaved
// in random order, and every figure, ratio and reading is kept for the report (written with --json FILE).
namespace Bench {

using Case = void (*)();

struct Registrar {
    Registrar(const char* name, Case run);
};

// One body to time: iterations calls per repetition; setup, when given, runs untimed before every call.
struct Body {
    const char* label;
    int iterations;
    std::function<void()> run;
    std::function<void()> setup = {};
};

// Median seconds per call of each body, in the order given, over rounds repetitions; the repetitions of all the
// bodies are run interleaved, so that a ratio of two of them sees the same state of the machine.
std::vector<double> measureTogether(std::initializer_list<Body> bodies, int rounds = 7);
// Median seconds per call of body alone.
double measure(const char* label, int iterations, const std::function<void()>& body, int rounds = 7);
// Keeps one reading that is no timing (a size, a count, a time measured by the case itself); key names the figure
// that an entry of bench/goals.json judges (none: context only).
void report(const char* label, double value, const char* unit, const char* key = nullptr);
// Keeps a / b, under key as above; unit is that of a and b.
void ratio(const char* label, double a, double b, const char* key = nullptr, const char* unit = "s");

// Runs the cases whose names are given (all when none); returns the process exit status. "--json FILE" writes
// everything kept to FILE as well.
int runAll(int argc, char** argv);

} // namespace Bench

#define BENCH_CASE(name)                                                                                               \
    static void name();                                                                                                \
    static const Bench::Registrar name##Registrar(#name, name);                                                        \
    static void name()
