/*
 * Tests Thumbs, which returns an icon at once, asks a ThumbnailSource for the picture and serves
 * that once it has arrived. The tests run it on a FakeSource that only records requests, and
 * choose when and in what order these are answered. An answer goes from a worker thread into the
 * main thread's event queue, so a test calls answerFromWorker() and then deliver() before it looks
 * for an effect.
 */
#include "shelf/Thumbs.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QThread>

#include <cmath>
#include <thread>
#include <vector>

namespace {

// The default of 8 differs from the sizes the tests ask for, so a match with filled(Qt::red) also
// shows that the thumbnail came back unscaled.
QImage filled(Qt::GlobalColor color, int size = 8)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Records every request and answers only when told to, from a thread of the test's choosing.
class FakeSource final : public ThumbnailSource {
public:
    struct Request {
        QString path;
        int pixelSize;
        Completion completion;
    };

    void request(const QString& path, int pixelSize, Completion completion) override
    {
        requests.push_back({path, pixelSize, std::move(completion)});
    }
    QImage icon(const QString&, int pixelSize) override { return filled(Qt::gray, pixelSize); }

    // Answers request i from another thread, as a real source does, and waits until that thread has answered.
    void answerFromWorker(size_t i, std::optional<Thumbnail> thumbnail)
    {
        // Moves the completion out but leaves the entry, so indexes and requests.size() stay as
        // they were. A request can therefore be answered only once.
        Completion completion = std::move(requests.at(i).completion);
        // Capturing by reference works because join() ends the thread before the locals go. It
        // also means that whatever the completion posted is queued before deliver() runs.
        std::thread([&] { completion(std::move(thumbnail)); }).join();
    }

    std::vector<Request> requests;
};

// Counts done calls and the threads they ran on.
struct DoneLog {
    int calls = 0;
    bool offMainThread = false;

    // The callback holds a pointer to this log, so the log must neither move nor die while a
    // Thumbs may still call it.
    std::function<void()> callback()
    {
        return [this] {
            ++calls;
            offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        };
    }
};

// Runs the completions the answers handed to the main thread.
void deliver()
{
    QCoreApplication::sendPostedEvents();
}

} // namespace

class TestThumbs : public QObject {
    Q_OBJECT

private slots:
    void firstCallReturnsIconAndAsksOnce();
    void successIsCachedAndReportedOnMainThread();
    void cachedThumbnailIgnoresSize();
    void failureKeepsIconUntilForget();
    void answerWithoutImageDropsEntryAndReports();
    void forgetMakesNextCallAskAgain();
    void lateAnswerAfterForgetIsStillStored();
    void thumbnailsAreMadeAtScreenScale_data();
    void thumbnailsAreMadeAtScreenScale();
    void defaultScaleIsPrimaryScreens();
    void noScreenMeansScaleTwo();

private:
    FakeSource* m_source = nullptr;
    // Thumbs takes over the source, so m_source is good only while the returned object keeps it,
    // and a new call repoints it. The fixed scale makes sizes independent of the machine's screen.
    std::unique_ptr<Thumbs> makeThumbs(double scale = 1.0)
    {
        auto source = std::make_unique<FakeSource>();
        m_source = source.get();
        return std::make_unique<Thumbs>(std::move(source), [scale] { return scale; });
    }
};

void TestThumbs::firstCallReturnsIconAndAsksOnce()
{
    auto thumbs = makeThumbs();
    DoneLog log;
    QCOMPARE(thumbs->image("/a.jpg", 112, log.callback()), filled(Qt::gray, 112));
    QCOMPARE(m_source->requests.size(), size_t(1));
    QCOMPARE(m_source->requests[0].path, QString("/a.jpg"));

    // The first request is still open, so the path counts as asked and no second one goes out.
    // Another path gets its own.
    QCOMPARE(thumbs->image("/a.jpg", 112, log.callback()), filled(Qt::gray, 112));
    QCOMPARE(m_source->requests.size(), size_t(1));
    QCOMPARE(thumbs->image("/b.jpg", 112, log.callback()), filled(Qt::gray, 112));
    QCOMPARE(m_source->requests.size(), size_t(2));
    QCOMPARE(log.calls, 0);
}

void TestThumbs::successIsCachedAndReportedOnMainThread()
{
    auto thumbs = makeThumbs();
    DoneLog log;
    thumbs->image("/a.jpg", 112, log.callback());
    m_source->answerFromWorker(0, ThumbnailSource::Thumbnail{filled(Qt::red)});
    QCOMPARE(log.calls, 0); // handed over, not run on the worker
    deliver();
    QCOMPARE(log.calls, 1);
    QVERIFY(!log.offMainThread);

    // A call that finds the stored picture does not run its callback, even after the queue is
    // emptied.
    DoneLog later;
    QCOMPARE(thumbs->image("/a.jpg", 112, later.callback()), filled(Qt::red));
    deliver();
    QCOMPARE(later.calls, 0);
    QCOMPARE(log.calls, 1);
    QCOMPARE(m_source->requests.size(), size_t(1));
}

void TestThumbs::cachedThumbnailIgnoresSize()
{
    auto thumbs = makeThumbs();
    DoneLog log;
    thumbs->image("/a.jpg", 112, log.callback());
    m_source->answerFromWorker(0, ThumbnailSource::Thumbnail{filled(Qt::red)});
    deliver();
    const QImage big = thumbs->image("/a.jpg", 512, log.callback());
    QCOMPARE(big, filled(Qt::red));
    QCOMPARE(big.size(), QSize(8, 8));
    QCOMPARE(m_source->requests.size(), size_t(1));
}

void TestThumbs::failureKeepsIconUntilForget()
{
    auto thumbs = makeThumbs();
    DoneLog log;
    thumbs->image("/a.jpg", 112, log.callback());
    thumbs->image("/b.jpg", 112, log.callback());
    // Answered in reverse order: request 1 is /b.jpg, request 0 is /a.jpg. A nullopt is a failure,
    // which runs no callback and leaves the path marked as asked.
    m_source->answerFromWorker(1, ThumbnailSource::Thumbnail{filled(Qt::red)});
    m_source->answerFromWorker(0, std::nullopt);
    deliver();
    QCOMPARE(log.calls, 1); // for /b.jpg only

    QCOMPARE(thumbs->image("/a.jpg", 112, log.callback()), filled(Qt::gray, 112));
    QCOMPARE(thumbs->image("/b.jpg", 112, log.callback()), filled(Qt::red));
    QCOMPARE(m_source->requests.size(), size_t(2));
    deliver();
    QCOMPARE(log.calls, 1);

    thumbs->forget();
    thumbs->image("/a.jpg", 112, log.callback());
    QCOMPARE(m_source->requests.size(), size_t(3));
    QCOMPARE(m_source->requests[2].path, QString("/a.jpg"));
}

void TestThumbs::answerWithoutImageDropsEntryAndReports()
{
    auto thumbs = makeThumbs();
    DoneLog log;
    thumbs->image("/a.jpg", 112, log.callback());
    // Clears the mark while request 0 is still open, which lets the next call send a second
    // request for the same path.
    thumbs->forget();
    // Two requests in flight for one path: the first stores a thumbnail, the second answers without one.
    thumbs->image("/a.jpg", 112, log.callback());
    m_source->answerFromWorker(0, ThumbnailSource::Thumbnail{filled(Qt::red)});
    deliver();
    QCOMPARE(thumbs->image("/a.jpg", 112, log.callback()), filled(Qt::red));

    // A Thumbnail holding a null image is not the same as nullopt: it drops the stored red picture
    // and still runs the callback, which makes 2 calls.
    m_source->answerFromWorker(1, ThumbnailSource::Thumbnail{QImage()});
    deliver();
    QCOMPARE(log.calls, 2);
    QCOMPARE(thumbs->image("/a.jpg", 112, log.callback()), filled(Qt::gray, 112));
    QCOMPARE(m_source->requests.size(), size_t(2)); // still asked: no new request
}

void TestThumbs::forgetMakesNextCallAskAgain()
{
    auto thumbs = makeThumbs();
    DoneLog log;
    thumbs->image("/a.jpg", 112, log.callback());
    thumbs->image("/b.jpg", 112, log.callback());
    m_source->answerFromWorker(0, ThumbnailSource::Thumbnail{filled(Qt::red)});
    deliver();

    // Here /a.jpg has a stored thumbnail and /b.jpg an open request. Both states are dropped, so
    // requests 2 and 3 follow.
    thumbs->forget();
    QCOMPARE(thumbs->image("/a.jpg", 112, log.callback()), filled(Qt::gray, 112));
    QCOMPARE(thumbs->image("/b.jpg", 112, log.callback()), filled(Qt::gray, 112));
    QCOMPARE(m_source->requests.size(), size_t(4));
    QCOMPARE(m_source->requests[2].path, QString("/a.jpg"));
    QCOMPARE(m_source->requests[3].path, QString("/b.jpg"));
}

void TestThumbs::lateAnswerAfterForgetIsStillStored()
{
    auto thumbs = makeThumbs();
    DoneLog log;
    thumbs->image("/a.jpg", 112, log.callback());
    thumbs->forget();
    // Forgetting does not cancel request 0: its answer is stored and reported, and the next call
    // finds it without asking again.
    m_source->answerFromWorker(0, ThumbnailSource::Thumbnail{filled(Qt::red)});
    deliver();
    QCOMPARE(log.calls, 1);
    QCOMPARE(thumbs->image("/a.jpg", 112, log.callback()), filled(Qt::red));
    QCOMPARE(m_source->requests.size(), size_t(1));
}

// The pixel size is size times scale, rounded: 112 * 1.25 = 140, and 10.3 * 1.5 = 15.45 gives 15,
// where rounding up would give 16.
void TestThumbs::thumbnailsAreMadeAtScreenScale_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("pixels");
    QTest::newRow("cell at 1x") << 112.0 << 1.0 << 112;
    QTest::newRow("cell at 2x") << 112.0 << 2.0 << 224;
    QTest::newRow("fractional") << 112.0 << 1.25 << 140;
    QTest::newRow("rounded") << 10.3 << 1.5 << 15;
}

void TestThumbs::thumbnailsAreMadeAtScreenScale()
{
    QFETCH(double, size);
    QFETCH(double, scale);
    QFETCH(int, pixels);
    auto thumbs = makeThumbs(scale);
    QCOMPARE(thumbs->image("/a.jpg", size, {}).size(), QSize(pixels, pixels));
    QCOMPARE(m_source->requests.at(0).pixelSize, pixels);
}

void TestThumbs::defaultScaleIsPrimaryScreens()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    auto source = std::make_unique<FakeSource>();
    FakeSource* fake = source.get();
    // Built without makeThumbs(), which passes a scale of its own; with that argument left out,
    // the primary screen's ratio applies. At a ratio of 1.25, size 100 must be requested as 125
    // pixels.
    Thumbs thumbs(std::move(source));
    thumbs.image("/a.jpg", 100, {});
    QCOMPARE(fake->requests.at(0).pixelSize, int(std::lround(100 * screen->devicePixelRatio())));
}

void TestThumbs::noScreenMeansScaleTwo()
{
    QCOMPARE(Thumbs::scaleOf(nullptr), 2.0);
}

QTEST_MAIN(TestThumbs)
#include "tst_thumbs.moc"
