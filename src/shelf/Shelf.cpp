#include "shelf/Shelf.h"

#include "base/Clock.h"
#include "shelf/ShelfItems.h"
#include "shelf/ShelfLog.h"
#include "shelf/TabView.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayPanel.h"
#include "shelf/TrayView.h"
#include "shelf/ViewAccessibility.h"
#include "store/Store.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// The nearest integer, halves away from zero.
double nearest(double v)
{
    return std::round(v);
}

bool boolSetting(const Settings& settings, const QString& key)
{
    const QJsonValue v = settings.value(key);
    return v.isBool() ? v.toBool() : true;
}

} // namespace

Shelf::Shelf(std::shared_ptr<Store> store, Services services)
    : m_store(std::move(store))
    , m_services(std::move(services))
{
    ViewAccessibility::install();
    m_items = new ShelfItems(m_store, m_services.thumbs, this);
    m_view = new TrayView(m_items, m_services.clock);
    m_trayWindow = new TrayPanel(m_view);
    m_panel = m_services.panels->make(PanelFactory::Role::tray, m_trayWindow);
    auto* tabWindow = new QWidget;
    tabWindow->setFixedSize(kTabSize.toSize());
    m_tab = new TabView(m_services.clock, tabWindow);
    m_tabPanel = m_services.panels->make(PanelFactory::Role::handle, tabWindow);

    connect(m_view, &TrayView::selectRequested, this, &Shelf::select);
    connect(m_view, &TrayView::removeRequested, this, [this](const QUuid& id) { m_store->remove(id); });
    connect(m_view, &TrayView::clearRequested, this, [this] { m_store->removeAll(); });
    connect(m_tab, &TabView::showRequested, this, &Shelf::show);
    connect(m_trayWindow, &TrayPanel::keyPressed, this, &Shelf::keyPressed);
    connect(m_store.get(), &Store::changed, this, &Shelf::reload);
    reload();
}

// The panels go first: their views hold the item source weakly, and none outlives the shelf.
Shelf::~Shelf() = default;

Shelf::Frames Shelf::frames(const Rect& screen, bool right, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    const double y = nearest(screen.midY() - h / 2);
    const double tabY = nearest(screen.midY() - kTabSize.height() / 2);
    if (right) {
        return {{screen.maxX() - w - kShownMargin, y, w, h},
                {screen.maxX() + kAwayGap, y, w, h},
                {screen.maxX() - kTabSize.width(), tabY, kTabSize.width(), kTabSize.height()}};
    }
    return {{screen.minX() + kShownMargin, y, w, h},
            {screen.minX() - w - kAwayGap, y, w, h},
            {screen.minX(), tabY, kTabSize.width(), kTabSize.height()}};
}

ScreenInfo Shelf::currentScreen() const
{
    const QList<ScreenInfo> screens = m_services.screens->screens();
    if (screens.isEmpty())
        return {};
    const Point pointer = m_services.screens->pointer();
    for (const ScreenInfo& screen : screens) {
        if (screen.frame.containsPointer(pointer))
            return screen;
    }
    return screens.first();
}

Shelf::Frames Shelf::framesForTray()
{
    // The screen of the last placement, while it is still there: the tray's own frame lies on the neighbour once it
    // has slid away past the edge. The current screen when the tray was never placed.
    const QList<ScreenInfo> screens = m_services.screens->screens();
    if (!m_placedOn || !screens.contains(*m_placedOn))
        m_placedOn = currentScreen();
    return frames(m_placedOn->visible, right());
}

bool Shelf::tabLit() const
{
    return m_tab->lit();
}

bool Shelf::right() const
{
    const QJsonValue side = m_services.settings->value(QStringLiteral("side"));
    return side.isUndefined() || side.toString() == QLatin1String("right");
}

bool Shelf::removeAfterDrag() const
{
    return boolSetting(*m_services.settings, QStringLiteral("removeAfterDrag"));
}

bool Shelf::autoTuck() const
{
    return boolSetting(*m_services.settings, QStringLiteral("autoTuck"));
}

void Shelf::animate(Panel& panel, const Rect& to, std::function<void()> done)
{
    const double seconds = m_services.reduceMotion() ? 0.0 : kSlideDuration;
    panel.animate(to, seconds, std::move(done));
}

void Shelf::slideOut(const Rect& away)
{
    QPointer<Shelf> self(this);
    animate(*m_panel, away, [self] {
        if (self && self->m_state != State::shown)
            self->m_panel->orderOut();
    });
}

void Shelf::show()
{
    qCDebug(lcShelf) << "show";
    m_placedOn = currentScreen();
    const Frames f = frames(m_placedOn->visible, right());
    m_tabPanel->orderOut();
    if (m_state != State::shown) {
        // Previews are made afresh each time the tray comes out: files may have changed meanwhile.
        if (m_services.thumbs)
            m_services.thumbs->forget();
        m_view->reload(m_selected);
        m_panel->setFrame(f.away);
        m_panel->orderFront();
        animate(*m_panel, f.shown, {});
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
    const bool onRight = right();
    const Frames f = framesForTray();
    // The state changes first: a slide that takes no time completes at once and must see it.
    const bool wasShown = m_state == State::shown;
    m_state = State::tucked;
    if (wasShown)
        slideOut(f.away);
    m_tab->setRight(onRight);
    m_tab->update();
    m_tabPanel->setFrame(f.tab);
    m_tabPanel->orderFront();
    startTicker();
}

void Shelf::hide()
{
    if (m_state == State::hidden)
        return;
    qCDebug(lcShelf) << "hide";
    const Frames f = framesForTray();
    const bool wasShown = m_state == State::shown;
    m_state = State::hidden;
    if (wasShown)
        slideOut(f.away);
    m_tabPanel->orderOut();
    stopTicker();
}

void Shelf::toggle()
{
    if (m_state != State::shown)
        show();
    else if (!m_store->items().isEmpty() && autoTuck())
        tuck();
    else
        hide();
}

void Shelf::restore()
{
    if (m_store->items().isEmpty())
        return;
    if (autoTuck())
        tuck();
    else
        show();
}

void Shelf::reload()
{
    if (m_selected && !selectedItem())
        m_selected.reset();
    m_view->reload(m_selected);
    if (m_store->items().isEmpty() && m_state == State::tucked)
        hide();
}

void Shelf::announceAdded()
{
    if (m_state == State::shown)
        return;
    tuck();
    m_tab->pulse();
}

void Shelf::systemDragBegan()
{
    m_systemDragActive = true;
    show();
}

void Shelf::systemDragEnded()
{
    m_systemDragActive = false;
    m_services.clock->after(kSettleDelay, this, [this] {
        if (m_systemDragActive || m_state != State::shown)
            return;
        if (!m_store->items().isEmpty())
            m_outsideSince = m_services.clock->now();
        else
            hide();
    });
}

void Shelf::startTicker()
{
    if (m_ticker)
        return;
    // The timer belongs to the shelf: no tick outlives it.
    m_ticker = m_services.clock->makeRepeating([this] { tick(); });
    m_ticker->start(kTickInterval);
}

void Shelf::stopTicker()
{
    if (!m_ticker)
        return;
    m_ticker->stop();
    // The timer may be the one whose tick is running: it is let go once the event loop has it back.
    std::shared_ptr<RepeatingTimer> retired(std::move(m_ticker));
    QMetaObject::invokeMethod(
        this, [retired] {}, Qt::QueuedConnection);
}

void Shelf::tick()
{
    const Point pointer = m_services.screens->pointer();
    switch (m_state) {
    case State::hidden:
        stopTicker();
        return;
    case State::tucked:
        if (m_tabPanel->frame().grownBy(kHandleMargin, 0).containsPointer(pointer))
            show();
        return;
    case State::shown:
        break;
    }
    const bool inside = m_panel->frame().grownBy(kInsideMargin, kInsideMargin).containsPointer(pointer);
    const bool held = inside || m_systemDragActive || m_draggingOut || m_services.previewVisible() || m_dragHovering;
    if (held) {
        m_outsideSince.reset();
        return;
    }
    const double now = m_services.clock->now();
    if (!m_outsideSince)
        m_outsideSince = now;
    // Ticks land a hair off their nominal times; away for the delay itself is not yet away long enough.
    if (now - *m_outsideSince <= kAwayDelay + kTimerSlack)
        return;
    if (!m_store->items().isEmpty()) {
        if (autoTuck())
            tuck();
    } else {
        hide();
    }
    m_outsideSince.reset();
}

void Shelf::select(const QUuid& id)
{
    m_selected = id;
    m_view->select(id);
    m_panel->makeKey();
}

std::optional<TrayItem> Shelf::selectedItem() const
{
    if (!m_selected)
        return std::nullopt;
    for (const TrayItem& item : m_store->items()) {
        if (item.id == *m_selected)
            return item;
    }
    return std::nullopt;
}

void Shelf::moveSelection(int delta)
{
    const QList<TrayItem>& items = m_store->items();
    if (items.isEmpty())
        return;
    qsizetype current = -delta;
    if (m_selected) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].id == *m_selected) {
                current = i;
                break;
            }
        }
    }
    const qsizetype target = std::max<qsizetype>(0, std::min<qsizetype>(items.size() - 1, current + delta));
    select(items[target].id);
    emit selectionMoved();
}

void Shelf::removeSelected()
{
    if (m_selected)
        m_store->remove(*m_selected);
}

bool Shelf::handlesKey(int qtKey)
{
    return TrayPanel::handlesKey(qtKey);
}

void Shelf::keyPressed(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Space:
        emit previewToggleRequested();
        break;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        removeSelected();
        break;
    case Qt::Key_Escape:
        hide();
        break;
    case Qt::Key_Down:
        moveSelection(1);
        break;
    case Qt::Key_Up:
        moveSelection(-1);
        break;
    default:
        break;
    }
}
