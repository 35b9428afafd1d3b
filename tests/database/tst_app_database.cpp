#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;

namespace {

struct Fixture {
    QTemporaryDir dir;
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30, 456))};
    std::shared_ptr<SyncDatabase> sync = openSyncDatabase(dir.path());
    AppDatabase db{sync, time};
};

QString lastQueued(AppDatabase& db) {
    return db.get("SELECT data FROM ps_crud ORDER BY id DESC LIMIT 1").value(0).toString();
}

} // namespace

class TestAppDatabase : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { quorlin::test::isolateHome(); }

    void validationMessages_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::newRow("project, empty name") << 0 << "Must at least be 1 characters long.";
        QTest::newRow("project, 81 characters") << 1 << "Must at most be 80 characters long.";
        QTest::newRow("project, 80 characters") << 2 << "";
        QTest::newRow("folder, empty name") << 3 << "Must at least be 1 characters long.";
        QTest::newRow("folder rename to 81 characters") << 4 << "Must at most be 80 characters long.";
        QTest::newRow("recording without project") << 5 << "project_id: This value is required.";
    }
    void validationMessages() {
        QFETCH(int, which);
        QFETCH(QString, message);
        Fixture f;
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
        const qint64 queuedBefore = f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong();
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

    void listColumnsDecodeTolerantly_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty text") << "" << QStringList{};
        QTest::newRow("empty array") << "[]" << QStringList{};
        QTest::newRow("strings") << R"(["a","b c"])" << QStringList{"a", "b c"};
        QTest::newRow("number and string") << R"([1,"a"])" << QStringList{"1", "a"};
        QTest::newRow("other values") << R"([1.5,true,null,{"k":1}])" << QStringList{"1.5", "true", "null", R"({"k":1})"};
        QTest::newRow("object") << R"({"a":"b"})" << QStringList{};
        QTest::newRow("broken") << R"(["a",)" << QStringList{};
        QTest::newRow("scalar") << "\"a\"" << QStringList{};
    }
    void listColumnsDecodeTolerantly() {
        QFETCH(QString, stored);
        QFETCH(QStringList, expected);
        QCOMPARE(decodeStringList(stored), expected);
        QCOMPARE(decodeStringList(encodeStringList(expected)), expected);
    }

    void rowsRoundTripWithDefaultsAndNulls() {
        Fixture f;
        const QString projectId = f.db.insert(ProjectsCompanion::insert("Inbox"));
        QCOMPARE(projectId.size(), 36);
        QCOMPARE(projectId, projectId.toLower());
        QCOMPARE(QUuid(projectId).version(), QUuid::Random);

        auto insert = RecordingsCompanion::insert(projectId, "/a/1.wav");
        insert.transcript = QString("hello");
        insert.listenExcluded = std::optional<bool>(false);
        const QString id = f.db.insert(insert);
        // The queued PUT carries every non-NULL column, defaults included; dates in seconds.
        const QJsonObject put = QJsonDocument::fromJson(lastQueued(f.db).toUtf8()).object();
        QCOMPARE(put["data"].toObject()["created_at"].toInteger(), f.time.now().toSecsSinceEpoch());
        QCOMPARE(put["data"].toObject()["summary_actions_json"].toString(), QString("[]"));
        QVERIFY(!put["data"].toObject().contains("listen"));

        auto row = f.db.selectOne<RecordingRow>("SELECT * FROM recordings WHERE id = ?", {id});
        QVERIFY(row);
        QCOMPARE(row->createdAt.time().msec(), 0); // stored in whole seconds
        QCOMPARE(row->createdAt.toSecsSinceEpoch(), f.time.now().toSecsSinceEpoch());
        QCOMPARE(row->listen, std::nullopt);
        QCOMPARE(row->listenExcluded, std::optional<bool>(false));
        QCOMPARE(row->transcript, QString("hello"));
        QCOMPARE(row->summaryKeyIdeasJson, QString("[]"));

        const QJsonObject json = row->toJson();
        QCOMPARE(json["createdAt"].toInteger(), row->createdAt.toMSecsSinceEpoch());
        QVERIFY(json["listen"].isNull());
        QCOMPARE(json["listenExcluded"], QJsonValue(false));
        QCOMPARE(json.keys().size(), RecordingRow::columnNames().size());

        // An update writes only the set fields; setting a nullable field to NULL is distinct from absent.
        RecordingsCompanion change;
        change.title = QString("Titled");
        change.listenExcluded = std::nullopt;
        change.updatedAt = f.time.now();
        QCOMPARE(f.db.update(change, id), 1LL);
        QCOMPARE(lastQueued(f.db),
                 QString(R"({"op":"PATCH","type":"recordings","id":"%1","data":{"title":"Titled","listen_excluded":null,"updated_at":%2}})")
                     .arg(id)
                     .arg(f.time.now().toSecsSinceEpoch()));
        auto updated = f.db.selectOne<RecordingRow>("SELECT * FROM recordings WHERE id = ?", {id});
        QCOMPARE(updated->title, QString("Titled"));
        QCOMPARE(updated->transcript, QString("hello"));
        QCOMPARE(updated->listenExcluded, std::nullopt);
        QVERIFY(!(*updated == *row));
        QCOMPARE(f.db.update(change, "no-such-id"), 0LL);
        QCOMPARE(f.db.deleteWhere("recordings", "id = ?", {"other-missing"}), 0LL);

        // A row from another client with NULL or broken list columns reads without error.
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "recordings", "other",
                                     QJsonObject{{"project_id", projectId}, {"audio_path", ""}, {"created_at", 7},
                                                 {"summary_key_ideas_json", "{broken"}}}});
        auto other = f.db.selectOne<RecordingRow>("SELECT * FROM recordings WHERE id = 'other'");
        QVERIFY(other);
        QCOMPARE(other->summaryActionsJson, QString("[]"));
        QCOMPARE(decodeStringList(other->summaryKeyIdeasJson), QStringList{});
        QCOMPARE(other->title, QString(""));

        // cloud_sync_jobs takes its SQL defaults and is never queued.
        const qint64 queued = f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong();
        const QString jobId = f.db.insert(
            CloudSyncJobsCompanion::insert(id, projectId, "hello", "Inbox", f.time.now()));
        const auto job = f.db.selectOne<CloudSyncJobRow>("SELECT * FROM cloud_sync_jobs WHERE id = ?", {jobId});
        QCOMPARE(job->status, QString("pending"));
        QCOMPARE(job->attempts, 0LL);
        QCOMPARE(f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong(), queued);
    }

    void watchedQueriesFollowLocalAndSyncedChanges_data() {
        QTest::addColumn<bool>("background");
        QTest::newRow("reader thread") << true;
        QTest::newRow("inline") << false;
    }
    void watchedQueriesFollowLocalAndSyncedChanges() {
        QFETCH(bool, background);
        Fixture f;
        auto folders = f.db.watch<QList<FolderRow>>(
            "SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY name", {}, {"folders"}, &FolderRow::fromRows,
            background ? WatchedQueryBase::Mode::Background : WatchedQueryBase::Mode::Inline);
        QSignalSpy changed(folders.get(), &WatchedQueryBase::resultChanged);
        if (background) QVERIFY(changed.wait(5000));
        QVERIFY(folders->hasResult());
        QVERIFY(folders->result().isEmpty());
        changed.clear();

        // A row written by sync into the internal table refreshes the query.
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "folders", "f-sync",
                                     QJsonObject{{"name", "From phone"}, {"created_at", 1700000000}}}});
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

        // A change to another table does not re-run it; a re-run with an equal result does not emit.
        changed.clear();
        const int runsBefore = folders->runCount();
        f.db.insert(ProjectsCompanion::insert("P"));
        QTest::qWait(50);
        QCOMPARE(folders->runCount(), runsBefore);
        f.db.execute("UPDATE folders SET name = name");
        QTRY_COMPARE(folders->runCount(), runsBefore + 1);
        QTest::qWait(50);
        QCOMPARE(changed.size(), 0);
    }

    // Big lists are read in pieces and reuse unchanged rows of the previous result; the result must still equal
    // a plain read after insertions and removals anywhere.
    void bigWatchedListsMatchAPlainRead() {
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

        f.db.insert(FoldersCompanion::insert("a first"));
        QVERIFY(changed.wait(5000));
        QCOMPARE(list->result(), f.db.select<FolderRow>(sql));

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
        QSignalSpy spy(&f.db, &AppDatabase::tablesChanged);
        f.db.insert(FoldersCompanion::insert("A"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].value<QSet<QString>>(), (QSet<QString>{"folders", "ps_crud"}));
    }
};

QTEST_GUILESS_MAIN(TestAppDatabase)
#include "tst_app_database.moc"
