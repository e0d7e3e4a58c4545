#pragma once

#include <functional>

// A small benchmark harness: cases register themselves by name, measurements are medians of several rounds, and
// comparisons are printed as ratios of two measurements taken side by side in the same run.
namespace Bench {

using Case = void (*)();

struct Registrar {
    Registrar(const char* name, Case run);
};

// Median seconds per call of body, over rounds of the given number of calls each.
double measure(const char* label, int iterations, const std::function<void()>& body, int rounds = 7);
// Prints one figure.
void report(const char* label, double value, const char* unit);
// Prints a / b with the goal it should stay at or under (none when goal is 0).
void ratio(const char* label, double a, double b, double goal);

// Runs the cases whose names are given (all when none); returns the process exit status.
int runAll(int argc, char** argv);

} // namespace Bench

#define BENCH_CASE(name)                                                                                               \
    static void name();                                                                                                \
    static const Bench::Registrar name##Registrar(#name, name);                                                        \
    static void name()
