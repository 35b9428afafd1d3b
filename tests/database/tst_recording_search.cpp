// The full-text index and search over a small fixture library: the query table (words, prefixes, phrases,
// non-ASCII, operators typed as text, empty), ranking and filters, the index kept in step with local writes,
// remote batches, trash, restore and purge, and rebuilt when it is missing or damaged.
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/recording_repository.h"
#include "data/repositories/recording_search.h"
#include "data/search/search_markup.h"
#include "data/search/search_query.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using quorlin::test::runSync;

namespace {

// Members initialise in declaration order: dir before the sync database opened in it, then db over
// sync and time, then repo over db. Inbox and Work projects exist from construction.
struct Fixture {
    QTemporaryDir dir;
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::shared_ptr<SyncDatabase> sync = openSyncDatabase(dir.path());
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(sync, time);
    std::unique_ptr<RecordingRepository> repo = std::make_unique<RecordingRepository>(*db, time, dir.filePath("rec"));
    QString inbox = db->insert(ProjectsCompanion::insert("Inbox"));
    QString work = db->insert(ProjectsCompanion::insert("Work"));

    QString add(const QString& title, const QString& transcript, const QString& kind = "dictation",
                const QString& project = {}) {
        // Each recording is stamped one minute after the previous one, so a later add is always
        // the newer row; tie ranking relies on this.
        time.setNow(time.now().addSecs(60));
        // An empty project falls back to Inbox; the returned value is the new recording's id.
        return repo->insert({}, 1000, project.isEmpty() ? inbox : project, transcript, {kind, title}).id;
    }
    QStringList find(const QString& typed, SearchFilter filter = {}) {
        // Brings the index up to date with pending writes first, so results reflect everything
        // added so far.
        db->searchIndex().catchUp();
        const search::MatchQuery q = search::buildMatchQuery(typed);
        if (!q.searchable()) return {QStringLiteral("<none>")};
        RecordingSearch search(*db);
        QStringList titles;
        for (const SearchHit& hit : runSync(search.find(q, filter))) titles << hit.recording.title;
        return titles;
    }
    // Sorted so the query table can list expected titles regardless of rank.
    QStringList findSorted(const QString& typed) {
        QStringList titles = find(typed);
        titles.sort();
        return titles;
    }
    // The FTS5 docsize table holds one row per indexed document, so this counts recordings in the
    // index.
    qint64 indexed() { return db->get("SELECT count(*) FROM recording_search_docsize").value(0).toLongLong(); }
    void reopen() {
        // The repository holds a reference to db, so it goes first. sync is kept, so the same file
        // is reopened and the open-time index checks run again.
        repo.reset();
        db.reset();
        db = std::make_unique<AppDatabase>(sync, time);
        repo = std::make_unique<RecordingRepository>(*db, time, dir.filePath("rec"));
    }
};

// The fixture library of the query table, oldest first.
QJsonObject remoteRow(const QString& project, const QString& title, const QString& transcript) {
    // A recording in the shape of remote sync data: live unless a caller adds deleted_at, with a
    // fixed creation time and no audio.
    return {{"project_id", project}, {"title", title}, {"transcript", transcript}, {"audio_path", ""},
            {"audio_key", ""}, {"duration_ms", 1000}, {"created_at", 1772600000}, {"summary", ""},
            {"summary_key_ideas_json", "[]"}, {"summary_actions_json", "[]"}, {"summary_model", ""},
            {"kind", "dictation"}};
}

// Seven recordings. Errand is a task: it is indexed (indexed() counts 7 later) but never listed by
// search.
void fillLibrary(Fixture& f) {
    f.add("Standup", "We met for the weekly meeting about the budget and the release.");
    f.add("Café notes", "Le café était très bon. Naïve résumé of the straße tour.");
    f.add("Operators", "Use AND, OR and NOT NEAR the end (really) - a minus and a star * and a caret ^ col: x.");
    f.add("Markup", "Text with <b>bold</b> tags & an ampersand.");
    f.add("Long", "The quick brown fox jumps over the lazy dog");
    f.add("Errand", "Buy milk and eggs", "task");
    f.add("Tokyo", "東京タワー visit and Zürich");
}

} // namespace

class TestRecordingSearch : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { quorlin::test::isolateHome(); }

    void queries_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("titles");
        const QStringList none;
        QTest::newRow("one word") << "budget" << QStringList{"Standup"};
        QTest::newRow("case folded") << "BUDGET" << QStringList{"Standup"};
        QTest::newRow("two words, both needed") << "weekly release" << QStringList{"Standup"};
        QTest::newRow("two words, one missing") << "weekly zebra" << none;
        // The last word matches as a prefix, so "meet" finds "meeting".
        QTest::newRow("last word is a prefix") << "meet" << QStringList{"Standup"};
        // The trailing space finishes the word, so only a whole "meet" counts, and no transcript
        // has one.
        QTest::newRow("finished word is whole") << "meet " << none;
        QTest::newRow("earlier word is whole") << "meet budget" << none;
        QTest::newRow("phrase") << "\"lazy dog\"" << QStringList{"Long"};
        QTest::newRow("phrase in the wrong order") << "\"dog lazy\"" << none;
        QTest::newRow("phrase never a prefix") << "\"lazy do\"" << none;
        QTest::newRow("unclosed quote") << "\"quick brown" << QStringList{"Long"};
        QTest::newRow("title word") << "markup" << QStringList{"Markup"};
        QTest::newRow("diacritics either way") << "cafe" << QStringList{"Café notes"};
        QTest::newRow("diacritics typed") << "résumé naive" << QStringList{"Café notes"};
        QTest::newRow("umlaut") << "zurich" << QStringList{"Tokyo"};
        QTest::newRow("decomposed accent") << QString::fromUtf8("re\xcc\x81sume\xcc\x81") << QStringList{"Café notes"};
        QTest::newRow("CJK prefix") << "東京" << QStringList{"Tokyo"};
        // Taken as the word "and": it matches Operators, Standup and Tokyo, but not "ampersand",
        // which only contains it.
        QTest::newRow("AND as text") << "AND" << QStringList{"Operators", "Standup", "Tokyo"};
        // OR is not alternation: every word is needed, and no row has "zebra".
        QTest::newRow("OR as text") << "budget OR zebra" << none;
        // As a prefix, "not" matches the word NOT in Operators and the title word "notes" of Café
        // notes.
        QTest::newRow("NOT as text, and a prefix") << "NOT" << QStringList{"Café notes", "Operators"};
        QTest::newRow("NEAR as text") << "NEAR(budget release)" << none;
        // The minus is dropped rather than excluding, so Standup is found.
        QTest::newRow("leading minus is not exclusion") << "-budget" << QStringList{"Standup"};
        QTest::newRow("star alone") << "*" << QStringList{"<none>"};
        QTest::newRow("caret and column") << "^col: x" << QStringList{"Operators"};
        QTest::newRow("parentheses") << "(really)" << QStringList{"Operators"};
        QTest::newRow("quote inside word") << "bu\"dget" << none;
        QTest::newRow("markup typed") << "<b>bold</b>" << QStringList{"Markup"};
        QTest::newRow("ampersand only") << "&" << QStringList{"<none>"};
        QTest::newRow("empty") << "" << QStringList{"<none>"};
        QTest::newRow("blanks") << "   \t " << QStringList{"<none>"};
        QTest::newRow("NUL inside") << QString("bud") + QChar(0) + "get" << none;
        // A trailing unpaired surrogate does not stop "budget" from finding Standup.
        QTest::newRow("lone surrogate") << QString("budget") + QChar(0xD800) << QStringList{"Standup"};
        // Errand contains "milk" but is a task, so nothing is listed.
        QTest::newRow("tasks are not listed") << "milk" << none;
    }
    void queries() {
        QFETCH(QString, typed);
        QFETCH(QStringList, titles);
        // A fresh fixture per row keeps rows from affecting each other.
        Fixture f;
        fillLibrary(f);
        QCOMPARE(f.findSorted(typed), titles);
    }

    void refusesWhatCannotBeAnswered_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("10,001 characters") << QString(10001, 'a') << "too long";
        QTest::newRow("33 words") << QString("w ").repeated(33) << "Too many words";
        QTest::newRow("a word of 257 characters") << QString(257, 'a') << "too long";
    }
    void refusesWhatCannotBeAnswered() {
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        const search::MatchQuery q = search::buildMatchQuery(typed);
        QVERIFY(!q.searchable());
        QVERIFY2(q.refusal.contains(refusal), qPrintable(q.refusal));
        // At the limits the text is searched.
        QVERIFY(search::buildMatchQuery(QString("ab ").repeated(32)).searchable());
        // 9999 spaces plus one letter make 10,000 characters, which pass where 10,001 are refused.
        QVERIFY(search::buildMatchQuery(QString(9999, ' ') + "a").searchable());
    }

    void prefixModes() {
        using search::PrefixMode;
        // Every word is quoted; a star after the quote makes it a prefix, here only on the last
        // word.
        QCOMPARE(search::buildMatchQuery("meet bud", PrefixMode::lastWord).expression, QString("\"meet\" \"bud\"*"));
        QCOMPARE(search::buildMatchQuery("meet bud", PrefixMode::everyWord).expression, QString("\"meet\"* \"bud\"*"));
        QCOMPARE(search::buildMatchQuery("meet bud", PrefixMode::none).expression, QString("\"meet\" \"bud\""));
        // Even under everyWord a quoted phrase gets no star, matching "phrase never a prefix" in
        // the query table.
        QCOMPARE(search::buildMatchQuery("say \"a b\"", PrefixMode::everyWord).expression, QString("\"say\"* \"a b\""));
    }

    // Ranked by bm25 with the title weighted: a title match beats more matches in a transcript; ties go to the
    // newest.
    void ranksTitleMatchesFirst() {
        Fixture f;
        f.add("Other", "budget budget budget and more budget talk");
        f.add("Budget", "a plan");
        f.add("Third", "budget once");
        // Budget matches "budget" once, in its title, yet outranks Other, whose transcript has it
        // four times.
        QCOMPARE(f.find("budget").first(), QString("Budget"));
        f.add("Same A", "zeta");
        f.add("Same B", "zeta");
        // Same A and Same B score alike; Same B was added a minute later, so it ranks first.
        QCOMPARE(f.find("zeta"), (QStringList{"Same B", "Same A"}));
    }

    void filtersByKindProjectAndFolder() {
        Fixture f;
        const QString note = f.add("Note", "alpha note");
        const QString meeting = f.add("Meet", "alpha meeting", "meeting", f.work);
        const QString nested = f.add("Nested", "alpha nested");
        // Top holds Note directly and Child as a member folder, and Child holds Nested.
        const QString folder = f.db->insert(FoldersCompanion::insert("Top"));
        const QString child = f.db->insert(FoldersCompanion::insert("Child"));
        f.db->insert(FolderMembershipsCompanion::insert(folder, note));
        auto sub = FolderMembershipsCompanion::insert(folder, child);
        sub.memberIsFolder = true;
        f.db->insert(sub);
        f.db->insert(FolderMembershipsCompanion::insert(child, nested));
        Q_UNUSED(meeting);
        QCOMPARE(f.find("alpha").size(), 3);
        // The notes scope keeps both dictations and leaves out the meeting-kind recording.
        QCOMPARE(f.find("alpha", {LibraryListScope::notes, {}, {}, 20}), (QStringList{"Nested", "Note"}));
        QCOMPARE(f.find("alpha", {LibraryListScope::meetings, {}, {}, 20}), QStringList{"Meet"});
        QCOMPARE(f.find("alpha", {LibraryListScope::all, f.work, {}, 20}), QStringList{"Meet"});
        // Filtering by Top also finds Nested through Child, so folder filters reach into
        // subfolders.
        QCOMPARE(f.find("alpha", {LibraryListScope::all, {}, folder, 20}), (QStringList{"Nested", "Note"}));
        QCOMPARE(f.find("alpha", {LibraryListScope::all, {}, child, 20}), QStringList{"Nested"});
        // Project and folder filters combine: Nested is both in Inbox and in Child.
        QCOMPARE(f.find("alpha", {LibraryListScope::all, f.inbox, child, 20}), QStringList{"Nested"});
    }

    // Highlights come back marked; rendered, the transcript's own markup shows as text and only the matches
    // are bold.
    void snippetsAreMarkedAndRenderedSafely() {
        Fixture f;
        f.add("A <i>title</i> & more", "Text with <b>bold</b> tags & an ampersand.");
        f.db->searchIndex().catchUp();
        RecordingSearch search(*f.db);
        // Every word must be found, in the title or the transcript.
        const QList<SearchHit> one = runSync(search.find(search::buildMatchQuery("bold title"), {}));
        QCOMPARE(one.size(), 1);
        // The stored text's own tags and ampersand are escaped, and only the match marker becomes
        // <b>.
        QCOMPARE(search::markedToHtml(one.first().markedSnippet),
                 QString("Text with &lt;b&gt;<b>bold</b>&lt;/b&gt; tags &amp; an ampersand."));
        QCOMPARE(search::markedToHtml(one.first().markedTitle),
                 QString("A &lt;i&gt;<b>title</b>&lt;/i&gt; &amp; more"));
        const QString open(QChar(search::kMatchOpen)), close(QChar(search::kMatchClose));
        // Nested opens collapse into one <b>. The quote and apostrophe become entities, the
        // newline becomes a space, and the trailing unclosed open still gets its closing tag.
        QCOMPARE(search::markedToHtml(open + open + "a" + close + close + "\"'\n" + open + "b"),
                 QString("<b>a</b>&quot;&#39; <b>b</b>"));
    }

    // Local writes, trash, restore, purge and the remote-batch path all reach the index.
    void indexFollowsEveryWriter() {
        Fixture f;
        const QString id = f.add("First", "original words");
        QCOMPARE(f.find("original"), QStringList{"First"});
        // The update replaces both the transcript and the title, and the old words must leave the
        // index.
        f.repo->updateTranscript(id, "replacement text", {{}, {}, QString("Renamed")});
        QCOMPARE(f.find("original"), QStringList());
        QCOMPARE(f.find("replacement"), QStringList{"Renamed"});
        QVERIFY(f.repo->moveToTrash(id));
        QCOMPARE(f.find("replacement"), QStringList());
        // Trashing removes the document from the index outright, not just from results.
        QCOMPARE(f.indexed(), 0);
        f.repo->restore(id);
        QCOMPARE(f.find("replacement"), QStringList{"Renamed"});
        QVERIFY(f.repo->moveToTrash(id));
        runSync(f.repo->purgeNow(id));
        // Restoring after a purge brings back a row with empty text, which still counts as indexed
        // below.
        f.repo->restore(id); // a purged row has no words left to find
        QCOMPARE(f.find("replacement"), QStringList());

        // From sync: a new row, an edit of a local row, a trashed row and a removal.
        const QString local = f.add("Local", "local words");
        f.db->searchIndex().catchUp();
        const QJsonObject remote = remoteRow(f.inbox, "Remote", "synced words");
        const QJsonObject edited = remoteRow(f.inbox, "Local", "edited elsewhere");
        QJsonObject trashed = remote;
        trashed["deleted_at"] = 1772600100;
        // One batch: a new remote row, an edit of the local row, and a row that arrives already
        // trashed.
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "recordings", "r-1", remote},
                                    {RemoteRowChange::Kind::Put, "recordings", local, edited},
                                    {RemoteRowChange::Kind::Put, "recordings", "r-2", trashed}});
        // Only Remote now contains "words": the edit replaced Local's transcript with "edited
        // elsewhere", and r-2 is trashed.
        QCOMPARE(f.find("words"), QStringList{"Remote"});
        QCOMPARE(f.find("elsewhere"), QStringList{"Local"});
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Remove, "recordings", "r-1", {}}});
        QCOMPARE(f.find("synced"), QStringList());
        // Local plus the purged-then-restored row; the removed r-1 is gone.
        QCOMPARE(f.indexed(), 2); // the local row and the restored, emptied one
        // A removed row's rowid taken again by a new row, with a drain between and without one.
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "recordings", "top-1", remoteRow(f.inbox, "Top", "first tenant")}});
        QCOMPARE(f.find("tenant"), QStringList{"Top"});
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Remove, "recordings", "top-1", {}}});
        QCOMPARE(f.find("tenant"), QStringList());
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Put, "recordings", "top-2", remoteRow(f.inbox, "Next", "second tenant")}});
        QCOMPARE(f.find("tenant"), QStringList{"Next"});
        // Removal and a new row in one batch, with no drain between them.
        f.sync->applyRemoteChanges({{RemoteRowChange::Kind::Remove, "recordings", "top-2", {}},
                                    {RemoteRowChange::Kind::Put, "recordings", "top-3", remoteRow(f.inbox, "Third", "third lodger")}});
        QCOMPARE(f.find("tenant"), QStringList());
        QCOMPARE(f.find("lodger"), QStringList{"Third"});
        // repair returns false here, as it does below whenever the index is consistent.
        QVERIFY(!f.db->searchIndex().repair());
        // Nothing of the index is queued for upload or named in the queue.
        const SqlRows queued = f.db->getAll("SELECT data FROM ps_crud");
        for (const SqlRow& row : queued) QVERIFY(!row.value(0).toString().contains("recording_search"));
    }

    // A local insert still counts one row although the triggers write the index's note too.
    void typedWritesCountTheirRows() {
        Fixture f;
        const QString id = f.add("One", "text");
        RecordingsCompanion change;
        change.transcript = QString("other");
        // The update reports one affected row; the triggers' index writes are not added to the
        // count.
        QCOMPARE(f.db->update(change, id), 1);
    }

    // Drain steps run by themselves on the event loop after a write, and a watched search follows them.
    void watchedSearchFollowsTheIndex() {
        Fixture f;
        f.add("Alpha", "first words");
        RecordingSearch search(*f.db);
        // No catchUp is called here, so the watch can only see new rows if the drain runs on its
        // own from the event loop.
        auto query = search.watch(search::buildMatchQuery("words"), {});
        QTRY_COMPARE_WITH_TIMEOUT(query->result().size(), 1, 5000);
        f.add("Beta", "second words");
        QTRY_COMPARE_WITH_TIMEOUT(query->result().size(), 2, 5000);
        // Once the watch shows both rows, nothing is left waiting to be indexed.
        QCOMPARE(f.db->searchIndex().pendingCount(), 0);
    }

    void rebuiltWhenMissingOrDamaged() {
        Fixture f;
        fillLibrary(f);
        QCOMPARE(f.find("budget"), QStringList{"Standup"});
        // Missing: dropped (an older file); the next open builds it again, every live row included.
        f.db->execute("DROP TABLE recording_search");
        // Reopening finds the table missing and rebuilds it from every recording.
        f.reopen();
        QCOMPARE(f.find("budget"), QStringList{"Standup"});
        // All seven fixture rows, Errand included, are in the index again.
        QCOMPARE(f.indexed(), 7);
        // A trigger missing (an older program's file).
        f.db->execute("DROP TRIGGER recording_search_update");
        f.reopen();
        // The new row is found, so the reopen restored the dropped trigger's effect.
        f.add("Later", "later words");
        QCOMPARE(f.find("later"), QStringList{"Later"});
        // Out of step with nothing pending: a row taken out of the index behind its back.
        f.db->searchIndex().catchUp();
        // The FTS5 'delete' command takes Later out of the index while nothing is pending, so only
        // a consistency check on open can notice.
        f.db->execute("INSERT INTO recording_search (recording_search, rowid, title, transcript) SELECT 'delete', "
                      "rowid, title, transcript FROM ps_data__recordings WHERE title = 'Later'");
        QCOMPARE(f.find("later"), QStringList());
        f.reopen();
        QCOMPARE(f.find("later"), QStringList{"Later"});
        // Damaged: the index's own data overwritten; the integrity check finds it and repair rebuilds.
        f.db->execute("UPDATE recording_search_data SET block = x'00112233445566778899' WHERE id > 10");
        QVERIFY(f.db->searchIndex().repair());
        QCOMPARE(f.find("later"), QStringList{"Later"});
        QVERIFY(!f.db->searchIndex().repair());
    }
};

// Runs the tests without a GUI application; the moc include is needed for the Q_OBJECT class in
// this file.
QTEST_GUILESS_MAIN(TestRecordingSearch)
#include "tst_recording_search.moc"
