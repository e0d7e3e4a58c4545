/*
 * Turns lists of tray items into calls on the desktop, the clipboard and the store. The
 * single-item forms wrap their item in a list, so the behaviour sits in the list forms. Present
 * files and clipboard objects come from ItemOffer, while texts are handed on through
 * previewToggleRequested. The entries built by contextMenu() call back into these methods later,
 * with copies of the items or ids the menu was made for.
 */
#include "shelf/ItemActions.h"

#include "intake/Pasteboard.h"
#include "intake/PasteboardContent.h"
#include "shelf/Desktop.h"
#include "shelf/Glyphs.h"
#include "shelf/ItemOffer.h"
#include "shell/ClosureItem.h"
#include "store/Store.h"
#include "store/TrayItem.h"

#include <QMenu>
#include <QPointer>
#include <QUrl>

#include <algorithm>

ItemActions::ItemActions(std::shared_ptr<Store> store, std::shared_ptr<Desktop> desktop,
                         std::shared_ptr<Pasteboard> clipboard, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_desktop(std::move(desktop))
    , m_clipboard(std::move(clipboard))
{
}

ItemActions::~ItemActions() = default;

QIcon ItemActions::menuIcon(const QString& symbol, const QWidget& menu)
{
    return Glyphs::icon(symbol, 13, menu.palette());
}

void ItemActions::open(const TrayItem& item)
{
    open(QList<TrayItem>{item});
}

void ItemActions::open(const QList<TrayItem>& items)
{
    // The signal is a toggle, so emitting it once per text would let a second text close the
    // preview the first one opened.
    bool anyText = false;
    for (const TrayItem& item : items) {
        switch (item.kind) {
        case Kind::text:
            anyText = true;
            break;
        case Kind::url: {
            const QString address = item.text.value_or(QString());
            // An item without text yields an empty address and opens nothing; strict parsing
            // rejects a malformed address instead of repairing it.
            if (m_desktop && QUrl(address, QUrl::StrictMode).isValid() && !address.isEmpty())
                m_desktop->openAddress(address);
            break;
        }
        case Kind::files:
        case Kind::image:
            for (const QString& path : ItemOffer::presentFiles(*m_store, item)) {
                if (m_desktop)
                    m_desktop->openFile(path);
            }
            break;
        }
    }
    if (anyText)
        emit previewToggleRequested();
}

void ItemActions::reveal(const TrayItem& item)
{
    reveal(QList<TrayItem>{item});
}

void ItemActions::reveal(const QList<TrayItem>& items)
{
    // Paths are gathered from all items first, so the desktop gets a single call, or none when no
    // file is present.
    QStringList present;
    for (const TrayItem& item : items)
        present.append(ItemOffer::presentFiles(*m_store, item));
    if (!present.isEmpty() && m_desktop)
        m_desktop->reveal(present);
}

void ItemActions::copy(const TrayItem& item)
{
    copy(QList<TrayItem>{item});
}

void ItemActions::copy(const QList<TrayItem>& items)
{
    if (!m_clipboard)
        return;
    // Clearing comes before the objects are known, so an empty offer still drops the previous
    // contents.
    m_clipboard->clear();
    const QList<PasteboardContent::Object> objects = ItemOffer::objects(*m_store, items);
    if (!objects.isEmpty())
        PasteboardContent::writeObjects(*m_clipboard, objects, PasteboardContent::Target::clipboard);
}

QMenu* ItemActions::contextMenu(const TrayItem& item, QWidget* parent)
{
    return contextMenu(QList<TrayItem>{item}, parent);
}

QMenu* ItemActions::contextMenu(const QList<TrayItem>& items, QWidget* parent)
{
    // The menu is a child of parent and is not deleted when it closes; with a null parent the
    // caller has to delete it.
    auto* menu = new QMenu(parent);
    QPointer<ItemActions> self(this);
    // The references captured here are used only while this method runs. The inner closure copies
    // self and action, because it fires after the return.
    const auto add = [&](const QString& title, const QString& symbol, std::function<void(ItemActions&)> action) {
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
    add(tr("Preview"), QStringLiteral("eye"), [](ItemActions& actions) { emit actions.previewToggleRequested(); });
    add(tr("Open"), QStringLiteral("arrow.up.forward.app"), [items](ItemActions& actions) { actions.open(items); });
    if (std::ranges::any_of(items,
                            [](const TrayItem& item) { return item.kind == Kind::files || item.kind == Kind::image; }))
        add(tr("Show in File Manager"), QStringLiteral("folder"),
            [items](ItemActions& actions) { actions.reveal(items); });
    add(tr("Copy"), QStringLiteral("doc.on.doc"), [items](ItemActions& actions) { actions.copy(items); });
    // Ids are kept rather than rows, so one split cannot shift the target of the next. A text, a
    // single file and a pile of four give three ids but one pile.
    QList<QUuid> piles;
    QList<QUuid> ids;
    for (const TrayItem& item : items) {
        ids.append(item.id);
        if (item.kind == Kind::files && item.count() >= 2)
            piles.append(item.id);
    }
    if (!piles.isEmpty())
        add(tr("Split Pile"), QStringLiteral("square.stack.3d.down.right"), [piles](ItemActions& actions) {
            for (const QUuid& id : piles)
                actions.m_store->split(id);
        });
    menu->addSeparator();
    add(tr("Remove"), QStringLiteral("xmark"), [ids](ItemActions& actions) { actions.m_store->remove(ids); });
    return menu;
}
