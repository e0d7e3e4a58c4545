#include "shelf/Shelf.h"

#include "app/ClosureItem.h"
#include "base/Clock.h"
#include "intake/DragOps.h"
#include "intake/Intake.h"
#include "intake/MemoryPasteboard.h"
#include "intake/Pasteboard.h"
#include "intake/PromiseReceiver.h"
#include "shelf/Desktop.h"
#include "shelf/Glyphs.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemModel.h"
#include "shelf/Notices.h"
#include "shelf/Palette.h"
#include "shelf/PreviewWindow.h"
#include "shelf/ShelfItems.h"
#include "shelf/ShelfLog.h"
#include "shelf/TabView.h"
#include "shelf/Thumbs.h"
#include "shelf/TrayPanel.h"
#include "shelf/TrayView.h"
#include "shelf/ViewAccessibility.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDrag>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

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
    m_model = new ItemModel(*m_store, m_items, this);
    m_view = new TrayView(m_model, m_items, m_services.clock);
    m_trayWindow = new TrayPanel(m_view);
    m_panel = m_services.panels->make(PanelFactory::Role::tray, m_trayWindow);
    auto* tabWindow = new QWidget;
    tabWindow->setFixedSize(kTabSize.toSize());
    m_tab = new TabView(m_services.clock, tabWindow);
    m_tabPanel = m_services.panels->make(PanelFactory::Role::handle, tabWindow);

    m_workers = std::make_unique<QThreadPool>();
    m_workers->setMaxThreadCount(2);
    if (m_services.thumbs)
        connect(m_services.thumbs.get(), &Thumbs::idle, this, &Shelf::releaseMemory);
    connect(m_view, &TrayView::selectRequested, this, &Shelf::select);
    connect(m_view, &TrayView::dragRequested, this, &Shelf::dragOut);
    connect(m_view, &TrayView::openRequested, this, [this](const QUuid& id) {
        if (const auto item = itemWithId(id))
            open(*item);
    });
    connect(m_view, &TrayView::menuRequested, this, [this](const QUuid& id, const QPoint& at) {
        select(id);
        if (const auto item = itemWithId(id)) {
            QMenu* menu = contextMenu(*item, m_view);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(at);
        }
    });
    connect(m_view, &TrayView::dropHovering, this, [this](bool on) { m_dragHovering = on; });
    connect(m_view, &TrayView::dropped, this, [this](const QMimeData* data, bool* taken) {
        *taken = m_services.dropped && take(*m_services.dropped(*data));
    });
    connect(m_view, &TrayView::removeRequested, this, [this](const QUuid& id) { m_store->remove(id); });
    connect(m_view, &TrayView::clearRequested, this, [this] { m_store->removeAll(); });
    connect(m_tab, &TabView::showRequested, this, &Shelf::show);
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

// The panels go first: their views hold the item source weakly, and none outlives the shelf. Pictures still being
// converted are added first.
Shelf::~Shelf()
{
    finishTakes();
    m_preview.reset();
}

QIcon Shelf::menuIcon(const QString& symbol, const QWidget& menu)
{
    return Glyphs::icon(symbol, 13, menu.palette());
}

Shelf::Frames Shelf::frames(const Rect& screen, bool right, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    const double y = nearest(screen.midY() - h / 2);
    const double tabY = nearest(screen.midY() - kTabSize.height() / 2);
    if (right) {
        return {{screen.maxX() - w - kShownMargin, y, w, h},
                {screen.maxX() + kAwayGap, y, w, h},
                {screen.maxX() - kTabSize.width(), tabY, kTabSize.width(), kTabSize.height()},
                {screen.maxX() - w - kShownMargin, y, w + kShownMargin, h}};
    }
    return {{screen.minX() + kShownMargin, y, w, h},
            {screen.minX() - w - kAwayGap, y, w, h},
            {screen.minX(), tabY, kTabSize.width(), kTabSize.height()},
            {screen.minX(), y, w + kShownMargin, h}};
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
    m_tabPanel->watchPointer(margin, [this](bool inside) { pointerOnHandle(inside); });
}

// No timer runs while the tray is away: the handle's window and the strips beside it report the pointer.
void Shelf::pointerOnHandle(bool inside)
{
    m_pointerOnHandle = inside;
    if (!inside)
        m_staleAt = m_services.screens->pointer();
    else if (m_state != State::shown)
        show();
}

void Shelf::pointerOnTray(bool inside)
{
    m_pointerOnTray = inside;
    if (!inside)
        m_staleAt = m_services.screens->pointer();
}

void Shelf::show()
{
    qCDebug(lcShelf) << "show";
    m_placedOn = currentScreen();
    const Frames f = frames(m_placedOn->visible, right());
    if (m_services.wayland) {
        // The position X has may be one it kept when the pointer went to a native window.
        m_staleAt = m_services.screens->pointer();
        watchHandle(false);
    } else {
        m_tabPanel->orderOut();
    }
    if (m_state != State::shown) {
        // Previews are made afresh each time the tray comes out: files may have changed meanwhile.
        if (m_services.thumbs)
            m_services.thumbs->forget();
        m_view->reload(m_selected);
        // The window stays on the screen; the tray slides inside it.
        m_panel->setStage(f.stage);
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
    const Frames f = framesForTray();
    // The state changes first: a slide that takes no time completes at once and must see it.
    const bool wasShown = m_state == State::shown;
    m_state = State::tucked;
    if (wasShown)
        slideOut(f.away);
    m_pointerOnTray = false;
    putOutHandle(f.tab);
    stopTicker();
}

void Shelf::putOutHandle(const Rect& tab)
{
    m_tab->setRight(right());
    m_tab->update();
    watchHandle(true);
    m_tabPanel->setFrame(tab);
    m_tabPanel->orderFront();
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
    m_pointerOnTray = false;
    // On Wayland the handle stays as the place to drag onto, also with an empty tray.
    if (m_services.wayland)
        putOutHandle(f.tab);
    else
        m_tabPanel->orderOut();
    stopTicker();
    closePreview();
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
    if (m_store->items().isEmpty()) {
        if (m_services.wayland)
            putOutHandle(framesForTray().tab);
        return;
    }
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
    // An open preview shows the selected item as it is now.
    if (previewShowing())
        m_preview->reload(previewURLs());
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
    const bool inside = m_services.wayland ? m_pointerOnHandle || (moved && (m_pointerOnTray || near)) : near;
    const bool held = inside || m_systemDragActive || m_draggingOut || previewShowing() || m_dragHovering;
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
    if (previewShowing())
        m_preview->reload(previewURLs());
}

void Shelf::removeSelected()
{
    if (m_selected)
        m_store->remove(*m_selected);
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
    m_selected = back.first();
    m_view->select(*m_selected);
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
        moveSelection(1);
        break;
    case Qt::Key_Up:
        moveSelection(-1);
        break;
    default:
        break;
    }
}

std::optional<TrayItem> Shelf::itemWithId(const QUuid& id) const
{
    for (const TrayItem& item : m_store->items()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

void Shelf::beep()
{
    if (m_services.desktop)
        m_services.desktop->beep();
}

void Shelf::tell(Store::Failure kind, const QString& reason)
{
    if (!m_services.notices)
        return;
    const QString summary = kind == Store::Failure::notSaved
                                ? tr("The tray's contents cannot be saved: they will be lost when it quits")
                                : tr("The added picture cannot be saved");
    m_services.notices->tell(summary, reason);
}

bool Shelf::take(const Pasteboard& pasteboard)
{
    const std::optional<QByteArray> list = pasteboard.data(kUriList);
    if (list && list->size() > kLongListBytes && pasteboard.promiseReceivers().isEmpty()) {
        takeLater(pasteboard, Payload{}, list);
        return true;
    }
    const Payload payload = Intake::readDeferringPictures(pasteboard);
    switch (payload.kind) {
    case Payload::Kind::files:
        return m_store->addFiles(payload.files, 0).has_value();
    case Payload::Kind::promises:
        receive(pasteboard.promiseReceivers());
        return true;
    case Payload::Kind::image:
        takeLater(pasteboard, payload);
        return true;
    case Payload::Kind::url:
        m_store->addURL(payload.url, 0);
        return true;
    case Payload::Kind::text:
        m_store->addText(payload.text, 0);
        return true;
    case Payload::Kind::none:
        break;
    }
    return false;
}

// A picture is converted (a photo takes seconds) and written, a long list read and its files bookmarked, on a worker;
// the store, main-thread only, then adds the written file or the bookmarked files. The worker holds a copy of what
// the pasteboard offers, since a drop's content is gone once the drop returns: when the picture does not convert,
// the rules after it decide on that copy.
void Shelf::takeLater(const Pasteboard& pasteboard, const Payload& payload, const std::optional<QByteArray>& list)
{
    auto copy = std::make_shared<MemoryPasteboard>();
    if (list) {
        // A long list goes alone: Qt offers it again as text/x-moz-url and text/plain, and each further copy is read
        // from the source inside the drop. A list holding neither a file nor an address then comes to nothing.
        copy->setData(kUriList, *list);
    } else {
        for (const QString& type : pasteboard.types()) {
            if (Intake::acceptedTypes().contains(type)) {
                if (const auto bytes = pasteboard.data(type))
                    copy->setData(type, *bytes);
            }
        }
    }
    const Store::ImageWriter writer = m_store->imageWriter();
    const Store::FileBookmarker bookmarker = m_store->fileBookmarker();
    takeOnWorker([this, copy, payload, writer, bookmarker]() -> std::function<void()> {
        Payload result = payload.imageType == QLatin1String("image/png") ? payload : Intake::read(*copy);
        Store::ImageWriter::Written written;
        QList<std::pair<QString, QByteArray>> files;
        if (result.kind == Payload::Kind::image)
            written = writer.write(result.image, Store::imageName());
        else if (result.kind == Payload::Kind::files)
            files = bookmarker.make(result.files);
        return [this, result, written, files] { takeParsed(result, written, files); };
    });
}

void Shelf::takeFiles(const QStringList& paths, std::function<void(std::optional<TrayItem>)> done)
{
    qsizetype length = 0;
    for (const QString& path : paths)
        length += path.size();
    if (length <= kLongListBytes) {
        done(m_store->addFiles(paths, 0));
        return;
    }
    const Store::FileBookmarker bookmarker = m_store->fileBookmarker();
    takeOnWorker([this, paths, bookmarker, done]() -> std::function<void()> {
        const QList<std::pair<QString, QByteArray>> files = bookmarker.make(paths);
        return [this, files, done] { done(m_store->addBookmarkedFiles(files, 0)); };
    });
}

void Shelf::takeOnWorker(std::function<std::function<void()>()> work)
{
    ++m_pendingTakes;
    QPointer<Shelf> self(this);
    m_workers->start([self, work = std::move(work)]() mutable {
        // The work itself touches nothing of the shelf's: only what it gives back does, on the main thread. What it
        // holds (the content taken) is freed here, before the main thread may give the memory back.
        std::function<void()> then = std::exchange(work, nullptr)();
        QMetaObject::invokeMethod(
            self,
            [self, then = std::move(then)]() mutable {
                if (!self)
                    return;
                --self->m_pendingTakes;
                std::exchange(then, nullptr)();
                emit self->takeFinished();
                if (self && self->m_pendingTakes == 0)
                    self->releaseMemory();
            },
            Qt::QueuedConnection);
    });
}

void Shelf::releaseMemory()
{
    if (m_services.releaseMemory)
        m_services.releaseMemory();
}

void Shelf::takeParsed(const Payload& payload, const Store::ImageWriter::Written& written,
                       const QList<std::pair<QString, QByteArray>>& files)
{
    switch (payload.kind) {
    case Payload::Kind::files:
        m_store->addBookmarkedFiles(files, 0);
        break;
    case Payload::Kind::image:
        m_store->addWrittenImage(written, Store::imageName(), 0);
        break;
    case Payload::Kind::url:
        m_store->addURL(payload.url, 0);
        break;
    case Payload::Kind::text:
        m_store->addText(payload.text, 0);
        break;
    default:
        break;
    }
}

void Shelf::finishTakes()
{
    if (m_pendingTakes == 0)
        return;
    m_workers->waitForDone();
    // The workers' answers wait in this object's queue.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Shelf::receive(const QList<std::shared_ptr<PromiseReceiver>>& receivers)
{
    // Each receiver keeps within bounds of its own and reports back once: the folder is given up when all of them
    // have and none left a file, however long that took.
    struct Reception {
        QUuid id = QUuid::createUuid();
        qsizetype receivers = 0;
        int arrivals = 0;
        bool settled = false;
    };
    auto reception = std::make_shared<Reception>();
    reception->receivers = receivers.size();
    m_store->prepareOwnedDir(reception->id);
    const QString folder = m_store->ownedDir(reception->id);
    if (receivers.isEmpty())
        return m_store->discardOwnedDir(reception->id);
    QPointer<Shelf> self(this);
    const auto settle = [self, reception](int arrival) {
        if (!self || reception->arrivals != arrival || reception->settled)
            return;
        QStringList names = self->m_store->ownedNames(reception->id).value_or(QStringList());
        names.removeIf([](const QString& name) { return name.startsWith(u'.'); });
        names.sort();
        if (names.isEmpty()) {
            if (reception->arrivals >= reception->receivers)
                self->m_store->discardOwnedDir(reception->id);
            return;
        }
        reception->settled = true;
        self->m_store->addOwnedFiles(reception->id, names, 0);
    };
    for (const std::shared_ptr<PromiseReceiver>& receiver : receivers) {
        receiver->receive(folder, [self, reception, settle] {
            if (!self)
                return;
            const int arrival = ++reception->arrivals;
            self->m_services.clock->after(kPromiseQuiet, self, [settle, arrival] { settle(arrival); });
        });
    }
}

QList<PasteboardContent::Object> Shelf::writers(const TrayItem& item)
{
    QList<PasteboardContent::Object> objects;
    switch (item.kind) {
    case Kind::text:
        objects.append(PasteboardContent::Object::text(item.text.value_or(QString())));
        break;
    case Kind::url: {
        const QString address = item.text.value_or(QString());
        if (QUrl(address, QUrl::StrictMode).isValid() && !address.isEmpty())
            objects.append(PasteboardContent::Object::address(address));
        break;
    }
    case Kind::files:
    case Kind::image:
        for (const auto& location : m_store->urls(item)) {
            if (location)
                objects.append(PasteboardContent::Object::file(*location));
        }
        break;
    }
    return objects;
}

void Shelf::dragOut(const QUuid& id)
{
    const int row = m_model->rowOf(id);
    if (row < 0)
        return;
    const TrayItem item = m_model->itemAt(row);
    const QList<PasteboardContent::Object> objects = writers(item);
    if (objects.isEmpty() || !m_services.dragged) {
        beep();
        return;
    }
    auto* data = new QMimeData;
    PasteboardContent::writeObjects(*m_services.dragged(*data), objects, PasteboardContent::Target::drag);
    // The drag belongs to the view: the item may leave the list while the drag runs.
    auto* drag = new QDrag(m_view);
    drag->setMimeData(data);
    drag->setPixmap(ItemCell::dragImage(m_view->cellPicture(row), int(objects.size())));
    drag->setHotSpot(m_view->viewport()->mapFromGlobal(QCursor::pos()) - m_view->cellRect(row).topLeft());
    m_draggingOut = true;
    // Not deleted here: on X11 the drop's target reads the content after exec has returned, and Qt lets the drag go
    // once the target has finished.
    const Qt::DropAction done = drag->exec(DragOps::toQt(kOutgoingMask), Qt::CopyAction);
    const int operation = done == Qt::IgnoreAction ? 0 : DragOps::fromQt(done);
    if (operation == 0 || !m_services.confirmDrop) {
        dragOutEnded(item, operation);
        return;
    }
    // The drag is over for the user now; the item leaves once the target says it took the drop.
    dragOutEnded(item, 0);
    QPointer<Shelf> self(this);
    m_services.confirmDrop(drag, [self, item](bool taken) {
        if (self && taken)
            self->removeTakenOut(item);
    });
}

void Shelf::dragOutEnded(const TrayItem& item, int operation)
{
    m_draggingOut = false;
    emit dragOutFinished();
    if (operation != 0)
        removeTakenOut(item);
    releaseMemory();
}

void Shelf::removeTakenOut(const TrayItem& item)
{
    if (removeAfterDrag())
        m_store->remove(item.id);
}

void Shelf::open(const TrayItem& item)
{
    switch (item.kind) {
    case Kind::text:
        togglePreview();
        break;
    case Kind::url: {
        const QString address = item.text.value_or(QString());
        if (m_services.desktop && QUrl(address, QUrl::StrictMode).isValid() && !address.isEmpty())
            m_services.desktop->openAddress(address);
        break;
    }
    case Kind::files:
    case Kind::image:
        for (const auto& location : m_store->urls(item)) {
            if (location && m_services.desktop)
                m_services.desktop->openFile(*location);
        }
        break;
    }
}

QStringList Shelf::presentFiles(const TrayItem& item)
{
    QStringList present;
    for (const auto& location : m_store->urls(item)) {
        if (location)
            present.append(*location);
    }
    return present;
}

void Shelf::togglePreview()
{
    if (previewShowing()) {
        closePreview();
        return;
    }
    if (!selectedItem())
        return;
    if (!m_preview) {
        m_preview = std::make_unique<PreviewWindow>(PreviewWindow::Services{m_services.clock, m_services.fileIcons});
        connect(m_preview.get(), &PreviewWindow::moveSelectionRequested, this, &Shelf::moveSelection);
        connect(m_preview.get(), &PreviewWindow::closeRequested, this, &Shelf::closePreview);
    }
    m_panel->makeKey();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRectF mainScreen = primary ? QRectF(primary->geometry()) : QRectF();
    const ScreenInfo screen = m_placedOn.value_or(currentScreen());
    m_preview->placeBeside(Geometry::toQt(m_panel->frame(), mainScreen).toRect(),
                           Geometry::toQt(screen.visible, mainScreen).toRect());
    m_preview->showFiles(previewURLs());
}

QStringList Shelf::previewURLs()
{
    const std::optional<TrayItem> item = selectedItem();
    if (!item)
        return {};
    switch (item->kind) {
    case Kind::text:
    case Kind::url: {
        if (!m_services.previewText)
            return {};
        const std::optional<QString> file = m_services.previewText(item->text.value_or(QString()));
        return file ? QStringList{*file} : QStringList{};
    }
    case Kind::files:
    case Kind::image:
        return presentFiles(*item);
    }
    return {};
}

bool Shelf::previewShowing() const
{
    return m_preview && m_preview->isShowing();
}

void Shelf::closePreview()
{
    if (m_preview)
        m_preview->hide();
}

void Shelf::reveal(const TrayItem& item)
{
    const QStringList present = presentFiles(item);
    if (!present.isEmpty() && m_services.desktop)
        m_services.desktop->reveal(present);
}

void Shelf::copy(const TrayItem& item)
{
    if (!m_services.clipboard)
        return;
    m_services.clipboard->clear();
    const QList<PasteboardContent::Object> objects = writers(item);
    if (!objects.isEmpty())
        PasteboardContent::writeObjects(*m_services.clipboard, objects, PasteboardContent::Target::clipboard);
}

QMenu* Shelf::contextMenu(const TrayItem& item, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QPointer<Shelf> self(this);
    const auto add = [&](const QString& title, const QString& symbol, std::function<void(Shelf&)> action) {
        auto* entry = new ClosureItem(
            title, QString(),
            [self, action] {
                if (self)
                    action(*self);
            },
            menu);
        entry->setIcon(menuIcon(symbol, *menu));
        menu->addAction(entry);
    };
    add(tr("Preview"), QStringLiteral("eye"), [](Shelf& shelf) { shelf.togglePreview(); });
    add(tr("Open"), QStringLiteral("arrow.up.forward.app"), [item](Shelf& shelf) { shelf.open(item); });
    if (item.kind == Kind::files || item.kind == Kind::image)
        add(tr("Show in File Manager"), QStringLiteral("folder"), [item](Shelf& shelf) { shelf.reveal(item); });
    add(tr("Copy"), QStringLiteral("doc.on.doc"), [item](Shelf& shelf) { shelf.copy(item); });
    if (item.kind == Kind::files && item.count() >= 2)
        add(tr("Split Pile"), QStringLiteral("square.stack.3d.down.right"),
            [item](Shelf& shelf) { shelf.m_store->split(item.id); });
    menu->addSeparator();
    add(tr("Remove"), QStringLiteral("xmark"), [item](Shelf& shelf) { shelf.m_store->remove(item.id); });
    return menu;
}
