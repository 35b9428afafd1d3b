#pragma once

#include "data/database/sqlite_connection.h"
#include "data/database/upload_queue.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

namespace quorlin {

// One row change received from the sync service, applied to the internal tables without queueing.
struct RemoteRowChange {
    enum class Kind { Put, Remove };
    Kind kind = Kind::Put;
    QString table;    // replicated table name ("object_type"); unknown names are kept aside in ps_untyped
    QString id;       // row id ("object_id")
    QJsonObject data; // Put: the row's columns; keys that are not declared columns are ignored
};

// The replicated database: the single SQLite file, its replicated views, the upload queue and the
// notifications of changed tables. All SQL of the program runs through its connection, on the thread that
// opened it (the GUI thread). Create it with openSyncDatabase().
class SyncDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr auto kFileName = "tandrel_db.sqlite";
    static QString filePathIn(const QString& documentsDir);

    ~SyncDatabase() override;

    QString path() const { return _path; }
    bool isOpen() const { return bool(_db); }
    SqliteConnection& connection(); // throws when closed

    qint64 execute(const QString& sql, const QVariantList& params = {}) {
        return connection().execute(sql, params);
    }
    SqlRows getAll(const QString& sql, const QVariantList& params = {}) {
        return connection().getAll(sql, params);
    }
    std::optional<SqlRow> getOptional(const QString& sql, const QVariantList& params = {}) {
        return connection().getOptional(sql, params);
    }
    void writeTransaction(const std::function<void()>& body) { connection().writeTransaction(body); }

    // Applies downloaded rows to the internal tables in one transaction. Nothing is queued for upload; the
    // change notification names the internal tables, as for local writes, with the ids of the rows.
    void applyRemoteChanges(const QList<RemoteRowChange>& changes);

    // Upload queue: the oldest `limit` changes, and their removal once uploaded.
    std::optional<CrudBatch> nextCrudBatch(int limit = uploadqueue::kDefaultBatchLimit);
    void completeCrudBatch(const CrudBatch& batch);

    // Closes the file. Later calls to connection() throw.
    void close();

signals:
    // After every committed write: the real tables it changed ("ps_data__recordings", "ps_crud", ...).
    void tablesChanged(const QSet<QString>& internalTables);
    // The same write, with the ids of the changed rows where the writer named them all (remote batches and
    // the typed writes of AppDatabase do). Emitted just before tablesChanged.
    void changesCommitted(const CommittedChanges& changes);

private:
    friend std::shared_ptr<SyncDatabase> openSyncDatabase(const QString& documentsDir);
    explicit SyncDatabase(std::unique_ptr<SqliteConnection> db);

    std::unique_ptr<SqliteConnection> _db;
    QString _path;
};

// Opens "tandrel_db.sqlite" in `documentsDir` (created when missing) in WAL mode with synchronous=FULL and
// brings it up to date in one transaction: legacy real tables of the replicated names are renamed to
// "<name>_presync_backup", the replicated schema is applied, backup rows are copied into the views
// (ids already present are left alone), and NULLs are repaired with the columns' defaults (queued for upload
// like any local change). A file already up to date is opened without any write.
// Throws DatabaseException with a user-facing message when the file is not a database, is damaged, or was
// written by a newer version of the program (its user_version above kLibrarySchemaVersion); the file is then
// left untouched.
std::shared_ptr<SyncDatabase> openSyncDatabase(const QString& documentsDir);

} // namespace quorlin
