/*
 * Presents the store's items as a flat list model without keeping a copy: rows and data are read
 * from the store at each call. The store's paired signals, one before and one after a change, are
 * turned into the model's begin and end calls, so views learn of a change while the old rows still
 * stand. ItemCell reads its content through the custom roles.
 */
#include "shelf/ItemModel.h"

#include "store/Store.h"

ItemModel::ItemModel(Store& store, ItemSource* source, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
    , m_source(source)
{
    // An invalid index stands for the top level, the parent of each row here.
    const QModelIndex root;
    connect(&store, &Store::itemsAboutToBeInserted, this,
            [this, root](int first, int last) { beginInsertRows(root, first, last); });
    connect(&store, &Store::itemsInserted, this, [this] { endInsertRows(); });
    connect(&store, &Store::itemsAboutToBeRemoved, this,
            [this, root](int first, int last) { beginRemoveRows(root, first, last); });
    connect(&store, &Store::itemsRemoved, this, [this] { endRemoveRows(); });
    // The model's destination is the row the item goes before in the list as it was.
    connect(&store, &Store::itemAboutToBeMoved, this,
            [this, root](int from, int to) { beginMoveRows(root, from, from, root, to > from ? to + 1 : to); });
    // Closes the move announced above. Moving row 1 to row 3 is announced with destination 4,
    // moving row 3 to row 1 with destination 1.
    connect(&store, &Store::itemMoved, this, [this] { endMoveRows(); });
    // No roles are named in dataChanged, so views take all of them as possibly changed.
    connect(&store, &Store::itemsChanged, this,
            [this](int first, int last) { emit dataChanged(index(first), index(last)); });
    connect(&store, &Store::itemsAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&store, &Store::itemsReset, this, [this] { endResetModel(); });
}

int ItemModel::rowCount(const QModelIndex& parent) const
{
    // Items have no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(m_store.items().size());
}

const TrayItem& ItemModel::itemAt(int row) const
{
    // The row must be in range; data() checks its index before it calls this.
    return m_store.items().at(row);
}

QVariant ItemModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TrayItem& item = itemAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return Store::title(item);
    case IdRole:
        return item.id;
    case KindRole:
        return int(item.kind);
    case CountRole:
        return item.count();
    case TextRole:
        // An item without text gives an invalid variant, which differs from an empty text.
        return item.text ? QVariant(*item.text) : QVariant();
    case ItemRole:
        return QVariant::fromValue(item);
    case LookRole: {
        // Without a source the look carries only the title and keeps its other fields at their
        // defaults.
        if (m_source)
            return QVariant::fromValue(m_source->look(item));
        ItemSource::Look look;
        look.title = Store::title(item);
        return QVariant::fromValue(look);
    }
    default:
        return {};
    }
}

Qt::ItemFlags ItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QHash<int, QByteArray> ItemModel::roleNames() const
{
    // Starting from the base class's names keeps the standard roles available beside the custom
    // ones.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "id");
    names.insert(KindRole, "kind");
    names.insert(CountRole, "count");
    names.insert(TextRole, "text");
    names.insert(ItemRole, "item");
    names.insert(LookRole, "look");
    return names;
}

int ItemModel::rowOf(const QUuid& id) const
{
    return m_store.indexOf(id);
}
