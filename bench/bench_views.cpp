/*
 * Times the tray's view inside the process: painting single cells through the list's delegate,
 * then building, reloading and changing a shelf over lists of 10 to 100,000 text items. Both cases
 * make their stores in temporary folders and hand them, with the platform's parts, to a Shelf
 * whose TrayView does the measured work. The reload case flushes posted events inside its timed
 * calls, so that work the view has put off is counted too. Its figure for 1000 items is kept until
 * the end and set against 1000 plain widgets.
 */
#include "Bench.h"

#include "platform/Services.h"
#include "selftest/SelfTest.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemModel.h"
#include "shelf/Shelf.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayView.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace {

// One cell drawn by the list's delegate, as the list draws the cells in view.
void paint(TrayView* view, int row, QImage& canvas)
{
    QPainter painter(&canvas);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, ItemCell::kWidth, ItemCell::kHeight);
    option.state = QStyle::State_Enabled;
    option.widget = view;
    view->itemDelegate()->paint(&painter, option, view->items()->index(row));
}

} // namespace

BENCH_CASE(viewsPaint)
{
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
    const auto fixtures = SelfTest::makeFixtures(root.filePath(QStringLiteral("fixtures")));
    if (!fixtures)
        return;
    const Platform::Parts parts = Platform::makeParts(Platform::Session::oneShot);
    auto store = std::make_shared<Store>(root.filePath(QStringLiteral("store")), parts.store);
    store->addURL(QStringLiteral("https://example.com/nuvaki"));
    store->addText(QStringLiteral("打ち合わせは金曜 15:00（架空）\nもう一行、長めの文で折り返しを見る"));
    store->addFiles({fixtures->at(1)});
    store->addFiles(*fixtures);
    Shelf shelf(store, parts.shelf);
    shelf.trayView()->reload(std::nullopt);
    // Twice the cell's size in pixels with a device pixel ratio of 2, so the painter still works
    // in the cell's own coordinates, as on a 2x screen.
    QImage canvas(QSize(ItemCell::kWidth, ItemCell::kHeight) * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(2);
    // Newest first: the names run in the opposite order to the four adds above and must change
    // with them.
    const char* names[] = {"pile of three files", "single picture", "text", "web address"};
    TrayView* view = shelf.trayView();
    // Thumbnails come from a worker: let the first requests finish so that the picture cells draw their picture.
    for (int row = 0; row < view->rows(); ++row)
        paint(view, row, canvas);
    QEventLoop settle;
    QObject::connect(parts.shelf.thumbs.get(), &Thumbs::idle, &settle, &QEventLoop::quit);
    // Gives up after ten seconds, so that a thumbnail that never comes cannot hang the run.
    QTimer::singleShot(10000, &settle, &QEventLoop::quit);
    // With nothing pending, idle may not come any more and the loop would sit until the timer
    // fires.
    if (parts.shelf.thumbs->pending() > 0)
        settle.exec();
    for (int i = 0; i < view->rows() && i < 4; ++i)
        Bench::measure(QByteArray("paint one cell, ").append(names[i]).constData(), 200,
                       [&] { paint(view, i, canvas); });
}

namespace {

// A store of n text items, its list written in one go (adding them one by one would save n times).
std::shared_ptr<Store> storeOf(const QString& folder, int n, const StoreBacking& parts)
{
    QList<TrayItem> items;
    items.reserve(n);
    for (int i = 0; i < n; ++i)
        items.append(TrayItem{.kind = Kind::text, .text = QStringLiteral("item %1").arg(i)});
    QDir().mkpath(folder);
    QFile list(folder + QStringLiteral("/items.json"));
    if (list.open(QIODevice::WriteOnly))
        list.write(ItemJson::encode(items).value_or(QByteArray("[]")));
    // Closed before the Store is made, as written bytes may still be in the file's buffer until
    // then.
    list.close();
    return std::make_shared<Store>(folder, parts);
}

} // namespace

BENCH_CASE(viewsReload)
{
    const Platform::Parts parts = Platform::makeParts(Platform::Session::oneShot);
    double thousand = 0;
    for (const int n : {10, 100, 1000, 5000, 10000, 100000}) {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
        auto store = storeOf(root.filePath(QStringLiteral("store")), n, parts.store);
        // Large lists take three rounds, the small ones fifty.
        const int rounds = n >= 1000 ? 3 : 50;
        const double made =
            Bench::measure(QStringLiteral("Shelf made on %1 items").arg(n).toUtf8().constData(), rounds, [&] {
                // The shelf lives inside the timed call, so its destruction is part of the figure
                // as well.
                Shelf shelf(store, parts.shelf);
                QCoreApplication::sendPostedEvents();
            });
        // This one stays alive for the rest of the pass, so the changes to the store below reach a
        // view.
        Shelf shelf(store, parts.shelf);
        Bench::measure(QStringLiteral("TrayView.reload, %1 items unchanged").arg(n).toUtf8().constData(), rounds, [&] {
            shelf.trayView()->reload(std::nullopt);
            QCoreApplication::sendPostedEvents();
        });
        // One item in at the top and out again, against the two saves it takes with no view listening.
        auto bare = storeOf(root.filePath(QStringLiteral("bare")), n, parts.store);
        const std::vector<double> both = Bench::measureTogether(
            {{QStringLiteral("one item added and removed, %1 items").arg(n).toUtf8().constData(), rounds,
              [&] {
                  const TrayItem added = store->addText(QStringLiteral("new"));
                  // Taking the same item out again brings the list back to n items for the next
                  // round.
                  store->remove(added.id);
                  // What the event loop does next.
                  QCoreApplication::sendPostedEvents();
              }},
             {QStringLiteral("two saves of %1 items, no view").arg(n).toUtf8().constData(), rounds, [&] {
                  bare->save();
                  bare->save();
              }}});
        if (n == 10000)
            Bench::report("one item added and removed at 10,000 items, beyond its two saves", both[0] - both[1], "s",
                          "views-add-remove-10000");
        if (n == 1000)
            thousand = made;
    }
    QWidget parent;
    const double bare = Bench::measure("1000 bare widgets of a cell's size", 5, [&] {
        // The previous round's widgets go first, inside the timed call; the first round finds
        // none. The loop runs over a list of its own, so deleting children does not disturb it.
        for (QWidget* old : parent.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            delete old;
        for (int i = 0; i < 1000; ++i) {
            auto* w = new QWidget(&parent);
            w->setGeometry(4, 96 * i, ItemCell::kWidth, ItemCell::kHeight);
            w->show();
        }
        QCoreApplication::sendPostedEvents();
    });
    Bench::ratio("Shelf made on 1000 items / 1000 bare widgets", thousand, bare, "views-made-1000");
}
