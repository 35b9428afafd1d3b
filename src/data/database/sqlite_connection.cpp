/*
 * Wraps one SQLite handle: it opens the file and sorts damage errors from other failures, runs SQL
 * through a bounded cache of prepared single statements, binds QVariant parameters and copies
 * result rows into shared SqlRows data. Each query takes the path _cachedStatement, then _bind,
 * then stepAll, then a reset, then _afterStatement. A script of several statements falls back to
 * sqlite3_exec. The update, commit and rollback hooks registered in open count changed rows per
 * table into _pendingTables and _rowTotals, and noteChangedKeys adds keys beside those counts.
 * Once the handle is back in autocommit, _afterStatement hands the changed tables, with keys where
 * their counts agree, to the change listener.
 */
#include "data/database/sqlite_connection.h"

#include <QDateTime>
#include <QFileInfo>

#include <sqlite3.h>

namespace quorlin {

namespace {

// The cache is evicted in insertion order: a cache hit does not move a statement, so the first
// statement prepared is the first finalized.
constexpr int kStatementCacheSize = 48;

// Only the file name goes into the user message; the full SQLite error travels separately as the
// exception detail.
QString damagedMessage(const QString& path) {
    return QStringLiteral("The library database \"%1\" is damaged or is not a database file. "
                          "It was left unchanged; move it aside to start with an empty library.")
        .arg(QFileInfo(path).fileName());
}

// Masking with 0xff strips the extended bits that open switches on, so an extended code such as
// SQLITE_CORRUPT_VTAB still counts as SQLITE_CORRUPT.
bool isDamageCode(int rc) {
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

} // namespace

DatabaseException::DatabaseException(const QString& message, const QString& detail, int code)
    : std::runtime_error(message.toStdString()), _detail(detail), _code(code) {}

// ---- SqlRows / SqlRow ----

SqlRows::SqlRows() : _d(std::make_shared<Data>()) {}

// A linear scan where the first match wins if a query returns duplicate column names; -1 means
// absent.
int SqlRows::columnIndex(QStringView name) const {
    for (int i = 0; i < _d->columns.size(); ++i)
        if (_d->columns[i] == name) return i;
    return -1;
}

// Both accessors build a SqlRow sharing the same data; no bounds check is made here.
SqlRow SqlRows::at(qsizetype row) const {
    return SqlRow(_d, row);
}
SqlRow SqlRows::operator[](qsizetype row) const {
    return SqlRow(_d, row);
}
SqlRows::const_iterator SqlRows::begin() const {
    return const_iterator(this, 0);
}
SqlRows::const_iterator SqlRows::end() const {
    return const_iterator(this, _d->rowCount);
}

// Two results are equal if they share one data object, or if their row counts, column names and
// flattened cells all match.
bool SqlRows::operator==(const SqlRows& other) const {
    return _d == other._d || (_d->rowCount == other._d->rowCount && _d->columns == other._d->columns &&
                              _d->cells == other._d->cells);
}

// An unknown name gives an invalid QVariant, which is the same value stepAll stores for SQL NULL,
// so the two cannot be told apart here.
QVariant SqlRow::value(QStringView name) const {
    for (int i = 0; i < _d->columns.size(); ++i)
        if (_d->columns[i] == name) return value(i);
    return {};
}

bool SqlRow::operator==(const SqlRow& other) const {
    if (columns() != other.columns()) return false;
    for (int i = 0; i < size(); ++i)
        if (value(i) != other.value(i)) return false;
    return true;
}

// ---- SqliteConnection ----

struct SqliteConnection::StatementCache {
    QHash<QByteArray, sqlite3_stmt*> statements;
    QList<QByteArray> order; // oldest first
};

SqliteConnection::SqliteConnection(sqlite3* db, QString path)
    : _db(db), _path(std::move(path)), _cache(std::make_unique<StatementCache>()) {}

DatabaseException newerDatabaseError(const QString& path, qint64 version, int newest) {
    return DatabaseException(
        QStringLiteral(
            "This library was saved by a newer version of Quorlin. Update Quorlin to open it; the file "
            "has been left as it was."),
        QStringLiteral("%1: schema version %2, this version reads up to %3")
            .arg(path)
            .arg(version)
            .arg(newest));
}

// ReadOnly never creates a file; the other mode creates a missing file.
std::unique_ptr<SqliteConnection> SqliteConnection::open(const QString& path, Mode mode) {
    sqlite3* db = nullptr;
    const int flags =
        (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even on failure, which carries the better
        // message; without one only the generic text for the code exists.
        const QString detail =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw DatabaseException(
            QStringLiteral("The library database \"%1\" could not be opened (%2).").arg(path, detail), detail,
            rc);
    }
    // Extended codes give more detail in errors; isDamageCode masks them back to primary codes.
    sqlite3_extended_result_codes(db, 1);
    // A locked database is retried for up to 5000 ms before SQLITE_BUSY is returned.
    sqlite3_busy_timeout(db, 5000);
    std::unique_ptr<SqliteConnection> conn(new SqliteConnection(db, path));
    // Each hook receives the raw connection pointer, so the hooks fire only while this object owns
    // the open handle.
    sqlite3_update_hook(db, &SqliteConnection::_updateHook, conn.get());
    sqlite3_rollback_hook(db, &SqliteConnection::_rollbackHook, conn.get());
    sqlite3_commit_hook(db, &SqliteConnection::_commitHook, conn.get());
    // Reading the schema touches the header and the schema pages: a file that is not SQLite or whose
    // schema is damaged fails here, before anything is written.
    try {
        conn->scalar(QStringLiteral("select count(*) from sqlite_master"));
    } catch (const DatabaseException& e) {
        // Damage codes get the user-facing damaged-file message; any other failure is rethrown
        // unchanged.
        if (isDamageCode(e.code())) throw DatabaseException(damagedMessage(path), e.detail(), e.code());
        throw;
    }
    return conn;
}

// Cached statements are finalized before closing, because sqlite3_close_v2 keeps a handle alive as
// a zombie while statements remain.
SqliteConnection::~SqliteConnection() {
    for (auto* stmt : std::as_const(_cache->statements)) sqlite3_finalize(stmt);
    sqlite3_close_v2(_db);
}

// Embedded quotes are doubled: a"b becomes "a""b", safe to use as an identifier.
QString SqliteConnection::quoteName(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Never returns: every path throws, and the failing SQL goes into the detail.
void SqliteConnection::_fail(int rc, const QString& sql) {
    const QString detail = QString::fromUtf8(sqlite3_errmsg(_db));
    if (isDamageCode(rc))
        throw DatabaseException(damagedMessage(_path), detail + QStringLiteral(" in: ") + sql, rc);
    throw DatabaseException(QStringLiteral("Database error: %1").arg(detail), sql, rc);
}

// PERSISTENT tells SQLite the statement will be reused. A null result with no throw means the text
// held no statement.
sqlite3_stmt* SqliteConnection::_prepare(const QByteArray& sql, const char** tail) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(_db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        _fail(rc, QString::fromUtf8(sql));
    }
    return stmt;
}

// The parameter count must match exactly; SQLite numbers parameters from 1, hence i + 1.
void SqliteConnection::_bind(sqlite3_stmt* stmt, const QVariantList& params, const QString& sql) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != params.size())
        throw DatabaseException(QStringLiteral("Database error: %1 parameters given, %2 expected")
                                    .arg(params.size())
                                    .arg(expected),
                                sql);
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params[i];
        const int at = i + 1;
        int rc = SQLITE_OK;
        // Both an invalid QVariant and a null one are stored as SQL NULL.
        if (!v.isValid() || v.isNull()) {
            rc = sqlite3_bind_null(stmt, at);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool: rc = sqlite3_bind_int64(stmt, at, v.toBool() ? 1 : 0); break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::ULongLong:
            case QMetaType::ULong: rc = sqlite3_bind_int64(stmt, at, v.toLongLong()); break;
            case QMetaType::Double:
            case QMetaType::Float: rc = sqlite3_bind_double(stmt, at, v.toDouble()); break;
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because the local buffer dies at the
            // end of the case.
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob64(stmt, at, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            // Date-times are stored as whole seconds since the epoch, so milliseconds are dropped.
            case QMetaType::QDateTime:
                rc = sqlite3_bind_int64(stmt, at, v.toDateTime().toSecsSinceEpoch());
                break;
            // Any other type is stored as the UTF-8 text of its toString() conversion.
            default: {
                const QByteArray t = v.toString().toUtf8();
                rc = sqlite3_bind_text64(stmt, at, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            }
            }
        }
        if (rc != SQLITE_OK) _fail(rc, sql);
    }
}

namespace {

// Steps a prepared statement, collecting rows into `out`: to completion (SQLITE_OK), or until `maxRows`
// rows were collected (SQLITE_ROW: call again for the rest). Any other code is an error.
int stepAll(sqlite3_stmt* stmt, SqlRows::Data* out, int maxRows = -1) {
    const int n = sqlite3_column_count(stmt);
    // Column names are filled only into an empty result, so repeated calls on the same output do
    // not add them twice.
    if (out && out->columns.isEmpty()) {
        out->columns.reserve(n);
        for (int c = 0; c < n; ++c) out->columns.append(QString::fromUtf8(sqlite3_column_name(stmt, c)));
    }
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return SQLITE_OK;
        if (rc != SQLITE_ROW) return rc;
        // With no output, rows are stepped and thrown away.
        if (!out) continue;
        // Cells are flattened row by row: with n columns, row r, column c is at index r*n + c.
        for (int c = 0; c < n; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER: out->cells.append(QVariant(qlonglong(sqlite3_column_int64(stmt, c)))); break;
            case SQLITE_FLOAT: out->cells.append(QVariant(sqlite3_column_double(stmt, c))); break;
            case SQLITE_TEXT: {
                // Text is copied by byte length, so embedded NUL characters survive.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                out->cells.append(QVariant(QString::fromUtf8(p, sqlite3_column_bytes(stmt, c))));
                break;
            }
            case SQLITE_BLOB: {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
                out->cells.append(QVariant(QByteArray(p, sqlite3_column_bytes(stmt, c))));
                break;
            }
            default: out->cells.append(QVariant());
            }
        }
        ++out->rowCount;
        // For example, with maxRows 100 this returns SQLITE_ROW after the 100th row, and the
        // statement stays mid-step for the next call.
        if (maxRows > 0 && out->rowCount >= maxRows) return SQLITE_ROW; // more may follow
    }
}

} // namespace

sqlite3_stmt* SqliteConnection::_cachedStatement(const QString& sql) {
    const QByteArray utf8 = sql.toUtf8();
    StatementCache* cache = _cache.get();
    // A cache hit is keyed by the exact UTF-8 text, so SQL that differs only in spacing is
    // prepared again.
    if (sqlite3_stmt* stmt = cache->statements.value(utf8)) return stmt;
    const char* tail = nullptr;
    sqlite3_stmt* stmt = _prepare(utf8, &tail);
    if (!stmt) return nullptr; // only white space or comments
    // Text after the first statement marks a script; it is not cached, and the null result sends
    // getAll to sqlite3_exec.
    if (tail && QByteArray(tail).trimmed().size() > 0) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // At the size limit the statement inserted first is finalized to make room.
    if (cache->statements.size() >= kStatementCacheSize) {
        const QByteArray oldest = cache->order.takeFirst();
        sqlite3_finalize(cache->statements.take(oldest));
    }
    cache->statements.insert(utf8, stmt);
    cache->order.append(utf8);
    return stmt;
}

SqlRows SqliteConnection::getAll(const QString& sql, const QVariantList& params) {
    SqlRows rows;
    sqlite3_stmt* stmt = _cachedStatement(sql);
    if (!stmt) {
        // A script of several statements (or none) runs as it stands, without parameters.
        if (!params.isEmpty())
            throw DatabaseException(QStringLiteral("Database error: parameters given to a script"), sql);
        char* err = nullptr;
        const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &err);
        sqlite3_free(err);
        if (rc != SQLITE_OK) _fail(rc, sql);
        _afterStatement();
        return rows;
    }
    try {
        _bind(stmt, params, sql);
    } catch (...) {
        // Clearing the bindings keeps values bound before the failure from lingering on the shared
        // cached statement.
        sqlite3_clear_bindings(stmt);
        throw;
    }
    const int rc = stepAll(stmt, rows._d.get());
    // The reset and clear happen before any throw, so the cached statement is ready for reuse even
    // after an error.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (rc != SQLITE_OK) _fail(rc, sql);
    _afterStatement();
    return rows;
}

void SqliteConnection::forEachChunk(const QString& sql, const QVariantList& params, int chunkRows,
                                    const std::function<void(const SqlRows&)>& consume) {
    // A Reset guard resets the statement on every exit, including when consume or _fail throws.
    sqlite3_stmt* stmt = _cachedStatement(sql);
    if (!stmt) throw DatabaseException(QStringLiteral("Database error: not a single query"), sql);
    struct Reset {
        sqlite3_stmt* s;
        ~Reset() {
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        }
    } reset{stmt};
    _bind(stmt, params, sql);
    for (;;) {
        SqlRows chunk;
        // A chunkRows below 1 is treated as 1, and each chunk is a fresh SqlRows that the consumer
        // may keep.
        const int rc = stepAll(stmt, chunk._d.get(), qMax(chunkRows, 1));
        if (rc == SQLITE_ROW) {
            consume(chunk);
            continue;
        }
        if (rc != SQLITE_OK) _fail(rc, sql);
        // For example, 250 rows with chunkRows 100 arrive as 100, 100 and 50; with exactly 200
        // rows the final step finds none and no empty chunk is delivered.
        if (!chunk.isEmpty()) consume(chunk);
        break;
    }
    _afterStatement();
}

// The result is SQLite's count of rows changed by the most recent INSERT, UPDATE or DELETE.
qint64 SqliteConnection::execute(const QString& sql, const QVariantList& params) {
    getAll(sql, params);
    return sqlite3_changes64(_db);
}

// Only the first row is kept; every row is still stepped and collected by getAll.
std::optional<SqlRow> SqliteConnection::getOptional(const QString& sql, const QVariantList& params) {
    SqlRows rows = getAll(sql, params);
    if (rows.isEmpty()) return std::nullopt;
    return rows.at(0);
}

SqlRow SqliteConnection::get(const QString& sql, const QVariantList& params) {
    auto row = getOptional(sql, params);
    if (!row) throw DatabaseException(QStringLiteral("Database error: the expected row was not found"), sql);
    return *row;
}

// No row and a NULL first column both give an invalid QVariant.
QVariant SqliteConnection::scalar(const QString& sql, const QVariantList& params) {
    auto row = getOptional(sql, params);
    return row && row->size() > 0 ? row->value(0) : QVariant();
}

// Also true for a transaction begun with raw SQL, not just through writeTransaction.
bool SqliteConnection::inTransaction() const {
    return sqlite3_get_autocommit(_db) == 0;
}

void SqliteConnection::writeTransaction(const std::function<void()>& body) {
    // A nested call just runs its body inside the outer transaction, with no savepoint, so an
    // inner exception reaching the outer call rolls back all of it.
    if (_transactionDepth > 0) {
        body();
        return;
    }
    // IMMEDIATE takes the write lock at the start, waiting up to the busy timeout, instead of
    // failing later on the first write.
    execute(QStringLiteral("BEGIN IMMEDIATE"));
    ++_transactionDepth;
    try {
        body();
        // The depth drops before COMMIT because the COMMIT's _afterStatement may call the
        // listener, and a listener that opens a new writeTransaction must start a real one.
        --_transactionDepth;
        execute(QStringLiteral("COMMIT"));
    } catch (...) {
        _transactionDepth = 0;
        // SQLite may already have rolled back on its own after some errors; issuing ROLLBACK then
        // would fail.
        if (inTransaction()) {
            char* err = nullptr;
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, &err);
            sqlite3_free(err);
        }
        // Cleared here as well because the rollback hook runs only if a rollback actually took
        // place.
        _pendingTables.clear();
        _notedKeys.clear();
        throw;
    }
}

void SqliteConnection::setChangeListener(std::function<void(const CommittedChanges&)> listener) {
    _listener = std::move(listener);
}

void SqliteConnection::noteChangedKeys(const QString& table, const QStringList& keys, qint64 rowChanges) {
    // Outside a transaction the statement has already auto-committed and been reported, so late
    // keys have nowhere to go.
    if (!inTransaction()) return; // already reported without keys
    NotedKeys& noted = _notedKeys[table];
    for (const QString& key : keys) noted.keys.insert(key);
    // The row counts add up so that _afterStatement can check the keys cover every row the hook
    // counted.
    noted.rowChanges += rowChanges;
}

qint64 SqliteConnection::totalChanges() const {
    return sqlite3_total_changes64(_db);
}
qint64 SqliteConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(_db);
}

// Returns the running per-table total counted by the update hook, or 0 for a table not yet seen.
qint64 SqliteConnection::rowChangesOf(const QString& table) const {
    const QByteArray name = table.toUtf8();
    for (const PendingTable& t : _rowTotals)
        if (t.name == name) return t.rowChanges;
    return 0;
}

// Called for every changed row, with the real table name, so writes through a view's triggers show
// up under the internal table. Each row is counted both in the running total and in the pending
// set.
void SqliteConnection::_updateHook(void* self, int, const char*, const char* table, long long) {
    auto* conn = static_cast<SqliteConnection*>(self);
    [&] {
        for (PendingTable& seen : conn->_rowTotals) {
            if (qstrcmp(seen.name, table) == 0) {
                ++seen.rowChanges;
                return;
            }
        }
        conn->_rowTotals.append({QByteArray(table), 1});
    }();
    // Few distinct tables change per transaction: a short linear scan beats hashing a new string per row.
    for (PendingTable& seen : conn->_pendingTables) {
        if (qstrcmp(seen.name, table) == 0) {
            ++seen.rowChanges;
            return;
        }
    }
    conn->_pendingTables.append({QByteArray(table), 1});
}

// A rollback throws away the pending changes; the serial moves on every commit and every rollback.
void SqliteConnection::_rollbackHook(void* self) {
    auto* conn = static_cast<SqliteConnection*>(self);
    conn->_pendingTables.clear();
    conn->_notedKeys.clear();
    ++conn->_transactionSerial;
}

// Returning 0 lets the commit go ahead; a nonzero value would turn it into a rollback.
int SqliteConnection::_commitHook(void* self) {
    ++static_cast<SqliteConnection*>(self)->_transactionSerial;
    return 0;
}

void SqliteConnection::_afterStatement() {
    // Changes are reported only once nothing is left open, so a transaction's changes arrive
    // together after COMMIT.
    if (inTransaction()) return;
    if (_pendingTables.isEmpty()) {
        _notedKeys.clear();
        return;
    }
    CommittedChanges changed;
    for (const PendingTable& t : std::as_const(_pendingTables)) {
        const QString name = QString::fromUtf8(t.name);
        changed.tables.insert(name);
        const auto noted = _notedKeys.constFind(name);
        // Keys are attached only when the noted count equals the hooked count. For example, hooks
        // counted 3 rows in a table but 2 were noted: only the table name is sent, so a partial
        // key set is never passed on as complete.
        if (noted != _notedKeys.cend() && noted->rowChanges == t.rowChanges)
            changed.keys.insert(name, noted->keys);
    }
    // The state is cleared before the listener runs, so writes made by the listener start a fresh
    // count.
    _pendingTables.clear();
    _notedKeys.clear();
    if (_listener) _listener(changed);
}

} // namespace quorlin
