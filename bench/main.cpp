#include "Bench.h"

#include <QApplication>
#include <QStandardPaths>

int main(int argc, char** argv)
{
    // Benchmarks never touch the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    // The views are measured offscreen, without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Bench::runAll(argc, argv);
}
