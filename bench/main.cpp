#include "Bench.h"

#include <QCoreApplication>
#include <QStandardPaths>

int main(int argc, char** argv)
{
    // Benchmarks never touch the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    return Bench::runAll(argc, argv);
}
