#pragma once

#include "shelf/ItemSource.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUuid>

class Store;

// The tray's items as rows of a read-only list model, top of the tray first, kept row for row by the store's range
// signals. Nothing is kept per row: every answer is read from the store's list when asked, and what a cell draws of
// its files (their first present location) is worked out only for the rows a view paints.
class ItemModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        // The item's id (QUuid).
        IdRole = Qt::UserRole + 1,
        // Its Kind, as an int.
        KindRole,
        // TrayItem::count.
        CountRole,
        // The text of a text or web item.
        TextRole,
        // The whole TrayItem, a copy.
        ItemRole,
        // What a cell draws of it (ItemSource::Look): its title, the first of its files that is there, whether all
        // are gone. Asks the item source, which may look at the files.
        LookRole,
    };

    // source answers LookRole; without it the look holds the title alone.
    ItemModel(Store& store, ItemSource* source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of the item with that id; -1 when there is none.
    int rowOf(const QUuid& id) const;
    const TrayItem& itemAt(int row) const;

private:
    Store& m_store;
    QPointer<ItemSource> m_source;
};

Q_DECLARE_METATYPE(TrayItem)
Q_DECLARE_METATYPE(ItemSource::Look)
