#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/replicated_schema.h"
#include "data/database/sync_database.h"
#include "data/diagnostics/format_log.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;

namespace {

// Returns an empty array when the file cannot be opened, so callers check isEmpty before using a
// hash as a baseline. Comparing SHA-256 hashes of the whole file shows whether any byte changed
// between two opens.
QByteArray fileHash(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Returns the raw queued JSON in insertion order (ordering by id), so tests can compare exact
// serialised text, including key order and quote escaping.
QStringList queueJson(SyncDatabase& db) {
    QStringList out;
    for (const SqlRow& r : db.getAll("SELECT data FROM ps_crud ORDER BY id")) out << r.value(0).toString();
    return out;
}

// Invalid JSON gives an empty object, so later lookups return undefined values instead of failing.
QJsonObject parse(const QString& s) { return QJsonDocument::fromJson(s.toUtf8()).object(); }

// A library file as it was before replication: plain tables, relational schema version 10.
void buildLegacyDatabase(const QString& dir) {
    // Uses the plain connection rather than openSyncDatabase, so no views or queue triggers exist
    // and the file looks like an install from before replication.
    auto db = SqliteConnection::open(SyncDatabase::filePathIn(dir));
    db->execute("CREATE TABLE projects (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, is_default INTEGER NOT NULL "
                "DEFAULT 0, created_at INTEGER NOT NULL)");
    // No summary_actions_json or kind column yet: the copy takes what exists, the repair fills the rest.
    db->execute("CREATE TABLE recordings (id TEXT NOT NULL PRIMARY KEY, project_id TEXT NOT NULL, title TEXT NOT NULL, "
                "audio_path TEXT NOT NULL, transcript TEXT NOT NULL, duration_ms INTEGER NOT NULL, created_at INTEGER, "
                "summary_key_ideas_json TEXT NOT NULL DEFAULT '[]', listen INTEGER, legacy_only TEXT)");
    db->execute("CREATE INDEX recordings_by_project ON recordings (project_id)");
    // The job references recordings and projects with cascading deletes; the migration test checks
    // that this reference still names recordings once recordings is served through the replicated
    // layer.
    db->execute("CREATE TABLE cloud_sync_jobs (id TEXT NOT NULL, recording_id TEXT NOT NULL REFERENCES recordings (id) "
                "ON DELETE CASCADE, project_id TEXT NOT NULL REFERENCES projects (id) ON DELETE CASCADE, "
                "transcript_snapshot TEXT NOT NULL, project_name_snapshot TEXT NOT NULL, recording_created_at INTEGER "
                "NOT NULL, attempts INTEGER NOT NULL DEFAULT 0, next_attempt_at INTEGER NULL, last_error TEXT NOT NULL "
                "DEFAULT '', status TEXT NOT NULL DEFAULT 'pending', created_at INTEGER NOT NULL, synced_at INTEGER "
                "NULL, PRIMARY KEY (id))");
    db->execute("INSERT INTO projects VALUES ('p-1', 'Inbox', 1, 1700000000)");
    // r-1 fills every column. r-2 has NULL created_at and listen and empty strings, so the
    // migration test can see the NULL time repaired and the nullable listen kept.
    db->execute("INSERT INTO recordings VALUES ('r-1', 'p-1', 'First', '/a/1.wav', 'hello', 1200, 1700000100, "
                "'[\"idea\"]', 1, 'x')");
    db->execute("INSERT INTO recordings VALUES ('r-2', 'p-1', 'Second', '', '', 0, NULL, '[]', NULL, 'y')");
    // attempts, last_error, status and the other omitted columns take their declared defaults.
    db->execute("INSERT INTO cloud_sync_jobs (id, recording_id, project_id, transcript_snapshot, project_name_snapshot, "
                "recording_created_at, created_at) VALUES ('j-1', 'r-1', 'p-1', 'hello', 'Inbox', 1700000100, "
                "1700000200)");
    // A fresh open is expected to report 11, so this marks the older relational layout.
    db->execute("PRAGMA user_version = 10");
}

} // namespace

class TestSyncDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { quorlin::test::isolateHome(); }

    // A first open creates the folder, switches to WAL with FULL sync, stamps version 11 and
    // exposes each replicated table as a view whose columns are id followed by the declared
    // columns. A second open must report zero changes and leave the file hash unchanged, so
    // opening an up-to-date file never writes.
    void freshFileHasDeclaredSchemaAndReopensWithoutWriting() {
        QTemporaryDir dir;
        ManualTime time;
        {
            auto sync = openSyncDatabase(dir.path() + "/docs"); // the folder is created
            // AppDatabase is built here too, so the silent-reopen check below covers its setup as
            // well as the sync layer's.
            AppDatabase app(sync, time);
            QCOMPARE(sync->getAll("PRAGMA journal_mode")[0].value(0).toString(), QString("wal"));
            QCOMPARE(sync->getAll("PRAGMA synchronous")[0].value(0).toLongLong(), 2LL); // FULL
            QCOMPARE(sync->getAll("PRAGMA user_version")[0].value(0).toLongLong(), 11LL);
            // The relational job table stays an ordinary table next to the views.
            QVERIFY(sync->getOptional("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'cloud_sync_jobs'"));
            for (const auto& table : replicated::tables()) {
                QStringList viewColumns;
                for (const SqlRow& c : sync->getAll("SELECT name FROM pragma_table_info(?)", {table.name}))
                    viewColumns << c.value(0).toString();
                // Column order matters: id first, then the declared order.
                QCOMPARE(viewColumns, QStringList{"id"} + table.columnNames());
                QCOMPARE(sync->getAll("SELECT type FROM sqlite_master WHERE name = ?", {table.name})[0].value(0).toString(),
                         QString("view"));
                // The update hook only reports rowid tables.
                const QString sql = sync->getAll("SELECT sql FROM sqlite_master WHERE name = ?",
                                                 {table.internalName()})[0].value(0).toString();
                QVERIFY(!sql.contains("WITHOUT ROWID", Qt::CaseInsensitive));
            }
            // Setting up a fresh file queues nothing for upload.
            QVERIFY(queueJson(*sync).isEmpty());
        }
        const QString file = SyncDatabase::filePathIn(dir.path() + "/docs");
        // Taken after the first block's objects have gone out of scope; an empty hash would mean
        // the file was never created.
        const QByteArray before = fileHash(file);
        QVERIFY(!before.isEmpty());
        {
            auto sync = openSyncDatabase(dir.path() + "/docs");
            AppDatabase app(sync, time);
            // totalChanges counts rows changed through this connection, so zero shows every setup
            // step was skipped on reopen.
            QCOMPARE(sync->connection().totalChanges(), 0LL);
        }
        QCOMPARE(fileHash(file), before);
    }

    // The plan for each query must name the covering index ps_idx_recordings_deleted, so the
    // filter is answered from the index alone without loading recording rows.
    void liveAndTrashFiltersReadAnIndexNotTheTranscripts() {
        // These two run at every start (folder section, trash count): a plain scan reads every transcript.
        QTemporaryDir dir;
        auto sync = openSyncDatabase(dir.path());
        const QStringList queries{
            "SELECT r.id FROM recordings r JOIN projects p ON p.id = r.project_id WHERE r.deleted_at IS NULL",
            "SELECT count(*) FROM recordings r JOIN projects p ON p.id = r.project_id "
            "WHERE r.deleted_at IS NOT NULL AND r.deleted_at > 0"};
        for (const QString& sql : queries) {
            QStringList plan;
            // Column 3 of an EXPLAIN QUERY PLAN row is SQLite's detail text, which names the index
            // used.
            for (const SqlRow& row : sync->getAll(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
                plan << row.value(3).toString();
            // On failure the whole plan is printed to show what was chosen instead.
            QVERIFY2(plan.join(' ').contains("COVERING INDEX ps_idx_recordings_deleted"), qPrintable(plan.join("; ")));
        }
    }

    // Each local write through a view queues exactly one operation (or none, for an ignored insert).
    void localWritesQueueOneOperation_data() {
        // Each row runs one statement against a file seeded with folder f-1 and membership m-1,
        // and gives the exact JSON it must queue.
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("expected"); // the queued JSON, or empty for nothing queued
        // The NULL auto_listen is left out of data while the empty sort_mode string is kept, and
        // the id goes in the top-level field rather than in data.
        QTest::newRow("insert: non-NULL columns")
            << "INSERT INTO folders (id, name, sort_mode, auto_listen, created_at) VALUES ('f-2', 'Work \"x\"', '', "
               "NULL, 1700000000)"
            << // (an escaped quote inside a raw string hides every later test from moc)
               "{\"op\":\"PUT\",\"type\":\"folders\",\"id\":\"f-2\",\"data\":{\"name\":\"Work \\\"x\\\"\",\"sort_mode\":\"\","
               "\"created_at\":1700000000}}";
        // sort_mode already held 'manual' from the seed, so only name appears.
        QTest::newRow("update: only the changed column")
            << "UPDATE folders SET name = 'Renamed', sort_mode = 'manual' WHERE id = 'f-1'"
            << R"({"op":"PATCH","type":"folders","id":"f-1","data":{"name":"Renamed"}})";
        // Unlike an insert, an update to NULL is queued as an explicit JSON null.
        QTest::newRow("update to NULL")
            << "UPDATE folders SET auto_listen = NULL WHERE id = 'f-1'"
            << R"({"op":"PATCH","type":"folders","id":"f-1","data":{"auto_listen":null}})";
        // A no-op update still queues a PATCH, with an empty data object.
        QTest::newRow("update that changes nothing")
            << "UPDATE folders SET name = name WHERE id = 'f-1'"
            << R"({"op":"PATCH","type":"folders","id":"f-1","data":{}})";
        // The fractional part survives: 2.5 is not rounded to an integer.
        QTest::newRow("real value")
            << "UPDATE folder_memberships SET position = 2.5 WHERE id = 'm-1'"
            << R"({"op":"PATCH","type":"folder_memberships","id":"m-1","data":{"position":2.5}})";
        // A delete carries no data field at all.
        QTest::newRow("delete") << "DELETE FROM folders WHERE id = 'f-1'"
                                << R"({"op":"DELETE","type":"folders","id":"f-1"})";
        // The existing id makes the insert change no row, so nothing is queued and expected stays
        // empty.
        QTest::newRow("insert or ignore of an existing id")
            << "INSERT OR IGNORE INTO folders (id, name, created_at) VALUES ('f-1', 'Other', 1)" << "";
    }
    void localWritesQueueOneOperation() {
        QFETCH(QString, statement);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        auto sync = openSyncDatabase(dir.path());
        // The rows are seeded as remote changes so the queue starts empty and only the statement
        // under test can add to it.
        sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "folders", "f-1",
                                   QJsonObject{{"name", "Home"}, {"sort_mode", "manual"}, {"auto_listen", true},
                                               {"created_at", 1700000000}}},
                                  {RemoteRowChange::Kind::Put, "folder_memberships", "m-1",
                                   QJsonObject{{"folder_id", "f-1"}, {"member_id", "r-1"}, {"position", 1}}}});
        QVERIFY(queueJson(*sync).isEmpty());

        sync->execute(statement);
        const QStringList queued = queueJson(*sync);
        if (expected.isEmpty()) {
            QVERIFY(queued.isEmpty());
        } else {
            QCOMPARE(queued.size(), 1);
            QCOMPARE(queued[0], expected);
        }
    }

    // Two inserts inside one writeTransaction must share a txId, and a later standalone insert
    // must get a different one.
    void writesInOneTransactionShareTxId() {
        QTemporaryDir dir;
        auto sync = openSyncDatabase(dir.path());
        sync->writeTransaction([&] {
            sync->execute("INSERT INTO folders (id, name, created_at) VALUES ('a', 'A', 1)");
            sync->execute("INSERT INTO folders (id, name, created_at) VALUES ('b', 'B', 1)");
        });
        sync->execute("INSERT INTO folders (id, name, created_at) VALUES ('c', 'C', 1)");
        // All three entries fit in a single batch.
        const auto batch = sync->nextCrudBatch();
        QVERIFY(batch);
        QCOMPARE(batch->entries.size(), 3);
        QCOMPARE(batch->entries[0].txId, batch->entries[1].txId);
        QVERIFY(batch->entries[1].txId != batch->entries[2].txId);
        // A failed transaction leaves neither the row nor its queue entry.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, sync->writeTransaction([&] {
            sync->execute("INSERT INTO folders (id, name, created_at) VALUES ('d', 'D', 1)");
            throw std::runtime_error("stop");
        }));
        QVERIFY(!sync->getOptional("SELECT 1 FROM folders WHERE id = 'd'"));
        // Only the three earlier entries remain queued.
        QCOMPARE(queueJson(*sync).size(), 3);
    }

    // Queues 150 PUTs in one transaction, more than one batch holds.
    void uploadBatchesAreOldestFirstAndCompleteExactlyTheBatch() {
        QTemporaryDir dir;
        auto sync = openSyncDatabase(dir.path());
        sync->writeTransaction([&] {
            for (int i = 0; i < 150; ++i)
                sync->execute("INSERT INTO projects (id, name, created_at) VALUES (?, ?, 1)",
                              {QString("p-%1").arg(i), QString("P%1").arg(i)});
        });
        auto batch = sync->nextCrudBatch();
        QVERIFY(batch);
        // A batch holds at most 100 entries, and haveMore reports that 50 are still waiting.
        QCOMPARE(batch->entries.size(), 100);
        QVERIFY(batch->haveMore);
        QCOMPARE(batch->entries.first().id, QString("p-0"));
        QCOMPARE(batch->entries.last().id, QString("p-99"));
        QCOMPARE(batch->entries.first().op, CrudEntry::Op::Put);
        QCOMPARE(batch->entries.first().table, QString("projects"));
        // Columns not named in the insert, such as is_default, are absent from data rather than
        // sent with defaults.
        QCOMPARE(batch->entries.first().data, (QJsonObject{{"name", "P0"}, {"created_at", 1}}));

        // A change made while the batch is being uploaded stays queued after completion.
        sync->execute("UPDATE projects SET name = 'late' WHERE id = 'p-0'");
        // Only the fetched entries are removed, so the PATCH queued after the batch was read
        // survives.
        sync->completeCrudBatch(*batch);
        auto rest = sync->nextCrudBatch();
        QVERIFY(rest);
        // 50 remaining PUTs plus the late PATCH make 51, which fits in one batch, so haveMore is
        // false.
        QCOMPARE(rest->entries.size(), 51);
        QVERIFY(!rest->haveMore);
        QCOMPARE(rest->entries.first().id, QString("p-100"));
        QCOMPARE(rest->entries.last().op, CrudEntry::Op::Patch);
        QCOMPARE(rest->entries.last().data, (QJsonObject{{"name", "late"}}));
        sync->completeCrudBatch(*rest);
        // An empty queue yields no batch.
        QVERIFY(!sync->nextCrudBatch());
    }

    // Remote puts and removes must apply in one transaction with one tablesChanged signal that
    // carries internal table names, and must queue nothing. Unknown columns are dropped, and rows
    // of an unknown type are kept as JSON in ps_untyped.
    void remoteChangesApplyWithoutQueueingAndNotifyInternalNames() {
        QTemporaryDir dir;
        auto sync = openSyncDatabase(dir.path());
        QSignalSpy spy(sync.get(), &SyncDatabase::tablesChanged);
        sync->applyRemoteChanges({
            {RemoteRowChange::Kind::Put, "recordings", "r-1",
             QJsonObject{{"project_id", "p-1"}, {"title", "T"}, {"audio_path", ""}, {"created_at", 5},
                         {"listen", true}, {"unknown_column", "ignored"}}},
            {RemoteRowChange::Kind::Put, "recordings", "r-2", QJsonObject{{"project_id", "p-1"}, {"created_at", 6}}},
            {RemoteRowChange::Kind::Put, "notes", "n-1", QJsonObject{{"text", "kept aside"}}},
        });
        QCOMPARE(spy.size(), 1); // one transaction, one notification
        // The signal carries a QSet<QString> of internal names, ps_data__recordings rather than
        // the view name.
        const auto names = spy[0][0].value<QSet<QString>>();
        QVERIFY(names.contains("ps_data__recordings"));
        QVERIFY(!names.contains("ps_crud"));
        QVERIFY(queueJson(*sync).isEmpty());

        // A put replaces the whole row; a remove deletes it.
        sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "recordings", "r-1",
                                   QJsonObject{{"project_id", "p-2"}, {"created_at", 5}}},
                                  {RemoteRowChange::Kind::Remove, "recordings", "r-2", {}}});
        const SqlRows rows = sync->getAll("SELECT id, project_id, title, listen FROM recordings");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(1).toString(), QString("p-2"));
        // An invalid QVariant here means SQL NULL.
        QVERIFY(!rows[0].value(2).isValid());
        QVERIFY(!rows[0].value(3).isValid());
        // The stored JSON text is compared exactly.
        QCOMPARE(sync->getAll("SELECT data FROM ps_untyped WHERE type = 'notes'")[0].value(0).toString(),
                 QString(R"({"text":"kept aside"})"));
        QVERIFY(queueJson(*sync).isEmpty());
    }

    // Opening the legacy file must keep backup tables, copy rows with their ids, repair missing
    // values, move the version to 11 and queue the copied rows. A second start must not undo a
    // later remote change or queue anything.
    void legacyTablesAreMigratedOnceKeepingIds() {
        QTemporaryDir dir;
        buildLegacyDatabase(dir.path());
        QTemporaryDir logDir;
        // Initialising and clearing the shared format log leaves only this test's trace lines for
        // the checks at the end.
        test::runSync(FormatLog::instance().init(logDir.path()));
        test::runSync(FormatLog::instance().clear());
        ManualTime time;
        // Taken before opening so the repaired NULL created_at can be compared against it.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        {
            auto sync = openSyncDatabase(dir.path());
            AppDatabase app(sync, time);
            QVERIFY(sync->getOptional("SELECT 1 FROM sqlite_master WHERE type='table' AND name='recordings_presync_backup'"));
            QVERIFY(sync->getOptional("SELECT 1 FROM sqlite_master WHERE type='table' AND name='projects_presync_backup'"));
            const auto recs = app.select<RecordingRow>("SELECT * FROM recordings ORDER BY id");
            QCOMPARE(recs.size(), 2);
            QCOMPARE(recs[0].id, QString("r-1"));
            QCOMPARE(recs[0].title, QString("First"));
            QCOMPARE(recs[0].summaryKeyIdeasJson, QString("[\"idea\"]"));
            QCOMPARE(recs[0].summaryActionsJson, QString("[]")); // missing in the old table: repaired
            QCOMPARE(recs[0].listen, std::optional<bool>(true));
            QCOMPARE(recs[1].id, QString("r-2"));
            QVERIFY(recs[1].createdAt.toSecsSinceEpoch() >= before); // NULL created_at: the time of the start
            QCOMPARE(app.select<ProjectRow>("SELECT * FROM projects")[0].isDefault, true);
            // Relational data and version: the job is kept, its reference still names the replicated table.
            QCOMPARE(app.select<CloudSyncJobRow>("SELECT * FROM cloud_sync_jobs").size(), 1);
            // The version moves from 10 to 11.
            QCOMPARE(app.get("PRAGMA user_version").value(0).toLongLong(), 11LL);
            QVERIFY(app.get("SELECT sql FROM sqlite_master WHERE name = 'cloud_sync_jobs'")
                        .value(0).toString().contains("REFERENCES recordings (id)"));
            // Migrated rows are uploaded: one PUT each, then the repairs as PATCHes.
            const QStringList queued = queueJson(*sync);
            QCOMPARE(parse(queued[0])["op"].toString(), QString("PUT"));
            // One PUT each for p-1, r-1 and r-2; the relational job table adds none, and the
            // dropped legacy_only column appears nowhere.
            QCOMPARE(queued.filter("\"op\":\"PUT\"").size(), 3);
            QVERIFY(!queued.join("").contains("legacy_only"));
            // The replicated version of r-1 arrives from another device, as a whole row.
            sync->completeCrudBatch(*sync->nextCrudBatch());
            // A whole row with every column, so the put replaces r-1 and its title becomes From
            // phone.
            const QJsonObject fromPhone{{"project_id", "p-1"}, {"title", "From phone"}, {"audio_path", "/a/1.wav"},
                                        {"audio_key", ""}, {"transcript", "hello"}, {"duration_ms", 1200},
                                        {"created_at", 1700000100}, {"summary", ""},
                                        {"summary_key_ideas_json", "[]"}, {"summary_actions_json", "[]"},
                                        {"summary_model", ""}, {"kind", ""}};
            sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "recordings", "r-1", fromPhone}});
        }
        // Waits until pending log writes reach the file before reading it.
        FormatLog::instance().waitForIdle();
        QFile log(FormatLog::instance().filePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString trace = QString::fromUtf8(log.readAll());
        QVERIFY2(trace.contains("SYNC/migrate_rename table=\"recordings\""), qPrintable(trace));
        // live and backup both count the two recordings that were copied.
        QVERIFY2(trace.contains("SYNC/migrate_copy table=\"recordings\" live=2 backup=2"), qPrintable(trace));

        // Second start: the backup is copied again but nothing new arrives and nothing is queued.
        auto sync = openSyncDatabase(dir.path());
        QVERIFY2(queueJson(*sync).isEmpty(), qPrintable(queueJson(*sync).join("\n")));
        QCOMPARE(sync->getAll("SELECT title FROM recordings WHERE id = 'r-1'")[0].value(0).toString(),
                 QString("From phone"));
        QCOMPARE(sync->getAll("SELECT count(*) FROM recordings")[0].value(0).toLongLong(), 2LL);
    }

    void nullsAreRepairedAtOpenAndQueued() {
        QTemporaryDir dir;
        {
            auto sync = openSyncDatabase(dir.path());
            // Remote puts may omit NOT NULL columns, so these rows are stored with NULLs that the
            // next open must repair.
            sync->applyRemoteChanges({
                {RemoteRowChange::Kind::Put, "recordings", "r-1",
                 QJsonObject{{"project_id", "p"}, {"audio_path", ""}, {"title", "kept"}, {"summary_key_ideas_json", "[]"}}},
                {RemoteRowChange::Kind::Put, "item_links", "l-1", QJsonObject{{"created_at", 1}}},
                {RemoteRowChange::Kind::Put, "folder_memberships", "m-1",
                 QJsonObject{{"folder_id", "f"}, {"member_id", "r-1"}, {"created_at", 1}}},
                {RemoteRowChange::Kind::Put, "projects", "p", QJsonObject{{"name", "Inbox"}, {"created_at", 1}}},
            });
        }
        // Reopening runs the repair on the stored rows.
        auto sync = openSyncDatabase(dir.path());
        const SqlRow rec = sync->getAll("SELECT * FROM recordings")[0];
        QCOMPARE(rec.value(u"summary_actions_json").toString(), QString("[]"));
        QCOMPARE(rec.value(u"transcript").toString(), QString(""));
        QCOMPARE(rec.value(u"duration_ms").toLongLong(), 0LL);
        // The missing time becomes a current time rather than zero.
        QVERIFY(rec.value(u"created_at").toLongLong() > 1700000000);
        QVERIFY(!rec.value(u"listen").isValid()); // nullable: left alone
        QCOMPARE(sync->getAll("SELECT kind FROM item_links")[0].value(0).toString(), QString("related"));
        // Column 1 is position, repaired to 0.0.
        QCOMPARE(sync->getAll("SELECT member_is_folder, position FROM folder_memberships")[0].value(1).toDouble(), 0.0);
        QCOMPARE(sync->getAll("SELECT cloud_provider FROM projects")[0].value(0).toString(), QString(""));

        QStringList patchedRecording;
        // Every repair is queued as a PATCH; no row is sent again as a PUT.
        for (const QString& json : queueJson(*sync)) {
            const QJsonObject e = parse(json);
            QCOMPARE(e["op"].toString(), QString("PATCH"));
            if (e["type"] == "recordings") patchedRecording += e["data"].toObject().keys();
        }
        // Sorting makes the comparison independent of queue order.
        patchedRecording.sort();
        // created_at, then the columns with repair values that were NULL; title and key ideas were present.
        QCOMPARE(patchedRecording, (QStringList{"audio_key", "created_at", "duration_ms", "kind", "summary",
                                                "summary_actions_json", "summary_model", "transcript"}));
    }

    // A text file fails at the header check; a real database keeps a valid header but has bytes
    // overwritten after it.
    void damagedFilesFailClearlyAndStayUntouched_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("validHeader");
        QTest::newRow("text file") << QByteArray("these are my notes, not a database\n").repeated(200) << false;
        // The empty content is replaced in the test by the real file's bytes.
        QTest::newRow("damaged database") << QByteArray() << true;
    }
    void damagedFilesFailClearlyAndStayUntouched() {
        QFETCH(QByteArray, content);
        QFETCH(bool, validHeader);
        QTemporaryDir dir;
        const QString path = SyncDatabase::filePathIn(dir.path());
        if (validHeader) {
            {
                auto db = SqliteConnection::open(path);
                db->execute("CREATE TABLE t (a TEXT)");
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The file's real bytes are read back so only the chosen range is overwritten.
            content = f.readAll();
            content.replace(100, 200, QByteArray(200, '\xA5')); // the schema page after the header
            f.seek(0);
            f.write(content);
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // Baseline before the failing open; the two checks after it show nothing was written.
        const QByteArray before = fileHash(path);
        try {
            // QFAIL is reached only if the open returns instead of throwing.
            openSyncDatabase(dir.path());
            QFAIL("opening should fail");
        } catch (const DatabaseException& e) {
            QVERIFY2(e.message().contains("is damaged or is not a database file"), qPrintable(e.message()));
        }
        QCOMPARE(fileHash(path), before);
        // No WAL file appears, so the open did not switch journaling or start writing.
        QVERIFY(!QFile::exists(path + "-wal"));
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestSyncDatabase)
#include "tst_sync_database.moc"
