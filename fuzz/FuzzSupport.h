#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// What every fuzz target shares: the application object Qt's plugins and paths expect, quiet Qt messages, a
// scratch folder of the run's own, and the check that turns a broken promise into a finding.
namespace FuzzSupport {

// A broken invariant: libFuzzer keeps the input that caused it, like a crash.
[[noreturn]] inline void fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "\n*** invariant broken at %s:%d: %s\n", file, line, what);
    std::abort();
}

// The fuzz input as the readers take it. No copy: a read past the end lands in the sanitizer's red zone.
inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Called once, from LLVMFuzzerInitialize. Qt's messages (libpng's warnings, the readers' complaints) are dropped
// unless NUVAKI_FUZZ_VERBOSE is set: at thousands of inputs a second they would only slow the run.
inline void start(int* argc, char*** argv)
{
    // Never destroyed: at exit, Qt's own globals may already be gone.
    static QCoreApplication* const app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app);
    if (qEnvironmentVariableIsEmpty("NUVAKI_FUZZ_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// A folder of this process's own for the files a target writes, in memory when /dev/shm is there, so that the
// syncs of an atomic write cost nothing.
inline const QString& scratch()
{
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/nuvaki-fuzz-XXXXXX"));
        if (!made->isValid())
            fail("cannot make a scratch folder", __FILE__, __LINE__);
        return made;
    }();
    static const QString path = dir->path();
    return path;
}

// Coverage of what the instrumentation cannot see: Qt's parsers and decoders are not built for fuzzing, so a target
// tells libFuzzer which outcome an input reached (an error kind, a value type), and inputs that reach new outcomes
// are kept. libFuzzer clears these counters before each input.
inline constexpr size_t kOutcomes = 4096;
inline uint8_t outcomes[kOutcomes] __attribute__((section("__libfuzzer_extra_counters"))) = {};

inline void outcome(size_t what)
{
    uint8_t& counter = outcomes[what % kOutcomes];
    if (counter < 255)
        ++counter;
}

} // namespace FuzzSupport

#define FUZZ_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            FuzzSupport::fail(what, __FILE__, __LINE__);                                                               \
    } while (false)
