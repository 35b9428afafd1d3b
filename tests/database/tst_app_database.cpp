/*
 * Exercises AppDatabase on a SyncDatabase file. It covers field validation before any write,
 * tolerant decoding of JSON list columns, typed rows and the PUT or PATCH entries queued in
 * ps_crud, watched queries re-running on local or synced changes, and lists that re-read only the
 * rows a write named and patch their result. It also covers undecodable synced rows being left
 * out, refusal of files with a newer schema, the migration ladder and table-change notifications.
 * Each test builds its own Fixture with its own temporary file and clock. Rows from another client
 * are simulated with SyncDatabase::applyRemoteChanges.
 */
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/keyed_list_model.h"
#include "data/database/sync_database.h"
#include "data/diagnostics/error_log.h"
#include "support/test_env.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;

namespace {

// Members are initialised in declaration order, and that order is needed here: sync is opened
// inside dir's path, and db takes both sync and time.
struct Fixture {
    QTemporaryDir dir;
    // The clock is frozen at an instant with 456 ms, so tests can see that stored dates keep whole
    // seconds only.
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30, 456))};
    std::shared_ptr<SyncDatabase> sync = openSyncDatabase(dir.path());
    AppDatabase db{sync, time};
};

// Smallest list model for folder rows: one role, "name", mapped to FirstRole. follow is made
// public so a watched query can be bound directly.
class FolderListModel : public KeyedListModelOf<FolderRow> {
public:
    using KeyedListModelOf::follow;
    using KeyedListModelOf::KeyedListModelOf;

protected:
    QHash<int, QByteArray> _roles() const override { return {{FirstRole, "name"}}; }
    QVariant _rowData(const FolderRow& row, int role) const override {
        return role == FirstRole ? QVariant(row.name) : QVariant();
    }
};

// The newest ps_crud entry by id is the change queued by the latest write; its data column is the
// JSON text.
QString lastQueued(AppDatabase& db) {
    return db.get("SELECT data FROM ps_crud ORDER BY id DESC LIMIT 1").value(0).toString();
}

} // namespace

// `count` synced folders named n0000, n0001, ... in a watched list that follows row changes, bound to a list
// model under QAbstractItemModelTester. The list keeps a copy of its first result when it has at least
// `spareFromRows` rows.
struct FollowedFolders {
    // Orders by name and then id, so rows with equal names still have one fixed order.
    static inline const QString sql = "SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY name, id";
    Fixture f;
    FolderListModel model;
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    // Non-owning pointer: the query itself is moved into the model, which keeps it alive as long
    // as the struct lives.
    WatchedQueryBase* list = nullptr;

    // Passing count as spareFromRows makes the list keep a copy of its first result. Passing count
    // + 1 keeps it just below the threshold, so no copy is kept.
    explicit FollowedFolders(int count, int spareFromRows = WatchedQueryBase::kSpareFromRows) {
        QList<RemoteRowChange> rows;
        for (int i = 0; i < count; ++i)
            rows.append({RemoteRowChange::Kind::Put, "folders", QString("f-%1").arg(i),
                         QJsonObject{{"name", QString("n%1").arg(i, 4, 10, QChar('0'))}, {"created_at", i}}});
        f.sync->applyRemoteChanges(rows);
        auto query = f.db.watch<QList<FolderRow>>(sql, {}, {"folders"}, &FolderRow::fromRows);
        // This comparator must order rows exactly as the SQL ORDER BY name, id does, or re-read
        // rows would land in a different place than a plain read puts them.
        query->followRows("folders", [](const FolderRow& a, const FolderRow& b) {
            return a.name != b.name ? a.name < b.name : a.id < b.id;
        });
        query->setSpareFromRows(spareFromRows);
        // The raw pointer is taken before the move, because query is empty afterwards.
        list = query.get();
        model.follow(std::move(query));
    }
    // The downcast holds because list was created by watch<QList<FolderRow>>.
    const QList<FolderRow>& result() const { return static_cast<WatchedQuery<QList<FolderRow>>*>(list)->result(); }
    void rename(const QString& id, const QString& name) {
        // Only name is set on the companion, so the update writes that one column.
        FoldersCompanion c;
        c.name = name;
        f.db.update(c, id);
    }
};

class TestAppDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { quorlin::test::isolateHome(); }

    // which picks one attempted write in validationMessages; the expected text is the message of
    // the thrown ValidationException.
    void validationMessages_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::newRow("project, empty name") << 0 << "Must at least be 1 characters long.";
        QTest::newRow("project, 81 characters") << 1 << "Must at most be 80 characters long.";
        // Exactly 80 characters is the upper bound and must be accepted.
        QTest::newRow("project, 80 characters") << 2 << "";
        QTest::newRow("folder, empty name") << 3 << "Must at least be 1 characters long.";
        QTest::newRow("folder rename to 81 characters") << 4 << "Must at most be 80 characters long.";
        QTest::newRow("recording without project") << 5 << "project_id: This value is required.";
    }
    void validationMessages() {
        QFETCH(int, which);
        QFETCH(QString, message);
        Fixture f;
        // A valid folder is stored first so the rename case has an existing id to update.
        const QString folderId = f.db.insert(FoldersCompanion::insert("ok"));
        const auto attempt = [&] {
            switch (which) {
            case 0: f.db.insert(ProjectsCompanion::insert("")); break;
            case 1: f.db.insert(ProjectsCompanion::insert(QString(81, 'x'))); break;
            case 2: f.db.insert(ProjectsCompanion::insert(QString(80, 'x'))); break;
            case 3: f.db.insert(FoldersCompanion::insert("")); break;
            case 4: {
                FoldersCompanion c;
                c.name = QString(81, 'y');
                f.db.update(c, folderId);
                break;
            }
            case 5: {
                RecordingsCompanion c;
                c.audioPath = QString("/a.wav");
                f.db.insert(c);
                break;
            }
            }
        };
        // The queue length is taken before the attempt, so the check below proves a rejected write
        // queued nothing.
        const qint64 queuedBefore = f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong();
        // For an accepted write it is enough that no exception is thrown.
        if (message.isEmpty()) {
            attempt();
            return;
        }
        try {
            attempt();
            QFAIL("expected a validation error");
        } catch (const ValidationException& e) {
            QCOMPARE(e.message(), message);
        }
        // Rejected before reaching the database: nothing new stored or queued.
        QCOMPARE(f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong(), queuedBefore);
    }

    // Array elements that are not strings come back as their JSON text, e.g. 1.5 as "1.5" and an
    // object as its compact JSON. Anything that is not a valid array, including empty text, gives
    // an empty list.
    void listColumnsDecodeTolerantly_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty text") << "" << QStringList{};
        QTest::newRow("empty array") << "[]" << QStringList{};
        QTest::newRow("strings") << R"(["a","b c"])" << QStringList{"a", "b c"};
        QTest::newRow("number and string") << R"([1,"a"])" << QStringList{"1", "a"};
        QTest::newRow("other values")
            << R"([1.5,true,null,{"k":1}])" << QStringList{"1.5", "true", "null", R"({"k":1})"};
        QTest::newRow("object") << R"({"a":"b"})" << QStringList{};
        QTest::newRow("broken") << R"(["a",)" << QStringList{};
        QTest::newRow("scalar") << "\"a\"" << QStringList{};
    }
    void listColumnsDecodeTolerantly() {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        QCOMPARE(decodeStringList(stored), expected);
        // Encoding the expected list and decoding it again must give the same list.
        QCOMPARE(decodeStringList(encodeStringList(expected)), expected);
    }

    void rowsRoundTripWithDefaultsAndNulls() {
        Fixture f;
        const QString projectId = f.db.insert(ProjectsCompanion::insert("Inbox"));
        // New ids are expected as 36-character lowercase random (version 4) UUID strings.
        QCOMPARE(projectId.size(), 36);
        QCOMPARE(projectId, projectId.toLower());
        QCOMPARE(QUuid(projectId).version(), QUuid::Random);

        auto insert = RecordingsCompanion::insert(projectId, "/a/1.wav");
        insert.transcript = QString("hello");
        // listenExcluded is set to an explicit false while listen stays unset, to tell a stored
        // false from a NULL.
        insert.listenExcluded = std::optional<bool>(false);
        const QString id = f.db.insert(insert);
        // The queued PUT carries every non-NULL column, defaults included; dates in seconds.
        const QJsonObject put = QJsonDocument::fromJson(lastQueued(f.db).toUtf8()).object();
        // created_at is queued in seconds and equals the frozen clock. summary_actions_json gets
        // its default "[]". The unset nullable listen is left out entirely.
        QCOMPARE(put["data"].toObject()["created_at"].toInteger(), f.time.now().toSecsSinceEpoch());
        QCOMPARE(put["data"].toObject()["summary_actions_json"].toString(), QString("[]"));
        QVERIFY(!put["data"].toObject().contains("listen"));

        auto row = f.db.selectOne<RecordingRow>("SELECT * FROM recordings WHERE id = ?", {id});
        QVERIFY(row);
        // The fixture clock has 456 ms, but the stored date reads back with 0 ms.
        QCOMPARE(row->createdAt.time().msec(), 0); // stored in whole seconds
        QCOMPARE(row->createdAt.toSecsSinceEpoch(), f.time.now().toSecsSinceEpoch());
        QCOMPARE(row->listen, std::nullopt);
        QCOMPARE(row->listenExcluded, std::optional<bool>(false));
        QCOMPARE(row->transcript, QString("hello"));
        QCOMPARE(row->summaryKeyIdeasJson, QString("[]"));

        const QJsonObject json = row->toJson();
        // toJson uses camelCase keys, millisecond timestamps and JSON null for NULL columns, with
        // one key per column.
        QCOMPARE(json["createdAt"].toInteger(), row->createdAt.toMSecsSinceEpoch());
        QVERIFY(json["listen"].isNull());
        QCOMPARE(json["listenExcluded"], QJsonValue(false));
        QCOMPARE(json.keys().size(), RecordingRow::columnNames().size());

        // An update writes only the set fields; setting a nullable field to NULL is distinct from absent.
        RecordingsCompanion change;
        change.title = QString("Titled");
        // Expected to appear in the PATCH as listen_excluded: null. Fields never assigned, such as
        // transcript, must not appear at all.
        change.listenExcluded = std::nullopt;
        change.updatedAt = f.time.now();
        // update returns the number of rows it changed: 1 here, and 0 for an id that does not
        // exist.
        QCOMPARE(f.db.update(change, id), 1LL);
        QCOMPARE(
            lastQueued(f.db),
            QString(
                R"({"op":"PATCH","type":"recordings","id":"%1","data":{"title":"Titled","listen_excluded":null,"updated_at":%2}})")
                .arg(id)
                .arg(f.time.now().toSecsSinceEpoch()));
        auto updated = f.db.selectOne<RecordingRow>("SELECT * FROM recordings WHERE id = ?", {id});
        QCOMPARE(updated->title, QString("Titled"));
        QCOMPARE(updated->transcript, QString("hello"));
        QCOMPARE(updated->listenExcluded, std::nullopt);
        // The row read before the update must now compare unequal to the updated one.
        QVERIFY(!(*updated == *row));
        QCOMPARE(f.db.update(change, "no-such-id"), 0LL);
        // Deleting with a condition that matches nothing returns 0 rather than failing.
        QCOMPARE(f.db.deleteWhere("recordings", "id = ?", {"other-missing"}), 0LL);

        // A row from another client with NULL or broken list columns reads without error.
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "recordings", "other",
                                     QJsonObject{{"project_id", projectId},
                                                 {"audio_path", ""},
                                                 {"created_at", 7},
                                                 {"summary_key_ideas_json", "{broken"}}}});
        auto other = f.db.selectOne<RecordingRow>("SELECT * FROM recordings WHERE id = 'other'");
        QVERIFY(other);
        // The missing actions column reads as "[]" and the broken key-ideas text decodes to an
        // empty list. The missing title reads as "".
        QCOMPARE(other->summaryActionsJson, QString("[]"));
        QCOMPARE(decodeStringList(other->summaryKeyIdeasJson), QStringList{});
        QCOMPARE(other->title, QString(""));

        // cloud_sync_jobs takes its SQL defaults and is never queued.
        const qint64 queued = f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong();
        const QString jobId =
            f.db.insert(CloudSyncJobsCompanion::insert(id, projectId, "hello", "Inbox", f.time.now()));
        const auto job =
            f.db.selectOne<CloudSyncJobRow>("SELECT * FROM cloud_sync_jobs WHERE id = ?", {jobId});
        // status and attempts come from the table's SQL defaults. The unchanged ps_crud count
        // shows this table is local only.
        QCOMPARE(job->status, QString("pending"));
        QCOMPARE(job->attempts, 0LL);
        QCOMPARE(f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong(), queued);
    }

    // Runs once with the query on a reader thread and once inline.
    void watchedQueriesFollowLocalAndSyncedChanges_data() {
        QTest::addColumn<bool>("background");
        QTest::newRow("reader thread") << true;
        QTest::newRow("inline") << false;
    }
    void watchedQueriesFollowLocalAndSyncedChanges() {
        QFETCH(bool, background);
        Fixture f;
        auto folders = f.db.watch<QList<FolderRow>>(
            "SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY name", {}, {"folders"},
            &FolderRow::fromRows,
            background ? WatchedQueryBase::Mode::Background : WatchedQueryBase::Mode::Inline);
        QSignalSpy changed(folders.get(), &WatchedQueryBase::resultChanged);
        // On a reader thread the first result arrives later, so the test waits for it. Inline it
        // is already there.
        if (background) QVERIFY(changed.wait(5000));
        QVERIFY(folders->hasResult());
        QVERIFY(folders->result().isEmpty());
        changed.clear();

        // A row written by sync into the internal table refreshes the query.
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "folders", "f-sync",
                                     QJsonObject{{"name", "From phone"}, {"created_at", 1700000000}}}});
        // The remote put is written through the sync layer, not AppDatabase, yet the watch still
        // re-runs.
        QVERIFY(changed.wait(5000));
        QCOMPARE(folders->result().size(), 1);
        QCOMPARE(folders->result()[0].name, QString("From phone"));

        // Three local writes in one event-loop turn give one re-run.
        const int runs = folders->runCount();
        f.db.insert(FoldersCompanion::insert("A"));
        f.db.insert(FoldersCompanion::insert("B"));
        f.db.insert(FoldersCompanion::insert("C"));
        QVERIFY(changed.wait(5000));
        QCOMPARE(folders->runCount(), runs + 1);
        QCOMPARE(folders->result().size(), 4);

        // A change to another table does not re-run it; a re-run with an equal result does not emit. The
        // project insert gets an event-loop turn of its own, so a re-run it caused would not merge with the
        // next one.
        changed.clear();
        const int runsBefore = folders->runCount();
        // A write to projects must not re-run a query watching folders.
        f.db.insert(ProjectsCompanion::insert("P"));
        // Gives the project insert its own event-loop turn.
        QCoreApplication::processEvents();
        // settled fires after every completed run, whether or not the result changed, unlike
        // resultChanged.
        QSignalSpy settled(folders.get(), &WatchedQueryBase::settled);
        // Rewrites every name with itself: the folders table changes, so the query runs once more,
        // but the result is equal and resultChanged must stay silent.
        f.db.execute("UPDATE folders SET name = name");
        QVERIFY(settled.wait(5000));
        QCOMPARE(folders->runCount(), runsBefore + 1);
        QCOMPARE(changed.size(), 0);
    }

    // A watched list that follows row changes re-reads only the rows a write named, and runs whole when a
    // write did not say which rows it changed; either way its result equals a plain read, and a list model
    // bound to it takes the change as row signals.
    // Each case runs twice: on a list that copies its rows on the first change, and on one that kept a copy of
    // its first result and patches that copy.
    void listsFollowRowChanges_data() {
        // action picks the write. whole says a full re-run is expected because the write did not
        // name its rows. copyAtLoad picks whether the list kept a copy of its first result.
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("copyAtLoad");
        const QList<std::tuple<const char*, int, bool>> cases{
            {"update in place", 0, false},
            {"update that moves the row", 1, false},
            {"insert", 2, false},
            {"soft delete leaves the list", 3, false},
            {"synced batch: put, change, remove", 4, false},
            {"several typed writes in one transaction", 5, false},
            {"updateWhere without ids", 6, true},
            {"raw SQL", 7, true},
            {"typed and raw in one transaction", 8, true}};
        // Each case is added twice, once for each copyAtLoad value.
        for (const auto& [name, action, whole] : cases) {
            QTest::addRow("%s", name) << action << whole << false;
            QTest::addRow("%s, copy kept at load", name) << action << whole << true;
        }
    }
    void listsFollowRowChanges() {
        QFETCH(int, action);
        QFETCH(bool, whole);
        QFETCH(bool, copyAtLoad);
        // 300 rows with a threshold of 300 keeps a copy at load; a threshold of 301 leaves the
        // list one row short, so it keeps none.
        FollowedFolders folders(300, copyAtLoad ? 300 : 301);
        Fixture& f = folders.f;
        auto& model = folders.model;
        auto* list = folders.list;
        // Waits until the first full load reaches the model before any change is made.
        QTRY_COMPARE(model.count(), 300);
        const int wholeRuns = list->fullRunCount();
        const QString& sql = FollowedFolders::sql;
        auto rename = [&](const QString& id, const QString& name) { folders.rename(id, name); };
        // The model must receive the change as row signals, never as a reset.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy settled(list, &WatchedQueryBase::settled);
        switch (action) {
        case 0: rename("f-10", "n0010 renamed"); break;
        // "a first" sorts before every "n" name, so f-250 has to move from near the end to the
        // top.
        case 1: rename("f-250", "a first"); break;
        // "n0100 new" sorts right after "n0100", in the middle of the list.
        case 2: f.db.insert(FoldersCompanion::insert("n0100 new")); break;
        case 3: {
            FoldersCompanion c;
            // Setting deleted_at drops the row, because the query keeps only rows whose deleted_at
            // is NULL.
            c.deletedAt = std::optional<QDateTime>(f.time.now());
            f.db.update(c, "f-7");
            break;
        }
        case 4:
            // One synced batch adds a row, moves f-20 to the end as "z last" and removes f-30.
            f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "folders", "f-new",
                                         QJsonObject{{"name", "m"}, {"created_at", 1}}},
                                        {RemoteRowChange::Kind::Put, "folders", "f-20",
                                         QJsonObject{{"name", "z last"}, {"created_at", 1}}},
                                        {RemoteRowChange::Kind::Remove, "folders", "f-30", {}}});
            break;
        case 5:
            f.db.writeTransaction([&] {
                // Swaps the two ends of the list and adds a row, all in one transaction.
                rename("f-1", "n0299 after");
                rename("f-299", "n0000 before");
                f.db.insert(FoldersCompanion::insert("n0150 new"));
            });
            break;
        case 6: {
            FoldersCompanion c;
            c.name = QString("renamed in bulk");
            // updateWhere names no ids, so the list has to run whole; the pattern matches n0010 to
            // n0019.
            f.db.updateWhere(c, "name LIKE ?", {"n001%"});
            break;
        }
        // Raw SQL does not say which rows it changed, so the list has to run whole.
        case 7: f.db.execute("UPDATE folders SET name = 'raw' WHERE id = 'f-5'"); break;
        case 8:
            f.db.writeTransaction([&] {
                rename("f-1", "typed");
                f.db.execute("UPDATE folders SET name = 'raw' WHERE id = 'f-5'");
            });
            break;
        }
        QVERIFY(settled.wait(5000));
        // A write that named its rows must cause no full run; one that did not must cause exactly
        // one.
        QCOMPARE(list->fullRunCount() - wholeRuns, whole ? 1 : 0);
        QCOMPARE(folders.result(), f.db.select<FolderRow>(sql));
        QCOMPARE(model.rows(), folders.result());
        QCOMPARE(resets.size(), 0);
        // A row re-read patches only when the list kept a copy at load. Otherwise the first change
        // copies the current list, and whole runs never patch.
        QCOMPARE(list->patchedRunCount(), copyAtLoad && !whole ? 1 : 0);
    }

    // From the second change on (from the first, for a list that kept a copy of its first result), a row
    // re-read patches the list from before last in place (replaying the steps that led to the current list)
    // instead of copying the current one: a long run of mixed changes, whole re-runs among them, must still
    // match a plain read after every step, and every row re-read that changed the list must have patched.
    void rowChangesInARowMatchAPlainRead_data() {
        // The 4500-row case with a threshold of 1000 also makes the list be read in pieces.
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("spareFromRows");
        QTest::newRow("short list: the first change copies") << 200 << 201;
        QTest::newRow("copy kept at load") << 200 << 200;
        QTest::newRow("copy kept at load, list read in pieces") << 4500 << 1000;
    }
    void rowChangesInARowMatchAPlainRead() {
        QFETCH(int, count);
        QFETCH(int, spareFromRows);
        FollowedFolders folders(count, spareFromRows);
        Fixture& f = folders.f;
        QTRY_COMPARE(folders.model.count(), count);
        auto rename = [&](const QString& id, const QString& name) { folders.rename(id, name); };
        const QString& sql = FollowedFolders::sql;
        auto* list = folders.list;
        auto& model = folders.model;
        // A fixed seed makes the sequence of ids and names the same on every run.
        QRandomGenerator rng(7);
        QSignalSpy settled(list, &WatchedQueryBase::settled);
        int rowReads = 0; // row re-reads that changed the list
        // 60 steps cycle through six kinds of change, so ten of them are raw SQL whole runs.
        for (int step = 0; step < 60; ++step) {
            const qint64 serial = list->resultSerial();
            const int wholeRuns = list->fullRunCount();
            const QString id = QString("f-%1").arg(rng.bounded(count));
            switch (step % 6) {
            case 0: rename(id, QString("n%1 moved").arg(rng.bounded(10000), 4, 10, QChar('0'))); break;
            // If the chosen row was already soft-deleted, the read is empty, value(0) gives a
            // default row and the new name is just "!".
            case 1: rename(id, f.db.select<FolderRow>("SELECT * FROM folders WHERE id = ?", {id}).value(0).name + "!"); break;
            case 2: f.db.insert(FoldersCompanion::insert(QString("n%1 new").arg(rng.bounded(10000), 4, 10, QChar('0')))); break;
            // May hit a row that is already deleted; the list must still match a plain read.
            case 3: {
                FoldersCompanion c;
                c.deletedAt = std::optional<QDateTime>(f.time.now());
                f.db.update(c, id);
                break;
            }
            case 4: f.db.execute("UPDATE folders SET name = name || '~' WHERE name LIKE 'n01%'"); break; // whole run
            case 5:
                f.db.writeTransaction([&] {
                    rename(id, "a first");
                    f.db.insert(FoldersCompanion::insert("zz last"));
                });
                break;
            }
            QVERIFY(settled.wait(5000));
            QCOMPARE(folders.result(), f.db.select<FolderRow>(sql));
            QCOMPARE(model.rows(), folders.result());
            settled.clear();
            // A step counts as a row re-read when the result serial moved without a full run.
            // Steps that left the list equal, or that ran whole, are not counted.
            if (list->resultSerial() != serial && list->fullRunCount() == wholeRuns) {
                ++rowReads;
                // On the first row re-read, the patched count is 1 only if a copy was kept at
                // load; otherwise that first change copies instead.
                if (rowReads == 1) QCOMPARE(list->patchedRunCount(), count >= spareFromRows ? 1 : 0);
            }
        }
        // Ensures the random steps exercised the row path often enough to mean something.
        QVERIFY(rowReads > 20);
        // Every counted row re-read patched, except the first one when no copy was kept at load.
        QCOMPARE(list->patchedRunCount(), count >= spareFromRows ? rowReads : rowReads - 1);
    }

    // One synced row with a NULL in a required column is left out of the lists (and logged once, not on every
    // refresh); the other rows still show.
    void undecodableSyncedRowsAreLeftOut_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("nullColumn");
        QTest::newRow("recording without audio path") << "recordings"
                                                      << "audio_path";
        QTest::newRow("recording without project") << "recordings"
                                                   << "project_id";
        QTest::newRow("recording without created time") << "recordings"
                                                        << "created_at";
        QTest::newRow("folder without name") << "folders"
                                             << "name";
        QTest::newRow("project without name") << "projects"
                                              << "name";
    }
    void undecodableSyncedRowsAreLeftOut() {
        QFETCH(QString, table);
        QFETCH(QString, nullColumn);
        Fixture f;
        // A good recording needs a project, an audio path and a created time; a good folder or
        // project needs a name and a created time.
        const QJsonObject good =
            table == "recordings"
                ? QJsonObject{{"project_id", "p"}, {"audio_path", "/a.wav"}, {"created_at", 5}}
                : QJsonObject{{"name", "Fine"}, {"created_at", 5}};
        // The bad row is the good one without the tested column, so it arrives with NULL there.
        QJsonObject bad = good;
        bad.remove(nullColumn);
        const QString badId = QStringLiteral("bad-%1-%2").arg(table, nullColumn);
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, table, "good-1", good},
                                    {RemoteRowChange::Kind::Put, table, badId, bad},
                                    {RemoteRowChange::Kind::Put, table, "good-2", good}});
        const QString sql = QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table);
        // The decoder maps rows through the typed fromRows, which must skip the bad row rather
        // than fail the query.
        auto ids = [&](const SqlRows& rows) {
            QStringList out;
            if (table == "recordings")
                for (const auto& r : RecordingRow::fromRows(rows)) out << r.id;
            else if (table == "folders")
                for (const auto& r : FolderRow::fromRows(rows)) out << r.id;
            else
                for (const auto& r : ProjectRow::fromRows(rows)) out << r.id;
            return out;
        };
        auto list = f.db.watch<QStringList>(sql, {}, {table}, ids);
        // The bad row must not surface as a query failure.
        QSignalSpy failed(list.get(), &WatchedQueryBase::failed);
        QSignalSpy settled(list.get(), &WatchedQueryBase::settled);
        QVERIFY(settled.wait(5000));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(list->result(), (QStringList{"good-1", "good-2"}));

        // Another refresh reads the bad row again but does not log it again.
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, table, "good-3", good}});
        QVERIFY(settled.wait(5000));
        QCOMPARE(list->result(), (QStringList{"good-1", "good-2", "good-3"}));
        // Counts error-log entries that mention both the bad id and the table.
        auto mentions = [&] {
            int n = 0;
            for (const LogEntry& e : ErrorLog::instance().entries())
                if (e.message.contains(badId) && e.message.contains(table)) ++n;
            return n;
        };
        // After two refreshes the bad row must have been logged exactly once; QTRY_COMPARE retries
        // until the count matches or times out.
        QTRY_COMPARE(mentions(), 1);
        QCOMPARE(failed.size(), 0);
    }

    // A file written by a newer version is refused with a message for the user and left byte for byte as it
    // was.
    void newerFileIsRefusedUntouched_data() {
        // Both journal modes are covered, since WAL mode keeps extra files beside the database.
        QTest::addColumn<bool>("wal");
        QTest::newRow("rollback journal") << false;
        QTest::newRow("WAL") << true;
    }
    void newerFileIsRefusedUntouched() {
        QFETCH(bool, wal);
        QTemporaryDir dir;
        const QString path = SyncDatabase::filePathIn(dir.path());
        {
            auto db = SqliteConnection::open(path);
            if (wal) db->execute("PRAGMA journal_mode = WAL");
            db->execute("CREATE TABLE future (id TEXT PRIMARY KEY, what TEXT)");
            db->execute("INSERT INTO future VALUES ('a', 'kept')");
            // A user_version one above the current schema version marks the file as newer.
            db->execute(QString("PRAGMA user_version = %1").arg(AppDatabase::kSchemaVersion + 1));
        }
        // Captures the directory's file names and the database's bytes, so the comparison also
        // catches new journal or WAL files.
        auto snapshot = [&] {
            QStringList files = QDir(dir.path()).entryList(QDir::Files);
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            return std::make_pair(files, file.readAll());
        };
        const auto before = snapshot();
        try {
            openSyncDatabase(dir.path());
            QFAIL("a newer file was opened");
        } catch (const DatabaseException& e) {
            QVERIFY2(e.message().contains("newer version of Quorlin"), qPrintable(e.message()));
        }
        QCOMPARE(snapshot(), before);
    }

    // Each step of the ladder, from a file of the version before it: the file ends at the current version
    // with its data kept.
    void migrationLadderFromEveryOlderVersion_data() {
        // One row for each version from 0 up to one below the current one.
        QTest::addColumn<int>("from");
        for (int v = 0; v < AppDatabase::kSchemaVersion; ++v) QTest::addRow("from version %d", v) << v;
    }
    void migrationLadderFromEveryOlderVersion() {
        QFETCH(int, from);
        QTemporaryDir dir;
        {
            auto db = SqliteConnection::open(SyncDatabase::filePathIn(dir.path()));
            // Version 0 stands for an empty file. Every other version loads the relational_v1.sql
            // fixture, which the assertions below expect to hold exactly one cloud sync job whose
            // last error is "timeout".
            if (from > 0) {
                QFile sql(test::testDataPath("database/relational_v1.sql"));
                QVERIFY(sql.open(QIODevice::ReadOnly));
                db->execute(QString::fromUtf8(sql.readAll()));
            }
            db->execute(QString("PRAGMA user_version = %1").arg(from));
        }
        // The later insert needs a clock for the job's time.
        ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
        AppDatabase db(openSyncDatabase(dir.path()), time);
        QCOMPARE(db.get("PRAGMA user_version").value(0).toInt(), AppDatabase::kSchemaVersion);
        const auto jobs = db.select<CloudSyncJobRow>("SELECT * FROM cloud_sync_jobs");
        QCOMPARE(jobs.size(), from > 0 ? 1 : 0);
        if (from > 0) QCOMPARE(jobs[0].lastError, QString("timeout"));
        // The table works as the current version expects.
        db.insert(CloudSyncJobsCompanion::insert("rec-2", "proj-1", "t", "Inbox", time.now()));
    }

    // A failing step leaves the file at the version before it, with nothing of that step written.
    void failingMigrationStepStopsTheLadder() {
        // A three-step ladder on a bare connection. Step 2 creates a table and then writes to a
        // missing one. migrate must throw, user_version must stay at 1 and only table "one" may
        // exist, so step 2's CREATE is rolled back and step 3 never runs.
        QTemporaryDir dir;
        auto db = SqliteConnection::open(dir.filePath("ladder.sqlite"));
        const QList<AppDatabase::MigrationStep> steps{
            {1, [](SqliteConnection& c) { c.execute("CREATE TABLE one (x)"); }},
            {2,
             [](SqliteConnection& c) {
                 c.execute("CREATE TABLE two (x)");
                 c.execute("INSERT INTO no_such_table VALUES (1)");
             }},
            {3, [](SqliteConnection& c) { c.execute("CREATE TABLE three (x)"); }}};
        QVERIFY_THROWS_EXCEPTION(DatabaseException, AppDatabase::migrate(*db, steps));
        QCOMPARE(db->scalar("PRAGMA user_version").toInt(), 1);
        QCOMPARE(db->scalar("SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'").toString(),
                 QString("one"));
        // A file above the ladder's top is refused before any step runs.
        db->execute("PRAGMA user_version = 9");
        // Version 9 is above this ladder's top of 3, so migrate throws and leaves the version at
        // 9.
        QVERIFY_THROWS_EXCEPTION(DatabaseException, AppDatabase::migrate(*db, steps));
        QCOMPARE(db->scalar("PRAGMA user_version").toInt(), 9);
    }

    // Big lists are read in pieces and reuse unchanged rows of the previous result; the result must still
    // equal a plain read after insertions and removals anywhere.
    void bigWatchedListsMatchAPlainRead() {
        // 4500 rows make the list large enough to be read in pieces; five-digit names keep name
        // order equal to index order.
        Fixture f;
        QList<RemoteRowChange> rows;
        for (int i = 0; i < 4500; ++i)
            rows.append({RemoteRowChange::Kind::Put, "folders", QString("f-%1").arg(i),
                         QJsonObject{{"name", QString("n%1").arg(i, 5, 10, QChar('0'))}, {"created_at", i}}});
        f.sync->applyRemoteChanges(rows);
        const QString sql = "SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY name";
        auto list = f.db.watch<QList<FolderRow>>(sql, {}, {"folders"}, &FolderRow::fromRows);
        QSignalSpy changed(list.get(), &WatchedQueryBase::resultChanged);
        QVERIFY(changed.wait(5000));
        QCOMPARE(list->result().size(), 4500);
        QCOMPARE(list->result(), f.db.select<FolderRow>(sql));

        // "a first" sorts before every name, so the insert shifts every later row by one.
        f.db.insert(FoldersCompanion::insert("a first"));
        QVERIFY(changed.wait(5000));
        QCOMPARE(list->result(), f.db.select<FolderRow>(sql));

        // A removal and a rename in one turn. One row was inserted and one deleted, so the size is
        // back to 4500.
        FoldersCompanion gone;
        gone.deletedAt = std::optional<QDateTime>(f.time.now());
        f.db.update(gone, "f-2100");
        FoldersCompanion renamed;
        renamed.name = QString("n03000 renamed");
        f.db.update(renamed, "f-3000");
        QVERIFY(changed.wait(5000));
        QCOMPARE(list->result().size(), 4500);
        QCOMPARE(list->result(), f.db.select<FolderRow>(sql));
    }

    void tableNotificationsUseViewNames() {
        Fixture f;
        // The insert must give one tablesChanged emission naming "folders" together with
        // "ps_crud", where its queued change went.
        QSignalSpy spy(&f.db, &AppDatabase::tablesChanged);
        f.db.insert(FoldersCompanion::insert("A"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].value<QSet<QString>>(), (QSet<QString>{"folders", "ps_crud"}));
    }
};

QTEST_GUILESS_MAIN(TestAppDatabase)
#include "tst_app_database.moc"
