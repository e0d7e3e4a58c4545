#include "Bench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace Bench {

namespace {

std::vector<std::pair<const char*, Case>>& cases()
{
    static std::vector<std::pair<const char*, Case>> all;
    return all;
}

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

} // namespace

Registrar::Registrar(const char* name, Case run)
{
    cases().emplace_back(name, run);
}

double measure(const char* label, int iterations, const std::function<void()>& body, int rounds)
{
    using clock = std::chrono::steady_clock;
    body(); // warm caches once
    std::vector<double> perCall;
    for (int r = 0; r < rounds; ++r) {
        const auto start = clock::now();
        for (int i = 0; i < iterations; ++i)
            body();
        const std::chrono::duration<double> elapsed = clock::now() - start;
        perCall.push_back(elapsed.count() / iterations);
    }
    std::sort(perCall.begin(), perCall.end());
    const double median = perCall[perCall.size() / 2];
    double shown = 0;
    const char* unit = scaled(median, &shown);
    std::printf("  %-58s %10.3f %s\n", label, shown, unit);
    std::fflush(stdout);
    return median;
}

void report(const char* label, double value, const char* unit)
{
    std::printf("  %-58s %10.3f %s\n", label, value, unit);
    std::fflush(stdout);
}

void ratio(const char* label, double a, double b, double goal)
{
    const double r = b > 0 ? a / b : 0;
    if (goal > 0)
        std::printf("  %-58s %10.2f x   (goal <= %.2f: %s)\n", label, r, goal, r <= goal ? "met" : "MISSED");
    else
        std::printf("  %-58s %10.2f x\n", label, r);
    std::fflush(stdout);
}

int runAll(int argc, char** argv)
{
    int ran = 0;
    for (const auto& [name, run] : cases()) {
        bool wanted = argc <= 1;
        for (int i = 1; i < argc; ++i)
            wanted = wanted || std::strcmp(argv[i], name) == 0;
        if (!wanted)
            continue;
        std::printf("%s\n", name);
        std::fflush(stdout);
        run();
        ++ran;
    }
    if (ran == 0) {
        std::fprintf(stderr, "no benchmark case matched\n");
        return 1;
    }
    return 0;
}

} // namespace Bench
