#include "data/search/search_index.h"

#include "data/database/sqlite_connection.h"
#include "data/diagnostics/error_log.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

namespace quorlin {

namespace {

constexpr auto kTag = "SearchIndex";
// One drain step works about this long before it commits and lets the event loop run (a frame is 16 ms).
constexpr qint64 kStepBudgetNs = 6'000'000;

const QString kSelectPending = QStringLiteral(
    "SELECT rid, indexed, title, transcript FROM recording_search_pending ORDER BY rid LIMIT ?");
const QString kRemoveOld = QStringLiteral(
    "INSERT INTO recording_search (recording_search, rowid, title, transcript) VALUES ('delete', ?, ?, ?)");
const QString kAddCurrent = QStringLiteral(
    "INSERT INTO recording_search (rowid, title, transcript) "
    "SELECT rowid, title, transcript FROM ps_data__recordings WHERE rowid = ? AND deleted_at IS NULL");
const QString kForget = QStringLiteral("DELETE FROM recording_search_pending WHERE rid = ?");
const QString kThrough = QStringLiteral("SELECT indexed_through FROM recording_search_state WHERE id = 1");
const QString kSetThrough =
    QStringLiteral("INSERT INTO recording_search_state (id, indexed_through) VALUES (1, ?) "
                   "ON CONFLICT (id) DO UPDATE SET indexed_through = excluded.indexed_through");
const QString kNewRows = QStringLiteral(
    "SELECT rowid, deleted_at IS NULL FROM ps_data__recordings WHERE rowid > ? ORDER BY rowid LIMIT ?");
const QString kTopRowid = QStringLiteral("SELECT coalesce(max(rowid), 0) FROM ps_data__recordings");

} // namespace

QList<SearchIndex::Object> SearchIndex::schema() {
    // New rows need no note: they are the rows above `indexed_through`, the highest rowid the index has taken
    // in. Changes and removals of rows at or below it are noted by the triggers: a row's first note keeps what
    // the index holds for it (its values before the first change since the last drain, and whether it was
    // live); later changes leave that note as it is. The drain takes those values out of the index and puts
    // the row's current ones in. (Not OR IGNORE: a trigger's own conflict clause gives way to the firing
    // statement's, and sync's upsert has one.)
    return {
        {"table", "recording_search",
         "CREATE VIRTUAL TABLE recording_search USING fts5(title, transcript, content='ps_data__recordings', "
         "content_rowid='rowid', tokenize='unicode61 remove_diacritics 2')"},
        {"table", "recording_search_pending",
         "CREATE TABLE recording_search_pending (rid INTEGER PRIMARY KEY, indexed INTEGER NOT NULL, title TEXT, "
         "transcript TEXT)"},
        {"table", "recording_search_state",
         "CREATE TABLE recording_search_state (id INTEGER PRIMARY KEY CHECK (id = 1), indexed_through INTEGER NOT "
         "NULL)"},
        {"trigger", "recording_search_update",
         "CREATE TRIGGER recording_search_update AFTER UPDATE ON ps_data__recordings\n"
         "WHEN OLD.title IS NOT NEW.title OR OLD.transcript IS NOT NEW.transcript\n"
         "  OR (OLD.deleted_at IS NULL) != (NEW.deleted_at IS NULL) OR OLD.rowid != NEW.rowid BEGIN\n"
         "  INSERT INTO recording_search_pending (rid, indexed, title, transcript)\n"
         "    SELECT OLD.rowid, OLD.deleted_at IS NULL, OLD.title, OLD.transcript\n"
         "    WHERE NOT EXISTS (SELECT 1 FROM recording_search_pending WHERE rid = OLD.rowid);\n"
         "  INSERT INTO recording_search_pending (rid, indexed) SELECT NEW.rowid, 0\n"
         "    WHERE NOT EXISTS (SELECT 1 FROM recording_search_pending WHERE rid = NEW.rowid);\n"
         "END"},
        {"trigger", "recording_search_delete",
         "CREATE TRIGGER recording_search_delete AFTER DELETE ON ps_data__recordings BEGIN\n"
         "  INSERT INTO recording_search_pending (rid, indexed, title, transcript)\n"
         "    SELECT OLD.rowid, OLD.deleted_at IS NULL, OLD.title, OLD.transcript\n"
         "    WHERE NOT EXISTS (SELECT 1 FROM recording_search_pending WHERE rid = OLD.rowid);\n"
         "END"},
    };
}

SearchIndex::SearchIndex(SqliteConnection& db, QObject* parent) : QObject(parent), _db(db) {}

bool SearchIndex::open() {
    try {
        QHash<QString, QString> existing;
        for (const SqlRow& row : _db.getAll(QStringLiteral(
                 "SELECT name, sql FROM sqlite_master WHERE name LIKE 'recording\\_search%' ESCAPE '\\'")))
            existing.insert(row.value(0).toString(), row.value(1).toString());
        bool current = true;
        for (const Object& o : schema())
            if (existing.value(o.name) != o.sql) current = false;
        if (!current) {
            _db.writeTransaction([&] { _create(); });
            if (const qint64 rows = pendingCount(); rows > 0)
                ErrorLog::instance().info(kTag, QStringLiteral("Building the search index of %1 recordings").arg(rows));
        } else if (!_db.scalar(kThrough).isValid()) {
            ErrorLog::instance().warn(kTag, QStringLiteral("The search index lost its state; rebuilding it"));
            rebuild();
        } else if (pendingCount() == 0) {
            // With nothing pending, the index holds exactly the live rows.
            const qint64 indexed = _db.scalar(QStringLiteral("SELECT count(*) FROM recording_search_docsize")).toLongLong();
            const qint64 live = _db.scalar(QStringLiteral(
                "SELECT count(*) FROM ps_data__recordings WHERE deleted_at IS NULL")).toLongLong();
            if (indexed != live) {
                ErrorLog::instance().warn(kTag, QStringLiteral("The search index was out of step; rebuilding it"),
                                          QStringLiteral("%1 indexed, %2 live").arg(indexed).arg(live));
                rebuild();
            }
        }
        _reason.clear();
    } catch (const DatabaseException& e) {
        _reason = QStringLiteral("Search is unavailable: the search index could not be opened.");
        ErrorLog::instance().error(kTag, _reason, e.detail().isEmpty() ? e.message() : e.detail());
        return false;
    }
    if (pendingCount() > 0) scheduleDrain();
    return true;
}

void SearchIndex::_create() {
    for (const Object& o : schema())
        _db.execute(QStringLiteral("DROP %1 IF EXISTS %2").arg(o.type.toUpper(), SqliteConnection::quoteName(o.name)));
    // An earlier form of the index noted new rows too.
    _db.execute(QStringLiteral("DROP TRIGGER IF EXISTS recording_search_insert"));
    for (const Object& o : schema()) _db.execute(o.sql);
    _db.execute(kSetThrough, {0});
}

void SearchIndex::rebuild() {
    _db.writeTransaction([&] {
        try {
            _db.execute(QStringLiteral("INSERT INTO recording_search (recording_search) VALUES ('delete-all')"));
            _db.execute(QStringLiteral("DELETE FROM recording_search_pending"));
            _db.execute(kSetThrough, {0});
        } catch (const DatabaseException&) {
            // An index too damaged to empty is made again from nothing.
            _create();
        }
    });
    scheduleDrain();
}

bool SearchIndex::repair() {
    try {
        _db.execute(QStringLiteral("INSERT INTO recording_search (recording_search) VALUES ('integrity-check')"));
        return false;
    } catch (const DatabaseException& e) {
        ErrorLog::instance().warn(kTag, QStringLiteral("The search index was damaged; rebuilding it"), e.detail());
    }
    try {
        rebuild();
        _reason.clear();
    } catch (const DatabaseException& e) {
        _reason = QStringLiteral("Search is unavailable: the search index could not be rebuilt.");
        ErrorLog::instance().error(kTag, _reason, e.detail());
    }
    return true;
}

qint64 SearchIndex::pendingCount() {
    const qint64 through = _db.scalar(kThrough).toLongLong();
    return _db.scalar(QStringLiteral("SELECT count(*) FROM recording_search_pending")).toLongLong() +
           _db.scalar(QStringLiteral("SELECT count(*) FROM ps_data__recordings WHERE rowid > ?"), {through})
               .toLongLong();
}

int SearchIndex::drain(int maxRows) {
    int done = 0;
    _db.writeTransaction([&] {
        const qint64 start = _db.scalar(kThrough).toLongLong();
        qint64 through = start;
        // Noted changes first. A row above `through` is not in the index yet, whatever its note says; the pass
        // over new rows below takes its current values in.
        for (const SqlRow& row : _db.getAll(kSelectPending, {maxRows})) {
            const qint64 rid = row.value(0).toLongLong();
            if (rid <= through) {
                if (row.value(1).toLongLong() != 0) _db.execute(kRemoveOld, {rid, row.value(2), row.value(3)});
                _db.execute(kAddCurrent, {rid});
            }
            _db.execute(kForget, {rid});
            ++done;
        }
        if (done < maxRows) {
            const SqlRows fresh = _db.getAll(kNewRows, {through, maxRows - done});
            for (const SqlRow& row : fresh) {
                const qint64 rid = row.value(0).toLongLong();
                if (row.value(1).toLongLong() != 0) _db.execute(kAddCurrent, {rid});
                through = rid;
                ++done;
            }
            // The rows at the top were removed: a new row may take their rowid again.
            if (fresh.isEmpty()) through = qMin(through, _db.scalar(kTopRowid).toLongLong());
            if (through != start) _db.execute(kSetThrough, {through});
        }
    });
    return done;
}

void SearchIndex::catchUp() {
    while (drain(512) > 0) {
    }
}

void SearchIndex::scheduleDrain() {
    if (_scheduled) return;
    _scheduled = true;
    QTimer::singleShot(0, this, &SearchIndex::_step);
}

void SearchIndex::_step() {
    _scheduled = false;
    if (!available()) return;
    try {
        QElapsedTimer timer;
        timer.start();
        int done = drain(_batch);
        // Grow the batch while a step stays well inside its budget, halve it when it goes over.
        const qint64 spent = timer.nsecsElapsed();
        if (spent < kStepBudgetNs / 2 && done == _batch) _batch = qMin(_batch * 2, 1024);
        else if (spent > kStepBudgetNs) _batch = qMax(_batch / 2, 1);
        if (done == 0) return;
        const qint64 left = pendingCount();
        emit progressed(left);
        if (left > 0) scheduleDrain();
    } catch (const DatabaseException& e) {
        // A damaged index fails its writes: check it and start over rather than fail every later write.
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not update the search index"), e.detail());
        if (repair()) scheduleDrain();
    }
}

} // namespace quorlin
