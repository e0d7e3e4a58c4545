#include "Bench.h"

#include "image/ImageConvert.h"
#include "intake/MemoryPasteboard.h"
#include "intake/UriList.h"
#include "platform/Services.h"
#include "shelf/Shelf.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayView.h"
#include "store/Store.h"
#include "support/Pictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

struct Drop {
    // From the drop to the item in the store.
    double seconds = 0;
    // The longest the main thread was away from its event loop meanwhile (the drop's own call included).
    double longestStall = 0;
};

// Drops a picture on a shelf and runs the event loop until its item is in the store, timing the main thread's
// turns with a 1 ms timer.
Drop dropPicture(Shelf& shelf, Store& store, const QByteArray& bytes, const QString& type)
{
    MemoryPasteboard pasteboard;
    pasteboard.setData(type, bytes);
    const qsizetype before = store.items().size();
    Drop drop;
    QElapsedTimer clock;
    clock.start();
    qint64 lastTurn = 0;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        drop.longestStall = std::max(drop.longestStall, (now - lastTurn) / 1e9);
        lastTurn = now;
    });
    turns.start(1);
    QEventLoop loop;
    QObject::connect(&shelf.takeIn(), &TakeIn::finished, &loop, &QEventLoop::quit);
    const qint64 start = clock.nsecsElapsed();
    shelf.takeIn().take(pasteboard);
    drop.longestStall = (clock.nsecsElapsed() - start) / 1e9;
    lastTurn = clock.nsecsElapsed();
    if (store.items().size() == before)
        loop.exec();
    drop.seconds = (clock.nsecsElapsed() - start) / 1e9;
    turns.stop();
    if (store.items().size() != before + 1)
        std::fprintf(stderr, "the dropped %s did not arrive\n", qPrintable(type));
    return drop;
}

double processSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The processor time of the whole process, every thread, from the dropped picture's item in the store until its
// cell is drawn with its picture: what the drop costs beyond the conversion.
double afterDrop(Shelf& shelf, Thumbs& thumbs)
{
    const double start = processSeconds();
    QEventLoop loop;
    QObject::connect(&thumbs, &Thumbs::idle, &loop, &QEventLoop::quit);
    shelf.trayView()->cellPicture(0);
    if (thumbs.pending() > 0)
        loop.exec();
    shelf.trayView()->cellPicture(0);
    return processSeconds() - start;
}

} // namespace

BENCH_CASE(takeInPictures)
{
    const Platform::Parts parts = Platform::makeParts(Platform::Session::oneShot);
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
    auto store = std::make_shared<Store>(root.filePath(QStringLiteral("store")), parts.store);
    Shelf shelf(store, parts.shelf);
    // The decode alone runs on a worker as the drop's conversion does. On the main thread it was handed memory that
    // the earlier work had left free and mapped, and it skipped the page faults a worker's decode takes: the TIFF
    // decoded in 12.6 ms there against 29-35 ms in a fresh state and on the drop's worker.
    QThreadPool worker;
    worker.setMaxThreadCount(1);
    const QImage photo = Pictures::photo(4000, 3000);
    const struct {
        const char* name;
        QString type;
        QByteArray bytes;
        const char* key;
    } pictures[] = {
        {"12 MP JPEG", QStringLiteral("image/jpeg"), Pictures::encoded(photo, "JPEG", 90),
         "drop-picture-vs-decode-jpeg"},
        {"12 MP TIFF", QStringLiteral("image/tiff"), Pictures::encoded(photo, "TIFF"), "drop-picture-vs-decode-tiff"},
        {"12 MP HEIC", QStringLiteral("image/heic"), Pictures::heic(photo), "drop-picture-vs-decode-heic"},
    };
    for (const auto& picture : pictures) {
        std::vector<double> stalls;
        const QByteArray name(picture.name);
        const std::vector<double> t = Bench::measureTogether(
            {{("decode alone, " + name).constData(), 1,
              [&] {
                  worker.start([&] {
                      if (!ImageConvert::decode(picture.bytes, picture.type))
                          std::fprintf(stderr, "decoding %s failed\n", picture.name);
                  });
                  worker.waitForDone();
              }},
             {("drop to item in the store, " + name).constData(), 1,
              [&] { stalls.push_back(dropPicture(shelf, *store, picture.bytes, picture.type).longestStall); }}},
            3);
        Bench::ratio(("drop to item / decode alone, " + name).constData(), t[1], t[0], picture.key);
        Bench::report(("longest main-thread stall, " + name).constData(),
                      *std::max_element(stalls.begin(), stalls.end()), "s", "drop-picture-stall");
        if (picture.type == QLatin1String("image/heic"))
            continue;
        std::vector<double> after;
        for (int i = 0; i < 3; ++i) {
            dropPicture(shelf, *store, picture.bytes, picture.type);
            after.push_back(afterDrop(shelf, *parts.shelf.thumbs));
        }
        std::sort(after.begin(), after.end());
        Bench::report(("processor time after the drop, to its cell drawn, " + name).constData(), after[1], "s",
                      "drop-picture-after");
    }
}

BENCH_CASE(takeInFiles)
{
    const Platform::Parts parts = Platform::makeParts(Platform::Session::oneShot);
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
    const QString file = root.filePath(QStringLiteral("report.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    auto store = std::make_shared<Store>(root.filePath(QStringLiteral("store")), parts.store);
    Shelf shelf(store, parts.shelf);
    MemoryPasteboard pasteboard;
    pasteboard.setData(QStringLiteral("text/uri-list"), UriList::encode({UriList::fileUri(file)}));
    // Each timed call adds the one item of an empty tray, so that both take the same view's rebuild.
    const std::vector<double> t = Bench::measureTogether(
        {{"Store.addFiles alone, one file", 5, [&] { store->addFiles({file}); }, [&] { store->removeAll(); }},
         {"drop of one file to item saved", 5, [&] { shelf.takeIn().take(pasteboard); }, [&] { store->removeAll(); }}});
    const double alone = t[0];
    const double dropped = t[1];
    Bench::ratio("file drop / Store.addFiles", dropped, alone, "drop-file-vs-add");
}
