#pragma once

#include "core/clock.h"
#include "data/database/background_reader.h"
#include "data/database/schema_version.h"
#include "data/database/sqlite_connection.h"
#include "data/database/sync_database.h"
#include "data/database/watched_query.h"
#include "data/rows/cloud_sync_job_row.h"
#include "data/rows/folder_membership_row.h"
#include "data/rows/folder_row.h"
#include "data/rows/project_row.h"
#include "data/rows/recording_row.h"
#include "data/search/search_index.h"

#include <QFuture>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace quorlin {

// The relational layer over the replicated database: typed rows and companions for `projects`, `recordings`,
// `folders`, `folder_memberships` (replicated views) and `cloud_sync_jobs` (a local table), watched queries,
// and the schema version (11, in PRAGMA user_version). It shares the SyncDatabase's connection, so every
// write to a replicated table is queued for upload.
//
//   auto sync = openSyncDatabase(config.documentsDir());   // throws DatabaseException
//   AppDatabase db(sync, clock);
//   QString id = db.insert(RecordingsCompanion::insert(projectId, audioPath));
//   RecordingsCompanion change; change.title = "Standup"; change.updatedAt = clock.now();
//   db.update(change, id);
//   auto rows = db.select<RecordingRow>("select * from recordings where deleted_at is null", {});
//   auto live = db.watch<QList<RecordingRow>>("select ... from recordings ...", {}, {"recordings"},
//                                             &RecordingRow::fromRows);
//
// Use it from the thread that opened the SyncDatabase (the GUI thread). Big reads go through
// readInBackground() or a Background watched query, which run on a reader thread with their own connection.
class AppDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = kLibrarySchemaVersion;

    // One rung of the migration ladder: brings a file from version toVersion - 1 to toVersion. A schema change
    // adds a step at the end and raises kLibrarySchemaVersion.
    struct MigrationStep {
        int toVersion;
        void (*apply)(SqliteConnection& db);
    };
    static const QList<MigrationStep>& migrationSteps();
    // Runs the steps above the file's version in order, each in its own transaction with the new version, so a
    // failing step leaves the file at the version before it (the error reaches the caller). Throws
    // DatabaseException without writing when the file is newer than the last step.
    static void migrate(SqliteConnection& db, const QList<MigrationStep>& steps);

    // Brings the file to kSchemaVersion (see migrate); a file already there sees no write. `clock` gives
    // created_at defaults and must outlive this object.
    AppDatabase(std::shared_ptr<SyncDatabase> sync, const Clock& clock, QObject* parent = nullptr);
    ~AppDatabase() override;

    SyncDatabase& syncDatabase() { return *_sync; }
    std::shared_ptr<SyncDatabase> sharedSyncDatabase() const { return _sync; }
    SqliteConnection& connection() { return _sync->connection(); }
    BackgroundReader& reader() { return *_reader; }
    // The local full-text index of recordings (see SearchIndex); its tables are reported to watchers under the
    // one name "recording_search".
    SearchIndex& searchIndex() { return *_search; }
    const Clock& clock() const { return _clock; }

    // ---- plain SQL (bound parameters only) ----
    // execute() returns SQLite's change count, which is 0 for statements on the replicated views; the typed
    // insert/update/deleteWhere below return the number of rows for views too.
    qint64 execute(const QString& sql, const QVariantList& params = {}) {
        return connection().execute(sql, params);
    }
    SqlRows getAll(const QString& sql, const QVariantList& params = {}) {
        return connection().getAll(sql, params);
    }
    std::optional<SqlRow> getOptional(const QString& sql, const QVariantList& params = {}) {
        return connection().getOptional(sql, params);
    }
    SqlRow get(const QString& sql, const QVariantList& params = {}) { return connection().get(sql, params); }
    // One transaction; an exception inside rolls everything back. Nested calls join the outer transaction.
    void writeTransaction(const std::function<void()>& body) { connection().writeTransaction(body); }
    // Runs the query on the reader thread; co_await the future (see <QCoroFuture>) or watch it.
    QFuture<ReadOutcome<SqlRows>> readInBackground(const QString& sql, const QVariantList& params = {});

    // ---- typed tables ----
    // Rows of a query that selects the Row's columns by name (joins and extra columns are fine).
    template <typename Row> QList<Row> select(const QString& sql, const QVariantList& params = {}) {
        return Row::fromRows(getAll(sql, params));
    }
    template <typename Row>
    std::optional<Row> selectOne(const QString& sql, const QVariantList& params = {}) {
        QList<Row> rows = select<Row>(sql, params);
        if (rows.isEmpty()) return std::nullopt;
        return rows.first();
    }

    // Inserts the set fields, fills client defaults (new id, now, empty texts...) and returns the row's id.
    // Throws ValidationException (missing required column, name outside 1 to 80 characters) before any SQL.
    template <typename Companion> QString insert(const Companion& values) {
        const Companion full = values.withClientDefaults(_clock.now());
        full.validateForInsert();
        const QString table = QLatin1String(Companion::kTable);
        const QString id = full.id.value();
        writeTransaction([&] { _noteKeys(table, id, _insert(table, full.columnValues())); });
        return id;
    }
    // Writes the set fields of the row with this id; returns the number of rows changed. An update with no
    // set field does nothing. On a replicated table an update is queued even when no value changes.
    // Watched lists that follow row changes re-read just this row (see WatchedQuery::followRows).
    template <typename Companion> qint64 update(const Companion& values, const QString& id) {
        values.validateForUpdate();
        const QList<ColumnValue> columns = values.columnValues();
        if (columns.isEmpty()) return 0;
        const QString table = QLatin1String(Companion::kTable);
        qint64 changed = 0;
        writeTransaction([&] {
            changed = _update(table, columns, QStringLiteral("id = ?"), {id});
            _noteKeys(table, id, changed);
        });
        return changed;
    }
    // As update(), for the rows matching `where` (program SQL with ? placeholders bound to `params`). Which
    // rows changed is not known here, so watched lists over the table run their whole query again.
    template <typename Companion>
    qint64 updateWhere(const Companion& values, const QString& where, const QVariantList& params) {
        values.validateForUpdate();
        return _update(QLatin1String(Companion::kTable), values.columnValues(), where, params);
    }
    // Deletes rows of one of the five tables. (Recordings, folders and memberships are soft-deleted by the
    // repositories; this is for cloud_sync_jobs and projects.)
    qint64 deleteWhere(const QString& table, const QString& where, const QVariantList& params);

    // ---- watched queries ----
    // A query that re-runs after any change to `tables` (view names, local or from sync).
    template <typename T>
    std::unique_ptr<WatchedQuery<T>> watch(const QString& sql, const QVariantList& params,
                                           QSet<QString> tables, typename WatchedQuery<T>::Mapper map,
                                           WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background) {
        return std::make_unique<WatchedQuery<T>>(*this, sql, params, std::move(tables), std::move(map), mode);
    }

    static bool isKnownTable(const QString& table);

signals:
    // After every committed write: the tables it changed, by the names the program uses ("recordings",
    // "folders", ...; "ps_crud" for the upload queue, "cloud_sync_jobs"). The search index is left out (its
    // drain steps write nothing else); changesCommitted names it "recording_search".
    void tablesChanged(const QSet<QString>& tables);
    // The same write, just before tablesChanged, with the ids of the changed rows for each table whose every
    // change was made by id (insert(), update(), remote batches); raw SQL, updateWhere() and deleteWhere()
    // leave their table without ids.
    void changesCommitted(const CommittedChanges& changes);

private:
    void _migrate();
    void _noteKeys(const QString& table, const QString& id, qint64 rowChanges);
    qint64 _changingRows(const QString& table, const QString& sql, const QVariantList& params);
    qint64 _insert(const QString& table, const QList<ColumnValue>& values);
    qint64 _update(const QString& table, const QList<ColumnValue>& values, const QString& where,
                   const QVariantList& params);

    std::shared_ptr<SyncDatabase> _sync;
    const Clock& _clock;
    std::unique_ptr<BackgroundReader> _reader;
    std::unique_ptr<SearchIndex> _search;
};

} // namespace quorlin
