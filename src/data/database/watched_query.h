#pragma once

#include "data/database/background_reader.h"
#include "data/database/list_changes.h"
#include "data/database/sqlite_connection.h"

#include <QFutureWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorlin {

class AppDatabase;

// Untyped part of a watched query: listens for changes to the tables it reads and re-runs the query at most
// once per event-loop turn, however many writes happened in that turn. `resultChanged` is emitted only when
// the new result differs from the previous one. A list query that follows row changes (followRows) re-reads
// only the rows a write named by id, and runs whole when a write did not say which rows it changed.
class WatchedQueryBase : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Background, // run on the database's reader thread (big lists: the event loop never waits)
        Inline      // run on the caller's thread at once (small queries; the first result is there on return)
    };

    const QSet<QString>& tables() const { return _tables; }
    bool hasResult() const { return _hasResult; }
    QString lastError() const { return _lastError; }
    int runCount() const { return _runCount; }         // queries run so far (for tests and diagnostics)
    int fullRunCount() const { return _fullRunCount; } // of which whole runs (not just the changed rows)
    // Of the row re-reads, those that patched a spare list in place instead of copying the current result.
    int patchedRunCount() const { return _patchedRunCount; }

    // A list that follows row changes and has at least this many rows when it first loads keeps a second copy
    // of its rows from then on (built while the rows are mapped, when copying them costs next to nothing), so
    // that the first row change patches that copy like every later one instead of copying the whole list.
    // Shorter lists copy on their first change, which costs little, and do not hold the copy until then.
    static constexpr int kSpareFromRows = 10000;
    void setSpareFromRows(int rows) { _spareFromRows = rows; }
    // Grows by one with every new result. lastChanges() gives the steps from the result before it (for a list
    // of keyed rows; nullptr for the first result or for other types); a list model applies them as they are.
    qint64 resultSerial() const { return _resultSerial; }
    const ListChanges* lastChanges() const { return _lastChanges ? &*_lastChanges : nullptr; }

signals:
    void resultChanged(); // read result() in the slot
    // A run has finished (with or without a new result) and no other is due: the result reflects every write
    // notified so far.
    void settled();
    void failed(const QString& message);

protected:
    WatchedQueryBase(AppDatabase& db, QSet<QString> tables, Mode mode, QObject* parent);
    // Call at the end of the derived constructor. A Background query starts its first run on the next turn of
    // the event loop, so that what is set right after construction (followRows, setSpareFromRows) applies to
    // it; an Inline one runs at once.
    void _begin();
    // Runs the query: Inline returns after the result is stored; Background calls _finished later.
    virtual void _launch() = 0;
    void _finished(bool changed, const QString& error, std::optional<ListChanges> steps = std::nullopt);
    void _notePatchedRun() { ++_patchedRunCount; }
    // The ids of the key table's rows changed since the last run, or nothing when the next run must be whole.
    std::optional<QSet<QString>> _takeChangedKeys();
    void _setKeyTable(QString table) { _keyTable = std::move(table); }
    SqliteConnection& _connection(); // the database's connection (this thread)
    BackgroundReader& _reader();

    AppDatabase& _db;
    Mode _mode;
    bool _hasResult = false;
    int _spareFromRows = kSpareFromRows;

private:
    void _onChanges(const CommittedChanges& changes);
    void _schedule();
    void _fire();

    QSet<QString> _tables;
    QString _keyTable;  // set by followRows
    bool _whole = true; // the next run reads everything
    QSet<QString> _changedKeys;
    bool _scheduled = false;
    bool _running = false;
    bool _dirty = false;
    int _runCount = 0;
    int _fullRunCount = 0;
    int _patchedRunCount = 0;
    qint64 _resultSerial = 0;
    std::optional<ListChanges> _lastChanges;
    QString _lastError;
};

namespace watchedquery {
template <typename T> struct ListOf { static constexpr bool keyed = false; };
template <KeyedRow E> struct ListOf<QList<E>> {
    static constexpr bool keyed = true;
    using Element = E;
};
} // namespace watchedquery

// A query that keeps its result up to date. T is what the mapper makes of the rows (e.g. QList<RecordingRow>)
// and must be comparable with ==. In Background mode the mapper and the comparison run on the reader thread,
// so the mapper must not touch shared state.
template <typename T> class WatchedQuery : public WatchedQueryBase {
public:
    using Mapper = std::function<T(const SqlRows&)>;
    // Works out the bound parameters afresh before every run, on the owner's thread: for lists whose window
    // moves with the clock (the trash shows only the last 30 days), so the clock is never read on the reader.
    using ParamsProvider = std::function<QVariantList()>;

    WatchedQuery(AppDatabase& db, QString sql, QVariantList params, QSet<QString> tables, Mapper map,
                 Mode mode = Mode::Background, QObject* parent = nullptr)
        : WatchedQueryBase(db, std::move(tables), mode, parent), _sql(std::move(sql)),
          _params(std::move(params)), _map(std::move(map)), _result(std::make_shared<T>()) {
        _begin();
    }
    WatchedQuery(AppDatabase& db, QString sql, ParamsProvider params, QSet<QString> tables, Mapper map,
                 Mode mode = Mode::Background, QObject* parent = nullptr)
        : WatchedQueryBase(db, std::move(tables), mode, parent), _sql(std::move(sql)),
          _paramsProvider(std::move(params)), _map(std::move(map)), _result(std::make_shared<T>()) {
        _begin();
    }

    // The latest result (default-constructed until the first run has finished).
    const T& result() const { return *_result; }
    std::shared_ptr<const T> sharedResult() const { return _result; }

    // For a list of keyed rows, each a row of `table` selected with its id as `keyColumn`: after a write that
    // names the ids it changed in `table` (and changed no other table the query reads), re-read only those
    // rows and put them in place with `before`, which must order rows exactly as the query's ORDER BY does.
    // Any other change, or a change of the bound parameters, runs the whole query again.
    //
    //   query->followRows("recordings", [](const Recording& a, const Recording& b) {
    //       return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id < b.id; // created_at DESC,
    //       id
    //   });
    template <typename Before>
    void followRows(QString table, Before before, QString keyColumn = QStringLiteral("id")) {
        static_assert(watchedquery::ListOf<T>::keyed, "followRows needs a list of keyed rows");
        if constexpr (watchedquery::ListOf<T>::keyed) {
            using E = typename watchedquery::ListOf<T>::Element;
            _setKeyTable(std::move(table));
            _before = [before = std::move(before)](const void* a, const void* b) {
                return bool(before(*static_cast<const E*>(a), *static_cast<const E*>(b)));
            };
            _keyColumn = std::move(keyColumn);
        }
    }

protected:
    void _launch() override;

private:
    using Traits = watchedquery::ListOf<T>;
    struct Run {
        std::shared_ptr<const T> value;
        bool changed = false;
        std::optional<ListChanges> steps;
        bool patched = false; // a row re-read patched the spare instead of copying
    };
    // The result before last, handed to the reader once every listener let go of it, with the steps that turn
    // it into the result it preceded. The next row re-read replays those steps on it and merges its rows in
    // place, so a one-row change in a list of 100,000 rows copies a handful of rows, not the whole list.
    // Before the first change of a long list, it is a copy of the first result made by the first run (no
    // steps). Touched on the reader thread only; never shared with the event loop, whose lists it may share
    // row data with but not the list itself.
    struct Spare {
        std::shared_ptr<const T> list;
        ListChanges steps;             // from `list` to `target`
        std::weak_ptr<const T> target; // the result the steps lead to
    };
    struct Job {
        QString sql;
        QVariantList params;
        Mapper map;
        std::shared_ptr<const T> previous;
        bool hadResult = false;
        std::optional<QSet<QString>> keys; // re-read only these rows
        std::function<bool(const void*, const void*)> before;
        QString keyColumn;
        std::shared_ptr<Spare> spare;
        int spareFromRows = -1; // a whole run keeps a copy of a result of at least this many rows; -1: never
    };
    static constexpr int kChunkRows = 2000;

    static Run _compute(SqliteConnection& conn, const Job& job);
    static Run _computeRows(SqliteConnection& conn, const Job& job);
    static std::shared_ptr<T> _takeSpare(const Job& job);

    QString _sql;
    QVariantList _params;
    QVariantList _lastParams;
    ParamsProvider _paramsProvider;
    Mapper _map;
    std::function<bool(const void*, const void*)> _before; // over elements; type-erased for non-list T
    QString _keyColumn;
    std::shared_ptr<const T> _result;
    std::shared_ptr<Spare> _spare = std::make_shared<Spare>();
};

// Rows as they come, for queries that need no mapping.
using WatchedRows = WatchedQuery<SqlRows>;

template <typename T>
typename WatchedQuery<T>::Run WatchedQuery<T>::_compute(SqliteConnection& conn, const Job& job) {
    if constexpr (Traits::keyed) {
        if (job.keys && job.hadResult && job.before) return _computeRows(conn, job);
    }
    const std::shared_ptr<const T>& previous = job.previous;
    std::shared_ptr<const T> value;
    // The copy kept as the spare, filled piece by piece while each piece is still in the cache: copying a
    // long list later touches every row's strings again (a cache miss each), which is what made the first row
    // change after a load slow.
    std::optional<T> copy;
    if constexpr (requires(T & list, const T& other, qsizetype i) {
                      list.append(other);
                      list[i] = other[i];
                      other[i] == other[i];
                  }) {
        // Lists are mapped in pieces, and every row equal to one of the previous result reuses that row's
        // data, so a refresh after a small change costs little memory on top of the list already held.
        T rows;
        if constexpr (Traits::keyed) {
            if (job.spareFromRows >= 0) copy.emplace();
        }
        qsizetype j = 0; // walks the previous list alongside; copes with single insertions and removals
        const T& old = *previous;
        conn.forEachChunk(job.sql, job.params, kChunkRows, [&](const SqlRows& chunk) {
            T mapped = job.map(chunk);
            for (qsizetype i = 0; i < mapped.size(); ++i) {
                if (j < old.size() && mapped[i] == old[j]) {
                    mapped[i] = old[j++];
                } else if (j + 1 < old.size() && mapped[i] == old[j + 1]) {
                    mapped[i] = old[j + 1];
                    j += 2;
                }
            }
            // Appending element by element gives the copy its own array (appending the list itself could
            // share it).
            if (copy)
                for (const auto& row : std::as_const(mapped)) copy->append(row);
            rows.append(std::move(mapped));
        });
        value = std::make_shared<T>(std::move(rows));
    } else {
        value = std::make_shared<T>(job.map(conn.getAll(job.sql, job.params)));
    }
    Run run;
    run.changed = !job.hadResult || !(*value == *previous);
    if constexpr (Traits::keyed) {
        if (run.changed && job.hadResult) run.steps = listchanges::diffRows(*previous, *value);
    }
    if constexpr (Traits::keyed) {
        if (copy && run.changed && value->size() >= job.spareFromRows)
            *job.spare = Spare{std::make_shared<const T>(std::move(*copy)), {}, value};
    }
    run.value = run.changed ? std::move(value) : previous;
    return run;
}

// Re-reads the rows with the changed keys and merges them into the previous list: the rows that match the
// query now go where `before` puts them, the others leave. The merge costs one pass over the list on the
// reader; the event loop only receives the steps.
template <typename T>
typename WatchedQuery<T>::Run WatchedQuery<T>::_computeRows(SqliteConnection& conn, const Job& job) {
    Run run;
    run.value = job.previous;
    if constexpr (Traits::keyed) {
        using E = typename Traits::Element;
        const T& old = *job.previous;
        const QSet<QString>& keys = *job.keys;
        if (keys.isEmpty()) return run;
        QJsonArray ids;
        for (const QString& k : keys) ids.append(k);
        QVariantList params = job.params;
        params << QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
        const SqlRows rows =
            conn.getAll(QStringLiteral("SELECT * FROM (%1) WHERE %2 IN (SELECT value FROM json_each(?))")
                            .arg(job.sql, SqliteConnection::quoteName(job.keyColumn)),
                        params);
        T fresh = job.map(rows);
        const auto before = [&](const E& a, const E& b) { return job.before(&a, &b); };
        std::stable_sort(fresh.begin(), fresh.end(), before);

        // A handful of keys is compared directly: hashing every key of a long list costs more.
        const QList<QString> keyList = keys.values();
        const auto changed = [&](const QString& key) {
            return keyList.size() <= 16 ? keyList.contains(key) : keys.contains(key);
        };
        std::vector<qsizetype> gone;
        for (qsizetype i = 0; i < old.size(); ++i)
            if (changed(listKey(old[i]))) gone.push_back(i);
        if (gone.empty() && fresh.isEmpty()) return run;

        // The new list: the spare patched up to `old` when there is one, else a copy of `old`. Either way it
        // then loses the changed rows and takes the fresh ones where `before` puts them.
        std::shared_ptr<T> merged = _takeSpare(job);
        run.patched = merged != nullptr;
        if (!merged) merged = std::make_shared<T>(old);
        if (gone.size() == 1 && fresh.size() == 1) {
            // One row changed (the usual case): moved to its new place, which shifts only the rows between
            // (removing and inserting would each shift everything after it), then given its new values.
            const qsizetype g = gone.front();
            const qsizetype u =
                std::upper_bound(merged->cbegin(), merged->cend(), fresh.front(), before) - merged->cbegin();
            const qsizetype to = u > g ? u - 1 : u; // its place once the old row is out of the way
            if (to != g) merged->move(g, to);
            (*merged)[to] = fresh.front();
        } else {
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) merged->remove(*it);
            for (const E& row : fresh)
                merged->insert(std::upper_bound(merged->cbegin(), merged->cend(), row, before) - merged->cbegin(),
                               row);
        }

        // Only the old rows whose keys were re-read can hold new values; the others are the very same rows.
        // Their positions are looked up instead of comparing every row's key with the re-read ones, which
        // would read each key's characters (a cache miss per row).
        std::vector<qsizetype> reread; // ascending, like `gone`
        for (qsizetype i : gone) {
            const QString& key = listKey(old[i]);
            if (std::any_of(fresh.cbegin(), fresh.cend(), [&](const E& row) { return listKey(row) == key; }))
                reread.push_back(i);
        }
        ListChanges steps = listchanges::diff(
            old.size(), merged->size(), [&](int i) -> const QString& { return listKey(old[i]); },
            [&](int j) -> const QString& { return listKey((*merged)[j]); },
            [&](int i, int j) {
                return !std::binary_search(reread.cbegin(), reread.cend(), qsizetype(i)) ||
                       old[i] == (*merged)[j];
            });
        if (steps.isEmpty()) return run;
        run.changed = true;
        run.steps = std::move(steps);
        run.value = std::move(merged);
    }
    return run;
}

// The spare list brought up to the job's previous result by replaying the steps between them, or nothing when
// there is no spare, it is still shared, or it does not lead to that result.
template <typename T> std::shared_ptr<T> WatchedQuery<T>::_takeSpare(const Job& job) {
    if constexpr (Traits::keyed) {
        Spare& spare = *job.spare;
        std::shared_ptr<const T> list = std::exchange(spare.list, nullptr);
        const std::shared_ptr<const T> target = spare.target.lock();
        if (!list || list.use_count() != 1 || target != job.previous) return nullptr;
        // Results are created non-const and this is now the only reference, so it may be changed in place.
        std::shared_ptr<T> rows = std::const_pointer_cast<T>(std::move(list));
        const T& next = *target;
        using K = ListChange::Kind;
        for (const ListChange& step : spare.steps) {
            switch (step.kind) {
            case K::Remove:
                rows->remove(step.row, step.count);
                break;
            case K::Move:
                rows->move(step.row, step.to);
                break;
            case K::Reorder: {
                T segment;
                segment.reserve(step.order.size());
                for (int from : step.order) segment.append(std::move((*rows)[step.row + from]));
                for (qsizetype i = 0; i < segment.size(); ++i) (*rows)[step.row + i] = std::move(segment[i]);
                break;
            }
            case K::Insert:
                rows->insert(step.row, step.count, typename Traits::Element{});
                for (int i = 0; i < step.count; ++i) (*rows)[step.row + i] = next[step.source + i];
                break;
            case K::Update:
                for (int i = 0; i < step.count; ++i) (*rows)[step.row + i] = next[step.source + i];
                break;
            }
        }
        if (rows->size() != next.size()) return nullptr; // never expected; the caller copies instead
        return rows;
    }
    return nullptr;
}

template <typename T> void WatchedQuery<T>::_launch() {
    if (_paramsProvider) _params = _paramsProvider();
    Job job{_sql, _params, _map, _result, _hasResult, _takeChangedKeys(), _before, _keyColumn, _spare};
    // Rows kept from the last run were selected with the last parameters: new ones need a whole run.
    if (_params != _lastParams) job.keys.reset();
    // After the first result, the result before last serves as the spare (see the end of this function).
    if (_mode == Mode::Background && _before && !_hasResult) job.spareFromRows = _spareFromRows;
    _lastParams = _params;
    if (_mode == Mode::Inline) {
        try {
            Run run = _compute(_connection(), job);
            _result = run.value;
            _finished(run.changed, {}, std::move(run.steps));
        } catch (const std::exception& e) {
            _finished(false, QString::fromUtf8(e.what()));
        }
        return;
    }
    auto work = [job = std::move(job)](SqliteConnection& conn) { return _compute(conn, job); };
    auto* watcher = new QFutureWatcher<ReadOutcome<Run>>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        ReadOutcome<Run> out = watcher->result();
        if (!out.value) {
            _finished(false, out.error);
            return;
        }
        if (!out.value->changed) {
            _finished(false, {});
            return;
        }
        if (out.value->patched) _notePatchedRun();
        auto old = std::exchange(_result, out.value->value);
        _finished(true, {}, std::move(out.value->steps));
        // Hand the previous result to the reader once the listeners (a list model sharing its rows) have let
        // go of it: a list that follows row changes keeps it as the next spare, any other is freed there, since
        // a list of 100,000 rows takes tens of milliseconds to destroy.
        std::weak_ptr<const T> target = _result;
        ListChanges steps = lastChanges() && _before ? *lastChanges() : ListChanges{};
        const bool keep = lastChanges() && _before;
        _reader().run([old = std::move(old), spare = _spare, target = std::move(target), steps = std::move(steps),
                       keep](SqliteConnection&) mutable {
            if (keep) {
                *spare = Spare{std::move(old), std::move(steps), std::move(target)};
            } else {
                old.reset();
                // Keeps a copy that the run made of this very result (a long list's first load).
                const std::shared_ptr<const T> current = target.lock();
                if (!current || spare->target.lock() != current) spare->list.reset();
            }
            return true;
        });
    });
    watcher->setFuture(_reader().run(std::move(work)));
}

} // namespace quorlin
