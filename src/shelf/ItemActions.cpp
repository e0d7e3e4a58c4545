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
    switch (item.kind) {
    case Kind::text:
        emit previewToggleRequested();
        break;
    case Kind::url: {
        const QString address = item.text.value_or(QString());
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

void ItemActions::reveal(const TrayItem& item)
{
    const QStringList present = ItemOffer::presentFiles(*m_store, item);
    if (!present.isEmpty() && m_desktop)
        m_desktop->reveal(present);
}

void ItemActions::copy(const TrayItem& item)
{
    if (!m_clipboard)
        return;
    m_clipboard->clear();
    const QList<PasteboardContent::Object> objects = ItemOffer::objects(*m_store, item);
    if (!objects.isEmpty())
        PasteboardContent::writeObjects(*m_clipboard, objects, PasteboardContent::Target::clipboard);
}

QMenu* ItemActions::contextMenu(const TrayItem& item, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QPointer<ItemActions> self(this);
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
    add(tr("Open"), QStringLiteral("arrow.up.forward.app"), [item](ItemActions& actions) { actions.open(item); });
    if (item.kind == Kind::files || item.kind == Kind::image)
        add(tr("Show in File Manager"), QStringLiteral("folder"),
            [item](ItemActions& actions) { actions.reveal(item); });
    add(tr("Copy"), QStringLiteral("doc.on.doc"), [item](ItemActions& actions) { actions.copy(item); });
    if (item.kind == Kind::files && item.count() >= 2)
        add(tr("Split Pile"), QStringLiteral("square.stack.3d.down.right"),
            [item](ItemActions& actions) { actions.m_store->split(item.id); });
    menu->addSeparator();
    add(tr("Remove"), QStringLiteral("xmark"), [item](ItemActions& actions) { actions.m_store->remove(item.id); });
    return menu;
}
