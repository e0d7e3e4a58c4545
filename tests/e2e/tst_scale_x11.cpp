// A tray of 10,000 items on a real X server under a window manager, with the running tray's parts: it opens,
// shows, scrolls from the first cell to the last and saves, and every step does its whole job. How long the main
// thread was held up at the worst in each step is measured and reported (the benchmarks hold the goal).

#include "platform/Services.h"
#include "shelf/ItemCell.h"
#include "shelf/Panel.h"
#include "shelf/Shelf.h"
#include "shelf/TrayView.h"
#include "store/FileRefs.h"
#include "store/ItemJson.h"
#include "store/Store.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kItems = 10000;

// Ticks every few milliseconds on the main thread and keeps the longest time between two ticks: how long the event
// loop was held up while it ran.
class Heartbeat final {
public:
    Heartbeat()
    {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_since.restart()); });
    }

    void start()
    {
        m_longest = 0;
        m_since.start();
        m_timer.start();
    }

    qint64 stop()
    {
        m_timer.stop();
        return std::max(m_longest, m_since.elapsed());
    }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Runs the event loop for ms milliseconds.
void runFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

class TestScaleX11 : public XSuiteTest {
    Q_OBJECT

public:
    using XSuiteTest::XSuiteTest;

private slots:
    void tenThousandItemsOpenShowScrollAndSave();

private:
};

void TestScaleX11::tenThousandItemsOpenShowScrollAndSave()
{
    XSUITE_READY(m_suite);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString files = root.filePath(QStringLiteral("files"));
    const QString storeDir = root.filePath(QStringLiteral("store"));
    QVERIFY(QDir().mkpath(files) && QDir().mkpath(storeDir));

    Platform::Parts parts = Platform::makeParts(Platform::Session::desktop);
    // The list as the tray itself keeps it: each item one real file, held by its bookmark.
    QList<TrayItem> items;
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        const QString path = files + QStringLiteral("/書類_%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray::number(i)) > 0);
        file.close();
        const auto bookmark = parts.store.refs->make(path, Store::makeOpts);
        QVERIFY(bookmark);
        items.append(TrayItem{QUuid::createUuid(), Kind::files, {*bookmark}, {path}, {}, std::nullopt, 8e8 + i});
    }
    const auto json = ItemJson::encode(items);
    QVERIFY(json);
    QFile list(storeDir + QStringLiteral("/items.json"));
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write(*json) == json->size());
    list.close();

    QElapsedTimer step;
    step.start();
    auto store = std::make_shared<Store>(storeDir, parts.store);
    Shelf shelf(store, parts.shelf);
    shelf.restore();
    const qint64 open = step.elapsed();
    QCOMPARE(store->items().size(), kItems);
    QCOMPARE(store->items().first().id, items.first().id);
    QCOMPARE(shelf.trayView()->rows(), kItems);
    QCOMPARE(shelf.state(), Shelf::State::tucked);

    Heartbeat heartbeat;
    heartbeat.start();
    shelf.show();
    QTRY_COMPARE_WITH_TIMEOUT(shelf.state(), Shelf::State::shown, 5000);
    // The slide and the first paints of the visible cells, pictures included.
    runFor(int(Placement::kSlideDuration * 1000) + 500);
    const qint64 show = heartbeat.stop();
    QVERIFY(shelf.trayView()->window()->isVisible());

    TrayView* scroll = shelf.trayView();
    QScrollBar* bar = scroll->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->maximum(), TrayView::kPitch * kItems - bar->pageStep());
    heartbeat.start();
    // From the first cell to the last in 200 steps, each drawn before the next.
    for (int i = 1; i <= 200; ++i) {
        bar->setValue(int(qint64(bar->maximum()) * i / 200));
        QCoreApplication::processEvents();
    }
    runFor(200);
    const qint64 scrolled = heartbeat.stop();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(scroll->idAt(kItems - 1), items.last().id);
    const QRect lastCell = scroll->cellRect(kItems - 1);
    QVERIFY(scroll->viewport()->rect().contains(lastCell));

    step.restart();
    const TrayItem added = store->addText(QStringLiteral("一万一個目"));
    const qint64 addSave = step.restart();
    store->remove(added.id);
    const qint64 removeSave = step.elapsed();
    QFile saved(store->file());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const auto read = ItemJson::decode(saved.readAll());
    QVERIFY(read);
    QCOMPARE(read->size(), kItems);
    QCOMPARE(read->last().id, items.last().id);

    qInfo("10,000 items, longest main-thread stall: open %lld ms, show %lld ms, scroll %lld ms, save %lld ms "
          "(add) and %lld ms (remove)",
          open, show, scrolled, addSave, removeSave);
}

int main(int argc, char** argv)
{
    XSuite suite({QStringLiteral("openbox")});
    if (suite.ready() && !suite.server.startWindowManager())
        suite.failReason = QStringLiteral("openbox did not start");
    QApplication app(argc, argv);
    TestScaleX11 test(suite);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scale_x11.moc"
