#include "Bench.h"

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

int main(int argc, char** argv)
{
    // Benchmarks never touch the user's own folders: the shared thumbnail cache included, which follows
    // XDG_CACHE_HOME rather than the test mode.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir cache;
    if (!cache.isValid())
        return 1;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    // The views are measured offscreen, without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return Bench::runAll(argc, argv);
}
