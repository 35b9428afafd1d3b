#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/root_folder_order_notifier.h"
#include "features/folders/folder_state.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using test::runSync;

namespace {

struct Fixture {
    QTemporaryDir dir;
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::shared_ptr<SyncDatabase> sync = openSyncDatabase(dir.path());
    AppDatabase db{sync, time};
    FolderRepository repo{db, time};
    QString projectId = db.insert(ProjectsCompanion::insert("Inbox"));

    QString recording() { return db.insert(RecordingsCompanion::insert(projectId, "/a.wav")); }
    QString folder(const QString& name, std::optional<QString> parent = std::nullopt) {
        return runSync(repo.createFolder(name, parent));
    }
    std::optional<FolderMembershipRow> membership(const QString& id) {
        return db.selectOne<FolderMembershipRow>("SELECT * FROM folder_memberships WHERE id = ?", {id});
    }
    FolderRow folderRow(const QString& id) {
        return *db.selectOne<FolderRow>("SELECT * FROM folders WHERE id = ?", {id});
    }
    RecordingRow recordingRow(const QString& id) {
        return *db.selectOne<RecordingRow>("SELECT * FROM recordings WHERE id = ?", {id});
    }
    // "member@position" for the live members of a folder, in display order.
    QStringList live(const QString& folderId, const QHash<QString, QString>& names = {}) {
        QStringList out;
        for (const auto& m :
             db.select<FolderMembershipRow>("SELECT * FROM folder_memberships WHERE folder_id = ? AND "
                                            "deleted_at IS NULL ORDER BY position, id",
                                            {folderId}))
            out << names.value(m.memberId, m.memberId) + "@" + QString::number(m.position);
        return out;
    }
    qint64 count(const QString& sql, const QVariantList& params = {}) {
        return db.get(sql, params).value(0).toLongLong();
    }
};

QString loopError(const std::function<void()>& attempt) {
    try {
        attempt();
    } catch (const std::invalid_argument& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestFolderRepository : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::isolateHome(); }

    void filingAndMoving() {
        Fixture f;
        const QString work = f.folder("  Work  ");
        QCOMPARE(f.folderRow(work).name, QString("Work"));
        QVERIFY(!f.folderRow(work).autoListen.has_value());
        const QString r1 = f.recording(), r2 = f.recording();

        // New members go on top; filing again returns the same membership and changes nothing.
        const QString m1 = runSync(f.repo.fileInto(work, r1));
        const FolderRepository::Filing second = runSync(f.repo.fileIntoReporting(work, r2));
        QVERIFY(second.added);
        const QString m2 = second.membershipId;
        QCOMPARE(runSync(f.repo.fileInto(work, r1)), m1);
        const FolderRepository::Filing again = runSync(f.repo.fileIntoReporting(work, r2));
        QCOMPARE(again.membershipId, m2);
        QVERIFY(!again.added);
        QCOMPARE(f.live(work, {{r1, "r1"}, {r2, "r2"}}), (QStringList{"r2@-2048", "r1@-1024"}));
        QVERIFY(!f.recordingRow(r1).listen.value_or(false));

        // Loops are refused with the message and change nothing.
        const QString sub = f.folder("Sub", work);
        const QString deeper = f.folder("Deeper", sub);
        const qint64 before = f.count("SELECT count(*) FROM ps_crud");
        for (const QString& target : {sub, deeper, work}) {
            QCOMPARE(loopError([&] { runSync(f.repo.fileInto(target, work, true)); }),
                     QString(FolderRepository::kLoopMessage));
        }
        const QString subPlacement = runSync(f.repo.placementsOf(sub, true)).value(0).id;
        QCOMPARE(loopError([&] { runSync(f.repo.transferMembership(subPlacement, deeper)); }),
                 QString(FolderRepository::kLoopMessage));
        QCOMPARE(f.count("SELECT count(*) FROM ps_crud"), before);

        // A move goes to the top of the target; when the target already holds the member, the moved
        // membership ends instead of making a duplicate.
        const QString other = f.folder("Other");
        runSync(f.repo.fileInto(other, r2));
        f.time.advance(5000);
        runSync(f.repo.transferMembership(m1, other));
        QCOMPARE(f.membership(m1)->folderId, other);
        QCOMPARE(f.membership(m1)->position, -2048.0);
        QCOMPARE(f.membership(m1)->updatedAt->toSecsSinceEpoch(), f.time.nowSecs());
        runSync(f.repo.transferMembership(m2, other));
        QVERIFY(f.membership(m2)->deletedAt.has_value());
        QCOMPARE(f.live(other, {{r1, "r1"}, {r2, "r2"}}), (QStringList{"r1@-2048", "r2@-1024"}));

        QVERIFY(runSync(f.repo.isMemberElsewhere(work, r1)));
        QVERIFY(!runSync(f.repo.isMemberElsewhere(other, r1)));
        runSync(f.repo.removeFromFolder(m1));
        QVERIFY(f.membership(m1)->deletedAt.has_value());
        QVERIFY(!runSync(f.repo.isMemberElsewhere(work, r1)));
    }

    // Ids reach fileInto from drags and stale screens: anything that is not a live recording or folder is
    // refused with a message, and nothing is written (no membership to nothing is replicated).
    void fileIntoRefusesWhatIsNotThere_data() {
        QTest::addColumn<QString>("parent"); // live, unknown, deleted
        QTest::addColumn<QString>("member"); // recording, unknown, trashed, folder, deleted folder
        QTest::addColumn<QString>("message");
        const QString noRecording = FolderRepository::kNoRecordingMessage;
        const QString noFolder = FolderRepository::kNoFolderMessage;
        QTest::newRow("unknown recording id") << "live"
                                              << "unknown" << noRecording;
        QTest::newRow("recording in the trash") << "live"
                                                << "trashed" << noRecording;
        QTest::newRow("unknown folder") << "unknown"
                                        << "recording" << noFolder;
        QTest::newRow("deleted folder") << "deleted"
                                        << "recording" << noFolder;
        QTest::newRow("folder into a deleted folder") << "deleted"
                                                      << "folder" << noFolder;
        QTest::newRow("deleted folder as the member") << "live"
                                                      << "deleted folder" << noFolder;
        QTest::newRow("new sub-folder of a deleted folder") << "deleted"
                                                            << "new folder" << noFolder;
    }
    void fileIntoRefusesWhatIsNotThere() {
        QFETCH(QString, parent);
        QFETCH(QString, member);
        QFETCH(QString, message);
        Fixture f;
        const QString live = f.folder("Live");
        const QString gone = f.folder("Gone");
        const QString recording = f.recording();
        const QString trashed = f.recording();
        RecordingsCompanion trash;
        trash.deletedAt = f.time.now();
        f.db.update(trash, trashed);
        runSync(f.repo.deleteFolder(gone));
        const QString other = f.folder("Other");

        const QString parentId = parent == "live"      ? live
                                 : parent == "deleted" ? gone
                                                       : QString("no-such-folder");
        const QHash<QString, QString> members{{"recording", recording},
                                              {"unknown", "no-such-recording"},
                                              {"trashed", trashed},
                                              {"folder", other},
                                              {"deleted folder", gone}};
        const qint64 queued = f.count("SELECT count(*) FROM ps_crud");
        const qint64 folders = f.count("SELECT count(*) FROM folders");
        QString error;
        try {
            if (member == "new folder")
                runSync(f.repo.createFolder("New", parentId));
            else
                runSync(f.repo.fileInto(parentId, members[member], member.contains("folder")));
        } catch (const std::invalid_argument& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, message);
        QCOMPARE(f.count("SELECT count(*) FROM ps_crud"), queued);
        QCOMPARE(f.count("SELECT count(*) FROM folders"), folders);
        QCOMPARE(f.count("SELECT count(*) FROM folder_memberships WHERE deleted_at IS NULL"), 0);
    }

    void liveFolderLookup() {
        Fixture f;
        const QString kept = f.folder("Kept");
        const QString gone = f.folder("Gone");
        runSync(f.repo.deleteFolder(gone));
        QCOMPARE(f.repo.liveFolder(kept).value_or(FolderRow()).name, QString("Kept"));
        QVERIFY(!f.repo.liveFolder(gone));
        QVERIFY(!f.repo.liveFolder("no-such-folder"));
    }

    // Deleting moves the contents to the first live parent or unfiles them; every row gets one timestamp.
    void deleteFolder_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QStringList>("parentAfter"); // live members of P afterwards
        QTest::addColumn<bool>("subIsRoot");
        QTest::newRow("top level") << "top" << QStringList{} << true;
        // Contents keep their positions and duplicates are not merged: r1 was in F twice.
        QTest::newRow("inside a parent")
            << "parent" << QStringList{"S@-1024", "r1@0", "r1@0", "r2@1"} << false;
        QTest::newRow("parent reached again through the sub-folder")
            << "cycle" << QStringList{"r1@0", "r1@0", "r2@1"} << true;
        QTest::newRow("only parent is gone") << "deadParent" << QStringList{} << true;
    }
    void deleteFolder() {
        QFETCH(QString, shape);
        QFETCH(QStringList, parentAfter);
        QFETCH(bool, subIsRoot);
        Fixture f;
        const QString p = f.folder("P");
        const QString target = f.folder("F", shape == "top" ? std::nullopt : std::optional(p));
        const QString s = f.folder("S", target);
        const QString r1 = f.recording(), r2 = f.recording();
        // Recordings at 0 and 1 inside F, and S on top at -1024.
        for (const auto& [rec, pos] : {std::pair{r1, 0.0}, std::pair{r2, 1.0}})
            runSync(f.repo.moveWithinFolder(runSync(f.repo.fileInto(target, rec)), pos));
        if (shape == "cycle") {
            // P placed inside S as well (as a synced tree can have it): moving S into P would close a loop.
            f.db.insert([&] {
                auto c = FolderMembershipsCompanion::insert(s, p);
                c.memberIsFolder = true;
                return c;
            }());
        }
        if (shape == "deadParent") {
            FoldersCompanion gone;
            gone.deletedAt = f.time.now();
            f.db.update(gone, p);
        }
        f.db.insert(FolderMembershipsCompanion::insert(target, r1)); // a synced duplicate inside F
        const qint64 before = f.time.nowSecs();
        f.time.advance(60'000);
        runSync(f.repo.deleteFolder(target));

        QCOMPARE(f.count("SELECT count(*) FROM folder_memberships WHERE folder_id = ? AND deleted_at IS NULL",
                         {target}),
                 0);
        QVERIFY(f.folderRow(target).deletedAt.has_value());
        const QHash<QString, QString> names{{r1, "r1"}, {r2, "r2"}, {s, "S"}};
        QCOMPARE(f.live(p, names), parentAfter);
        QCOMPARE(f.count("SELECT count(*) FROM folder_memberships WHERE member_id = ? AND deleted_at IS NULL",
                         {target}),
                 0);
        // One timestamp for the whole deletion, and no row written without it.
        const SqlRows stamps =
            f.db.getAll("SELECT DISTINCT updated_at FROM folder_memberships WHERE updated_at > ? "
                        "UNION SELECT DISTINCT coalesce(deleted_at, updated_at) FROM "
                        "folder_memberships WHERE updated_at > ?",
                        {before, before});
        QCOMPARE(stamps.size(), 1);
        QCOMPARE(stamps[0].value(0).toLongLong(), f.time.nowSecs());
        QCOMPARE(f.folderRow(target).updatedAt->toSecsSinceEpoch(), f.time.nowSecs());
        const bool sPlaced =
            f.count("SELECT count(*) FROM folder_memberships m JOIN folders f ON f.id = m.folder_id "
                    "WHERE m.member_id = ? AND m.deleted_at IS NULL AND f.deleted_at IS NULL",
                    {s}) > 0;
        QCOMPARE(!sPlaced, subIsRoot);
    }

    // Manual order: midpoints until the gap is used up, then the folder is renumbered and the midpoint taken.
    void reorderDownToRenormalisation() {
        Fixture f;
        const QString folder = f.folder("F");
        QStringList ms;
        for (int i = 0; i < 3; ++i) ms << runSync(f.repo.fileInto(folder, f.recording()));
        runSync(f.repo.adoptOrder(folder, ms)); // 0, 1024, 2048
        QCOMPARE(f.folderRow(folder).sortMode, QString("manual"));
        const auto pos = [&](const QString& id) { return f.membership(id)->position; };

        runSync(f.repo.reorderBetween(ms[1], ms[0], ms[2]));
        QCOMPARE(pos(ms[2]), 512.0);
        // Keep dropping new rows right below ms[2]: the gap above 512 halves every time until it is used up.
        QString following = ms[1], next;
        double last = 1024;
        int steps = 0;
        for (; steps < 200; ++steps) {
            next = runSync(f.repo.fileInto(folder, f.recording()));
            runSync(f.repo.reorderBetween(following, ms[2], next));
            if (pos(ms[2]) != 512.0) break; // renumbered
            QVERIFY(pos(next) > 512.0 && pos(next) < last);
            last = pos(next);
            following = next;
        }
        QVERIFY2(steps > 40 && steps < 200, qPrintable(QString::number(steps)));
        // The folder was renumbered to index * 1024 in its order at that moment (the new row was still on
        // top, at 0) and the new row then took the midpoint below ms[2].
        QCOMPARE(pos(ms[2]), 2048.0);
        QCOMPARE(pos(next), 2560.0);
        QList<double> positions;
        for (const auto& m : f.db.select<FolderMembershipRow>(
                 "SELECT * FROM folder_memberships WHERE folder_id = ? AND deleted_at IS NULL AND id <> ? "
                 "ORDER BY position",
                 {folder, next}))
            positions << m.position;
        QCOMPARE(positions.size(), steps + 3);
        for (int i = 0; i < positions.size(); ++i) QCOMPARE(positions[i], (i + 1) * 1024.0);

        // Dropping above a first row at -1024 gives -2048; below a row adds 1024.
        runSync(f.repo.moveWithinFolder(ms[0], -1024));
        runSync(f.repo.reorderBetween(ms[0], std::nullopt, ms[1]));
        QCOMPARE(pos(ms[1]), -2048.0);
        runSync(f.repo.reorderBetween(std::nullopt, ms[2], ms[1]));
        QCOMPARE(pos(ms[1]), pos(ms[2]) + 1024);
        runSync(f.repo.reorderBetween(std::nullopt, std::nullopt, ms[1]));
        QCOMPARE(pos(ms[1]), 0.0);
        runSync(f.repo.setSortMode(folder));
        QCOMPARE(f.folderRow(folder).sortMode, QString());
    }

    void listenSubtree() {
        Fixture f;
        const QString top = f.folder("Top");
        const QString sub = f.folder("Sub", top);
        const QString outside = f.folder("Outside");
        // A loop back to the top (as sync can deliver it) must not make the walk run forever.
        const QString loop = f.folder("Loop", sub);
        auto back = FolderMembershipsCompanion::insert(loop, top);
        back.memberIsFolder = true;
        f.db.insert(back);
        QStringList inTree;
        for (int i = 0; i < 450; ++i) {
            inTree << f.recording();
            runSync(f.repo.fileInto(i % 2 ? top : sub, inTree.last()));
        }
        const QString elsewhere = f.recording();
        runSync(f.repo.fileInto(outside, elsewhere));
        RecordingsCompanion excluded;
        excluded.listenExcluded = true;
        f.db.update(excluded, inTree.first());

        f.time.advance(1000);
        runSync(f.repo.setFolderListenSubtree(top, true));
        QCOMPARE(f.count("SELECT count(*) FROM folders WHERE auto_listen = 1"), 3); // Top, Sub, Loop
        QCOMPARE(
            f.count(
                "SELECT count(*) FROM recordings WHERE listen = 1 AND listen_excluded = 0 AND updated_at = ?",
                {f.time.nowSecs()}),
            450);
        QVERIFY(!f.recordingRow(elsewhere).listen.value_or(false));
        QVERIFY(!f.folderRow(outside).autoListen.value_or(false));

        // Filing into a folder that listens puts the recording on the listening list.
        const QString fresh = f.recording();
        f.time.advance(1000);
        runSync(f.repo.fileInto(sub, fresh));
        QCOMPARE(f.recordingRow(fresh).listen, std::optional(true));
        QCOMPARE(f.recordingRow(fresh).updatedAt->toSecsSinceEpoch(), f.time.nowSecs());

        // Switching Sub off reaches Top as well: the loop makes Top a descendant of Sub.
        runSync(f.repo.setFolderListenSubtree(sub, false));
        QCOMPARE(f.count("SELECT count(*) FROM folders WHERE auto_listen = 1"), 0);
        QCOMPARE(f.count("SELECT count(*) FROM recordings WHERE listen = 1"), 0);
    }

    // Observable state over a tree that arrives from sync with a cycle, duplicates and dangling rows.
    void stateOverSyncedTree() {
        Fixture f;
        PreferenceStore prefs;
        runSync(prefs.setStringList("root_folder_order", {"b", "missing"}));
        RootFolderOrderNotifier order(prefs);
        QCOMPARE(order.order(), (QStringList{"b", "missing"}));
        RecordingRepository recordings(f.db, f.time);
        FolderState state(f.repo, recordings, order);
        QVERIFY(state.rootFoldersLoading());
        QTRY_VERIFY(!state.rootFoldersLoading() && !state.childCountsLoading());
        QCOMPARE(state.rootFolders()->size(), 0);

        const auto put = [](const QString& table, const QString& id, QJsonObject data) {
            data.insert("created_at", 1700000000);
            return RemoteRowChange{RemoteRowChange::Kind::Put, table, id, data};
        };
        const auto place = [&](const QString& id, const QString& parent, const QString& member,
                               bool isFolder) {
            return put("folder_memberships", id,
                       {{"folder_id", parent},
                        {"member_id", member},
                        {"member_is_folder", isFolder},
                        {"position", 0}});
        };
        f.sync->applyRemoteChanges({
            put("folders", "a", {{"name", "Alpha"}}),
            put("folders", "b", {{"name", "beta"}}),
            put("folders", "c", {{"name", "Gamma"}}),
            put("folders", "d", {{"name", "Delta"}}),
            put("folders", "x", {{"name", "Gone"}, {"deleted_at", 1700000001}}),
            put("recordings", "r1", {{"project_id", f.projectId}, {"audio_path", ""}}),
            put("recordings", "r2",
                {{"project_id", f.projectId}, {"audio_path", ""}, {"deleted_at", 1700000002}}),
            // a and b hold each other; c sits in a; d sits in a tombstoned folder.
            place("m1", "a", "b", true),
            place("m2", "b", "a", true),
            place("m3", "a", "c", true),
            place("m4", "x", "d", true),
            // r1 twice in c, a trashed recording, a recording that does not exist, a member folder that is
            // gone.
            place("m5", "c", "r1", false),
            place("m6", "c", "r1", false),
            place("m7", "c", "r2", false),
            place("m8", "c", "nobody", false),
            place("m9", "c", "x", true),
        });
        QSignalSpy counts(&state, &FolderState::childCountsChanged);
        // a and b hold only each other, so they and c below them stay reachable from the top level; d's
        // parent is gone.
        QTRY_COMPARE(state.rootFolders()->size(), 4);
        QStringList roots;
        for (const auto& r : *state.rootFolders()) roots << r.id;
        QCOMPARE(roots, (QStringList{"b", "a", "d", "c"}));
        QTRY_COMPARE(state.countsOf("c"), (FolderCounts{0, 1}));
        QCOMPARE(state.countsOf("a"), (FolderCounts{2, 0}));
        QCOMPARE(state.countsOf("d"), (FolderCounts{0, 0}));
        QCOMPARE(state.filedItemIds(), (QSet<QString>{"r1", "r2", "nobody"}));
        QCOMPARE(state.subParentIds(), (QSet<QString>{"a", "b"}));

        // A change that leaves every count as it was publishes nothing new; the root list object is kept.
        const auto rootsBefore = state.rootFolders();
        const int published = counts.size();
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Remove, "folder_memberships", "m6", {}}});
        QTRY_COMPARE(state.allMemberships().size(), 8);
        QCOMPARE(counts.size(), published);
        QCOMPARE(state.rootFolders(), rootsBefore);

        order.setOrder({"d"});
        QCOMPARE(state.rootFolders()->first().id, QString("d"));

        QSignalSpy dragging(&state, &FolderState::draggingRecordingChanged);
        QVERIFY(!state.draggingRecording());
        state.setDraggingRecording(true);
        state.setDraggingRecording(true);
        QCOMPARE(dragging.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestFolderRepository)
#include "tst_folder_repository.moc"
