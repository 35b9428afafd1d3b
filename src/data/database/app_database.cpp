#include "data/database/app_database.h"

#include "data/database/replicated_schema.h"

namespace quorlin {

namespace {

const char* kCreateCloudSyncJobs =
    "CREATE TABLE IF NOT EXISTS \"cloud_sync_jobs\" ("
    "\"id\" TEXT NOT NULL, "
    "\"recording_id\" TEXT NOT NULL REFERENCES recordings (id) ON DELETE CASCADE, "
    "\"project_id\" TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE, "
    "\"transcript_snapshot\" TEXT NOT NULL, "
    "\"project_name_snapshot\" TEXT NOT NULL, "
    "\"recording_created_at\" INTEGER NOT NULL, "
    "\"attempts\" INTEGER NOT NULL DEFAULT 0, "
    "\"next_attempt_at\" INTEGER NULL, "
    "\"last_error\" TEXT NOT NULL DEFAULT '', "
    "\"status\" TEXT NOT NULL DEFAULT 'pending', "
    "\"created_at\" INTEGER NOT NULL, "
    "\"synced_at\" INTEGER NULL, "
    "PRIMARY KEY (\"id\"))";

QString q(const QString& name) {
    return SqliteConnection::quoteName(name);
}

// The name watchers know a changed table by: the view's name, and one name for all of the search index's.
QString publicName(const QString& internal) {
    if (internal.startsWith(QLatin1String(SearchIndex::kNamePrefix))) return QString::fromLatin1(SearchIndex::kTable);
    return replicated::viewNameFor(internal);
}

} // namespace

qint64 AppDatabase::_changingRows(const QString& table, const QString& sql, const QVariantList& params) {
    if (!replicated::findTable(table)) return execute(sql, params);
    // SQLite reports no changes for statements on views. Each view row the triggers write is one row change
    // of the internal table (the queue entry and the search index's note are changes of other tables).
    const QString internal = replicated::findTable(table)->internalName();
    const qint64 before = connection().rowChangesOf(internal);
    execute(sql, params);
    return connection().rowChangesOf(internal) - before;
}

AppDatabase::AppDatabase(std::shared_ptr<SyncDatabase> sync, const Clock& clock, QObject* parent)
    : QObject(parent), _sync(std::move(sync)), _clock(clock),
      _reader(std::make_unique<BackgroundReader>(_sync->path())) {
    _migrate();
    _search = std::make_unique<SearchIndex>(connection());
    _search->open();
    connect(_sync.get(), &SyncDatabase::changesCommitted, this, [this](const CommittedChanges& internal) {
        CommittedChanges named;
        for (const QString& t : internal.tables) named.tables.insert(publicName(t));
        for (auto it = internal.keys.cbegin(); it != internal.keys.cend(); ++it)
            named.keys.insert(publicName(it.key()), it.value());
        // Recordings changed (here or from sync): the index takes them in soon.
        if (internal.tables.contains(QStringLiteral("ps_data__recordings"))) _search->scheduleDrain();
        emit changesCommitted(named);
    });
    connect(_sync.get(), &SyncDatabase::tablesChanged, this, [this](const QSet<QString>& internal) {
        QSet<QString> names;
        for (const QString& t : internal) names.insert(publicName(t));
        // The index's own steps change no data anybody wrote: only watched queries (changesCommitted) hear them.
        names.remove(QString::fromLatin1(SearchIndex::kTable));
        if (!names.isEmpty()) emit tablesChanged(names);
    });
}

AppDatabase::~AppDatabase() {
    _search.reset();
    _reader.reset();
}

const QList<AppDatabase::MigrationStep>& AppDatabase::migrationSteps() {
    // Version 1 brought cloud_sync_jobs, the only table of this layer (the replicated tables belong to the
    // sync layer, which brings them up to date itself on every open). Versions 2 to 11 changed nothing in it,
    // so their steps only record the version.
    static const QList<MigrationStep> steps = [] {
        QList<MigrationStep> all{
            {1, [](SqliteConnection& db) { db.execute(QString::fromLatin1(kCreateCloudSyncJobs)); }}};
        for (int v = 2; v <= 11; ++v) all.append({v, [](SqliteConnection&) {}});
        return all;
    }();
    return steps;
}

void AppDatabase::migrate(SqliteConnection& db, const QList<MigrationStep>& steps) {
    const qint64 version = db.scalar(QStringLiteral("PRAGMA user_version")).toLongLong();
    const int newest = steps.isEmpty() ? 0 : steps.last().toVersion;
    if (version > newest) throw newerDatabaseError(db.path(), version, newest);
    for (const MigrationStep& step : steps) {
        if (step.toVersion <= version) continue;
        db.writeTransaction([&] {
            step.apply(db);
            db.execute(QStringLiteral("PRAGMA user_version = %1").arg(step.toVersion));
        });
    }
}

void AppDatabase::_migrate() {
    migrate(connection(), migrationSteps());
}

void AppDatabase::_noteKeys(const QString& table, const QString& id, qint64 rowChanges) {
    const replicated::Table* view = replicated::findTable(table);
    connection().noteChangedKeys(view ? view->internalName() : table, {id}, rowChanges);
}

bool AppDatabase::isKnownTable(const QString& table) {
    return table == QLatin1String(CloudSyncJobRow::kTable) || replicated::findTable(table) != nullptr;
}

QFuture<ReadOutcome<SqlRows>> AppDatabase::readInBackground(const QString& sql, const QVariantList& params) {
    return _reader->run([sql, params](SqliteConnection& conn) { return conn.getAll(sql, params); });
}

qint64 AppDatabase::_insert(const QString& table, const QList<ColumnValue>& values) {
    QStringList cols, marks;
    QVariantList params;
    for (const ColumnValue& v : values) {
        cols << q(v.column);
        marks << QStringLiteral("?");
        params << v.value;
    }
    return _changingRows(
        table,
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(q(table), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
        params);
}

qint64 AppDatabase::_update(const QString& table, const QList<ColumnValue>& values, const QString& where,
                            const QVariantList& whereParams) {
    if (values.isEmpty()) return 0;
    QStringList sets;
    QVariantList params;
    for (const ColumnValue& v : values) {
        sets << q(v.column) + QStringLiteral(" = ?");
        params << v.value;
    }
    params << whereParams;
    return _changingRows(
        table,
        QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(q(table), sets.join(QStringLiteral(", ")), where),
        params);
}

qint64 AppDatabase::deleteWhere(const QString& table, const QString& where, const QVariantList& params) {
    if (!isKnownTable(table)) throw DatabaseException(QStringLiteral("Database error: unknown table"), table);
    return _changingRows(table, QStringLiteral("DELETE FROM %1 WHERE %2").arg(q(table), where), params);
}

} // namespace quorlin
