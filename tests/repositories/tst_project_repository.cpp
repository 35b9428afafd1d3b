/*
 * Tests ProjectRepository and SelectedProjectNotifier against a real sync database opened in a
 * temporary directory, with a manual clock. Each test builds its own Fixture and waits on
 * repository operations with runSync. It then checks the outcome in one of three ways: direct SQL
 * on the same AppDatabase, live watched queries, or the PreferenceStore that the notifier writes
 * to. The cases cover the default project, creating and editing projects, counts when a synced row
 * lacks a name, deletion that moves recordings to the default project, and how a remembered
 * selection reacts when its project disappears.
 */
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/selected_project_notifier.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using test::runSync;

namespace {

// Members are built in declaration order. The temporary directory therefore exists before the sync
// database opens in it, and the database exists before the AppDatabase and repository that wrap
// it. Reordering these fields would break that chain.
struct Fixture {
    QTemporaryDir dir;
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::shared_ptr<SyncDatabase> sync = openSyncDatabase(dir.path());
    AppDatabase db{sync, time};
    ProjectRepository repo{db};

    // Inserts a recording row for the given project and returns its id. With trashed set,
    // deletedAt takes the fixture clock's current time, so the row counts as being in the trash.
    QString recording(const QString& projectId, bool trashed = false) {
        auto c = RecordingsCompanion::insert(projectId, "/a.wav");
        if (trashed) c.deletedAt = time.now();
        return db.insert(c);
    }
};

// Flattens a project list into "name:count" strings in list order, so one comparison checks both
// the ordering and each count. For example, a project Work with three recordings becomes "Work:3".
QStringList namesAndCounts(const QList<Project>& projects) {
    QStringList out;
    for (const auto& p : projects) out << QStringLiteral("%1:%2").arg(p.name).arg(p.recordingCount);
    return out;
}

} // namespace

class TestProjectRepository : public QObject {
    Q_OBJECT
private slots:
    // Runs once, before the first test function.
    void initTestCase() { test::isolateHome(); }

    // ensureDefaultProject must be repeatable: the second call returns an equal project and the
    // table still holds one row. create trims the name, defaults to no cloud provider and allows
    // duplicate names. updateCloudLink and rename trim their arguments. The raw row shows that
    // setting a page link stored the provider as "onenote" and cleared the share URL.
    void defaultProjectAndCreate() {
        Fixture f;
        const Project inbox = runSync(f.repo.ensureDefaultProject());
        QCOMPARE(inbox.name, QString("Inbox"));
        QVERIFY(inbox.isDefault);
        QCOMPARE(runSync(f.repo.ensureDefaultProject()), inbox);
        QCOMPARE(f.db.get("SELECT count(*) FROM projects").value(0).toInt(), 1);

        const Project first = runSync(f.repo.create("  Work  "));
        QCOMPARE(first.name, QString("Work"));
        QCOMPARE(first.cloudProvider, CloudProvider::none);
        const Project second =
            runSync(f.repo.create("Work", CloudProvider::googleDocs, "https://docs/x", "doc-1", "X"));
        QVERIFY(second.id != first.id); // same name, same second: the one just made
        QCOMPARE(second.cloudProvider, CloudProvider::googleDocs);
        QCOMPARE(second.cloudPageId, QString("doc-1"));

        runSync(f.repo.updateCloudLink(first.id, " page-7 ", " Notebook / Page "));
        runSync(f.repo.rename(first.id, " Job "));
        // Reads the raw row rather than a Project, so the stored strings (including the provider
        // as text) and the stamp columns are checked directly.
        const auto row = *f.db.selectOne<ProjectRow>("SELECT * FROM projects WHERE id = ?", {first.id});
        QCOMPARE(row.name, QString("Job"));
        QCOMPARE(row.cloudProvider, QString("onenote"));
        QCOMPARE(row.cloudShareUrl, QString());
        QCOMPARE(row.cloudPageId, QString("page-7"));
        QCOMPARE(row.cloudPageLabel, QString("Notebook / Page"));
        // Project edits are not stamped.
        QVERIFY(!row.updatedAt && !row.deletedAt);
    }

    // Project b arrives through sync with no name. Only A:0 and C:2 are expected, so the nameless
    // row is left out of the list and C keeps its own two recordings.
    void countsStayWithTheirProjectsWhenASyncedRowIsBad() {
        Fixture f;
        f.sync->applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "projects", "a", QJsonObject{{"name", "A"}, {"created_at", 5}}},
             {RemoteRowChange::Kind::Put, "projects", "b", QJsonObject{{"created_at", 5}}},
             {RemoteRowChange::Kind::Put, "projects", "c", QJsonObject{{"name", "C"}, {"created_at", 5}}}});
        f.recording("c");
        f.recording("c");
        auto watched = f.repo.watchAllWithCounts(WatchedQueryBase::Mode::Inline);
        // The result is compared at once here, whereas the default-mode watch in the next test is
        // waited on with QTRY_VERIFY.
        QCOMPARE(namesAndCounts(watched->result()), (QStringList{"A:0", "C:2"}));
    }

    // Work holds two live recordings and one trashed one, and it lists as Work:3, so trashed
    // recordings count in the totals. All three move to the default project, which takes Zzz from
    // 1 to 4.
    void deleteReassignsLiveAndTrashed() {
        Fixture f;
        const Project inbox = runSync(f.repo.ensureDefaultProject());
        // The default project's name sorts last, yet it is listed first.
        runSync(f.repo.rename(inbox.id, "Zzz"));
        const Project work = runSync(f.repo.create("Work"));
        const Project other = runSync(f.repo.create("Alpha"));
        f.recording(inbox.id);
        const QStringList moved{f.recording(work.id), f.recording(work.id), f.recording(work.id, true)};
        f.recording(other.id);

        auto list = f.repo.watchAllWithCounts();
        QTRY_VERIFY(list->hasResult());
        // Expected order: the default project first despite its name, then the rest by name, with
        // Alpha before Work.
        QCOMPARE(namesAndCounts(list->result()), (QStringList{"Zzz:1", "Alpha:1", "Work:3"}));

        // Size of ps_crud before the delete; growth afterwards is taken as the change having been
        // queued for replication.
        const qint64 queued = f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong();
        runSync(f.repo.deleteAndReassign(work.id));
        QTRY_COMPARE(namesAndCounts(list->result()), (QStringList{"Zzz:4", "Alpha:1"}));
        for (const QString& id : moved) {
            const auto r = *f.db.selectOne<RecordingRow>("SELECT * FROM recordings WHERE id = ?", {id});
            QCOMPARE(r.projectId, inbox.id);
            QVERIFY(!r.updatedAt); // a reassignment is not an edit
        }
        QVERIFY(f.db.get("SELECT count(*) FROM ps_crud").value(0).toLongLong() > queued); // replicated

        // The default project and unknown ids are left alone.
        runSync(f.repo.deleteAndReassign(inbox.id));
        runSync(f.repo.deleteAndReassign("nope"));
        // Two rows remain, Zzz and Alpha, since neither call removed anything.
        QCOMPARE(f.db.get("SELECT count(*) FROM projects").value(0).toInt(), 2);
    }

    // Deletes a project while no default project exists yet. Its recording must end up in a
    // project named Inbox, and ensureDefaultProject afterwards returns that same project rather
    // than creating another.
    void deleteCreatesInboxWhenMissing() {
        Fixture f;
        const Project work = runSync(f.repo.create("Work"));
        const QString r = f.recording(work.id);
        runSync(f.repo.deleteAndReassign(work.id));
        const Project inbox = runSync(f.repo.ensureDefaultProject());
        QCOMPARE(inbox.name, QString("Inbox"));
        QCOMPARE(f.db.get("SELECT project_id FROM recordings WHERE id = ?", {r}).value(0).toString(),
                 inbox.id);
    }

    // A notifier with nothing stored has no selection. select publishes the id and emits
    // selectedIdChanged once before returning, while the write to the preference store may land
    // later, hence QTRY. A second notifier on the same store reads the id back. Selecting an empty
    // string clears both the selection and the stored key.
    void selectedProjectIsRemembered() {
        Fixture f;
        const Project work = runSync(f.repo.create("Work"));
        PreferenceStore prefs;
        {
            SelectedProjectNotifier fresh(prefs, f.repo);
            QVERIFY(!fresh.selectedId());
            QSignalSpy changed(&fresh, &SelectedProjectNotifier::selectedIdChanged);
            fresh.select(work.id);
            QCOMPARE(fresh.selectedId(), std::optional<QString>(work.id)); // published at once
            QCOMPARE(changed.size(), 1);
            QTRY_COMPARE(prefs.getString("selected_project_id"), std::optional<QString>(work.id));
        }
        SelectedProjectNotifier restarted(prefs, f.repo);
        QCOMPARE(restarted.selectedIdText(), work.id);
        restarted.select("");
        QVERIFY(!restarted.selectedId());
        QTRY_VERIFY(!prefs.containsKey("selected_project_id"));
        QVERIFY(!SelectedProjectNotifier(prefs, f.repo).selectedId()); // next start uses the default project
    }

    // Recordings stored into a project that is gone would be in no list: the selection falls back to the
    // default project (absent) as soon as its project is gone, and forgets it.
    void selectionFollowsDeletedProjects_data() {
        // how picks the way a project disappears; kept says whether the stored selection of Work
        // should survive. Only the last row, where a different project is deleted, keeps it.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");
        QTest::newRow("deleted here") << "here" << false;
        QTest::newRow("deleted on another device") << "sync" << false;
        QTest::newRow("deleted while the app was closed") << "before start" << false;
        QTest::newRow("a deleted project is chosen") << "choose deleted" << false;
        QTest::newRow("another project deleted") << "other" << true;
    }
    // Work is stored as the selection before the notifier starts. In "before start" Work is
    // already gone at construction, so the selection clears without any signal. The other removal
    // cases expect exactly one change signal. In "choose deleted", selecting the already-deleted
    // Other also ends with no selection.
    void selectionFollowsDeletedProjects() {
        QFETCH(QString, how);
        QFETCH(bool, kept);
        Fixture f;
        const Project work = runSync(f.repo.create("Work"));
        const Project other = runSync(f.repo.create("Other"));
        PreferenceStore prefs;
        runSync(prefs.setString("selected_project_id", work.id));
        if (how == "before start") runSync(f.repo.deleteAndReassign(work.id));
        if (how == "choose deleted") runSync(f.repo.deleteAndReassign(other.id));

        SelectedProjectNotifier selected(prefs, f.repo);
        auto ids = f.repo.watchIds(); // re-runs in the same event-loop turn as the notifier's own
        QSignalSpy changed(&selected, &SelectedProjectNotifier::selectedIdChanged);
        if (how == "here")
            runSync(f.repo.deleteAndReassign(work.id));
        else if (how == "sync")
            f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Remove, "projects", work.id, {}}});
        else if (how == "other")
            runSync(f.repo.deleteAndReassign(other.id));
        else if (how == "choose deleted")
            selected.select(other.id);

        if (kept) {
            // Waiting until the id watch drops Other gives the notifier the same event-loop turn
            // to react, so the unchanged selection checked next is meaningful.
            QTRY_VERIFY(!ids->result().contains(other.id));
            QCOMPARE(selected.selectedId(), std::optional<QString>(work.id));
            QCOMPARE(changed.size(), 0);
            return;
        }
        QTRY_VERIFY(!selected.selectedId());
        QCOMPARE(changed.size(), how == "before start" ? 0 : 1);
        QTRY_VERIFY(!prefs.containsKey("selected_project_id"));
    }
};

// Runs the test class under a QCoreApplication, whose event loop the QTRY waits and watched
// queries rely on.
QTEST_GUILESS_MAIN(TestProjectRepository)
#include "tst_project_repository.moc"
