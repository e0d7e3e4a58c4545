/*
 * Ties the tray's parts together and routes requests to them from the menu, the hot key, system
 * drags and other starts of the program. The existence of the shelf marks whether launch has
 * happened: until then files, show requests and commands are queued, and launch() drains them once
 * the shelf is restored. Menu entries, the hot key and commands act on the same shelf, so the menu
 * is refreshed from the shelf, the store and the settings rather than keeping its own truth.
 * Callbacks that may outlive their target hold a QPointer and do nothing once it is gone.
 */
#include "app/App.h"

#include "icon/AppIcon.h"
#include "intake/Pasteboard.h"
#include "platform/freedesktop/AppearanceWatcher.h"
#include "shelf/Desktop.h"
#include "shelf/Glyphs.h"
#include "shelf/HandleView.h"
#include "shelf/ItemActions.h"
#include "shelf/Palette.h"
#include "shelf/TrayView.h"
#include "shell/ClosureItem.h"
#include "shell/DragWatcher.h"
#include "shell/HotKey.h"
#include "shell/LoginItem.h"
#include "store/ItemJson.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>

#include <utility>

namespace {

// There is no default case, so compilers that check enum switches can point out a new state;
// hidden leaves the switch for the return that every path needs.
QByteArray stateName(Shelf::State state)
{
    switch (state) {
    case Shelf::State::shown:
        return "shown";
    case Shelf::State::tucked:
        return "tucked";
    case Shelf::State::hidden:
        break;
    }
    return "hidden";
}

} // namespace

// parts is moved into m_platform, which is declared first, so the later initializers and the body
// read m_platform and not the emptied argument.
App::App(std::shared_ptr<Store> store, Platform::Parts parts)
    : m_platform(std::move(parts))
    , m_settings(m_platform.shelf.settings)
    , m_store(std::move(store))
{
    if (m_platform.drags)
        m_watcher = std::make_unique<DragWatcher>(m_platform.drags, m_platform.store.clock);
}

App::~App()
{
    // The icon goes before the menu because it only borrows the menu pointer. The hot key and the
    // watcher, which call into the shelf, go before the shelf.
    m_status.reset();
    m_menu.reset();
    m_hotKey.reset();
    m_watcher.reset();
    m_shelf.reset();
}

void App::launch()
{
    // A second call would build a second shelf and connect everything twice, so it does nothing.
    if (m_shelf)
        return;
    m_shelf = std::make_unique<Shelf>(m_store, m_platform.shelf);
    m_hotKeyChord = m_settings.hotKey();
    // The colours are resolved when drawn: a change of the desktop's appearance only needs a redraw.
    if (m_platform.appearance)
        connect(m_platform.appearance.get(), &AppearanceWatcher::changed, this, &App::appearanceChanged);
    if (m_watcher) {
        // The tray's own drag out rewrites the drag clipboard: it is taken as the new baseline.
        connect(&m_shelf->dragOut(), &DragOut::finished, m_watcher.get(), &DragWatcher::resync);
        connect(m_watcher.get(), &DragWatcher::began, m_shelf.get(), &Shelf::systemDragBegan);
        connect(m_watcher.get(), &DragWatcher::ended, m_shelf.get(), &Shelf::systemDragEnded);
        // Started after the connections, so that no signal of the first drag is missed.
        m_watcher->start();
    }
    if (m_platform.hotKey) {
        QPointer<Shelf> shelf(m_shelf.get());
        m_hotKey = m_platform.hotKey(m_hotKeyChord, [shelf] {
            if (shelf)
                shelf->toggle();
        });
    }
    // Needs m_shelf and m_hotKeyChord, as it reads the tray's state and shows the chord; it must
    // also run before the icon is given the menu.
    setupMenu();
    // Without a status-bar host the icon waits for one; nothing is decided about it now.
    m_status = std::make_unique<QSystemTrayIcon>();
    // Hosts show the icon as it is: it is drawn in the panel's text colour for the appearance in effect.
    m_status->setIcon(AppIcon::tintedMenuImage(Palette::ink.resolved()));
    m_status->setToolTip(AppIcon::menuImage().description);
    m_status->setContextMenu(m_menu.get());
    connect(m_status.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A click opens the menu, as a status item does.
        if (reason == QSystemTrayIcon::Trigger) {
            menuNeedsUpdate();
            m_menu->popup(QCursor::pos());
        }
    });
    m_status->show();

    m_shelf->restore();
    // All files asked for before launch go in with one take(), so every waiting caller hears the
    // same outcome: open({a}) and open({b}) become one item of a and b, and both are told "saved"
    // if it was. The queues are emptied before anything is called.
    const QList<OpenDone> waiting = std::exchange(m_pendingDone, {});
    take(std::exchange(m_pending, {}), [waiting](Opened opened) {
        for (const OpenDone& done : waiting) {
            if (done)
                done(opened);
        }
    });
    if (std::exchange(m_showPending, false))
        m_shelf->show();
    for (const auto& done : std::exchange(m_shownDone, {})) {
        if (done)
            done();
    }
    // Last, so that each command meets the restored tray with the earlier show requests already
    // carried out.
    for (const auto& command : std::exchange(m_commandsWaiting, {}))
        command();
}

void App::appearanceChanged()
{
    if (!m_shelf)
        return;
    m_shelf->trayView()->update();
    m_shelf->handleView()->update();
    if (m_status)
        m_status->setIcon(AppIcon::tintedMenuImage(Palette::ink.resolved()));
}

void App::setupMenu()
{
    m_menu = std::make_unique<QMenu>();
    QPointer<App> self(this);
    // The entry belongs to the menu passed in; m_symbols only keeps a plain pointer to it, and its
    // icon is drawn later by menuNeedsUpdate().
    const auto add = [&](QMenu* menu, const QString& title, const QString& key, const QString& symbol,
                         void (App::*action)()) {
        auto* item = new ClosureItem(
            title, key,
            [self, action] {
                if (self)
                    (self->*action)();
            },
            menu);
        if (!symbol.isEmpty())
            m_symbols.append({item, symbol});
        menu->addAction(item);
        return item;
    };
    // The entry does what its title said when the menu opened: the tray may have come or gone meanwhile.
    const auto toggle = [this] {
        // For example, the menu opened with "Hide Tray" (m_toggleTucks true) and the tray tucked
        // itself since: false == true fails, and the click leaves it tucked instead of bringing it
        // out.
        if ((m_shelf->state() == Shelf::State::shown) == m_toggleTucks)
            m_shelf->toggle();
    };
    m_toggleItem = new ClosureItem(
        tr("Show Tray"), QString(),
        [self, toggle] {
            if (self)
                toggle();
        },
        m_menu.get());
    // The global hot key, shown as the menu's key; the grab itself is the hot key's.
    m_toggleItem->setShortcut(QKeySequence(m_hotKeyChord));
    // Limits the key to the menu widget, so that the application's other windows do not answer it
    // beside the global grab.
    m_toggleItem->setShortcutContext(Qt::WidgetShortcut);
    m_symbols.append({m_toggleItem, QStringLiteral("sidebar.right")});
    m_menu->addAction(m_toggleItem);
    add(m_menu.get(), tr("Add Clipboard Contents"), QString(), QStringLiteral("doc.on.clipboard"), &App::takeClipboard);
    auto* clear = new ClosureItem(
        tr("Remove All"), QString(),
        [self] {
            if (self)
                self->m_store->removeAll();
        },
        m_menu.get());
    m_symbols.append({clear, QStringLiteral("trash")});
    m_menu->addAction(clear);
    // Shown while a removal can still be undone.
    m_undoItem = new ClosureItem(
        tr("Undo"), QString(),
        [self] {
            if (self)
                self->m_shelf->undo();
        },
        m_menu.get());
    m_menu->addAction(m_undoItem);
    m_menu->addSeparator();

    QMenu* position = m_menu->addMenu(tr("Position"));
    m_symbols.append({position->menuAction(), QStringLiteral("rectangle.righthalf.inset.filled")});
    m_rightItem = new ClosureItem(
        tr("Right"), QString(),
        [self] {
            if (self)
                self->setSide(ShelfSettings::Side::right);
        },
        position);
    m_leftItem = new ClosureItem(
        tr("Left"), QString(),
        [self] {
            if (self)
                self->setSide(ShelfSettings::Side::left);
        },
        position);
    position->addAction(m_rightItem);
    position->addAction(m_leftItem);
    // The closure reads the setting when clicked, not when the menu is built, so it inverts the
    // current value.
    const auto flipper = [&](const QString& title, std::function<void(ShelfSettings&)> flip) {
        auto* item = new ClosureItem(
            title, QString(),
            [self, flip] {
                if (self)
                    flip(self->m_settings);
            },
            m_menu.get());
        m_menu->addAction(item);
        return item;
    };
    m_removeItem = flipper(tr("Remove After Dragging Out"),
                           [](ShelfSettings& settings) { settings.setRemoveAfterDrag(!settings.removeAfterDrag()); });
    m_tuckItem = flipper(tr("Tuck Away at the Edge"),
                         [](ShelfSettings& settings) { settings.setAutoTuck(!settings.autoTuck()); });
    m_loginItem = add(m_menu.get(), tr("Start at Login"), QString(), QString(), &App::switchLoginItem);
    // A click flips a checkable entry's mark by itself, even on a side already chosen; the next
    // menuNeedsUpdate() sets the marks from the settings again.
    for (ClosureItem* item : {m_rightItem, m_leftItem, m_removeItem, m_tuckItem, m_loginItem})
        item->setCheckable(true);
    m_menu->addSeparator();
    // Nothing to save at quit: every change was saved when it happened.
    m_menu->addAction(new ClosureItem(
        tr("Quit"), QStringLiteral("q"),
        [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); }, m_menu.get()));
    connect(m_menu.get(), &QMenu::aboutToShow, this, &App::menuNeedsUpdate);
    menuNeedsUpdate();
}

void App::menuNeedsUpdate()
{
    if (!m_shelf)
        return;
    // The symbols take the menu's own text colours, which follow the application palette.
    const QRgb ink = m_menu->palette().color(QPalette::Text).rgba();
    // Icons are drawn again only when the text colour differs from the last one. m_symbolInk
    // starts empty, so the first call draws them all.
    if (!m_symbolInk || *m_symbolInk != ink) {
        m_symbolInk = ink;
        for (const auto& [action, symbol] : std::as_const(m_symbols))
            action->setIcon(ItemActions::menuIcon(symbol, *m_menu));
    }
    m_toggleTucks = m_shelf->state() == Shelf::State::shown;
    m_toggleItem->setText(m_toggleTucks ? tr("Hide Tray") : tr("Show Tray"));
    const ShelfSettings::Side side = m_settings.side();
    m_rightItem->setChecked(side == ShelfSettings::Side::right);
    m_leftItem->setChecked(side == ShelfSettings::Side::left);
    m_removeItem->setChecked(m_settings.removeAfterDrag());
    m_tuckItem->setChecked(m_settings.autoTuck());
    m_loginItem->setChecked(m_platform.loginItem && m_platform.loginItem->enabled());
    m_undoItem->setVisible(m_store->canUndo());
}

void App::takeClipboard()
{
    // Needs the shelf, so it may only be called after launch. A missing clipboard beeps just like
    // one with nothing to take.
    if (m_platform.shelf.clipboard && m_shelf->takeIn().take(*m_platform.shelf.clipboard))
        m_shelf->show();
    else if (m_platform.shelf.desktop)
        m_platform.shelf.desktop->beep();
}

void App::setSide(ShelfSettings::Side side)
{
    m_settings.setSide(side);
    // A hidden tray only has its setting changed. A tucked one goes through the same hide and show
    // as one that is out.
    if (m_shelf->state() == Shelf::State::hidden)
        return;
    m_shelf->hide();
    m_shelf->show();
}

void App::switchLoginItem()
{
    // Without a login item service ok is false, which beeps just as a refused change does.
    const bool ok = m_platform.loginItem && m_platform.loginItem->setEnabled(!m_platform.loginItem->enabled());
    if (!ok && m_platform.shelf.desktop)
        m_platform.shelf.desktop->beep();
}

void App::open(const QStringList& paths, OpenDone done)
{
    if (m_shelf) {
        take(paths, std::move(done));
        return;
    }
    m_pending.append(paths);
    // Appended even when empty; launch() skips empty callbacks.
    m_pendingDone.append(std::move(done));
}

void App::showRequested(std::function<void()> done)
{
    if (m_shelf) {
        m_shelf->show();
        if (done)
            done();
        return;
    }
    m_showPending = true;
    m_shownDone.append(std::move(done));
}

void App::command(OpenRequest::Kind kind, std::function<void(QByteArray)> answer)
{
    if (!m_shelf) {
        // The queue is a member, so the captured this cannot outlive the App. The command runs
        // again from the top at launch and answers then.
        m_commandsWaiting.append([this, kind, answer] { command(kind, answer); });
        return;
    }
    const bool shown = m_shelf->state() == Shelf::State::shown;
    switch (kind) {
    case OpenRequest::Kind::list:
        answer(ItemJson::encode(m_store->items()).value_or("[]"));
        return;
    case OpenRequest::Kind::toggle:
        m_shelf->toggle();
        break;
    case OpenRequest::Kind::show:
    case OpenRequest::Kind::open:
        // Kind::open carries no paths here, so it only brings the tray out.
        if (!shown)
            m_shelf->show();
        break;
    case OpenRequest::Kind::hide:
        // Toggling is right only from the shown state; a tucked or hidden tray is left as it is.
        if (shown)
            m_shelf->toggle();
        break;
    }
    // Read afresh, since shown holds the state from before the command.
    answer(stateName(m_shelf->state()));
}

void App::take(const QStringList& paths, OpenDone done)
{
    if (paths.isEmpty() || !m_shelf) {
        if (done)
            done(Opened::nothing);
        return;
    }
    QPointer<App> self(this);
    // The callback may come late, hence the check on self; if the App is gone, done is not called.
    // The store is asked whether it saved only when an item was made, so no item gives "nothing"
    // whatever the store's state.
    m_shelf->takeIn().takeFiles(paths, [self, done](const std::optional<TrayItem>& item) {
        if (!self)
            return;
        if (item)
            self->m_shelf->announceAdded();
        if (done)
            done(!item ? Opened::nothing : self->m_store->saved() ? Opened::saved : Opened::unsaved);
    });
}
