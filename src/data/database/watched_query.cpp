#include "data/database/watched_query.h"

#include "data/database/app_database.h"

namespace quorlin {

WatchedQueryBase::WatchedQueryBase(AppDatabase& db, QSet<QString> tables, Mode mode, QObject* parent)
    : QObject(parent), _db(db), _mode(mode), _tables(std::move(tables)) {
    connect(&db, &AppDatabase::tablesChanged, this, &WatchedQueryBase::_onTablesChanged);
}

SqliteConnection& WatchedQueryBase::_connection() { return _db.connection(); }
BackgroundReader& WatchedQueryBase::_reader() { return _db.reader(); }

void WatchedQueryBase::_begin() {
    _running = true;
    ++_runCount;
    _launch();
}

void WatchedQueryBase::_onTablesChanged(const QSet<QString>& tables) {
    if (_tables.intersects(tables)) _schedule();
}

void WatchedQueryBase::_schedule() {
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

void WatchedQueryBase::_finished(bool changed, const QString& error) {
    _running = false;
    if (!error.isEmpty()) {
        _lastError = error;
        emit failed(error);
    } else {
        _lastError.clear();
        _hasResult = true;
        if (changed) emit resultChanged();
    }
    if (_dirty) {
        _dirty = false;
        _schedule();
    }
}

} // namespace quorlin
