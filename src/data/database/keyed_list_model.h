#pragma once

#include "data/database/list_changes.h"
#include "data/database/watched_query.h"

#include <QAbstractListModel>

#include <algorithm>
#include <QSet>

#include <memory>

namespace quorlin {

// The base of every list a screen shows: a QAbstractListModel whose rows have a key (a row id) and which
// changes with row inserts, removals, moves and dataChanged, never with a reset, so that a view keeps its
// scroll position, its current item and its delegates. Screens subclass KeyedListModelOf<T> below; this part
// holds what QML sees and what does not depend on the row type.
//
// Roles: `key` (Qt::UserRole) is always there; a subclass numbers its own roles from FirstRole on.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum : int { KeyRole = Qt::UserRole, FirstRole = Qt::UserRole + 1 };

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override; // `key` plus _roles()

    int count() const { return rowCount(); }
    virtual QString keyAt(int row) const = 0;
    Q_INVOKABLE int indexOfKey(const QString& key) const; // -1 when absent

signals:
    void countChanged();

protected:
    explicit KeyedListModel(QObject* parent = nullptr);
    virtual int _size() const = 0;
    virtual QVariant _data(int row, int role) const = 0;
    virtual QHash<int, QByteArray> _roles() const = 0;
};

// A keyed list model over rows of type T (a row record such as Recording, or a plain struct the screen
// builds). The subclass declares its roles and maps a row to role values; the rows come either from setRows()
// (a whole new list; only the difference reaches the views) or from a watched query that the model follows.
//
//   class TrashModel : public KeyedListModelOf<TrashedRecording> {
//       Q_OBJECT
//       QML_ELEMENT
//   public:
//       enum Role { TitleRole = FirstRole, TrashedAtRole };
//       explicit TrashModel(QObject* parent = nullptr) : KeyedListModelOf(parent) {}
//       void start(RecordingRepository& repo) { follow(repo.watchTrashed()); }
//   protected:
//       QHash<int, QByteArray> _roles() const override { return {{TitleRole, "title"}, {TrashedAtRole,
//       "trashedAt"}}; } QVariant _rowData(const TrashedRecording& row, int role) const override {
//           switch (role) {
//           case TitleRole: return row.recording.displayTitle();
//           case TrashedAtRole: return row.trashedAt;
//           }
//           return {};
//       }
//   };
//
// The key of a row is listKey(row): its `id` member, or a `listKey` overload declared beside the type (as
// TrashedRecording has). Keys must be unique within a list; a row whose key repeats an earlier one is left
// out. Rows are compared with == (when T has it) to find the ones whose values changed.
//
// hideKey()/showKey() leave rows out of the view while their key is hidden, whatever the rows given: a screen
// hides a row at once when the user removes it and shows it again if the removal fails.
template <KeyedRow T> class KeyedListModelOf : public KeyedListModel {
public:
    using Row = T;
    using Query = WatchedQuery<QList<T>>;

    const QList<T>& rows() const { return _rows; } // as shown (hidden rows left out)
    const T& rowAt(int row) const { return _rows.at(row); }
    const T* findByKey(const QString& key) const {
        const int i = indexOfKey(key);
        return i < 0 ? nullptr : &_rows.at(i);
    }
    QString keyAt(int row) const override { return listKey(_rows.at(row)); }

    // Shows these rows, with the row signals that turn the current list into them.
    void setRows(QList<T> rows) {
        _query.reset();
        _setSource(std::move(rows));
    }

    // Owns the query and shows its result from now on (once it has one), and every later result. When the
    // query reports the steps from its previous result to the new one, they are applied as they are;
    // otherwise the model works the steps out itself.
    void follow(std::unique_ptr<Query> query) {
        _query = std::move(query);
        if (!_query) return;
        _querySerial = -1;
        QObject::connect(_query.get(), &WatchedQueryBase::resultChanged, this,
                         [this] { _takeQueryResult(); });
        if (_query->hasResult()) _takeQueryResult();
    }
    Query* query() const { return _query.get(); }

    void hideKey(const QString& key) {
        if (_hidden.contains(key)) return;
        if (_hidden.isEmpty()) _source = _rows;
        _hidden.insert(key);
        _show(_visible(_source));
    }
    void showKey(const QString& key) {
        if (!_hidden.remove(key)) return;
        QList<T> all = _hidden.isEmpty() ? std::exchange(_source, {}) : _source;
        _show(_hidden.isEmpty() ? std::move(all) : _visible(all));
    }
    bool isHidden(const QString& key) const { return _hidden.contains(key); }

protected:
    explicit KeyedListModelOf(QObject* parent = nullptr) : KeyedListModel(parent) {}
    virtual QVariant _rowData(const T& row, int role) const = 0;

    int _size() const override { return int(_rows.size()); }
    QVariant _data(int row, int role) const override { return _rowData(_rows.at(row), role); }

private:
    void _takeQueryResult() {
        const QList<T>& result = _query->result();
        if constexpr (requires(Query & q) {
                          q.resultSerial();
                          q.lastChanges();
                      }) {
            const qint64 serial = _query->resultSerial();
            const auto* steps = _query->lastChanges();
            const bool follows = _querySerial >= 0 && serial == _querySerial + 1;
            _querySerial = serial;
            if (follows && steps && _hidden.isEmpty()) {
                _apply(*steps, result);
                return;
            }
        }
        // Rows left out for a repeated key make the model differ from the query's result: no steps then.
        if (_setSource(result)) _querySerial = -1;
    }

    // Returns whether rows were left out for a repeated key.
    bool _setSource(QList<T> rows) {
        const bool dropped = _dropRepeatedKeys(rows);
        if (_hidden.isEmpty()) {
            _show(std::move(rows));
        } else {
            _source = std::move(rows);
            _show(_visible(_source));
        }
        return dropped;
    }

    QList<T> _visible(const QList<T>& all) const {
        QList<T> out;
        out.reserve(all.size());
        for (const T& row : all)
            if (!_hidden.contains(listKey(row))) out.append(row);
        return out;
    }

    static bool _dropRepeatedKeys(QList<T>& rows) {
        QSet<QString> seen;
        seen.reserve(rows.size());
        bool repeated = false;
        for (const T& row : rows) {
            if (seen.contains(listKey(row))) {
                repeated = true;
                break;
            }
            seen.insert(listKey(row));
        }
        if (!repeated) return false;
        seen.clear();
        rows.removeIf([&](const T& row) {
            if (seen.contains(listKey(row))) return true;
            seen.insert(listKey(row));
            return false;
        });
        return true;
    }

    void _show(QList<T> next) { _apply(listchanges::diffRows(_rows, next), next); }

    // Applies the steps that turn _rows into `next`, with their signals. A single structural step (the usual
    // case: one row added, removed or moved) swaps in `next` between its begin and end signals, so a long
    // list is never copied on the event loop. Not when rows are also updated beside a removal or an
    // insertion: the rows around it must keep their values until their own dataChanged.
    void _apply(const ListChanges& steps, const QList<T>& next) {
        using K = ListChange::Kind;
        const int before = int(_rows.size());
        const auto has = [&](auto pred) { return std::any_of(steps.cbegin(), steps.cend(), pred); };
        const bool swapOnly =
            listchanges::structuralCount(steps) <= 1 &&
            !(has([](const ListChange& c) { return c.kind == K::Update; }) &&
              has([](const ListChange& c) { return c.kind == K::Remove || c.kind == K::Insert; }));
        for (const ListChange& c : steps) {
            switch (c.kind) {
            case K::Remove:
                beginRemoveRows({}, c.row, c.row + c.count - 1);
                if (swapOnly)
                    _rows = next;
                else
                    _rows.remove(c.row, c.count);
                endRemoveRows();
                break;
            case K::Insert:
                beginInsertRows({}, c.row, c.row + c.count - 1);
                if (swapOnly)
                    _rows = next;
                else
                    _insertFrom(c, next);
                endInsertRows();
                break;
            case K::Move:
                beginMoveRows({}, c.row, c.row, {}, c.to > c.row ? c.to + 1 : c.to);
                if (swapOnly)
                    _rows = next;
                else
                    _rows.move(c.row, c.to);
                endMoveRows();
                break;
            case K::Reorder: _reorder(c, swapOnly ? &next : nullptr); break;
            case K::Update: break;
            }
        }
        // Every structural step is applied: the rows now have the keys of `next`; take its values too.
        _rows = next;
        for (const ListChange& c : steps)
            if (c.kind == K::Update) emit dataChanged(index(c.row), index(c.row + c.count - 1));
        if (int(_rows.size()) != before) emit countChanged();
    }

    void _insertFrom(const ListChange& c, const QList<T>& next) {
        QList<T> merged;
        merged.reserve(_rows.size() + c.count);
        merged.append(_rows.mid(0, c.row));
        merged.append(next.mid(c.source, c.count));
        merged.append(_rows.mid(c.row));
        _rows = std::move(merged);
    }

    void _reorder(const ListChange& c, const QList<T>* next) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::vector<int> newRowOf(size_t(c.order.size()));
        for (int i = 0; i < int(c.order.size()); ++i) newRowOf[size_t(c.order[i])] = i;
        const QModelIndexList persistent = persistentIndexList();
        QModelIndexList moved;
        moved.reserve(persistent.size());
        for (const QModelIndex& idx : persistent) {
            const int r = idx.row();
            moved << (r >= c.row && r < c.row + c.count ? index(c.row + newRowOf[size_t(r - c.row)]) : idx);
        }
        if (next) {
            _rows = *next;
        } else {
            QList<T> middle;
            middle.reserve(c.count);
            for (int i : c.order) middle.append(_rows.at(c.row + i));
            std::move(middle.begin(), middle.end(), _rows.begin() + c.row);
        }
        changePersistentIndexList(persistent, moved);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    QList<T> _rows;
    QList<T> _source; // every row given, while some are hidden
    QSet<QString> _hidden;
    std::unique_ptr<Query> _query;
    qint64 _querySerial = -1;
};

} // namespace quorlin
