#include "shelf/TrayView.h"

#include "shelf/DropAnswer.h"
#include "shelf/Glyphs.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemModel.h"
#include "shelf/Palette.h"
#include "shelf/Scroller.h"
#include "shelf/SymbolButton.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// The list lies on the card from 6 points in at the sides and the top to 38 above the bottom, where the button is.
constexpr int kSide = 6;
constexpr int kBottom = 38;

} // namespace

TrayView::TrayView(ItemModel* model, ItemSource* source, std::shared_ptr<Clock> clock, QWidget* parent)
    : QAbstractItemView(parent)
    , m_model(model)
    , m_cell(new ItemCell(source, this))
    , m_trash(new SymbolButton(QStringLiteral("trash"), 14, Palette::ghost, tr("Remove All"), this))
{
    const int w = int(kSize.width());
    const int h = int(kSize.height());
    setFixedSize(w, h);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The wheel and the overlay scroller scroll; a scroll bar of its own would take room from the cells.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(kSide, kSide, kSide, kBottom);
    // The list lies on the card: nothing of the view paints a background of its own.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The tray's keys are the panel's; the view never takes the keyboard.
    setFocusPolicy(Qt::NoFocus);
    // The selection follows the tray's own press and key rules (see select()); the model keeps it across row
    // changes.
    setSelectionMode(ExtendedSelection);
    setEditTriggers(NoEditTriggers);
    setDragEnabled(false);
    setAutoScroll(false);
    setVerticalScrollMode(ScrollPerPixel);
    viewport()->setMouseTracking(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setItemDelegate(m_cell);
    setModel(model);
    m_scroller = new Scroller(this, std::move(clock), this);
    m_trash->setToolTip(tr("Remove All"));
    m_trash->setGeometry(w / 2 - 22, h - 4 - 30, 44, 30);
    connect(m_trash, &QAbstractButton::clicked, this, &TrayView::clearRequested);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TrayView::relayout);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TrayView::relayout);
    connect(model, &QAbstractItemModel::rowsMoved, this, &TrayView::relayout);
    connect(model, &QAbstractItemModel::modelReset, this, &TrayView::relayout);
    // A reset forgets the selection; the items that are still there keep theirs.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_keptSelection = selectedIds();
        m_keptCurrent = selectionModel()->currentIndex().isValid()
                            ? std::optional<QUuid>(selectionModel()->currentIndex().data(ItemModel::IdRole).toUuid())
                            : std::nullopt;
        m_keptAnchor =
            m_anchor.isValid() ? std::optional<QUuid>(m_anchor.data(ItemModel::IdRole).toUuid()) : std::nullopt;
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        QItemSelection kept;
        for (const QUuid& id : std::exchange(m_keptSelection, {})) {
            if (const QModelIndex index = indexOf(id); index.isValid())
                kept.select(index, index);
        }
        selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
        if (const auto current = std::exchange(m_keptCurrent, std::nullopt))
            setCurrent(indexOf(*current));
        if (const auto anchor = std::exchange(m_keptAnchor, std::nullopt))
            m_anchor = indexOf(*anchor);
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, viewport(), qOverload<>(&QWidget::update));
    // A renamed file renames its cell for assistive technology.
    connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        if (!QAccessible::isActive())
            return;
        for (int row = first.row(); row <= last.row(); ++row) {
            QAccessibleEvent renamed(this, QAccessible::NameChanged);
            renamed.setChild(row);
            QAccessible::updateAccessibility(&renamed);
        }
    });
    relayout();
}

TrayView::~TrayView() = default;

QSize TrayView::viewportSize() const
{
    // Known from the start: the viewport takes its geometry only once the view is laid out.
    return {width() - 2 * kSide, height() - kSide - kBottom};
}

int TrayView::rows() const
{
    return m_model->rowCount();
}

QUuid TrayView::idAt(int row) const
{
    return m_model->index(row).data(ItemModel::IdRole).toUuid();
}

int TrayView::listHeight() const
{
    return std::max(viewportSize().height(), kPitch * rows());
}

QRect TrayView::cellRect(int row) const
{
    return {(viewportSize().width() - ItemCell::kWidth) / 2, kPitch * row - verticalOffset(), ItemCell::kWidth,
            ItemCell::kHeight};
}

QRect TrayView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != m_model)
        return {};
    return cellRect(index.row());
}

QModelIndex TrayView::indexAt(const QPoint& point) const
{
    const int y = point.y() + verticalOffset();
    if (y < 0)
        return {};
    const int row = y / kPitch;
    if (row >= rows() || !cellRect(row).contains(point))
        return {};
    return m_model->index(row);
}

void TrayView::scrollTo(const QModelIndex& index, ScrollHint)
{
    if (!index.isValid())
        return;
    const QRect cell = visualRect(index);
    QScrollBar* bar = verticalScrollBar();
    if (cell.top() < 0)
        bar->setValue(bar->value() + cell.top());
    else if (cell.bottom() >= viewportSize().height())
        bar->setValue(bar->value() + cell.bottom() + 1 - viewportSize().height());
}

QModelIndex TrayView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return {};
}

int TrayView::horizontalOffset() const
{
    return 0;
}

int TrayView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool TrayView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void TrayView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion TrayView::visualRegionForSelection(const QItemSelection&) const
{
    return {};
}

void TrayView::updateGeometries()
{
    const int visible = viewportSize().height();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(visible);
    bar->setSingleStep(kPitch / 4);
    bar->setRange(0, listHeight() - visible);
}

void TrayView::scrollContentsBy(int dx, int dy)
{
    QAbstractItemView::scrollContentsBy(dx, dy);
    if (m_hovered.isValid() || viewport()->underMouse())
        setHovered(indexAt(viewport()->mapFromGlobal(QCursor::pos())));
}

void TrayView::relayout()
{
    updateGeometries();
    const bool empty = rows() == 0;
    m_trash->setVisible(!empty);
    if (empty != m_empty) {
        m_empty = empty;
        update();
    }
    viewport()->update();
}

void TrayView::reload(const std::optional<QUuid>& selected)
{
    select(selected);
    relayout();
}

QModelIndex TrayView::indexOf(const QUuid& id) const
{
    const int row = m_model->rowOf(id);
    return row < 0 ? QModelIndex() : m_model->index(row);
}

void TrayView::setCurrent(const QModelIndex& index)
{
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void TrayView::select(const std::optional<QUuid>& selected)
{
    select(selected ? QList<QUuid>{*selected} : QList<QUuid>{});
}

void TrayView::select(const QList<QUuid>& ids)
{
    QItemSelection selection;
    QModelIndex first;
    for (const QUuid& id : ids) {
        const QModelIndex index = indexOf(id);
        if (!index.isValid())
            continue;
        selection.select(index, index);
        if (!first.isValid())
            first = index;
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    setCurrent(first);
    m_anchor = first;
}

void TrayView::select(const QUuid& id, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex index = indexOf(id);
    if (!index.isValid())
        return;
    const bool control = modifiers & Qt::ControlModifier;
    if ((modifiers & Qt::ShiftModifier) && m_anchor.isValid()) {
        const QModelIndex anchor = m_anchor;
        const QItemSelection range(std::min(anchor, index), std::max(anchor, index));
        selectionModel()->select(range, control ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
        setCurrent(index);
        return;
    }
    if (control) {
        selectionModel()->select(index, QItemSelectionModel::Toggle);
        setCurrent(index);
        if (!m_anchor.isValid())
            m_anchor = index;
        return;
    }
    select(std::optional<QUuid>(id));
}

void TrayView::moveSelection(int delta, bool extend)
{
    const int count = rows();
    if (count == 0)
        return;
    const std::optional<QUuid> from = selected();
    const int at = from ? m_model->rowOf(*from) : -1;
    const int base = at < 0 ? -delta : at;
    const QUuid target = idAt(std::clamp(base + delta, 0, count - 1));
    if (extend && from && m_anchor.isValid())
        select(target, Qt::ShiftModifier);
    else
        select(std::optional<QUuid>(target));
}

std::optional<QUuid> TrayView::selected() const
{
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isSelected(current))
        return current.data(ItemModel::IdRole).toUuid();
    const QList<QUuid> ids = selectedIds();
    return ids.isEmpty() ? std::nullopt : std::optional<QUuid>(ids.first());
}

QList<QUuid> TrayView::selectedIds() const
{
    QModelIndexList indexes = selectionModel()->selectedRows();
    std::sort(indexes.begin(), indexes.end());
    QList<QUuid> ids;
    ids.reserve(indexes.size());
    for (const QModelIndex& index : std::as_const(indexes))
        ids.append(index.data(ItemModel::IdRole).toUuid());
    return ids;
}

bool TrayView::isSelected(int row) const
{
    return selectionModel()->isSelected(m_model->index(row));
}

int TrayView::hoveredRow() const
{
    return m_hovered.isValid() ? m_hovered.row() : -1;
}

void TrayView::setHovered(const QModelIndex& index)
{
    if (index == m_hovered)
        return;
    if (m_hovered.isValid())
        viewport()->update(visualRect(m_hovered));
    m_hovered = index;
    if (m_hovered.isValid())
        viewport()->update(visualRect(m_hovered));
}

QStyleOptionViewItem TrayView::cellOption(const QModelIndex& index, bool hovered) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.state = QStyle::State_Enabled;
    if (selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    if (hovered)
        option.state |= QStyle::State_MouseOver;
    return option;
}

QPixmap TrayView::cellPicture(int row, bool asShown, qreal pixelRatio) const
{
    const qreal ratio = pixelRatio > 0 ? pixelRatio : devicePixelRatioF();
    QPixmap picture(QSize(ItemCell::kWidth, ItemCell::kHeight) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    const QModelIndex index = m_model->index(row);
    if (!index.isValid())
        return picture;
    QStyleOptionViewItem option = cellOption(index, asShown && index == m_hovered);
    option.rect = QRect(0, 0, ItemCell::kWidth, ItemCell::kHeight);
    QPainter painter(&picture);
    m_cell->paint(&painter, option, index);
    return picture;
}

void TrayView::paintEvent(QPaintEvent* event)
{
    const int count = rows();
    if (count == 0)
        return;
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    const int top = verticalOffset() + dirty.top();
    const int first = std::clamp(top / kPitch, 0, count - 1);
    const int last = std::clamp((verticalOffset() + dirty.bottom()) / kPitch, first, count - 1);
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model->index(row);
        const QStyleOptionViewItem option = cellOption(index, index == m_hovered);
        if (option.rect.intersects(dirty))
            m_cell->paint(&painter, option, index);
    }
}

bool TrayView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Paint:
        paintCard();
        return true;
    // Drags over the card around the list are the tray's as well.
    case QEvent::DragEnter:
        dragEnterEvent(static_cast<QDragEnterEvent*>(event));
        return true;
    case QEvent::DragMove:
        dragMoveEvent(static_cast<QDragMoveEvent*>(event));
        return true;
    case QEvent::DragLeave:
        dragLeaveEvent(static_cast<QDragLeaveEvent*>(event));
        return true;
    case QEvent::Drop:
        dropEvent(static_cast<QDropEvent*>(event));
        return true;
    default:
        return QAbstractItemView::event(event);
    }
}

bool TrayView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        setHovered(QModelIndex());
    return QAbstractItemView::viewportEvent(event);
}

bool TrayView::onCloseButton(const QPoint& at) const
{
    if (!m_hovered.isValid())
        return false;
    const QRect cell = visualRect(m_hovered);
    return ItemCell::closeButtonRect().contains(QPointF(at - cell.topLeft()));
}

void TrayView::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    setHovered(indexAt(at));
    if (event->button() == Qt::LeftButton && onCloseButton(at)) {
        m_closePressed = m_hovered;
        return;
    }
    const QModelIndex index = indexAt(at);
    if (!index.isValid())
        return;
    m_pressed = index;
    m_downAt = event->scenePosition();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    // A press on a cell of a selection of several keeps the selection: a drag takes all of it, and the menu acts on
    // all of it. A plain left click selects the cell alone once it is released.
    if (modifiers == Qt::NoModifier && selectionModel()->isSelected(index) &&
        selectionModel()->selectedRows().size() > 1) {
        m_selectAtRelease = event->button() == Qt::LeftButton;
        return;
    }
    emit selectRequested(index.data(ItemModel::IdRole).toUuid(), modifiers);
}

void TrayView::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(indexAt(event->position().toPoint()));
    if (!m_downAt || !m_pressed.isValid() || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF moved = event->scenePosition() - *m_downAt;
    if (std::hypot(moved.x(), moved.y()) <= ItemCell::kDragThreshold)
        return;
    // One press starts at most one drag.
    m_downAt.reset();
    m_selectAtRelease = false;
    emit dragRequested(m_pressed.data(ItemModel::IdRole).toUuid());
}

void TrayView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPersistentModelIndex closing = std::exchange(m_closePressed, QPersistentModelIndex());
    const QPersistentModelIndex pressed = std::exchange(m_pressed, QPersistentModelIndex());
    m_downAt.reset();
    if (std::exchange(m_selectAtRelease, false) && pressed.isValid() && event->button() == Qt::LeftButton)
        emit selectRequested(pressed.data(ItemModel::IdRole).toUuid(), Qt::NoModifier);
    if (closing.isValid() && closing == m_hovered && event->button() == Qt::LeftButton &&
        onCloseButton(event->position().toPoint()))
        emit removeRequested(closing.data(ItemModel::IdRole).toUuid());
}

void TrayView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && onCloseButton(at)) {
        m_closePressed = m_hovered;
        return;
    }
    const QModelIndex index = indexAt(at);
    // The second press of a double click never starts a drag.
    m_downAt.reset();
    if (!index.isValid())
        return;
    const QUuid id = index.data(ItemModel::IdRole).toUuid();
    emit selectRequested(id, Qt::NoModifier);
    emit openRequested(id);
}

void TrayView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        emit menuRequested(index.data(ItemModel::IdRole).toUuid(), event->globalPos());
}

bool TrayView::fromOwnCell(const QDropEvent* event) const
{
    const auto* source = qobject_cast<const QWidget*>(event->source());
    return source && (source == this || isAncestorOf(source));
}

void TrayView::dragEnterEvent(QDragEnterEvent* event)
{
    if (fromOwnCell(event)) {
        event->ignore();
        return;
    }
    setDropping(true);
    if (const Qt::DropAction action = DropAnswer::action(event->possibleActions()); action != Qt::IgnoreAction)
        event->setDropAction(action);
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
    DropAnswer::answer(*event);
}

void TrayView::dragLeaveEvent(QDragLeaveEvent*)
{
    leave();
}

void TrayView::leave()
{
    setDropping(false);
}

void TrayView::dropEvent(QDropEvent* event)
{
    leave();
    if (fromOwnCell(event) || DropAnswer::action(event->possibleActions()) == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    bool taken = false;
    emit dropped(event->mimeData(), &taken);
    if (taken)
        DropAnswer::answer(*event);
    else
        event->ignore();
}

void TrayView::setDropping(bool dropping)
{
    m_dropping = dropping;
    update();
}

void TrayView::paintCard()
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
