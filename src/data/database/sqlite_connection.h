#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace quorlin {

// A database failure. `what()` is a message that can be shown to the user as it stands; `detail` carries
// SQLite's own text and the failing statement for the logs.
class DatabaseException : public std::runtime_error {
public:
    DatabaseException(const QString& message, const QString& detail = {}, int code = 0);
    QString message() const { return QString::fromUtf8(what()); }
    QString detail() const { return _detail; }
    int code() const { return _code; } // SQLite primary result code, 0 when not from SQLite

private:
    QString _detail;
    int _code;
};

// The result of a query: column names shared by all rows, values stored flat. Cheap to copy.
// Values: NULL -> invalid QVariant, integer -> qlonglong, real -> double, text -> QString, blob ->
// QByteArray.
class SqlRow;
class SqlRows {
public:
    SqlRows();
    const QStringList& columns() const { return _d->columns; }
    int columnIndex(QStringView name) const; // -1 when the query did not select it
    qsizetype size() const { return _d->rowCount; }
    bool isEmpty() const { return _d->rowCount == 0; }
    SqlRow at(qsizetype row) const;
    SqlRow operator[](qsizetype row) const;
    bool operator==(const SqlRows& other) const;

    class const_iterator;
    const_iterator begin() const;
    const_iterator end() const;

    // Storage, shared by copies and by the rows taken from it.
    struct Data {
        QStringList columns;
        QList<QVariant> cells; // row-major
        qsizetype rowCount = 0;
    };

private:
    friend class SqlRow;
    friend class SqliteConnection;
    std::shared_ptr<Data> _d;
};

// One row of a result. Keeps the whole result alive, so it may outlive the SqlRows it came from.
class SqlRow {
public:
    const QStringList& columns() const { return _d->columns; }
    int size() const { return int(_d->columns.size()); }
    const QVariant& value(int column) const { return _d->cells[_row * _d->columns.size() + column]; }
    QVariant value(QStringView name) const; // invalid when absent or NULL
    bool operator==(const SqlRow& other) const;

private:
    friend class SqlRows;
    SqlRow(std::shared_ptr<SqlRows::Data> d, qsizetype row) : _d(std::move(d)), _row(row) {}
    std::shared_ptr<SqlRows::Data> _d;
    qsizetype _row;
};

class SqlRows::const_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = SqlRow;
    using difference_type = qsizetype;
    using pointer = void;
    using reference = SqlRow;
    const_iterator(const SqlRows* rows, qsizetype i) : _rows(rows), _i(i) {}
    SqlRow operator*() const { return _rows->at(_i); }
    const_iterator& operator++() {
        ++_i;
        return *this;
    }
    bool operator==(const const_iterator& o) const { return _i == o._i; }
    bool operator!=(const const_iterator& o) const { return _i != o._i; }

private:
    const SqlRows* _rows;
    qsizetype _i;
};

// The error for a file whose schema version is above `newest`: written by a newer version of the program.
DatabaseException newerDatabaseError(const QString& path, qint64 version, int newest);

// What one committed write changed: the real tables, and for some of them the keys of every changed row.
struct CommittedChanges {
    QSet<QString> tables;
    // Table -> keys of all its rows this write changed; present only when every row change the table saw was
    // noted with its key (noteChangedKeys). A table without an entry changed in ways nobody described.
    QHash<QString, QSet<QString>> keys;
};

// One SQLite connection (RAII). Every value goes in as a bound parameter; SQL text is always the program's
// own. Parameter types: invalid/null QVariant -> NULL, bool -> 0/1, integers -> integer, double -> real,
// QByteArray -> blob, QDateTime -> whole seconds since the epoch, anything else -> its text form.
// Not thread-safe by design: use one connection from one thread at a time.
class SqliteConnection {
public:
    enum class Mode { ReadWrite, ReadOnly };

    // Opens (ReadWrite creates) the file and checks that it is a readable SQLite database.
    // Throws DatabaseException with a user-facing message when the file is not a database or is damaged;
    // in that case nothing has been written to it.
    static std::unique_ptr<SqliteConnection> open(const QString& path, Mode mode = Mode::ReadWrite);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    QString path() const { return _path; }
    sqlite3* handle() const { return _db; }

    // Runs one statement (or, without parameters, a script of several); returns the rows it changed
    // (SQLite counts none for a statement on a view: its INSTEAD OF triggers do the writing).
    qint64 execute(const QString& sql, const QVariantList& params = {});
    SqlRows getAll(const QString& sql, const QVariantList& params = {});
    // Streams a big result in pieces of at most `chunkRows` rows, so that the whole result never sits in
    // memory as SqlRows at once.
    void forEachChunk(const QString& sql, const QVariantList& params, int chunkRows,
                      const std::function<void(const SqlRows&)>& consume);
    std::optional<SqlRow> getOptional(const QString& sql, const QVariantList& params = {});
    SqlRow get(const QString& sql, const QVariantList& params = {});      // throws when no row
    QVariant scalar(const QString& sql, const QVariantList& params = {}); // first column of the first row

    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT; any exception rolls back and is rethrown.
    // Nested calls join the outer transaction.
    void writeTransaction(const std::function<void()>& body);
    bool inTransaction() const;

    // Names of the tables changed by each committed write (from SQLite's update hook, so only real tables,
    // never views). Called after the commit, outside any statement. Rolled-back changes are not reported.
    void setChangeListener(std::function<void(const CommittedChanges&)> listener);
    // Inside a write transaction: the statement just run changed `rowChanges` rows of the real table `table`,
    // all of them rows with these keys. When the notes of a table account for every row change SQLite saw in
    // it, the commit reports the keys with the table; otherwise only the table.
    void noteChangedKeys(const QString& table, const QStringList& keys, qint64 rowChanges);

    qint64 totalChanges() const;
    // Rows of the real table `table` inserted, updated or deleted on this connection since it opened, by
    // statements and by the triggers they fired (from the update hook: rowid tables only).
    qint64 rowChangesOf(const QString& table) const;
    // Grows by one whenever a transaction ends (commit or rollback); tells statements of one transaction
    // apart.
    quint64 transactionSerial() const { return _transactionSerial; }
    qint64 lastInsertRowId() const;

    // Quotes a name from the program's fixed schema for use in SQL text.
    static QString quoteName(const QString& name);

private:
    SqliteConnection(sqlite3* db, QString path);
    sqlite3_stmt* _prepare(const QByteArray& sql, const char** tail = nullptr);
    sqlite3_stmt* _cachedStatement(const QString& sql); // nullptr for a script
    void _bind(sqlite3_stmt* stmt, const QVariantList& params, const QString& sql);
    [[noreturn]] void _fail(int rc, const QString& sql);
    void _afterStatement();
    static void _updateHook(void* self, int op, const char* db, const char* table, long long rowid);
    static void _rollbackHook(void* self);
    static int _commitHook(void* self);

    struct StatementCache;
    sqlite3* _db = nullptr;
    QString _path;
    std::unique_ptr<StatementCache> _cache;
    int _transactionDepth = 0;
    quint64 _transactionSerial = 0;
    struct PendingTable {
        QByteArray name;
        qint64 rowChanges = 0; // counted by the update hook
    };
    struct NotedKeys {
        QSet<QString> keys;
        qint64 rowChanges = 0;
    };
    QList<PendingTable> _pendingTables; // changed in the open transaction
    QList<PendingTable> _rowTotals;     // every change since the connection opened
    QHash<QString, NotedKeys> _notedKeys;
    std::function<void(const CommittedChanges&)> _listener;
};

} // namespace quorlin
