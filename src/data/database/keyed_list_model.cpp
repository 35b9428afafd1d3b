/*
 * Implements the row-type-independent part of keyed list models. It answers QML through the
 * subclass's _size, _data and _roles, and reserves KeyRole for keyAt.
 */
#include "data/database/keyed_list_model.h"

namespace quorlin {

KeyedListModel::KeyedListModel(QObject* parent) : QAbstractListModel(parent) {}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : _size();
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes from another model and child indexes, so _data only sees rows below _size().
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    if (role == KeyRole) return keyAt(index.row());
    return _data(index.row(), role);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    QHash<int, QByteArray> names = _roles();
    names.insert(KeyRole, QByteArrayLiteral("key"));
    return names;
}

int KeyedListModel::indexOfKey(const QString& key) const {
    const int n = _size();
    for (int i = 0; i < n; ++i)
        if (keyAt(i) == key) return i;
    return -1;
}

namespace listchanges {

// Update steps change no structure. _apply swaps in the whole new list when this count is at most
// one.
int structuralCount(const ListChanges& changes) {
    int n = 0;
    for (const ListChange& c : changes)
        if (c.kind != ListChange::Kind::Update) ++n;
    return n;
}

} // namespace listchanges
} // namespace quorlin
