#include "shelf/Shelf.h"

#include "base/Clock.h"
#include "shelf/HandleView.h"
#include "shelf/ItemActions.h"
#include "shelf/ItemModel.h"
#include "shelf/Notices.h"
#include "shelf/Panel.h"
#include "shelf/ShelfItems.h"
#include "shelf/ShelfLog.h"
#include "shelf/ShelfSettings.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayPanel.h"
#include "shelf/TrayView.h"
#include "shelf/ViewAccessibility.h"
#include "store/Store.h"

#include <QMenu>
#include <QMimeData>
#include <QPointer>

#include <algorithm>

Shelf::Shelf(std::shared_ptr<Store> store, Environment environment)
    : m_store(std::move(store))
    , m_env(std::move(environment))
    , m_settings(std::make_shared<ShelfSettings>(m_env.settings))
    , m_placement(m_env.screens, m_settings, m_env.motion)
{
    ViewAccessibility::install();
    m_items = new ShelfItems(m_store, m_env.thumbs, this);
    m_model = new ItemModel(*m_store, m_items, this);
    m_view = new TrayView(m_model, m_items, m_env.clock);
    m_trayWindow = new TrayPanel(m_view);
    m_panel = m_env.panels->make(PanelFactory::Role::tray, m_trayWindow);
    auto* handleWindow = new QWidget;
    handleWindow->setFixedSize(Placement::kHandleSize.toSize());
    m_handle = new HandleView(m_env.clock, handleWindow);
    m_handlePanel = m_env.panels->make(PanelFactory::Role::handle, handleWindow);
    m_takeIn = std::make_unique<TakeIn>(m_store, m_env.clock, m_env.drops, m_env.thumbs);
    m_dragOut = std::make_unique<DragOut>(m_store, m_settings, m_env.drags, m_env.desktop, m_view);
    m_actions = std::make_unique<ItemActions>(m_store, m_env.desktop, m_env.clipboard);
    m_preview = std::make_unique<ItemPreview>(m_store, m_env.clock, m_env.fileIcons, m_env.previewTexts);

    // Once a burst of work is over, what it freed goes back to the system.
    if (m_env.thumbs)
        connect(m_env.thumbs.get(), &Thumbs::idle, this, &Shelf::releaseMemory);
    connect(m_takeIn.get(), &TakeIn::finished, this, [this] {
        if (m_takeIn->pending() == 0)
            releaseMemory();
    });
    // Queued: after what the drag took out has left the list.
    connect(m_dragOut.get(), &DragOut::finished, this, &Shelf::releaseMemory, Qt::QueuedConnection);
    connect(m_view, &TrayView::selectRequested, this, &Shelf::select);
    connect(m_view, &TrayView::dragRequested, m_dragOut.get(), &DragOut::drag);
    connect(m_view, &TrayView::openRequested, this, [this](const QUuid& id) {
        if (const auto item = m_store->item(id))
            m_actions->open(*item);
    });
    connect(m_view, &TrayView::menuRequested, this, &Shelf::showMenu);
    connect(m_view, &TrayView::dropped, m_takeIn.get(),
            [takeIn = m_takeIn.get()](const QMimeData* data, bool* taken) { *taken = takeIn->takeDrop(*data); });
    connect(m_view, &TrayView::removeRequested, this, [this](const QUuid& id) { m_store->remove(id); });
    connect(m_view, &TrayView::clearRequested, this, [this] { m_store->removeAll(); });
    connect(m_handle, &HandleView::showRequested, this, &Shelf::show);
    connect(m_actions.get(), &ItemActions::previewToggleRequested, this, &Shelf::togglePreview);
    connect(m_preview.get(), &ItemPreview::moveSelectionRequested, this, [this](int delta) { moveSelection(delta); });
    m_panel->watchPointer(0, [this](bool inside) { pointerOnTray(inside); });
    watchHandle(true);
    connect(m_trayWindow, &TrayPanel::keyPressed, this, &Shelf::keyPressed);
    connect(m_store.get(), &Store::changed, this, &Shelf::reload);
    connect(m_store.get(), &Store::failed, this, &Shelf::tell);
    // A failure of the store's opening came before anyone listened.
    for (const Store::Failure kind : {Store::Failure::notSaved, Store::Failure::notKept}) {
        if (const auto reason = m_store->failure(kind))
            tell(kind, *reason);
    }
    reload();
}

// Pictures still being converted are added first, while the shelf still follows the store; the preview goes before
// the panels.
Shelf::~Shelf()
{
    m_takeIn->finish();
    m_preview.reset();
}

bool Shelf::handleLit() const
{
    return m_handle->lit();
}

bool Shelf::dragHovering() const
{
    return m_view->dropping();
}

void Shelf::releaseMemory()
{
    if (m_env.memory)
        m_env.memory->release();
}

void Shelf::slideOut(const Rect& away)
{
    QPointer<Shelf> self(this);
    m_panel->animate(away, m_placement.slideSeconds(), [self] {
        if (self && self->m_state != State::shown) {
            self->m_panel->orderOut();
            // What the tray drew while it was out is done with.
            self->releaseMemory();
        }
    });
}

void Shelf::watchHandle(bool withMargin)
{
    const double margin = withMargin ? kHandleMargin : 0;
    if (m_handleMargin == margin)
        return;
    m_handleMargin = margin;
    m_handlePanel->watchPointer(margin, [this](bool inside) { pointerOnHandle(inside); });
}

// No timer runs while the tray is away: the handle's window and the strips beside it report the pointer.
void Shelf::pointerOnHandle(bool inside)
{
    m_pointerOnHandle = inside;
    if (!inside)
        m_staleAt = m_env.screens->pointer();
    else if (m_state != State::shown)
        show();
}

void Shelf::pointerOnTray(bool inside)
{
    m_pointerOnTray = inside;
    if (!inside)
        m_staleAt = m_env.screens->pointer();
}

void Shelf::show()
{
    qCDebug(lcShelf) << "show";
    const Placement::Frames f = m_placement.placeOnCurrentScreen();
    if (m_env.wayland) {
        // The position X has may be one it kept when the pointer went to a native window.
        m_staleAt = m_env.screens->pointer();
        watchHandle(false);
    } else {
        m_handlePanel->orderOut();
    }
    if (m_state != State::shown) {
        // Previews are made afresh each time the tray comes out: files may have changed meanwhile.
        if (m_env.thumbs)
            m_env.thumbs->forget();
        m_view->relayout();
        // The window stays on the screen; the tray slides inside it.
        m_panel->setStage(f.stage);
        m_panel->setFrame(f.away);
        m_panel->orderFront();
        m_panel->animate(f.shown, m_placement.slideSeconds(), {});
    }
    m_state = State::shown;
    m_outsideSince.reset();
    startTicker();
}

void Shelf::tuck()
{
    qCDebug(lcShelf) << "tuck";
    if (m_store->items().isEmpty()) {
        hide();
        return;
    }
    const Placement::Frames f = m_placement.framesOfPlacedScreen();
    // The state changes first: a slide that takes no time completes at once and must see it.
    const bool wasShown = m_state == State::shown;
    m_state = State::tucked;
    if (wasShown)
        slideOut(f.away);
    m_pointerOnTray = false;
    putOutHandle(f.handle);
    stopTicker();
}

void Shelf::putOutHandle(const Rect& frame)
{
    m_handle->setRight(m_settings->right());
    m_handle->update();
    watchHandle(true);
    m_handlePanel->setFrame(frame);
    m_handlePanel->orderFront();
}

void Shelf::hide()
{
    if (m_state == State::hidden)
        return;
    qCDebug(lcShelf) << "hide";
    const Placement::Frames f = m_placement.framesOfPlacedScreen();
    const bool wasShown = m_state == State::shown;
    m_state = State::hidden;
    if (wasShown)
        slideOut(f.away);
    m_pointerOnTray = false;
    // On Wayland the handle stays as the place to drag onto, also with an empty tray.
    if (m_env.wayland)
        putOutHandle(f.handle);
    else
        m_handlePanel->orderOut();
    stopTicker();
    m_preview->close();
}

void Shelf::toggle()
{
    if (m_state != State::shown)
        show();
    else if (!m_store->items().isEmpty() && m_settings->autoTuck())
        tuck();
    else
        hide();
}

void Shelf::restore()
{
    if (m_store->items().isEmpty()) {
        if (m_env.wayland)
            putOutHandle(m_placement.framesOfPlacedScreen().handle);
        return;
    }
    if (m_settings->autoTuck())
        tuck();
    else
        show();
}

void Shelf::reload()
{
    // The selection follows the rows by itself: a removed item leaves it.
    m_view->relayout();
    // An open preview shows the selected items as they are now.
    m_preview->reload(selectedItems());
    if (m_store->items().isEmpty() && m_state == State::tucked)
        hide();
}

void Shelf::announceAdded()
{
    if (m_state == State::shown)
        return;
    tuck();
    m_handle->pulse();
}

void Shelf::systemDragBegan()
{
    // Holds the tray open in tick() however far the pointer is, as a drag usually starts well away
    // from it.
    m_systemDragActive = true;
    show();
}

void Shelf::systemDragEnded()
{
    m_systemDragActive = false;
    m_env.clock->after(kSettleDelay, this, [this] {
        if (m_systemDragActive || m_state != State::shown)
            return;
        if (!m_store->items().isEmpty())
            m_outsideSince = m_env.clock->now();
        else
            hide();
    });
}

void Shelf::startTicker()
{
    if (m_ticker)
        return;
    // The timer belongs to the shelf: no tick outlives it.
    m_ticker = m_env.clock->makeRepeating([this] { tick(); });
    m_ticker->start(kTickInterval);
}

void Shelf::stopTicker()
{
    if (!m_ticker)
        return;
    m_ticker->stop();
    // The timer may be the one whose tick is running: it is let go once the event loop has it back.
    std::shared_ptr<RepeatingTimer> retired(std::move(m_ticker));
    // The empty closure is there just to hold the last reference, and the timer goes with it.
    // m_ticker is already null, so a show() before that makes a new timer without touching this
    // one.
    QMetaObject::invokeMethod(
        this, [retired] {}, Qt::QueuedConnection);
}

void Shelf::tick()
{
    const Point pointer = m_env.screens->pointer();
    switch (m_state) {
    case State::hidden:
        stopTicker();
        return;
    case State::tucked:
        stopTicker();
        return;
    case State::shown:
        break;
    }
    // On Wayland the margins hold only where X knows the pointer: over our windows, or once it moved from where it
    // left them.
    const bool near = m_panel->frame().grownBy(kInsideMargin, kInsideMargin).containsPointer(pointer);
    // An enter on the tray counts only once the pointer moved: a window mapped where X kept the pointer is entered
    // without it. The handle stays mapped, so entering it is always the pointer's doing.
    const bool moved = !(m_staleAt && pointer == *m_staleAt);
    const bool inside = m_env.wayland ? m_pointerOnHandle || (moved && (m_pointerOnTray || near)) : near;
    const bool held = inside || m_systemDragActive || m_dragOut->active() || previewShowing() || dragHovering();
    if (held) {
        m_outsideSince.reset();
        return;
    }
    const double now = m_env.clock->now();
    if (!m_outsideSince)
        m_outsideSince = now;
    // Ticks land a hair off their nominal times; away for the delay itself is not yet away long enough.
    if (now - *m_outsideSince <= kAwayDelay + kTimerSlack)
        return;
    if (!m_store->items().isEmpty()) {
        if (m_settings->autoTuck())
            tuck();
    } else {
        hide();
    }
    m_outsideSince.reset();
}

void Shelf::select(const QUuid& id, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier))
        m_view->select(id, modifiers);
    else
        m_view->select(std::optional<QUuid>(id));
    m_panel->makeKey();
}

std::optional<QUuid> Shelf::selected() const
{
    return m_view->selected();
}

std::optional<TrayItem> Shelf::selectedItem() const
{
    const std::optional<QUuid> id = selected();
    return id ? m_store->item(*id) : std::nullopt;
}

QList<TrayItem> Shelf::selectedItems() const
{
    QList<TrayItem> items;
    for (const QUuid& id : m_view->selectedIds()) {
        if (auto item = m_store->item(id))
            items.append(std::move(*item));
    }
    return items;
}

void Shelf::moveSelection(int delta, bool extend)
{
    if (m_store->items().isEmpty())
        return;
    m_view->moveSelection(delta, extend);
    m_panel->makeKey();
    m_preview->reload(selectedItems());
}

void Shelf::removeSelected()
{
    const QList<QUuid> ids = m_view->selectedIds();
    if (!ids.isEmpty())
        m_store->remove(ids);
}

void Shelf::undo()
{
    const QList<QUuid> back = m_store->undo();
    if (back.isEmpty())
        return;
    // What came back is shown where it stands, also when the undo came from the status menu; the keyboard stays
    // where it is, so that the menu's undo takes nothing from the user's window.
    if (state() != State::shown)
        show();
    m_view->select(std::optional<QUuid>(back.first()));
}

bool Shelf::handlesKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    return TrayPanel::handlesKey(qtKey, modifiers);
}

void Shelf::keyPressed(int qtKey, Qt::KeyboardModifiers modifiers)
{
    if (!handlesKey(qtKey, modifiers))
        return;
    switch (qtKey) {
    case Qt::Key_Z:
        undo();
        break;
    case Qt::Key_Space:
        togglePreview();
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        removeSelected();
        break;
    case Qt::Key_Escape:
        hide();
        break;
    case Qt::Key_Down:
        moveSelection(1, modifiers & Qt::ShiftModifier);
        break;
    case Qt::Key_Up:
        moveSelection(-1, modifiers & Qt::ShiftModifier);
        break;
    default:
        break;
    }
}

void Shelf::showMenu(const QUuid& id, const QPoint& at)
{
    // A menu on a cell of the selection is the whole selection's; on another cell, that cell's alone.
    if (!m_view->selectedIds().contains(id))
        select(id);
    else
        m_panel->makeKey();
    if (const QList<TrayItem> items = selectedItems(); !items.isEmpty()) {
        QMenu* menu = m_actions->contextMenu(items, m_view);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(at);
    }
}

void Shelf::tell(Store::Failure kind, const QString& reason)
{
    if (!m_env.notices)
        return;
    const QString summary = kind == Store::Failure::notSaved
                                ? tr("The tray's contents cannot be saved: they will be lost when it quits")
                                : tr("The added picture cannot be saved");
    m_env.notices->tell(summary, reason);
}

void Shelf::togglePreview()
{
    if (previewShowing()) {
        m_preview->close();
        return;
    }
    const QList<TrayItem> items = selectedItems();
    if (items.isEmpty())
        return;
    m_panel->makeKey();
    m_preview->show(items, m_placement.trayInQt(m_panel->frame()), m_placement.placedScreenInQt());
}

QStringList Shelf::previewURLs()
{
    return m_preview->files(selectedItems());
}

bool Shelf::previewShowing() const
{
    return m_preview->showing();
}

PreviewWindow* Shelf::previewWindow() const
{
    return m_preview->window();
}
