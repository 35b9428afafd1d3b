#include "data/database/sync_database.h"

#include "data/database/replicated_schema.h"
#include "data/database/schema_version.h"
#include "data/diagnostics/format_log.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace quorlin {

namespace {

QString q(const QString& name) {
    return SqliteConnection::quoteName(name);
}

// Only entries of type 'table' match, so a view with the same name does not count as existing.
bool realTableExists(SqliteConnection& db, const QString& name) {
    return db
        .getOptional(QStringLiteral("select name from sqlite_master where type = 'table' and name = ?"),
                     {name})
        .has_value();
}

// Renames each replicated name that still exists as a real table to its backup name, freeing the
// name for the schema applied next. legacy_alter_table is switched on before the first rename and
// off after the last; with no legacy table nothing is executed.
void renameLegacyTables(SqliteConnection& db) {
    bool any = false;
    for (const auto& t : replicated::tables()) {
        if (!realTableExists(db, t.name)) continue;
        if (!any) {
            // Keep other tables' references (cloud_sync_jobs -> recordings) pointing at the replicated name.
            db.execute(QStringLiteral("PRAGMA legacy_alter_table = ON"));
            any = true;
        }
        FormatLog::instance().log(QStringLiteral("SYNC"), QStringLiteral("migrate_rename"),
                                  {{"table", t.name}});
        db.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                       .arg(q(t.name), q(t.name + replicated::kBackupSuffix)));
    }
    if (any) db.execute(QStringLiteral("PRAGMA legacy_alter_table = OFF"));
}

// Only backups with an id column are copied, since rows are matched by id. The copied columns are
// id plus those the replicated table declares and the backup has, minus user_id. Example: a backup
// with id, title, user_id and a table declaring title and duration copies id and title only; rows
// with a NULL id are skipped.
void copyBackups(SqliteConnection& db) {
    for (const auto& t : replicated::tables()) {
        const QString backup = t.name + replicated::kBackupSuffix;
        if (!realTableExists(db, backup)) continue;
        QStringList have;
        for (const SqlRow& col : db.getAll(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {backup}))
            have << col.value(0).toString();
        if (!have.contains(QStringLiteral("id"))) continue;
        QStringList cols{q(QStringLiteral("id"))};
        for (const QString& c : t.columnNames())
            if (c != QLatin1String("user_id") && have.contains(c)) cols << q(c);
        const QString list = cols.join(QStringLiteral(", "));
        // The view's insert trigger queues only rows that were actually stored, so ids already present
        // (the replicated version wins) are neither copied nor uploaded again.
        db.execute(QStringLiteral("insert or ignore into %1 (%2) select %2 from %3 where \"id\" is not null")
                       .arg(q(t.name), list, q(backup)));
        // The counts are only logged; they do not affect what is copied.
        const qint64 live = db.scalar(QStringLiteral("select count(*) from %1").arg(q(t.name))).toLongLong();
        const qint64 saved = db.scalar(QStringLiteral("select count(*) from %1").arg(q(backup))).toLongLong();
        FormatLog::instance().log(QStringLiteral("SYNC"), QStringLiteral("migrate_copy"),
                                  {{"table", t.name}, {"live", live}, {"backup", saved}});
    }
}

// Each statement runs only when a NULL is present, so a clean file sees no write.
void repairNulls(SqliteConnection& db) {
    // Each test reads the internal table, while each update goes through t.name.
    for (const auto& t : replicated::tables()) {
        if (t.hasColumn(QStringLiteral("created_at"))) {
            if (db.getOptional(QStringLiteral("select 1 from %1 where created_at is null limit 1")
                                   .arg(q(t.internalName()))))
                db.execute(QStringLiteral("update %1 set created_at = unixepoch() where created_at is null")
                               .arg(q(t.name)));
        }
        if (t.repairs.isEmpty()) continue;
        QStringList sets, tests;
        QVariantList params;
        for (const auto& r : t.repairs) {
            // coalesce keeps values already set, so one UPDATE covers every repaired column and
            // changes only the NULL ones. Example: repairs on a and b give "a = coalesce(a, ?), b
            // = coalesce(b, ?)" where "a is null or b is null"; the where clause has no
            // placeholders, so params line up with the sets alone.
            sets << QStringLiteral("%1 = coalesce(%1, ?)").arg(q(r.column));
            tests << QStringLiteral("%1 is null").arg(q(r.column));
            params << r.value;
        }
        const QString where = tests.join(QStringLiteral(" or "));
        if (!db.getOptional(
                QStringLiteral("select 1 from %1 where %2 limit 1").arg(q(t.internalName()), where)))
            continue;
        db.execute(QStringLiteral("update %1 set %2 where %3")
                       .arg(q(t.name), sets.join(QStringLiteral(", ")), where),
                   params);
    }
}

// Maps a JSON value to a parameter the connection binds: null and undefined to NULL, bool to 0/1,
// arrays and objects to their compact JSON text.
QVariant sqlValue(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: return {};
    case QJsonValue::Bool: return v.toBool() ? 1 : 0;
    case QJsonValue::Double: return v.toVariant(); // qlonglong for integral numbers, double otherwise
    case QJsonValue::String: return v.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

} // namespace

QString SyncDatabase::filePathIn(const QString& documentsDir) {
    return QDir(documentsDir).filePath(kFileName);
}

// _path(_db->path()) relies on _db being declared before _path, so _db is already set; keeping the
// copy lets path() answer after close().
SyncDatabase::SyncDatabase(std::unique_ptr<SqliteConnection> db) : _db(std::move(db)), _path(_db->path()) {
    _db->setChangeListener([this](const CommittedChanges& changes) {
        emit changesCommitted(changes);
        emit tablesChanged(changes.tables);
    });
}

SyncDatabase::~SyncDatabase() {
    close();
}

SqliteConnection& SyncDatabase::connection() {
    if (!_db) throw DatabaseException(QStringLiteral("The library database is closed."));
    return *_db;
}

// The listener captures this, so it is cleared before the connection goes; a second call finds _db
// empty and does nothing.
void SyncDatabase::close() {
    if (_db) _db->setChangeListener({});
    _db.reset();
}

// All changes share one write transaction, so a throw on any of them rolls back the whole list.
// Names findTable does not know are kept as compact JSON in ps_untyped by type and id; a Remove
// deletes that entry.
void SyncDatabase::applyRemoteChanges(const QList<RemoteRowChange>& changes) {
    if (changes.isEmpty()) return;
    SqliteConnection& db = connection();
    db.writeTransaction([&] {
        for (const RemoteRowChange& c : changes) {
            const replicated::Table* table = replicated::findTable(c.table);
            if (!table) {
                if (c.kind == RemoteRowChange::Kind::Put)
                    db.execute(
                        QStringLiteral("INSERT OR REPLACE INTO ps_untyped (type, id, data) VALUES (?, ?, ?)"),
                        {c.table, c.id,
                         QString::fromUtf8(QJsonDocument(c.data).toJson(QJsonDocument::Compact))});
                else
                    db.execute(QStringLiteral("DELETE FROM ps_untyped WHERE type = ? AND id = ?"),
                               {c.table, c.id});
                continue;
            }
            if (c.kind == RemoteRowChange::Kind::Remove) {
                const qint64 n = db.execute(
                    QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(q(table->internalName())), {c.id});
                // n is the count the DELETE reported, 0 when the id was absent; noting it with the
                // id lets the commit report this key with the table.
                db.noteChangedKeys(table->internalName(), {c.id}, n);
                continue;
            }
            // The downloaded row replaces the whole local row: columns it lacks become NULL.
            QStringList cols{q(QStringLiteral("id"))}, marks{QStringLiteral("?")}, sets;
            QVariantList params{c.id};
            for (const auto& col : table->columns) {
                cols << q(col.name);
                marks << QStringLiteral("?");
                sets << QStringLiteral("%1 = excluded.%1").arg(q(col.name));
                params << sqlValue(c.data.value(col.name));
            }
            const qint64 n =
                db.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (id) DO UPDATE SET %4")
                               .arg(q(table->internalName()), cols.join(QStringLiteral(", ")),
                                    marks.join(QStringLiteral(", ")), sets.join(QStringLiteral(", "))),
                           params);
            db.noteChangedKeys(table->internalName(), {c.id}, n);
        }
    });
}

std::optional<CrudBatch> SyncDatabase::nextCrudBatch(int limit) {
    return uploadqueue::nextBatch(connection(), limit);
}

void SyncDatabase::completeCrudBatch(const CrudBatch& batch) {
    uploadqueue::complete(connection(), batch);
}

std::shared_ptr<SyncDatabase> openSyncDatabase(const QString& documentsDir) {
    // A documents folder that cannot be created is reported with a user-facing message before any
    // file is touched.
    if (!QDir().mkpath(documentsDir))
        throw DatabaseException(
            QStringLiteral("The documents folder \"%1\" could not be created.").arg(documentsDir));
    std::unique_ptr<SqliteConnection> db = SqliteConnection::open(SyncDatabase::filePathIn(documentsDir));
    // A file from a newer version is refused before the first write (even the switch to WAL rewrites the
    // header).
    const qint64 version = db->scalar(QStringLiteral("PRAGMA user_version")).toLongLong();
    if (version > kLibrarySchemaVersion) throw newerDatabaseError(db->path(), version, kLibrarySchemaVersion);

    if (db->scalar(QStringLiteral("PRAGMA journal_mode")).toString().toLower() != QLatin1String("wal")) {
        const QString mode = db->scalar(QStringLiteral("PRAGMA journal_mode = WAL")).toString().toLower();
        if (mode != QLatin1String("wal"))
            throw DatabaseException(QStringLiteral("The library database could not be switched to WAL mode."),
                                    mode);
    }
    // synchronous is a per-connection setting, not stored in the file, so it is set on every open.
    db->execute(QStringLiteral("PRAGMA synchronous = FULL"));
    // 32 MiB of page cache: a large transaction (a migration, a sync batch) does not spill to the WAL midway.
    db->execute(QStringLiteral("PRAGMA cache_size = -32768"));
    replicated::registerFunctions(*db);

    // The order matters: renaming frees the names for the schema, copying needs the replicated
    // tables to exist, and repair comes last because copied rows may lack columns the backup did
    // not have. A throw in any step rolls back all four.
    db->writeTransaction([&] {
        renameLegacyTables(*db);
        replicated::applySchema(*db);
        copyBackups(*db);
        repairNulls(*db);
    });
    // new is used because the constructor is private and reachable only through the friend
    // declaration.
    return std::shared_ptr<SyncDatabase>(new SyncDatabase(std::move(db)));
}

} // namespace quorlin
