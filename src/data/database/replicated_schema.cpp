/*
 * Declares the replicated tables and turns each one into SQL: an internal data table keyed by a
 * text id, a view under the public name, and INSTEAD OF triggers. The triggers write through the
 * view to the internal table and queue a JSON change entry in ps_crud. applySchema compares the
 * wanted objects with sqlite_master and only creates, recreates or extends what differs. The
 * triggers call two SQL functions, which registerFunctions installs on a connection.
 * quorlin_crud_entry builds an entry's JSON, and quorlin_crud_tx_id gives every entry of one
 * transaction the same number.
 */
#include "data/database/replicated_schema.h"

#include "data/database/sqlite_connection.h"

#include <QByteArray>
#include <QHash>
#include <QLocale>

#include <sqlite3.h>

#include <cmath>
#include <string>

namespace quorlin::replicated {

namespace {

using CT = ColumnType;

// Each table lists its columns in order, followed by values paired with some of those columns. id
// is never listed, because dataTableSql, viewSql and the triggers add it themselves. The column
// order fixes the order in the view, in the triggers and in the change-entry arguments.
QList<Table> buildTables() {
    const Column userId{"user_id", CT::Text};
    const Column createdAt{"created_at", CT::Integer};
    const Column updatedAt{"updated_at", CT::Integer};
    const Column deletedAt{"deleted_at", CT::Integer};
    const QVariant empty = QString();
    return {
        {"projects",
         {userId,
          {"name", CT::Text},
          {"is_default", CT::Integer},
          {"cloud_provider", CT::Text},
          {"cloud_share_url", CT::Text},
          {"cloud_page_id", CT::Text},
          {"cloud_page_label", CT::Text},
          createdAt,
          updatedAt,
          deletedAt},
         {{"is_default", 0},
          {"cloud_provider", empty},
          {"cloud_share_url", empty},
          {"cloud_page_id", empty},
          {"cloud_page_label", empty}}},
        {"recordings",
         {userId,
          {"project_id", CT::Text},
          {"title", CT::Text},
          {"audio_path", CT::Text},
          {"audio_key", CT::Text},
          {"transcript", CT::Text},
          {"duration_ms", CT::Integer},
          createdAt,
          {"summary", CT::Text},
          {"summary_key_ideas_json", CT::Text},
          {"summary_actions_json", CT::Text},
          {"summary_generated_at", CT::Integer},
          {"summary_model", CT::Text},
          {"kind", CT::Text},
          {"listen", CT::Integer},
          {"listen_excluded", CT::Integer},
          updatedAt,
          deletedAt},
         {{"title", empty},
          {"audio_key", empty},
          {"transcript", empty},
          {"duration_ms", 0},
          {"summary", empty},
          {"summary_key_ideas_json", QStringLiteral("[]")},
          {"summary_actions_json", QStringLiteral("[]")},
          {"summary_model", empty},
          {"kind", empty}}},
        {"folders",
         {userId, {"name", CT::Text}, {"sort_mode", CT::Text}, {"auto_listen", CT::Integer}, createdAt, updatedAt,
          deletedAt},
         {{"sort_mode", empty}}},
        {"folder_memberships",
         {userId,
          {"folder_id", CT::Text},
          {"member_id", CT::Text},
          {"member_is_folder", CT::Integer},
          {"position", CT::Real},
          createdAt,
          updatedAt,
          deletedAt},
         {{"member_is_folder", 0}, {"position", 0.0}}},
        {"item_links",
         {userId, {"source_id", CT::Text}, {"target_id", CT::Text}, {"kind", CT::Text}, createdAt, updatedAt,
          deletedAt},
         {{"kind", QStringLiteral("related")}}},
        // Texts sent to the assistant's inbox: written here, carried up by the upload queue, never changed.
        {"claude_inbox", {userId, {"message", CT::Text}, {"source", CT::Text}, createdAt}, {}},
    };
}

// Quotes identifiers placed in generated SQL. Column and table names passed to quorlin_crud_entry
// as values go through stringLiteral instead.
QString q(const QString& name) { return SqliteConnection::quoteName(name); }

QString sqlType(ColumnType t) {
    switch (t) {
    case CT::Text:
        return QStringLiteral("TEXT");
    case CT::Integer:
        return QStringLiteral("INTEGER");
    case CT::Real:
        return QStringLiteral("REAL");
    }
    return {};
}

// Builds a single-quoted SQL literal with embedded quotes doubled, so it's becomes 'it''s'.
QString stringLiteral(const QString& s) {
    QString escaped = s;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// id always comes first as the primary key. For columns name and kind, this yields CREATE TABLE
// <internal> ("id" TEXT PRIMARY KEY NOT NULL, "name" TEXT, "kind" TEXT).
QString dataTableSql(const Table& t) {
    QStringList cols{QStringLiteral("\"id\" TEXT PRIMARY KEY NOT NULL")};
    for (const Column& c : t.columns) cols << q(c.name) + QLatin1Char(' ') + sqlType(c.type);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(q(t.internalName()), cols.join(QStringLiteral(", ")));
}

// %2 is used twice, once as the view's column names and once as the SELECT list, so the two always
// list the same columns in the same order.
QString viewSql(const Table& t) {
    QStringList names{q("id")};
    for (const Column& c : t.columns) names << q(c.name);
    const QString list = names.join(QStringLiteral(", "));
    return QStringLiteral("CREATE VIEW %1 (%2) AS SELECT %2 FROM %3").arg(q(t.name), list, q(t.internalName()));
}

// Insert through the view stores the row in the internal table, then queues a PUT. After the table
// name and id, the PUT's arguments are name/new-value pairs, which is the layout
// quorlin_crud_entry expects for PUT.
QString insertTriggerSql(const Table& t) {
    QStringList cols{q("id")}, values{QStringLiteral("NEW.\"id\"")}, crudArgs;
    for (const Column& c : t.columns) {
        cols << q(c.name);
        values << QStringLiteral("NEW.") + q(c.name);
        crudArgs << stringLiteral(c.name) << QStringLiteral("NEW.") + q(c.name);
    }
    // The queue entry is written only when the row was stored, so "insert or ignore" of an existing id
    // queues nothing.
    // A NULL id fails on the internal table's NOT NULL constraint.
    return QStringLiteral("CREATE TRIGGER %1 INSTEAD OF INSERT ON %2 FOR EACH ROW BEGIN\n"
                          "  INSERT INTO %3 (%4) VALUES (%5);\n"
                          "  INSERT INTO ps_crud (data, tx_id) SELECT quorlin_crud_entry('PUT', %6, NEW.\"id\", %7), "
                          "quorlin_crud_tx_id() WHERE changes() > 0;\n"
                          "END")
        .arg(q("ps_view_insert_" + t.name), q(t.name), q(t.internalName()), cols.join(QStringLiteral(", ")),
             values.join(QStringLiteral(", ")), stringLiteral(t.name), crudArgs.join(QStringLiteral(", ")));
}

// Update through the view refuses an id change, then writes every declared column. It queues a
// PATCH with name/old/new triples so that quorlin_crud_entry keeps only the changed values. The
// PATCH is queued even when nothing changed; its data is then an empty object.
QString updateTriggerSql(const Table& t) {
    QStringList sets, crudArgs;
    for (const Column& c : t.columns) {
        sets << q(c.name) + QStringLiteral(" = NEW.") + q(c.name);
        crudArgs << stringLiteral(c.name) << QStringLiteral("OLD.") + q(c.name) << QStringLiteral("NEW.") + q(c.name);
    }
    return QStringLiteral("CREATE TRIGGER %1 INSTEAD OF UPDATE ON %2 FOR EACH ROW BEGIN\n"
                          "  SELECT RAISE(FAIL, 'Cannot update id') WHERE OLD.\"id\" IS NOT NEW.\"id\";\n"
                          "  UPDATE %3 SET %4 WHERE \"id\" = OLD.\"id\";\n"
                          "  INSERT INTO ps_crud (data, tx_id) VALUES (quorlin_crud_entry('PATCH', %5, OLD.\"id\", %6), "
                          "quorlin_crud_tx_id());\n"
                          "END")
        .arg(q("ps_view_update_" + t.name), q(t.name), q(t.internalName()), sets.join(QStringLiteral(", ")),
             stringLiteral(t.name), crudArgs.join(QStringLiteral(", ")));
}

// Delete through the view removes the internal row and queues a DELETE whose entry carries only
// the table name and the id.
QString deleteTriggerSql(const Table& t) {
    return QStringLiteral("CREATE TRIGGER %1 INSTEAD OF DELETE ON %2 FOR EACH ROW BEGIN\n"
                          "  DELETE FROM %3 WHERE \"id\" = OLD.\"id\";\n"
                          "  INSERT INTO ps_crud (data, tx_id) VALUES (quorlin_crud_entry('DELETE', %4, OLD.\"id\"), "
                          "quorlin_crud_tx_id());\n"
                          "END")
        .arg(q("ps_view_delete_" + t.name), q(t.name), q(t.internalName()), stringLiteral(t.name));
}

// ---- SQL functions used by the triggers ----

void appendJsonString(std::string& out, const char* s, int n) {
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    for (int i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(char(c));
            }
        }
    }
    out.push_back('"');
}

// Picks the JSON form from the value's storage class: integers as decimal digits, reals in
// shortest round-trip form, NULL as null, and anything else as a JSON string.
void appendJsonValue(std::string& out, sqlite3_value* v) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        out += std::to_string(sqlite3_value_int64(v));
        break;
    case SQLITE_FLOAT: {
        const double d = sqlite3_value_double(v);
        // JSON has no form for infinity or NaN, so these are written as null.
        if (!std::isfinite(d)) {
            out += "null";
            break;
        }
        QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
        // Keep a real recognisable as a real, as SQLite's own json functions do.
        if (!text.contains('.') && !text.contains('e') && !text.contains('E')) text += ".0";
        out += text.toStdString();
        break;
    }
    case SQLITE_NULL:
        out += "null";
        break;
    default: // text; a blob is written as its bytes taken as text
        appendJsonString(out, reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
    }
}

// SQLite's "IS" equality: NULLs equal each other, numbers compare by value, text and blobs byte by byte.
bool sameValue(sqlite3_value* a, sqlite3_value* b) {
    const int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
    const bool na = ta == SQLITE_INTEGER || ta == SQLITE_FLOAT, nb = tb == SQLITE_INTEGER || tb == SQLITE_FLOAT;
    // A NULL only equals another NULL, so a change from NULL to 0 counts as a change.
    if (ta == SQLITE_NULL || tb == SQLITE_NULL) return ta == tb;
    if (na || nb) {
        // A number never equals text or a blob, even text that reads as the same number. An
        // integer compared with a real goes through doubles, so 1 equals 1.0.
        if (!(na && nb)) return false;
        if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) return sqlite3_value_int64(a) == sqlite3_value_int64(b);
        return sqlite3_value_double(a) == sqlite3_value_double(b);
    }
    // Text and blob storage classes never match, even when the bytes are identical.
    if (ta != tb) return false;
    const int n = sqlite3_value_bytes(a);
    if (n != sqlite3_value_bytes(b)) return false;
    const void* pa = ta == SQLITE_BLOB ? sqlite3_value_blob(a) : static_cast<const void*>(sqlite3_value_text(a));
    const void* pb = tb == SQLITE_BLOB ? sqlite3_value_blob(b) : static_cast<const void*>(sqlite3_value_text(b));
    // Testing n == 0 first skips memcmp for empty values, whose data pointer may be null.
    return n == 0 || memcmp(pa, pb, size_t(n)) == 0;
}

// quorlin_crud_entry(op, type, id, ...): the JSON of one queued change.
// PUT: then (name, new) pairs; the non-NULL values form "data".
// PATCH: then (name, old, new) triples; the values that changed form "data" (a value set to NULL as null).
// DELETE: nothing more, and no "data".
void crudEntryFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Without op, type and id there is nothing to write. The error fails the SQL statement that
    // called the function, which includes the trigger's insert.
    if (argc < 3) {
        sqlite3_result_error(ctx, "quorlin_crud_entry: too few arguments", -1);
        return;
    }
    // Only the exact strings PATCH and PUT select a stride. Any other op, DELETE included, writes
    // no data object.
    const std::string op(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])), size_t(sqlite3_value_bytes(argv[0])));
    std::string out;
    out.reserve(256);
    out += "{\"op\":";
    appendJsonString(out, op.data(), int(op.size()));
    out += ",\"type\":";
    appendJsonValue(out, argv[1]);
    out += ",\"id\":";
    appendJsonValue(out, argv[2]);
    // Example: a PATCH over two columns has 3 + 2 * 3 = 9 arguments, and (9 - 3) % 3 == 0, so the
    // count is accepted.
    const int stride = op == "PATCH" ? 3 : op == "PUT" ? 2 : 0;
    if (stride > 0) {
        if ((argc - 3) % stride != 0) {
            sqlite3_result_error(ctx, "quorlin_crud_entry: bad argument count", -1);
            return;
        }
        out += ",\"data\":{";
        bool first = true;
        for (int i = 3; i < argc; i += stride) {
            sqlite3_value* name = argv[i];
            // The value is the last argument of each group: argv[i + 1] for PUT, and argv[i + 2]
            // for PATCH, where argv[i + 1] holds the old value.
            sqlite3_value* value = argv[i + stride - 1];
            // PUT leaves NULL columns out. PATCH leaves unchanged columns out but keeps a column
            // set to NULL, which appendJsonValue then writes as null.
            if (stride == 2 && sqlite3_value_type(value) == SQLITE_NULL) continue;
            if (stride == 3 && sameValue(argv[i + 1], value)) continue;
            if (!first) out.push_back(',');
            first = false;
            appendJsonString(out, reinterpret_cast<const char*>(sqlite3_value_text(name)), sqlite3_value_bytes(name));
            out.push_back(':');
            appendJsonValue(out, value);
        }
        out += "}";
    }
    out += "}";
    // SQLITE_TRANSIENT makes SQLite copy the text, because out is destroyed when this function
    // returns.
    sqlite3_result_text64(ctx, out.data(), sqlite3_uint64(out.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Every queue entry written in one transaction gets the same tx_id.
struct TxState {
    SqliteConnection* db;
    // Next tx_id to hand out. On first use it is replaced by one more than the largest tx_id
    // already in ps_crud.
    qint64 next = 1;
    // Serial of the transaction that current was issued for. It starts at the largest quint64, so
    // the first call sees a different serial unless transactionSerial() returns exactly that
    // value.
    quint64 serial = ~quint64(0);
    qint64 current = 0;
    bool initialised = false;
};

void txIdFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* state = static_cast<TxState*>(sqlite3_user_data(ctx));
    // Reads the starting id once per registered state. An empty ps_crud gives coalesce(NULL, 0) +
    // 1 = 1, and a maximum of 41 gives 42. If the query fails, next keeps its value of 1.
    if (!state->initialised) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(sqlite3_context_db_handle(ctx), "SELECT coalesce(max(tx_id), 0) + 1 FROM ps_crud", -1,
                               &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            state->next = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        state->initialised = true;
    }
    // A serial that differs from the last one seen takes the next id and advances it. Every entry
    // written until the serial changes again shares that id: for example, two inserts in one
    // transaction both get 42, and the next transaction gets 43.
    if (state->serial != state->db->transactionSerial()) {
        state->serial = state->db->transactionSerial();
        state->current = state->next++;
    }
    sqlite3_result_int64(ctx, state->current);
}

} // namespace

bool Table::hasColumn(const QString& column) const {
    for (const Column& c : columns)
        if (c.name == column) return true;
    return false;
}

QStringList Table::columnNames() const {
    QStringList names;
    for (const Column& c : columns) names << c.name;
    return names;
}

// The list is built once, on the first call; C++ runs a function-local static initialiser exactly
// once. The list lives for the rest of the program, which the pointers returned by findTable
// depend on.
const QList<Table>& tables() {
    static const QList<Table> all = buildTables();
    return all;
}

// Searches by public view name with a linear scan, and returns nullptr when no declared table has
// that name.
const Table* findTable(const QString& name) {
    for (const Table& t : tables())
        if (t.name == name) return &t;
    return nullptr;
}

// applySchema creates objects in this list's order. The queue table comes before any trigger that
// writes to it, every internal table comes before its view and triggers, and the indexes come
// last.
QList<SchemaObject> schemaObjects() {
    QList<SchemaObject> objects;
    // ps_crud is the queue the triggers append to. AUTOINCREMENT keeps entry ids increasing in
    // write order, and tx_id groups the entries of one transaction.
    objects << SchemaObject{"table", kCrudTable,
                            "CREATE TABLE ps_crud (id INTEGER PRIMARY KEY AUTOINCREMENT, data TEXT, tx_id INTEGER)"};
    // The primary key is type and id together, so the same id can appear under different types.
    objects << SchemaObject{"table", kUntypedTable,
                            "CREATE TABLE ps_untyped (type TEXT NOT NULL, id TEXT NOT NULL, data TEXT, "
                            "PRIMARY KEY (type, id))"};
    for (const Table& t : tables()) objects << SchemaObject{"table", t.internalName(), dataTableSql(t)};
    for (const Table& t : tables()) {
        objects << SchemaObject{"view", t.name, viewSql(t)};
        objects << SchemaObject{"trigger", "ps_view_insert_" + t.name, insertTriggerSql(t)};
        objects << SchemaObject{"trigger", "ps_view_update_" + t.name, updateTriggerSql(t)};
        objects << SchemaObject{"trigger", "ps_view_delete_" + t.name, deleteTriggerSql(t)};
    }
    // Live and trashed recordings are told apart by deleted_at. Without this index, counting the trash or
    // listing the live ids read every row with its transcript (21 MB at 10,000 recordings, 200 ms) right at
    // start; with it they read the index alone.
    objects << SchemaObject{"index", "ps_idx_recordings_deleted",
                            "CREATE INDEX ps_idx_recordings_deleted ON " + q(findTable("recordings")->internalName()) +
                                " (deleted_at, project_id, id)"};
    // The library lists are read in creation order (newest first, ties by id; oldest first is the reverse), so
    // a screen's first page reads its rows from here instead of sorting the whole table.
    objects << SchemaObject{"index", "ps_idx_recordings_created",
                            "CREATE INDEX ps_idx_recordings_created ON " + q(findTable("recordings")->internalName()) +
                                " (created_at DESC, id)"};
    // The Notes and Meetings lists look up, for a session's recording, the units written while it ran.
    objects << SchemaObject{"index", "ps_idx_recordings_kind_created",
                            "CREATE INDEX ps_idx_recordings_kind_created ON " +
                                q(findTable("recordings")->internalName()) + " (kind, created_at)"};
    return objects;
}

void applySchema(SqliteConnection& db) {
    // Snapshot of every existing schema object by name, taken before any change. Objects created
    // in the loop below are not added to it.
    QHash<QString, std::pair<QString, QString>> existing; // name -> (type, sql)
    for (const SqlRow& row : db.getAll(QStringLiteral("SELECT name, type, sql FROM sqlite_master")))
        existing.insert(row.value(0).toString(), {row.value(1).toString(), row.value(2).toString()});

    for (const SchemaObject& obj : schemaObjects()) {
        const auto it = existing.constFind(obj.name);
        // An object whose type and stored SQL text both equal the wanted ones is skipped. A rerun
        // over an unchanged schema therefore executes nothing, while any change in the generated
        // SQL text sends the object down the paths below.
        if (it != existing.cend() && it->first == obj.type && it->second == obj.sql) continue;
        if (obj.type == QLatin1String("table")) {
            if (it == existing.cend()) {
                db.execute(obj.sql);
                continue;
            }
            // An internal table from an earlier schema: add the declared columns it lacks; keep its rows.
            const Table* table = nullptr;
            for (const Table& t : tables())
                if (t.internalName() == obj.name) table = &t;
            if (!table) continue;
            QStringList have;
            for (const SqlRow& col : db.getAll(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {obj.name}))
                have << col.value(0).toString();
            // Columns are only added, never dropped or retyped. A column removed from the
            // declaration stays in the table, and an added column holds NULL in existing rows.
            for (const Column& c : table->columns)
                if (!have.contains(c.name))
                    db.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                   .arg(q(obj.name), q(c.name), sqlType(c.type)));
            continue;
        }
        // Views, triggers and indexes hold no rows, so a changed one is dropped by its existing
        // type and created again from the wanted SQL.
        if (it != existing.cend()) {
            const QString type = it->first;
            if (type == QLatin1String("view") || type == QLatin1String("trigger") || type == QLatin1String("index"))
                db.execute(QStringLiteral("DROP %1 %2").arg(type.toUpper(), q(obj.name)));
        }
        db.execute(obj.sql);
    }
}

// The triggers call these functions by name, so any connection that writes through the views needs
// them registered first.
void registerFunctions(SqliteConnection& db) {
    sqlite3* h = db.handle();
    // The argument count of -1 accepts any number of arguments; crudEntryFunction checks the count
    // itself.
    sqlite3_create_function_v2(h, "quorlin_crud_entry", -1, SQLITE_UTF8, nullptr, &crudEntryFunction, nullptr,
                               nullptr, nullptr);
    // Each connection gets its own TxState, which SQLite deletes through the destroy callback. It
    // keeps a pointer to db, which must stay alive as long as the function can be called.
    auto* state = new TxState{&db};
    sqlite3_create_function_v2(h, "quorlin_crud_tx_id", 0, SQLITE_UTF8, state, &txIdFunction, nullptr, nullptr,
                               [](void* p) { delete static_cast<TxState*>(p); });
}

// Maps an internal table name back to its view name by stripping the local-data prefix or the data
// prefix, checked in that order. Any other name is returned unchanged.
QString viewNameFor(const QString& internalTable) {
    if (internalTable.startsWith(QLatin1String(kLocalDataPrefix)))
        return internalTable.mid(int(qstrlen(kLocalDataPrefix)));
    if (internalTable.startsWith(QLatin1String(kDataPrefix))) return internalTable.mid(int(qstrlen(kDataPrefix)));
    return internalTable;
}

} // namespace quorlin::replicated
