#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace quorlin {

class SqliteConnection;

// The replicated tables as declared to the sync layer. Each table lives in an internal rowid table
// "ps_data__<name>" with one typed column per declared column (see docs/PERFORMANCE.md for why typed columns
// rather than one JSON column), and is seen by the program as a view "<name>" with `id` plus the declared
// columns. INSTEAD OF triggers on the view write the internal table and queue the change in "ps_crud".
namespace replicated {

enum class ColumnType { Text, Integer, Real };

struct Column {
    QString name;
    ColumnType type;
};

struct RepairValue {
    QString column;
    QVariant value; // used where the column is NULL
};

struct Table {
    QString name;
    QList<Column> columns; // declaration order, without `id`
    QList<RepairValue> repairs;

    QString internalName() const { return QStringLiteral("ps_data__") + name; }
    bool hasColumn(const QString& column) const;
    QStringList columnNames() const;
};

inline constexpr auto kDataPrefix = "ps_data__";
inline constexpr auto kLocalDataPrefix = "ps_data_local__";
inline constexpr auto kCrudTable = "ps_crud";
inline constexpr auto kUntypedTable = "ps_untyped";
inline constexpr auto kBackupSuffix = "_presync_backup";

// projects, recordings, folders, folder_memberships, item_links, claude_inbox.
const QList<Table>& tables();
const Table* findTable(const QString& name);

// The CREATE statement of every schema object, keyed by object name, in creation order.
struct SchemaObject {
    QString type; // "table", "view" or "trigger"
    QString name;
    QString sql;  // exactly as SQLite stores it in sqlite_master
};
QList<SchemaObject> schemaObjects();

// Brings the file's internal tables, views and triggers to the declared schema. Objects already in their
// declared form are left alone, so a current file sees no write. Run inside a write transaction.
void applySchema(SqliteConnection& db);

// Registers the SQL functions the view triggers call (must be done on every connection that writes views).
void registerFunctions(SqliteConnection& db);

// Maps an internal table name to the name the program reads: "ps_data__x" and "ps_data_local__x" become "x";
// other names pass unchanged.
QString viewNameFor(const QString& internalTable);

} // namespace replicated
} // namespace quorlin
