/*
 * Schedules the re-runs of a watched query. Commit notifications touching its tables queue one
 * _fire per event-loop turn; _fire starts a run unless one is in flight, and _finished stores the
 * outcome and queues another run if writes arrived meanwhile. Between runs it gathers the changed
 * ids of the key table, falling back to a whole run when a change lacks keys or a run failed.
 */
#include "data/database/watched_query.h"

#include "data/database/app_database.h"

namespace quorlin {

WatchedQueryBase::WatchedQueryBase(AppDatabase& db, QSet<QString> tables, Mode mode, QObject* parent)
    : QObject(parent), _db(db), _mode(mode), _tables(std::move(tables)) {
    connect(&db, &AppDatabase::changesCommitted, this, &WatchedQueryBase::_onChanges);
}

SqliteConnection& WatchedQueryBase::_connection() {
    return _db.connection();
}
BackgroundReader& WatchedQueryBase::_reader() {
    return _db.reader();
}

void WatchedQueryBase::_begin() {
    _running = true;
    ++_runCount;
    // Inline runs inside the derived constructor; Background waits a turn so followRows and
    // setSpareFromRows apply first.
    if (_mode == Mode::Inline)
        _launch();
    else
        QMetaObject::invokeMethod(this, &WatchedQueryBase::_launch, Qt::QueuedConnection);
}

void WatchedQueryBase::_onChanges(const CommittedChanges& changes) {
    bool touched = false;
    for (const QString& table : changes.tables) {
        if (!_tables.contains(table)) continue;
        touched = true;
        const auto keys = changes.keys.constFind(table);
        // Another watched table, or the key table without keys, forces a whole run; once whole,
        // keys are no longer gathered since everything is re-read.
        if (table != _keyTable || keys == changes.keys.cend())
            _whole = true;
        else if (!_whole)
            _changedKeys.unite(*keys);
    }
    if (touched) _schedule();
}

std::optional<QSet<QString>> WatchedQueryBase::_takeChangedKeys() {
    // A run is also whole without a key table or a first result; the gathered keys are cleared
    // either way.
    const bool whole = _whole || _keyTable.isEmpty() || !_hasResult;
    _whole = false;
    QSet<QString> keys = std::exchange(_changedKeys, {});
    if (whole) {
        ++_fullRunCount;
        return std::nullopt;
    }
    return keys;
}

void WatchedQueryBase::_schedule() {
    // _scheduled lets many commits in one turn queue a single _fire.
    if (_scheduled) return;
    _scheduled = true;
    QMetaObject::invokeMethod(this, &WatchedQueryBase::_fire, Qt::QueuedConnection);
}

void WatchedQueryBase::_fire() {
    _scheduled = false;
    if (_running) {
        _dirty = true; // re-run once the current run has finished
        return;
    }
    _running = true;
    ++_runCount;
    _launch();
}

void WatchedQueryBase::_finished(bool changed, const QString& error, std::optional<ListChanges> steps) {
    _running = false;
    if (!error.isEmpty()) {
        _lastError = error;
        _whole = true; // what the failed run should have read is unknown
        emit failed(error);
    } else {
        _lastError.clear();
        _hasResult = true;
        if (changed) {
            ++_resultSerial;
            _lastChanges = std::move(steps);
            emit resultChanged();
        }
    }
    // settled is emitted only when no run is queued or pending.
    if (_dirty) {
        _dirty = false;
        _schedule();
    } else if (!_scheduled) {
        emit settled();
    }
}

} // namespace quorlin
