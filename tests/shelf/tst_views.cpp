#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FakeShelfPlatform.h"
#include "support/FaultyFiles.h"
#include "support/Languages.h"
#include "support/TempTree.h"

#include "shelf/ItemCell.h"
#include "shelf/Palette.h"
#include "shelf/Scroller.h"
#include "shelf/Shelf.h"
#include "shelf/TabView.h"
#include "shelf/TrayView.h"
#include "shelf/ViewText.h"
#include "store/Store.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

namespace {

// A list that records what its cells ask for.
class RecordingHost final : public ItemCell::Host {
public:
    void cellPressed(ItemCell*) override { ++pressed; }
    void cellCloseClicked(ItemCell*) override {}
    void cellDragged(ItemCell*) override { ++dragged; }
    void cellDoubleClicked(ItemCell*) override {}
    void cellMenuAsked(ItemCell*, const QPoint&) override {}
    int pressed = 0;
    int dragged = 0;
};

QImage rendered(QWidget* widget)
{
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The colour at a point in the widget's own coordinates (points).
QRgb at(const QImage& image, double x, double y)
{
    return image.pixel(int(x * 2), int(y * 2)) | 0xFF000000u;
}

QRgb rgb(const Palette::Pair& pair)
{
    return Palette::hex(pair.light).rgb();
}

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
    std::unique_ptr<Shelf> m_shelf;
    std::unique_ptr<Palette::Scope> m_light;

    QList<ItemCell*> cells() const { return m_shelf->trayView()->cells(); }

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
            std::make_shared<Store>(m_tree->path(QStringLiteral("store")), StoreServices{m_refs, m_files, m_clock});
        auto screens = std::make_shared<FakeScreens>();
        screens->list = {{{0, 0, 1800, 1130}, {0, 0, 1800, 1130}}};
        m_shelf = std::make_unique<Shelf>(
            m_store, Shelf::Services{m_clock, screens, std::make_shared<MemorySettings>(), m_panels});
    }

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
        ItemCell* cell = cells().first();
        QCOMPARE(cell->size(), QSize(136, 92));
        QVERIFY(!cell->isSelected());
        QVERIFY(!cell->isHovered());
        QVERIFY(cell->closeButton()->isHidden());
        QCOMPARE(cell->closeButton()->accessibleName(), QStringLiteral("消す"));
        // No highlight: the card's corner area stays transparent.
        QCOMPARE(qAlpha(rendered(cell).pixel(2 * 8, 2 * 88)), 0);
    }

    // However long the list, the cells shown are those the viewport reaches (with one more on each side): each cell
    // in view is shown wherever the list is scrolled to, through reloads, and the others are hidden.
    void onlyCellsInViewAreShown()
    {
        for (int i = 0; i < 60; ++i)
            m_store->addText(QString::number(i), i);
        QScrollBar* bar = m_shelf->trayView()->findChild<QScrollArea*>()->verticalScrollBar();
        const int most = bar->pageStep() / TrayView::kPitch + 3;
        auto check = [&](const char* where) {
            const int top = bar->value();
            const int bottom = top + bar->pageStep();
            int shown = 0;
            for (ItemCell* cell : cells()) {
                const bool inView = cell->y() < bottom && cell->y() + cell->height() > top;
                QVERIFY2(!inView || !cell->isHidden(), where);
                shown += cell->isHidden() ? 0 : 1;
            }
            QVERIFY2(shown >= 1 && shown <= most, where);
        };
        QCOMPARE(cells().size(), 60);
        check("at the top");
        QVERIFY(cells().last()->isHidden());
        bar->setValue(bar->maximum() / 2);
        check("halfway");
        bar->setValue(bar->maximum());
        check("at the bottom");
        QVERIFY(cells().first()->isHidden());
        QCOMPARE(cells().last()->item().text, QStringLiteral("59"));
        m_store->addText(QStringLiteral("new"));
        m_store->remove(cells().last()->item().id);
        check("after a reload");
        bar->setValue(0);
        check("back at the top");
        QCOMPARE(cells().first()->item().text, QStringLiteral("new"));
    }

    // A reload keeps the cells of the items that stayed, makes cells for new ones and takes those of items that left
    // out of the list at once; the list holds one cell per item, in the items' order.
    void cellsFollowTheItems()
    {
        const TrayItem a = m_store->addText(QStringLiteral("a"));
        const TrayItem b = m_store->addText(QStringLiteral("b"));
        const QList<ItemCell*> before = cells();
        QCOMPARE(before.size(), 2);
        const TrayItem c = m_store->addText(QStringLiteral("c"), 1);
        m_store->remove(b.id);
        const QList<ItemCell*> after = cells();
        QCOMPARE(after.size(), 2);
        QCOMPARE(after[0]->item().id, c.id);
        QCOMPARE(after[1], before[1]);
        QCOMPARE(after[1]->item().id, a.id);
        QCOMPARE(m_shelf->trayView()->list()->findChildren<ItemCell*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
        QVERIFY(after[0]->y() < after[1]->y());
        // A kept cell shows its item as the store has it now.
        const QString doc = m_tree->file(QStringLiteral("u/旧.txt"));
        const TrayItem file = *m_store->addFiles({doc});
        ItemCell* cell = cells().first();
        QVERIFY(QFile::rename(doc, m_tree->path(QStringLiteral("u/新.txt"))));
        TrayItem moved = file;
        moved.paths = {m_tree->path(QStringLiteral("u/新.txt"))};
        cell->setItem(moved);
        QCOMPARE(QAccessible::queryAccessibleInterface(cell)->text(QAccessible::Name), QStringLiteral("新.txt"));
    }

    void cellsAndHandleAreButtonsToAssistiveTechnology()
    {
        m_store->addText(QStringLiteral("メモ"));
        QAccessibleInterface* cell = QAccessible::queryAccessibleInterface(cells().first());
        QVERIFY(cell);
        QCOMPARE(cell->role(), QAccessible::Button);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("メモ"));
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(m_shelf->tabView());
        QVERIFY(tab);
        QCOMPARE(tab->role(), QAccessible::Button);
        QCOMPARE(tab->text(QAccessible::Name), QStringLiteral("トレイ"));
        // The blink changes the handle's value, not its description.
        m_shelf->tabView()->pulse();
        QCOMPARE(tab->text(QAccessible::Value), QStringLiteral("入りました"));
        QCOMPARE(tab->text(QAccessible::Description), QString());
    }

    void hoverAndSelectionHighlight()
    {
        m_store->addURL(QStringLiteral("https://example.org/a"));
        ItemCell* cell = cells().first();
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(cell, &enter);
        QVERIFY(cell->isHovered());
        QVERIFY(!cell->closeButton()->isHidden());
        QCOMPARE(at(rendered(cell), 8, 80), rgb(Palette::surface2));

        cell->setSelected(true);
        QCOMPARE(at(rendered(cell), 8, 80), rgb(Palette::accentWash));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(cell, &leave);
        QVERIFY(cell->closeButton()->isHidden());
        QCOMPARE(at(rendered(cell), 8, 80), rgb(Palette::accentWash));
        cell->setSelected(false);
        QCOMPARE(qAlpha(rendered(cell).pixel(2 * 8, 2 * 80)), 0);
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
        ItemCell* cell = cells().first();
        cell->setSelected(selected);
        const QImage still = cell->grab().toImage();
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(cell, &enter);
        QVERIFY(cell->grab().toImage() != still);
        QCOMPARE(cell->snapshot().toImage(), still);
        // The pointer is still on the cell afterwards.
        QVERIFY(cell->isHovered());
        QVERIFY(!cell->closeButton()->isHidden());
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
        RecordingHost host;
        ItemCell cell(TrayItem{.kind = Kind::text, .text = QStringLiteral("t")}, nullptr, &host);
        const QPointF at(20, 20);
        QMouseEvent press(QEvent::MouseButtonPress, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&cell, &press);
        QMouseEvent move(QEvent::MouseMove, at + moved, at + moved, at + moved, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&cell, &move);
        QCOMPARE(host.pressed, 1);
        QCOMPARE(host.dragged, drags);
        // One press starts at most one drag.
        QMouseEvent further(QEvent::MouseMove, at + moved * 3, at + moved * 3, at + moved * 3, Qt::NoButton,
                            Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&cell, &further);
        QCOMPARE(host.dragged, 1);
    }

    void closeButtonRemovesTheItem()
    {
        const QString user = m_tree->file(QStringLiteral("u/keep.txt"), "data");
        m_store->addFiles({user});
        cells().first()->closeButton()->click();
        QVERIFY(m_store->items().isEmpty());
        QVERIFY(QFile::exists(user));
    }

    void textAndLinkDrawTheirFrames()
    {
        m_store->addText(QStringLiteral("一行目\n二行目"));
        const QImage text = rendered(cells().first());
        // The text frame's fill just inside its corner (y down: the frame spans 10 to 68).
        QCOMPARE(at(text, 16, 64), rgb(Palette::surface));

        m_store->addURL(QStringLiteral("https://example.org/"));
        const QImage link = rendered(cells().first());
        QCOMPARE(at(link, 46, 16), rgb(Palette::surface));
        QCOMPARE(at(text, 46, 16), rgb(Palette::surface));
    }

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
        const QRgb middle = at(rendered(cells().first()), badge.left() + 2, badge.center().y());
        QCOMPARE(middle, rgb(Palette::accent2));
    }

    void listLayoutAndEmptyState()
    {
        TrayView* view = m_shelf->trayView();
        view->reload(std::nullopt);
        QVERIFY(view->trashButton()->isHidden());
        QCOMPARE(view->list()->height(), 294);
        QCOMPARE(view->scrollArea()->geometry(), QRect(6, 6, 144, 294));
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
        QCOMPARE(view->list()->height(), 294);
        QVERIFY(!view->trashButton()->isHidden());
        m_store->addText(QStringLiteral("4"), 3);
        QCOMPARE(view->list()->height(), 384);
        const QList<ItemCell*> list = cells();
        QCOMPARE(list.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(list[i]->item().id, m_store->items()[i].id);
            QCOMPARE(list[i]->pos(), QPoint(4, 96 * i));
        }
        view->reload(QUuid::createUuid());
        for (ItemCell* cell : cells())
            QVERIFY(!cell->isSelected());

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
        QCoreApplication::sendEvent(view->scrollArea()->viewport(), &enter);
        QVERIFY(!scroller->showing());

        m_store->addText(QStringLiteral("4"));
        m_store->addText(QStringLiteral("5"));
        const QRectF top = scroller->thumb();
        QVERIFY(!top.isEmpty());
        // It lies over the list's right edge and takes no room from the cells.
        QCOMPARE(scroller->geometry().right(), view->scrollArea()->geometry().right());
        QCOMPARE(cells().first()->pos(), QPoint(4, 0));

        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(view->scrollArea()->viewport(), &leave);
        m_clock->advance(Scroller::kLinger + Scroller::kFade + 0.1);
        QVERIFY(!scroller->showing());
        QCOMPARE(scroller->opacity(), 0.0);

        // Scrolling shows it and draws the thumb lower down, then it fades.
        view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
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
        QCoreApplication::sendEvent(view->scrollArea()->viewport(), &enter);
        m_clock->advance(10);
        QVERIFY(scroller->showing());
        QCoreApplication::sendEvent(view->scrollArea()->viewport(), &leave);
        m_clock->advance(Scroller::kLinger + 0.05);
        QVERIFY(!scroller->showing());
    }

    void dropHighlight()
    {
        TrayView* view = m_shelf->trayView();
        view->reload(std::nullopt);
        QCOMPARE(at(rendered(view), 0.6, 169), rgb(Palette::line2));
        view->setDropping(true);
        const QImage lit = rendered(view);
        QCOMPARE(at(lit, 1.2, 169), rgb(Palette::accent));
        view->setDropping(false);
    }

    void aMoveFoundWhileDrawingIsWrittenBackAfterTheDraw()
    {
        const QString a = m_tree->file(QStringLiteral("m/a.txt"));
        m_store->addFiles({a});
        QPointer<ItemCell> cell = cells().first();
        // The file moved: drawing the cell finds it, but neither saves nor reloads the list under the cell.
        const QString moved = m_tree->file(QStringLiteral("n/a.txt"));
        m_refs->moved(a, moved);
        const int saves = m_files->calls(FaultyFiles::WriteAtomic);
        rendered(cell);
        rendered(cell);
        QCOMPARE(m_files->calls(FaultyFiles::WriteAtomic), saves);
        QVERIFY(cell && cell->parent() != nullptr);
        QCOMPARE(cell->item().paths, QStringList{a});
        // Once the event loop runs: one save for both draws, then the reload, which hands the cell its item anew.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_store->items().first().paths, QStringList{moved});
        QCOMPARE(m_files->calls(FaultyFiles::WriteAtomic), saves + 1);
        QCOMPARE(cells(), QList<ItemCell*>{cell.data()});
        QCOMPARE(cell->item().paths, QStringList{moved});
        rendered(cells().first());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_files->calls(FaultyFiles::WriteAtomic), saves + 1);
    }

    void titlesAreInkSoftAndCutInTheMiddle()
    {
        // A name of solid blocks: its middle pixels have the title's colour exactly.
        m_store->addFiles({m_tree->file(QStringLiteral("t/\u2588\u2588\u2588\u2588\u2588\u2588"))});
        QCOMPARE(at(rendered(cells().first()), 68, 92 - 6 - 7.5), rgb(Palette::inkSoft));

        const QString name = QStringLiteral("ずっと長い名前の書類（架空）_2026年12月版_最終_本当に最終.pdf");
        const QString shown = ViewText::shownLine(name, ViewText::font(11), 120);
        QVERIFY(shown.size() < name.size());
        QVERIFY2(shown.startsWith(name.left(2)) && shown.endsWith(QStringLiteral(".pdf")) &&
                     shown.contains(QChar(0x2026)),
                 qPrintable(shown));
    }

    void handleDrawsItsSideAndBlink()
    {
        TabView* tab = m_shelf->tabView();
        const QImage right = rendered(tab);
        QCOMPARE(at(right, 13.5, 36), rgb(Palette::paper));
        tab->setRight(false);
        QCOMPARE(at(rendered(tab), 0.5, 36), rgb(Palette::paper));
        tab->pulse();
        const QImage lit = rendered(tab);
        QCOMPARE(at(lit, 7, 10), rgb(Palette::accentWash));
        // Lit, its border and grip are the accent colour.
        QCOMPARE(at(lit, 7, 0.5), rgb(Palette::accent));
        QCOMPARE(at(lit, 5, 36), rgb(Palette::accent));
    }
};

QTEST_MAIN(ViewsTest)
#include "tst_views.moc"
