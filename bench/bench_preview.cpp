/*
 * Measures what previewing files costs, in two parts. The first calls the loader directly and sets
 * a large input against one at the loader's bound, for texts, folders and a photo. The second
 * drives a real preview window through its event loop and times a page from the request until it
 * is drawn into an image. Both build their files in a temporary folder before any timing starts,
 * so writing them is not part of the figures.
 */
#include "Bench.h"

#include "support/Pictures.h"

#include "base/Clock.h"
#include "image/ImageConvert.h"
#include "shelf/PreviewContent.h"
#include "shelf/PreviewWindow.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// The preview's scrollers are never woken here: a clock that never runs anything will do.
class IdleClock final : public Clock {
public:
    // Time stands still at 0 and callbacks are dropped without being run, so code that waits for
    // this clock would wait forever; it suits only pages that need no timer to become ready.
    double now() const override { return 0; }
    void after(double, const QObject*, std::function<void()>) override {}
    std::unique_ptr<RepeatingTimer> makeRepeating(std::function<void()>) override
    {
        return std::make_unique<IdleTimer>();
    }

private:
    class IdleTimer final : public RepeatingTimer {
    public:
        void start(double) override {}
        void stop() override {}
        bool isActive() const override { return false; }
    };
};

// Gives back the path even when the file could not be opened, so a failure shows up later, when
// the path is read.
QString write(const QTemporaryDir& root, const QString& name, const QByteArray& bytes)
{
    const QString path = root.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

// Fills the file by repeating one block and cutting the last write to the bytes still due, so the
// size is met exactly. With lines, a block is 20,000 lines of 52 bytes, or 1,040,000 bytes: 100
// MiB takes 101 writes, the last of 857,600 bytes. Without lines, the file is one unbroken run of
// 'a'.
QString textFile(const QTemporaryDir& root, const QString& name, qint64 size, bool lines)
{
    const QString path = root.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return path;
    QByteArray block = lines ? QByteArray("a line of text, about as long as lines are in notes\n").repeated(20000)
                             : QByteArray(1 << 20, 'a');
    for (qint64 written = 0; written < size; written += block.size())
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    return path;
}

QString folder(const QTemporaryDir& root, const QString& name, int entries)
{
    QDir dir(root.path());
    dir.mkdir(name);
    for (int i = 0; i < entries; ++i) {
        // Opening for writing creates the file, and it stays empty: only the number of entries
        // matters here.
        QFile file(root.filePath(name + QStringLiteral("/entry %1.txt").arg(i)));
        (void)file.open(QIODevice::WriteOnly);
    }
    return root.filePath(name);
}

} // namespace

// What a page costs to read: every read is bounded, so a file's size should hardly matter.
BENCH_CASE(previewReads)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
    const QSize box(1232, 864);

    // This file holds exactly kTextBytes, the most that is read of a text, so it is the dearest
    // case within the bound. If the bound holds, the file of 100 MiB costs about the same and the
    // ratio stays near 1.
    const QString bound = textFile(root, QStringLiteral("bound.txt"), PreviewContent::kTextBytes, true);
    const QString large = textFile(root, QStringLiteral("large.txt"), qint64(100) << 20, true);
    const double boundRead = Bench::measure("text of 256 KiB", 50, [&] { PreviewContent::load(bound, box); });
    const double largeRead = Bench::measure("text of 100 MiB", 50, [&] { PreviewContent::load(large, box); });
    Bench::ratio("100 MiB text / 256 KiB text", largeRead, boundRead, "preview-text-bound");

    const QString some = folder(root, QStringLiteral("five thousand"), PreviewContent::kMaxEntries);
    // Four times the limit, so a loader that went through all entries would show it as a ratio
    // well above 1.
    const QString many = folder(root, QStringLiteral("twenty thousand"), 4 * PreviewContent::kMaxEntries);
    const double someRead = Bench::measure("folder of 5,000 entries", 10, [&] { PreviewContent::load(some, box); });
    const double manyRead = Bench::measure("folder of 20,000 entries", 10, [&] { PreviewContent::load(many, box); });
    Bench::ratio("20,000 entries / 5,000 entries", manyRead, someRead, "preview-folder-bound");

    // The encoded photo is used twice: from memory for the full decode, and as a file for the
    // loader, which takes a path.
    const QByteArray photo = Pictures::jpeg(Pictures::photo(6000, 4000), Pictures::JpegColour::ycc);
    const QString jpeg = write(root, QStringLiteral("photo.jpg"), photo);
    // Both are set inside the timed bodies and keep the value of the last call, which gives the
    // comparison of decoded sizes without another decode.
    qint64 fullBytes = 0;
    qint64 shownBytes = 0;
    const double full = Bench::measure("24 MP JPEG, full decode", 3, [&] {
        fullBytes = ImageConvert::decode(photo, QStringLiteral("image/jpeg"))->image.sizeInBytes();
    });
    const double shown = Bench::measure("24 MP JPEG, read for the window", 3,
                                        [&] { shownBytes = PreviewContent::load(jpeg, box).picture.sizeInBytes(); });
    // Decoding at a quarter of the size saves the inverse transforms, not the entropy decoding of the whole file.
    Bench::ratio("JPEG page / full decode", shown, full);
    Bench::ratio("JPEG page's pixels / full decode's pixels (bytes)", double(shownBytes), double(fullBytes),
                 "preview-picture-pixels", "bytes");
}

// What showing a page costs the main thread, from the request to the page drawn: the read runs on a worker.
BENCH_CASE(previewPages)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
    const QString small = textFile(root, QStringLiteral("small.txt"), 1000, true);
    const QString lines = textFile(root, QStringLiteral("lines.txt"), qint64(100) << 20, true);
    const QString oneLine = textFile(root, QStringLiteral("one line.txt"), qint64(100) << 20, false);
    // The window asks this function for icons; a plain grey square of the wanted size keeps the
    // cost of real icon lookup out of the figures.
    PreviewWindow window({std::make_shared<IdleClock>(), [](const QString&, int size) {
                              QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
                              icon.fill(Qt::gray);
                              return icon;
                          }});
    const QString blank = textFile(root, QStringLiteral("blank.txt"), 1, true);
    // The order fixes the indices used below: 0 is the small text, 1 the one in lines, 2 the
    // single line and 3 the one-byte page.
    window.showFiles({small, lines, oneLine, blank});
    // Twice the window's size with a device pixel ratio of 2, as on a high-density screen: a
    // window of 600 x 400 would be drawn into 1200 x 800 pixels. The size is read after
    // showFiles(), so the canvas fits the window as it then stands.
    QImage canvas(window.size() * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2);
    auto page = [&](int index) {
        // A one-byte page first, so that each round shows the page anew.
        for (const int i : {3, index}) {
            // The signal is connected before the page is requested, so it cannot be missed while
            // the loop runs. The timer ends the wait after 20 s if no page becomes ready; having
            // the loop as its context, it is dropped with the loop once the page has come.
            QEventLoop ready;
            QObject::connect(&window, &PreviewWindow::pageReady, &ready, &QEventLoop::quit);
            QTimer::singleShot(20000, &ready, &QEventLoop::quit);
            window.showPage(i);
            ready.exec();
        }
        // Drawing happens once, after the wanted page is ready. The time of a call thus covers two
        // page changes and one drawing.
        window.render(&canvas);
    };
    const double first = Bench::measure("text page of 1 KB, shown and drawn", 5, [&] { page(0); });
    const double second = Bench::measure("text page of 100 MiB in lines, shown and drawn", 5, [&] { page(1); });
    const double third = Bench::measure("text page of 100 MiB in one line, shown and drawn", 5, [&] { page(2); });
    Bench::ratio("100 MiB in lines / 1 KB", second, first);
    Bench::ratio("100 MiB in one line / 1 KB", third, first);
}
