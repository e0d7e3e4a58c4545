#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FakeShelfPlatform.h"
#include "support/FakeThumbnailSource.h"
#include "support/FaultyFiles.h"
#include "support/Languages.h"
#include "support/TempTree.h"

#include "shelf/HandleView.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemModel.h"
#include "shelf/Palette.h"
#include "shelf/Scroller.h"
#include "shelf/Shelf.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayView.h"
#include "shelf/ViewText.h"
#include "store/Store.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

QImage rendered(QWidget* widget)
{
    // Two pixels per point, whatever the screen: a 136 by 92 cell becomes 272 by 184. The image
    // starts transparent and only DrawChildren is passed, so no window background is painted and
    // spots the widget leaves alone keep alpha 0.
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The colour at a point in the widget's own coordinates (points).
QRgb at(const QImage& image, double x, double y)
{
    // Doubles and truncates, so (68, 78.5) reads pixel (136, 157). The alpha is forced to opaque
    // to match rgb(). A transparent spot would read as black here, so tests for emptiness use
    // qAlpha() on the raw pixel instead.
    return image.pixel(int(x * 2), int(y * 2)) | 0xFF000000u;
}

QRgb rgb(const Palette::Pair& pair)
{
    return Palette::hex(pair.light).rgb();
}

// A mouse event on the list's viewport at a point of a cell (the cell's own coordinates).
void mouse(TrayView* view, QEvent::Type type, int row, QPointF inCell, Qt::MouseButton button = Qt::LeftButton,
           Qt::MouseButtons held = Qt::LeftButton)
{
    const QPointF at = inCell + view->cellRect(row).topLeft();
    QMouseEvent event(type, at, view->viewport()->mapTo(view->window(), at), view->viewport()->mapToGlobal(at), button,
                      held, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &event);
}

// The pointer comes onto a cell, or leaves the list.
void point(TrayView* view, int row)
{
    mouse(view, QEvent::MouseMove, row, QPointF(10, 10), Qt::NoButton, Qt::NoButton);
}

void leaveList(TrayView* view)
{
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view->viewport(), &leave);
}

// Counts the events of one type a widget receives.
class EventCounter final : public QObject {
public:
    EventCounter(QWidget* widget, QEvent::Type type, int* count)
        : m_type(type)
        , m_count(count)
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        return false;
    }

private:
    QEvent::Type m_type;
    int* m_count;
};

} // namespace

// The views drawn offscreen in the light appearance: highlights, close button, list layout, empty state, and the
// rebuild that may happen while a cell draws.
class ViewsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<FakeRefs> m_refs;
    std::shared_ptr<FaultyFiles> m_files;
    std::shared_ptr<FakePanelFactory> m_panels;
    std::shared_ptr<Store> m_store;
    Shelf::Environment m_environment{};
    std::unique_ptr<Shelf> m_shelf;
    std::unique_ptr<Palette::Scope> m_light;

    TrayView* view() const { return m_shelf->trayView(); }
    // A cell as the list shows it, alone on a transparent ground, at twice its size.
    QImage cell(int row) const { return view()->cellPicture(row, true, 2).toImage(); }
    // The widgets the list is made of: as many for one item as for sixty.
    int widgets() const { return int(view()->findChildren<QWidget*>().size()); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(useJapanese());
    }

    void init()
    {
        m_light = std::make_unique<Palette::Scope>(Palette::Appearance::light);
        m_tree = std::make_unique<TempTree>();
        m_clock = std::make_shared<FakeClock>();
        m_refs = std::make_shared<FakeRefs>();
        m_files = std::make_shared<FaultyFiles>();
        m_panels = std::make_shared<FakePanelFactory>(m_clock);
        m_store =
            std::make_shared<Store>(m_tree->path(QStringLiteral("store")), StoreBacking{m_refs, m_files, m_clock});
        auto screens = std::make_shared<FakeScreens>();
        screens->list = {{{0, 0, 1800, 1130}, {0, 0, 1800, 1130}}};
        m_environment = Shelf::Environment{m_clock, screens, std::make_shared<MemorySettings>(), m_panels};
        m_shelf = std::make_unique<Shelf>(m_store, m_environment);
    }

    // The shelf goes before the store it works on, and the light scope outlasts the views. A plain
    // sendPostedEvents() would leave deferred deletes waiting, so they are asked for by type;
    // otherwise widgets given to deleteLater() could live on into the next test.
    void cleanup()
    {
        m_shelf.reset();
        m_store.reset();
        m_light.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void newCellIsPlain()
    {
        m_store->addText(QStringLiteral("メモ"));
        QCOMPARE(view()->rows(), 1);
        QCOMPARE(view()->cellRect(0).size(), QSize(136, 92));
        QVERIFY(!view()->isSelected(0));
        // Not hovered, so no close button.
        QCOMPARE(view()->hoveredRow(), -1);
        QCOMPARE(cell(0), view()->cellPicture(0, false, 2).toImage());
        QAccessibleInterface* first = QAccessible::queryAccessibleInterface(view())->child(0);
        QVERIFY(first && first->actionInterface());
        QCOMPARE(first->actionInterface()->localizedActionName(QStringLiteral("remove")), QStringLiteral("消す"));
        // No highlight: the card's corner area stays transparent.
        QCOMPARE(qAlpha(cell(0).pixel(2 * 8, 2 * 88)), 0);
    }

    // However long the list, nothing is made per item: the list has as many widgets for sixty items as for one, and
    // wherever it is scrolled to the cells in the viewport are those of the items at that height, through changes.
    void nothingIsMadePerItem()
    {
        m_store->addText(QStringLiteral("only"));
        const int forOne = widgets();
        m_store->remove(m_store->items().first().id);
        for (int i = 0; i < 60; ++i)
            m_store->addText(QString::number(i), i);
        QCOMPARE(widgets(), forOne);
        QScrollBar* bar = view()->verticalScrollBar();
        const int most = bar->pageStep() / TrayView::kPitch + 2;
        auto check = [&](const char* where) {
            int inView = 0;
            for (int row = 0; row < view()->rows(); ++row) {
                if (!view()->cellRect(row).intersects(view()->viewport()->rect()))
                    continue;
                ++inView;
                const QModelIndex at = view()->indexAt(view()->cellRect(row).center());
                QVERIFY2(at.row() == row && view()->idAt(row) == m_store->items()[row].id, where);
            }
            QVERIFY2(inView >= 1 && inView <= most, where);
        };
        QCOMPARE(view()->rows(), 60);
        check("at the top");
        bar->setValue(bar->maximum() / 2);
        check("halfway");
        bar->setValue(bar->maximum());
        check("at the bottom");
        const QRect last = view()->cellRect(59);
        QVERIFY(view()->viewport()->rect().contains(last));
        QCOMPARE(view()->indexAt(last.center()).data(ItemModel::TextRole).toString(), QStringLiteral("59"));
        m_store->addText(QStringLiteral("new"));
        m_store->remove(m_store->items().last().id);
        check("after a change");
        bar->setValue(0);
        check("back at the top");
        QCOMPARE(view()->indexAt(view()->cellRect(0).center()).data(ItemModel::TextRole).toString(),
                 QStringLiteral("new"));
        QCOMPARE(widgets(), forOne);
    }

    // The list holds one cell per item, in the items' order, through items coming and going; a cell shows its item
    // as the store has it now.
    void cellsFollowTheItems()
    {
        const TrayItem a = m_store->addText(QStringLiteral("a"));
        const TrayItem b = m_store->addText(QStringLiteral("b"));
        QCOMPARE(view()->rows(), 2);
        const TrayItem c = m_store->addText(QStringLiteral("c"), 1);
        m_store->remove(b.id);
        QCOMPARE(view()->rows(), 2);
        QCOMPARE(view()->idAt(0), c.id);
        QCOMPARE(view()->idAt(1), a.id);
        QVERIFY(view()->cellRect(0).y() < view()->cellRect(1).y());
        const QString doc = m_tree->file(QStringLiteral("u/旧.txt"));
        const TrayItem file = *m_store->addFiles({doc});
        QAccessibleInterface* first = QAccessible::queryAccessibleInterface(view())->child(0);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("旧.txt"));
        QVERIFY(QFile::rename(doc, m_tree->path(QStringLiteral("u/新.txt"))));
        m_refs->moved(doc, m_tree->path(QStringLiteral("u/新.txt")));
        m_store->urls(file);
        QCOMPARE(first->text(QAccessible::Name), QStringLiteral("新.txt"));
        QCOMPARE(view()->items()->itemAt(0).paths, QStringList{m_tree->path(QStringLiteral("u/新.txt"))});
    }

    void cellsAndHandleAreButtonsToAssistiveTechnology()
    {
        m_store->addText(QStringLiteral("二つ目"));
        m_store->addText(QStringLiteral("メモ"));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        // The cells, then the trash button.
        QCOMPARE(list->childCount(), 3);
        QAccessibleInterface* cell = list->child(0);
        QVERIFY(cell && cell->isValid());
        QCOMPARE(cell->role(), QAccessible::Button);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("メモ"));
        QCOMPARE(cell->parent(), list);
        QCOMPARE(list->indexOfChild(cell), 0);
        QCOMPARE(list->child(0), cell);
        QCOMPARE(list->child(2)->text(QAccessible::Name), QStringLiteral("全部消す"));
        QCOMPARE(list->childAt(cell->rect().center().x(), cell->rect().center().y()), cell);
        // Its actions are those of a click and of its close button.
        QAccessibleActionInterface* actions = cell->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(m_shelf->selected(), std::optional<QUuid>(m_store->items().first().id));
        QVERIFY(cell->state().selected);
        // A cell stays with its item when items come above it, and is invalid once its item is gone.
        m_store->addText(QStringLiteral("上"));
        QCOMPARE(list->indexOfChild(cell), 1);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("メモ"));
        actions->doAction(QStringLiteral("remove"));
        QCOMPARE(m_store->items().size(), 2);
        QVERIFY(!cell->isValid());
        QAccessibleInterface* handle = QAccessible::queryAccessibleInterface(m_shelf->handleView());
        QVERIFY(handle);
        QCOMPARE(handle->role(), QAccessible::Button);
        QCOMPARE(handle->text(QAccessible::Name), QStringLiteral("トレイ"));
        // The blink changes the handle's value, not its description.
        m_shelf->handleView()->pulse();
        QCOMPARE(handle->text(QAccessible::Value), QStringLiteral("入りました"));
        QCOMPARE(handle->text(QAccessible::Description), QString());
    }

    void hoverAndSelectionHighlight()
    {
        m_store->addURL(QStringLiteral("https://example.org/a"));
        const QImage plain = cell(0);
        point(view(), 0);
        QCOMPARE(view()->hoveredRow(), 0);
        QCOMPARE(at(cell(0), 8, 80), rgb(Palette::surface2));
        // The close button is drawn while hovered.
        const QPointF close = ItemCell::closeButtonRect().center();
        QVERIFY(at(cell(0), close.x(), close.y()) != at(plain, close.x(), close.y()));

        view()->select(m_store->items().first().id);
        QCOMPARE(at(cell(0), 8, 80), rgb(Palette::accentWash));
        leaveList(view());
        QCOMPARE(view()->hoveredRow(), -1);
        QCOMPARE(at(cell(0), 8, 80), rgb(Palette::accentWash));
        view()->select(std::nullopt);
        QCOMPARE(qAlpha(cell(0).pixel(2 * 8, 2 * 80)), 0);
        QCOMPARE(cell(0), plain);
    }

    // What a drag out shows is the cell without the pointer on it: neither the hover fill nor the close button, the
    // selection kept.
    void theDragPictureIsTheCellWithoutThePointer_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("hovered") << false;
        QTest::newRow("hovered and selected") << true;
    }

    void theDragPictureIsTheCellWithoutThePointer()
    {
        QFETCH(bool, selected);
        m_store->addURL(QStringLiteral("https://example.org/a"));
        if (selected)
            view()->select(m_store->items().first().id);
        const QImage still = cell(0);
        point(view(), 0);
        QVERIFY(cell(0) != still);
        QCOMPARE(view()->cellPicture(0, false, 2).toImage(), still);
        // The pointer is still on the cell afterwards.
        QCOMPARE(view()->hoveredRow(), 0);
    }

    void aDragStartsPastFourPointsOnly_data()
    {
        QTest::addColumn<QPointF>("moved");
        QTest::addColumn<int>("drags");
        QTest::newRow("4 points across: still a click") << QPointF(4, 0) << 0;
        QTest::newRow("4 points up: still a click") << QPointF(0, -4) << 0;
        QTest::newRow("just past 4 points: a drag") << QPointF(4.05, 0) << 1;
        QTest::newRow("5 points down: a drag") << QPointF(0, 5) << 1;
    }

    void aDragStartsPastFourPointsOnly()
    {
        QFETCH(QPointF, moved);
        QFETCH(int, drags);
        m_store->addText(QStringLiteral("t"));
        QSignalSpy pressed(view(), &TrayView::selectRequested);
        QSignalSpy dragged(view(), &TrayView::dragRequested);
        const QPointF at(20, 20);
        mouse(view(), QEvent::MouseButtonPress, 0, at);
        mouse(view(), QEvent::MouseMove, 0, at + moved, Qt::NoButton);
        QCOMPARE(pressed.size(), 1);
        QCOMPARE(dragged.size(), drags);
        // One press starts at most one drag.
        mouse(view(), QEvent::MouseMove, 0, at + moved * 3, Qt::NoButton);
        QCOMPARE(dragged.size(), 1);
        QCOMPARE(dragged.first().first().toUuid(), m_store->items().first().id);
        // The second press of a double click starts none.
        mouse(view(), QEvent::MouseButtonRelease, 0, at, Qt::LeftButton, Qt::NoButton);
        mouse(view(), QEvent::MouseButtonPress, 0, at);
        mouse(view(), QEvent::MouseButtonRelease, 0, at, Qt::LeftButton, Qt::NoButton);
        mouse(view(), QEvent::MouseButtonDblClick, 0, at);
        mouse(view(), QEvent::MouseMove, 0, at + QPointF(0, 30), Qt::NoButton);
        QCOMPARE(dragged.size(), 1);
    }

    // A double click selects and opens the cell's item, a right click selects it before its menu is asked for, and
    // the gap between two cells belongs to neither.
    void clicksAskForTheirItem()
    {
        m_store->addText(QStringLiteral("below"));
        m_store->addText(QStringLiteral("above"));
        const QUuid second = m_store->items()[1].id;
        QSignalSpy selected(view(), &TrayView::selectRequested);
        QSignalSpy opened(view(), &TrayView::openRequested);
        QSignalSpy menus(view(), &TrayView::menuRequested);
        mouse(view(), QEvent::MouseButtonDblClick, 1, QPointF(30, 30));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toUuid(), second);
        QCOMPARE(selected.last().first().toUuid(), second);

        selected.clear();
        mouse(view(), QEvent::MouseButtonPress, 1, QPointF(30, 30), Qt::RightButton, Qt::RightButton);
        const QPoint at = view()->cellRect(1).topLeft() + QPoint(30, 30);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(view()->viewport(), &menu);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toUuid(), second);
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first().first().toUuid(), second);
        QCOMPARE(menus.first().at(1).toPoint(), view()->viewport()->mapToGlobal(at));

        selected.clear();
        const QPoint gap(view()->cellRect(0).center().x(), view()->cellRect(0).bottom() + 2);
        QVERIFY(!view()->indexAt(gap).isValid());
        QMouseEvent press(QEvent::MouseButtonPress, gap, view()->viewport()->mapToGlobal(gap), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view()->viewport(), &press);
        QCOMPARE(selected.size(), 0);
    }

    void closeButtonRemovesTheItem()
    {
        const QString user = m_tree->file(QStringLiteral("u/keep.txt"), "data");
        m_store->addFiles({user});
        const QPointF close = ItemCell::closeButtonRect().center();
        point(view(), 0);
        QSignalSpy selected(view(), &TrayView::selectRequested);
        mouse(view(), QEvent::MouseButtonPress, 0, close);
        QCOMPARE(m_store->items().size(), 1);
        mouse(view(), QEvent::MouseButtonRelease, 0, close, Qt::LeftButton, Qt::NoButton);
        QVERIFY(m_store->items().isEmpty());
        // The close button's press is its own: it selects nothing.
        QCOMPARE(selected.size(), 0);
        QVERIFY(QFile::exists(user));
    }

    // A cell never waits for its thumbnail: it is drawn with the file's icon, the cells in view alone ask, in the
    // order they are on screen, and a thumbnail that comes later has the list drawn again with it.
    void cellsShowTheIconUntilTheirThumbnailComes()
    {
        auto source = std::make_unique<FakeThumbnailSource>();
        FakeThumbnailSource* fake = source.get();
        m_shelf.reset();
        Shelf::Environment environment = m_environment;
        environment.thumbs = std::make_shared<Thumbs>(std::move(source), [] { return 2.0; });
        m_shelf = std::make_unique<Shelf>(m_store, environment);
        for (int i = 0; i < 20; ++i)
            m_store->addFiles({m_tree->file(QStringLiteral("photos/%1.jpg").arg(i))});
        const auto pathOf = [&](int row) { return m_store->items()[row].paths.first(); };
        const auto rowsInView = [&] {
            QStringList paths;
            for (int row = 0; row < view()->rows(); ++row) {
                if (view()->cellRect(row).intersects(view()->viewport()->rect()))
                    paths.append(pathOf(row));
            }
            return paths;
        };
        // The middle of a cell's picture, in the list's coordinates.
        const auto pictureOf = [&](const QImage& list, int row) {
            const QPointF point = view()->viewport()->mapTo(view(), view()->cellRect(row).topLeft() + QPoint(68, 38));
            return at(list, point.x(), point.y());
        };
        QWidget* window = view()->window();
        window->show();
        // Mapped: the offscreen platform's expose event comes through the event queue.
        QCoreApplication::processEvents();
        QVERIFY(view()->viewport()->isVisible());
        int paints = 0;
        EventCounter counter(view()->viewport(), QEvent::Paint, &paints);

        const QStringList firstView = rowsInView();
        QVERIFY(firstView.size() >= 2 && firstView.size() < 20);
        const QImage waiting = rendered(view());
        QCOMPARE(fake->requestedPaths(), firstView);
        QCOMPARE(pictureOf(waiting, 0), QColor(Qt::gray).rgb());

        QImage red(224, 224, QImage::Format_RGB32);
        red.fill(Qt::red);
        const int paintsBefore = paints;
        fake->answerFromWorker(0, red);
        // The answer's hop to the main thread, then the repaint it asked for.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(paints > paintsBefore);
        const QImage shown = rendered(view());
        QCOMPARE(pictureOf(shown, 0), QColor(Qt::red).rgb());
        QCOMPARE(pictureOf(shown, 1), QColor(Qt::gray).rgb());

        // Scrolled to the end: the cells now in view ask next, and those scrolled past never did.
        view()->verticalScrollBar()->setValue(view()->verticalScrollBar()->maximum());
        rendered(view());
        const QStringList lastView = rowsInView();
        QCOMPARE(fake->requestedPaths(), firstView + lastView);
        window->hide();
    }

    void textAndLinkDrawTheirFrames()
    {
        m_store->addText(QStringLiteral("一行目\n二行目"));
        const QImage text = cell(0);
        // The text frame's fill just inside its corner (y down: the frame spans 10 to 68).
        QCOMPARE(at(text, 16, 64), rgb(Palette::surface));

        m_store->addURL(QStringLiteral("https://example.org/"));
        const QImage link = cell(0);
        QCOMPARE(at(link, 46, 16), rgb(Palette::surface));
        QCOMPARE(at(text, 46, 16), rgb(Palette::surface));
    }

    // Two files keep the badge as wide as it is high, 20; a count of 123 must stretch it.
    void pileBadgeGrowsWithTheCount_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("wider");
        QTest::newRow("two") << 2 << false;
        QTest::newRow("hundred and twenty-three") << 123 << true;
    }

    void pileBadgeGrowsWithTheCount()
    {
        QFETCH(int, files);
        QFETCH(bool, wider);
        QStringList paths;
        for (int i = 0; i < files; ++i)
            paths.append(m_tree->file(QStringLiteral("p/%1.txt").arg(i)));
        m_store->addFiles(paths);
        const QRectF badge = ItemCell::badgeRect(m_store->items().first().count());
        QCOMPARE(badge.height(), 20.0);
        QCOMPARE(badge.bottom(), 92.0 - 24);
        QCOMPARE(badge.center().x(), 98.0);
        QVERIFY2(wider ? badge.width() > 20 : badge.width() == 20, qPrintable(QString::number(badge.width())));
        // The badge is drawn: its middle has the badge colour or the count's.
        const QRgb middle = at(cell(0), badge.left() + 2, badge.center().y());
        QCOMPARE(middle, rgb(Palette::accent2));
    }

    void listLayoutAndEmptyState()
    {
        TrayView* view = m_shelf->trayView();
        view->reload(std::nullopt);
        QVERIFY(view->trashButton()->isHidden());
        QCOMPARE(view->listHeight(), 294);
        QCOMPARE(view->viewport()->geometry(), QRect(6, 6, 144, 294));
        const QImage empty = rendered(view);
        QCOMPARE(at(empty, 30, 100), rgb(Palette::paper));
        // The dashed frame's straight left side: dashes of 6 points with gaps of 5.
        QList<int> dashes;
        QList<int> gaps;
        bool inDash = false;
        int run = 0;
        for (int y = 2 * 40; y < 2 * 300; ++y) {
            const QRgb pixel = empty.pixel(2 * 14, y) | 0xFF000000u;
            const bool dash = qAbs(qRed(pixel) - qRed(rgb(Palette::line2))) < 12 &&
                              qAbs(qGreen(pixel) - qGreen(rgb(Palette::line2))) < 12;
            if (dash != inDash) {
                if (y > 2 * 40)
                    (inDash ? dashes : gaps).append(run);
                inDash = dash;
                run = 0;
            }
            ++run;
        }
        QVERIFY(dashes.size() > 5);
        for (int length : dashes.mid(1))
            QVERIFY2(qAbs(length - 12) <= 1, qPrintable(QStringLiteral("a dash of %1 pixels").arg(length)));
        for (int length : gaps.mid(1))
            QVERIFY2(qAbs(length - 10) <= 1, qPrintable(QStringLiteral("a gap of %1 pixels").arg(length)));

        for (int i = 0; i < 3; ++i)
            m_store->addText(QString::number(i), int(m_store->items().size()));
        QCOMPARE(view->listHeight(), 294);
        QCOMPARE(view->verticalScrollBar()->maximum(), 0);
        QVERIFY(!view->trashButton()->isHidden());
        m_store->addText(QStringLiteral("4"), 3);
        QCOMPARE(view->listHeight(), 384);
        QCOMPARE(view->verticalScrollBar()->maximum(), 384 - 294);
        QCOMPARE(view->rows(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(view->idAt(i), m_store->items()[i].id);
            QCOMPARE(view->cellRect(i).topLeft(), QPoint(4, 96 * i));
        }
        view->reload(QUuid::createUuid());
        for (int i = 0; i < 4; ++i)
            QVERIFY(!view->isSelected(i));

        view->trashButton()->click();
        QVERIFY(m_store->items().isEmpty());
    }

    void theScrollerShowsWhileScrollingOrPointedAt()
    {
        TrayView* view = m_shelf->trayView();
        Scroller* scroller = view->scroller();
        for (int i = 0; i < 3; ++i)
            m_store->addText(QString::number(i));
        // Everything fits: nothing to show, whatever happens.
        QVERIFY(scroller->thumb().isEmpty());
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(view->viewport(), &enter);
        QVERIFY(!scroller->showing());

        m_store->addText(QStringLiteral("4"));
        m_store->addText(QStringLiteral("5"));
        const QRectF top = scroller->thumb();
        QVERIFY(!top.isEmpty());
        // It lies over the list's right edge and takes no room from the cells.
        QCOMPARE(scroller->geometry().right(), view->viewport()->geometry().right());
        QCOMPARE(view->cellRect(0).topLeft(), QPoint(4, 0));

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view->viewport(), &leave);
        m_clock->advance(Scroller::kLinger + Scroller::kFade + 0.1);
        QVERIFY(!scroller->showing());
        QCOMPARE(scroller->opacity(), 0.0);

        // Scrolling shows it and draws the thumb lower down, then it fades.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(scroller->showing());
        QVERIFY(scroller->thumb().top() > top.top());
        m_clock->advance(Scroller::kFade + 0.05);
        QCOMPARE(scroller->opacity(), 1.0);
        const QRectF thumb = scroller->thumb().translated(scroller->pos());
        const QRgb drawn = at(rendered(view), thumb.center().x(), thumb.center().y());
        QVERIFY2(drawn != rgb(Palette::paper), "the thumb is drawn over the card");
        m_clock->advance(Scroller::kLinger);
        QVERIFY(!scroller->showing());
        m_clock->advance(Scroller::kFade + 0.05);
        const QRgb faded = at(rendered(view), thumb.center().x(), thumb.center().y());
        scroller->hide();
        QCOMPARE(faded, at(rendered(view), thumb.center().x(), thumb.center().y()));
        scroller->show();

        // While the pointer is over the list it stays.
        QCoreApplication::sendEvent(view->viewport(), &enter);
        m_clock->advance(10);
        QVERIFY(scroller->showing());
        QCoreApplication::sendEvent(view->viewport(), &leave);
        m_clock->advance(Scroller::kLinger + 0.05);
        QVERIFY(!scroller->showing());
    }

    void dropHighlight()
    {
        TrayView* view = m_shelf->trayView();
        view->reload(std::nullopt);
        // The plain border is read at pixel column 1 (0.6 doubled and truncated), the lit one at
        // column 2 (1.2 doubled), so the accent colour must reach further in than the outermost
        // two columns.
        QCOMPARE(at(rendered(view), 0.6, 169), rgb(Palette::line2));
        view->setDropping(true);
        const QImage lit = rendered(view);
        QCOMPARE(at(lit, 1.2, 169), rgb(Palette::accent));
        view->setDropping(false);
    }

    void aMoveFoundWhileDrawingIsWrittenBackAfterTheDraw()
    {
        const QString a = m_tree->file(QStringLiteral("m/a.txt"));
        const TrayItem item = *m_store->addFiles({a});
        // The file moved: drawing the cell finds it, but neither saves nor changes the list under the cell.
        const QString moved = m_tree->file(QStringLiteral("n/a.txt"));
        m_refs->moved(a, moved);
        const int saves = m_files->calls(FaultyFiles::WriteAtomic);
        QSignalSpy changed(view()->items(), &QAbstractItemModel::dataChanged);
        rendered(view());
        cell(0);
        QCOMPARE(m_files->calls(FaultyFiles::WriteAtomic), saves);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(view()->items()->itemAt(0).paths, QStringList{a});
        // Once the event loop runs: one save for both draws, and the cell's row changes in its place.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_store->items().first().paths, QStringList{moved});
        QCOMPARE(m_files->calls(FaultyFiles::WriteAtomic), saves + 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(view()->rows(), 1);
        QCOMPARE(view()->idAt(0), item.id);
        QCOMPARE(view()->items()->itemAt(0).paths, QStringList{moved});
        cell(0);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_files->calls(FaultyFiles::WriteAtomic), saves + 1);
    }

    void titlesAreInkSoftAndCutInTheMiddle()
    {
        // A name of solid blocks: its middle pixels have the title's colour exactly.
        m_store->addFiles({m_tree->file(QStringLiteral("t/\u2588\u2588\u2588\u2588\u2588\u2588"))});
        QCOMPARE(at(cell(0), 68, 92 - 6 - 7.5), rgb(Palette::inkSoft));

        const QString name = QStringLiteral("ずっと長い名前の書類（架空）_2026年12月版_最終_本当に最終.pdf");
        const QString shown = ViewText::shownLine(name, ViewText::font(11), 120);
        QVERIFY(shown.size() < name.size());
        QVERIFY2(shown.startsWith(name.left(2)) && shown.endsWith(QStringLiteral(".pdf")) &&
                     shown.contains(QChar(0x2026)),
                 qPrintable(shown));
    }

    void handleDrawsItsSideAndBlink()
    {
        HandleView* handle = m_shelf->handleView();
        const QImage right = rendered(handle);
        QCOMPARE(at(right, 13.5, 36), rgb(Palette::paper));
        handle->setRight(false);
        QCOMPARE(at(rendered(handle), 0.5, 36), rgb(Palette::paper));
        handle->pulse();
        const QImage lit = rendered(handle);
        QCOMPARE(at(lit, 7, 10), rgb(Palette::accentWash));
        // Lit, its border and grip are the accent colour.
        QCOMPARE(at(lit, 7, 0.5), rgb(Palette::accent));
        QCOMPARE(at(lit, 5, 36), rgb(Palette::accent));
    }
};

QTEST_MAIN(ViewsTest)
#include "tst_views.moc"
