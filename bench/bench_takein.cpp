#include "Bench.h"

#include "intake/ImageConvert.h"
#include "intake/MemoryPasteboard.h"
#include "intake/UriList.h"
#include "platform/Services.h"
#include "shelf/Shelf.h"
#include "store/Store.h"
#include "support/Pictures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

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

} // namespace

BENCH_CASE(takeInPictures)
{
    const Platform::Parts parts = Platform::makeParts(Platform::Session::oneShot);
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
    auto store = std::make_shared<Store>(root.filePath(QStringLiteral("store")), parts.store);
    Shelf shelf(store, parts.shelf);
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
                  if (!ImageConvert::decode(picture.bytes, picture.type))
                      std::fprintf(stderr, "decoding %s failed\n", picture.name);
              }},
             {("drop to item in the store, " + name).constData(), 1,
              [&] { stalls.push_back(dropPicture(shelf, *store, picture.bytes, picture.type).longestStall); }}},
            3);
        Bench::ratio(("drop to item / decode alone, " + name).constData(), t[1], t[0], picture.key);
        Bench::report(("longest main-thread stall, " + name).constData(),
                      *std::max_element(stalls.begin(), stalls.end()), "s", "drop-picture-stall");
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
