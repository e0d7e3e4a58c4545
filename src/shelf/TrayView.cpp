#include "shelf/TrayView.h"

#include "intake/DragOps.h"
#include "intake/Intake.h"
#include "shelf/Glyphs.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemSource.h"
#include "shelf/Palette.h"
#include "shelf/Scroller.h"
#include "shelf/SymbolButton.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QHash>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

TrayView::TrayView(ItemSource* source, std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_scroll(new QScrollArea(this))
    , m_list(new QWidget)
    , m_trash(new SymbolButton(QStringLiteral("trash"), 14, Palette::ghost, tr("Remove All"), this))
    , m_leaving(new QWidget(this))
{
    m_leaving->hide();
    const int w = int(kSize.width());
    const int h = int(kSize.height());
    setFixedSize(w, h);
    // The layout is given from the bottom edge: the list from 38 up, the button 4 above the bottom.
    m_scroll->setGeometry(6, h - 38 - (h - 44), w - 12, h - 44);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The wheel and the overlay scroller scroll; a scroll bar of its own would take room from the cells.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    // The list lies on the card: nothing of the scroll area paints a background of its own.
    QPalette clear = m_scroll->palette();
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
        clear.setColor(role, Qt::transparent);
    m_scroll->setPalette(clear);
    m_scroll->viewport()->setPalette(clear);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_scroll->setWidget(m_list);
    m_scroller = new Scroller(m_scroll, std::move(clock), this);
    setAcceptDrops(true);
    m_trash->setToolTip(tr("Remove All"));
    m_trash->setGeometry(w / 2 - 22, h - 4 - 30, 44, 30);
    connect(m_trash, &QAbstractButton::clicked, this, &TrayView::clearRequested);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &TrayView::showCellsInView);
}

bool TrayView::fromOwnCell(const QDropEvent* event) const
{
    const auto* source = qobject_cast<const QWidget*>(event->source());
    return source && (source == this || isAncestorOf(source));
}

void TrayView::answer(QDropEvent* event)
{
    const int operation = Intake::operation(DragOps::fromQt(event->possibleActions()));
    if (operation == 0) {
        event->ignore();
        return;
    }
    event->setDropAction(DragOps::actionFor(operation));
    event->accept();
}

void TrayView::dragEnterEvent(QDragEnterEvent* event)
{
    if (fromOwnCell(event)) {
        event->ignore();
        return;
    }
    setDropping(true);
    emit dropHovering(true);
    const int operation = Intake::operation(DragOps::fromQt(event->possibleActions()));
    if (operation != 0)
        event->setDropAction(DragOps::actionFor(operation));
    // Taken even when the source allows nothing the tray accepts, so that its leaving is heard; the move that
    // follows at once, and the drop, refuse it.
    event->accept();
}

void TrayView::dragMoveEvent(QDragMoveEvent* event)
{
    if (fromOwnCell(event)) {
        event->ignore();
        return;
    }
    answer(event);
}

void TrayView::dragLeaveEvent(QDragLeaveEvent*)
{
    leave();
}

void TrayView::leave()
{
    setDropping(false);
    emit dropHovering(false);
}

void TrayView::dropEvent(QDropEvent* event)
{
    leave();
    if (fromOwnCell(event) || Intake::operation(DragOps::fromQt(event->possibleActions())) == 0) {
        event->ignore();
        return;
    }
    bool taken = false;
    emit dropped(event->mimeData(), &taken);
    if (taken)
        answer(event);
    else
        event->ignore();
}

void TrayView::setDropping(bool dropping)
{
    m_dropping = dropping;
    update();
}

void TrayView::reload(const std::optional<QUuid>& selected)
{
    if (!m_source)
        return;
    // The viewport's size once laid out, also before the view was ever shown.
    const QSize visible = m_scroll->maximumViewportSize();
    const QList<TrayItem> items = m_source->items();
    // A cell stays with its item from one reload to the next: the list is only rebuilt where items came or went.
    QHash<QUuid, ItemCell*> previous;
    previous.reserve(m_cells.size());
    for (ItemCell* cell : std::as_const(m_cells))
        previous.insert(cell->item().id, cell);
    QList<ItemCell*> cells;
    cells.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        ItemCell* cell = previous.take(items[i].id);
        if (cell) {
            cell->setItem(items[i]);
        } else {
            cell = new ItemCell(items[i], m_source, this, m_list);
            // Hidden until the viewport reaches it (hidden explicitly: a widget never shown or hidden would show
            // with its window).
            cell->hide();
        }
        cell->move((visible.width() - ItemCell::kWidth) / 2, kPitch * i);
        cell->setSelected(selected && *selected == items[i].id);
        cells.append(cell);
    }
    // Cells whose items left go from the list at once and are deleted once the event loop runs: the click of their
    // own close button may be what removed them.
    for (ItemCell* gone : std::as_const(previous)) {
        gone->hide();
        gone->setParent(m_leaving);
        gone->deleteLater();
    }
    m_cells = std::move(cells);
    const int height = std::max(visible.height(), kPitch * int(items.size()));
    m_list->setGeometry(0, 0, visible.width(), height);
    // The range the scroll area would set once the list is laid out, also while the view was never shown.
    m_scroll->verticalScrollBar()->setPageStep(visible.height());
    m_scroll->verticalScrollBar()->setRange(0, height - visible.height());
    m_empty = items.isEmpty();
    m_trash->setVisible(!m_empty);
    showCellsInView();
    update();
}

void TrayView::showCellsInView()
{
    const int top = m_scroll->verticalScrollBar()->value();
    const int height = m_scroll->maximumViewportSize().height();
    const auto count = int(m_cells.size());
    const int first = std::clamp(top / kPitch - 1, 0, count);
    const int last = std::clamp((top + height) / kPitch + 2, first, count);
    const QList<ItemCell*> shown = m_cells.mid(first, last - first);
    for (ItemCell* cell : std::as_const(m_shownCells)) {
        if (!shown.contains(cell))
            cell->hide();
    }
    for (ItemCell* cell : shown) {
        if (cell->isHidden())
            cell->show();
    }
    m_shownCells = shown;
}

void TrayView::cellPressed(ItemCell* cell)
{
    emit selectRequested(cell->item().id);
}

void TrayView::cellCloseClicked(ItemCell* cell)
{
    emit removeRequested(cell->item().id);
}

void TrayView::cellDragged(ItemCell* cell)
{
    emit dragRequested(cell);
}

void TrayView::cellDoubleClicked(ItemCell* cell)
{
    const QUuid id = cell->item().id;
    emit selectRequested(id);
    emit openRequested(id);
}

void TrayView::cellMenuAsked(ItemCell* cell, const QPoint& at)
{
    emit menuRequested(cell->item().id, at);
}

void TrayView::select(const std::optional<QUuid>& selected)
{
    for (ItemCell* cell : std::as_const(m_cells))
        cell->setSelected(selected && cell->item().id == *selected);
}

void TrayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.fillPath(card, QColor(Palette::paper));
    painter.strokePath(card, m_dropping ? QPen(QColor(Palette::accent), 2) : QPen(QColor(Palette::line2), 1));
    if (!m_empty)
        return;

    const QRectF empty = QRectF(rect()).adjusted(14, 14, -14, -14);
    QPainterPath frame;
    frame.addRoundedRect(empty, 12, 12);
    QPen dashed(m_dropping ? QColor(Palette::accent) : QColor(Palette::line2), 1.5);
    // Flat caps: a square cap would lengthen each 6-point dash by the pen's width.
    dashed.setCapStyle(Qt::FlatCap);
    dashed.setDashPattern({6 / 1.5, 5 / 1.5});
    painter.strokePath(frame, dashed);
    Glyphs::drawSymbol(painter, QStringLiteral("tray.and.arrow.down"), empty, 30,
                       m_dropping ? Palette::accent2 : Palette::ghost, Glyphs::Weight::light);
}
