/*
 * Tests RecordingRepository against a real sync database in a temporary directory, with a manual
 * clock that tests move with later() to cross limits such as the trash retention. The Fixture
 * makes an audio folder and an Inbox project row, and its helpers insert recordings and write
 * small files into that folder. Results are read three ways: the repository's return values, raw
 * rows through row() and count(), and watched queries that re-run after writes and are awaited
 * with QTRY macros. The cases cover title derivation, transcript polishing, summaries, the trash
 * lifecycle (sweep, purge, empty) and its races with restores, and refused writes into missing
 * projects.
 */
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/recording_repository.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using quorlin::test::runSync;

namespace {

// Seconds in a day; trash ages are given in seconds, for example 30 * kDay + 1 is 2,592,001.
constexpr qint64 kDay = 86'400;

// Fields initialise in declaration order: directory, clock, database, repository (given the
// recordings folder path), then the Inbox project row whose id add() uses. The constructor body
// runs after all of them, so the recordings folder is created after the repository already holds
// its path.
struct Fixture {
    QTemporaryDir dir;
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::shared_ptr<SyncDatabase> sync = openSyncDatabase(dir.path());
    AppDatabase db{sync, time};
    RecordingRepository repo{db, time, dir.filePath("recordings")};
    QString inbox = db.insert(ProjectsCompanion::insert("Inbox"));

    Fixture() { QDir(dir.path()).mkpath("recordings"); }

    // Writes a few bytes to recordings/<name> inside the audio folder and returns the full path,
    // so sweeps and purges have a real file to delete.
    QString audioFile(const QString& name) {
        const QString path = dir.filePath("recordings/" + name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("RIFF....WAVE");
        return path;
    }
    // A WAV recording with the files made from it: the AAC copy for upload and the speaker sidecar.
    QStringList recordingFiles(const QString& name) {
        // The WAV path comes first. Tests pass it as the recording's audio path and expect the
        // other three files to go with it.
        const QString wav = audioFile(name + ".wav");
        return {wav, audioFile(name + ".m4a"), audioFile(name + ".wav.speakers.json"),
                audioFile(name + ".wav.untranscribed.json")};
    }
    // Inserts into the Inbox project with a fixed 1000 ms duration. Kind and title go in as the
    // options pair, so an empty kind and no title exercise the repository's defaults.
    Recording add(const QString& transcript, const QString& kind = {}, const QString& audio = {},
                  std::optional<QString> title = std::nullopt) {
        return repo.insert(audio, 1000, inbox, transcript, {kind, title});
    }
    SqlRow row(const QString& id) { return db.get("SELECT * FROM recordings WHERE id = ?", {id}); }
    qint64 count(const QString& sql) { return db.get(sql).value(0).toLongLong(); }
    // Moves the clock by secs, which may be negative, as in later(-1) below.
    void later(qint64 secs) { time.setNow(time.now().addSecs(secs)); }
};

// Waits up to five seconds for a watched query's first result, for checks that then read result()
// directly.
template <typename Query> void waitForResult(Query& q) {
    QTRY_VERIFY_WITH_TIMEOUT(q.hasResult(), 5000);
}

// The names of the files that are still there.
QStringList existing(const QStringList& files) {
    QStringList out;
    for (const QString& file : files)
        if (QFile::exists(file)) out << QFileInfo(file).fileName();
    return out;
}

// Keeps list order, so comparisons also check ordering, for example newest first in watchAll.
QStringList ids(const QList<Recording>& list) {
    QStringList out;
    for (const Recording& r : list) out << r.id;
    return out;
}

} // namespace

class TestRecordingRepository : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { quorlin::test::isolateHome(); }

    // Each row gives a transcript, an optional given title, the expected stored title and the
    // expected displayTitle(). Together they fix the limit at 60 characters: 61 characters of text
    // are cut to 60 plus an ellipsis, while exactly 60 are kept. An empty transcript with no title
    // stores an empty title but displays "Untitled recording".
    void titles_data() {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QVariant>("title"); // invalid: no title given
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("display");

        // 59 Bs and a full stop make 60 characters, the longest transcript kept without a cut.
        const QString sixty = QString(59, 'B') + ".";
        QTest::newRow("61 characters are cut to 60 and an ellipsis")
            << QString(60, 'A') + "." << QVariant() << QString(60, 'A') + QChar(0x2026)
            << QString(60, 'A') + QChar(0x2026);
        QTest::newRow("exactly 60 characters are kept whole") << sixty << QVariant() << sixty << sixty;
        // Each line break becomes a single space.
        QTest::newRow("three one-letter lines") << "A.\nB.\nC." << QVariant() << "A. B. C."
                                                << "A. B. C.";
        QTest::newRow("blank title falls back to the transcript")
            << "Call the bank." << QVariant("   ") << "Call the bank."
            << "Call the bank.";
        QTest::newRow("given title is trimmed") << "Call the bank." << QVariant("  Bank  ") << "Bank"
                                                << "Bank";
        QTest::newRow("no words, no title") << "" << QVariant() << ""
                                            << "Untitled recording";
        // Every run of white space in the text functions' sense is one blank, and the ends are trimmed by it.
        QTest::newRow("paragraphs") << QString("First.\u2029\u2029Second.\u2029") << QVariant()
                                    << "First. Second."
                                    << "First. Second.";
        QTest::newRow("no-break, ideographic and line separator spaces")
            << QString("A\u00A0\u00A0B\u3000C\u2028D\u202F\u2009E.") << QVariant() << "A B C D E."
            << "A B C D E.";
        QTest::newRow("Unicode white space at the ends")
            << QString("\u3000\u00A0Hi there.\u00A0\u2029") << QVariant() << "Hi there."
            << "Hi there.";
        // A cut through a surrogate pair moves before the pair; one that falls after it keeps it.
        const QString face = QStringLiteral("\U0001F600");
        // 59 As followed by the two-unit pair would put a 60-unit cut between its halves, so the
        // cut moves back to 59 and the pair is dropped whole.
        QTest::newRow("cut inside a surrogate pair")
            << QString(59, 'A') + face + "BBBB." << QVariant() << QString(59, 'A') + QChar(0x2026)
            << QString(59, 'A') + QChar(0x2026);
        // 58 As and the pair fill exactly 60 units, so the cut lands after the pair and it stays.
        QTest::newRow("cut right after a surrogate pair")
            << QString(58, 'A') + face + "BB." << QVariant() << QString(58, 'A') + face + QChar(0x2026)
            << QString(58, 'A') + face + QChar(0x2026);
    }
    // An invalid QVariant from the data becomes nullopt, meaning no title, which differs from a
    // blank title string. The stored title column must equal the returned title.
    void titles() {
        QFETCH(QString, transcript);
        QFETCH(QVariant, title);
        QFETCH(QString, expected);
        QFETCH(QString, display);
        Fixture f;
        const Recording r =
            f.add(transcript, {}, {}, title.isValid() ? std::optional(title.toString()) : std::nullopt);
        QCOMPARE(r.title, expected);
        QCOMPARE(r.displayTitle(), display);
        QCOMPARE(f.row(r.id).value(u"title").toString(), expected);
    }

    // insert polishes the transcript ("hello there" becomes "Hello there."), fills in the
    // project's name on the returned value and stamps createdAt from the clock. It leaves
    // updated_at NULL, so a fresh insert is not an edit.
    void insertStoresPolishedRowWithProjectName() {
        Fixture f;
        const Recording r = f.repo.insert("/a.wav", 4200, f.inbox, "hello there", {"task", std::nullopt});
        QCOMPARE(r.projectName, QString("Inbox"));
        QCOMPARE(r.transcript, QString("Hello there."));
        QCOMPARE(r.kind, QString("task"));
        QCOMPARE(r.durationMs, 4200);
        QCOMPARE(r.createdAt, f.time.now());
        QVERIFY(!r.listen);
        QVERIFY(f.row(r.id).value(u"updated_at").isNull());
    }

    void updateTranscript_data() {
        QTest::addColumn<bool>("giveTitle");
        QTest::addColumn<bool>("giveAudio");
        QTest::newRow("derived title replaces the user's, audio kept") << false << false;
        QTest::newRow("given title and audio") << true << true;
    }
    // Without a given title, the derived one replaces even a title the user set. Without new
    // audio, the old path and the 1000 ms duration stay. updated_at must equal the clock after
    // later(60), so the edit is stamped.
    void updateTranscript() {
        QFETCH(bool, giveTitle);
        QFETCH(bool, giveAudio);
        Fixture f;
        const Recording r = f.add("old words", {}, "/old.wav", QString("My own title"));
        f.later(60);
        TranscriptUpdate u;
        if (giveTitle) u.title = "Chosen";
        if (giveAudio) {
            u.audioPath = "/new.wav";
            u.durationMs = 9000;
        }
        f.repo.updateTranscript(r.id, "new words here", u);
        const SqlRow row = f.row(r.id);
        QCOMPARE(row.value(u"transcript").toString(), QString("New words here."));
        QCOMPARE(row.value(u"title").toString(), giveTitle ? QString("Chosen") : QString("New words here."));
        QCOMPARE(row.value(u"audio_path").toString(), giveAudio ? QString("/new.wav") : QString("/old.wav"));
        QCOMPARE(row.value(u"duration_ms").toLongLong(), giveAudio ? 9000 : 1000);
        QCOMPARE(row.value(u"updated_at").toLongLong(), f.time.nowSecs());
    }

    // saveSummary stores the summary text, key ideas, actions and model name, and stamps
    // summary_generated_at with the clock. setListen takes the flag before the id.
    void summaryListenAndDamagedLists() {
        Fixture f;
        const Recording r = f.add("words");
        f.repo.saveSummary(r.id, {"Overview", {"one", "two"}, {"act"}, "llama3"});
        f.repo.setListen(true, r.id);
        auto byId = f.repo.watchById(r.id);
        QVERIFY(byId->result().has_value());
        QCOMPARE(byId->result()->summary, QString("Overview"));
        QCOMPARE(byId->result()->summaryKeyIdeas, QStringList({"one", "two"}));
        QCOMPARE(byId->result()->summaryActions, QStringList({"act"}));
        QCOMPARE(byId->result()->summaryModel, QString("llama3"));
        QVERIFY(byId->result()->listen);
        QCOMPARE(f.row(r.id).value(u"summary_generated_at").toLongLong(), f.time.nowSecs());

        // Values written by another client: broken JSON and a NULL flag read as empty and false.
        f.db.execute("UPDATE recordings SET summary_actions_json = '{broken', listen = NULL WHERE id = ?",
                     {r.id});
        // The wait lets the watched query re-run after the raw UPDATE before its result is
        // checked.
        QTRY_VERIFY(byId->result()->summaryActions.isEmpty());
        QVERIFY(!byId->result()->listen);
    }

    // Age is how long after trashing the checks run. 29 days is still inside retention; 30 days
    // and one second is past it.
    void trashWindow_data() {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("listed");
        QTest::newRow("29 days") << 29 * kDay << true;
        QTest::newRow("30 days and one second") << 30 * kDay + 1 << false;
    }
    // An expired entry already drops out of the trash list and count before any sweep. sweepTrash
    // then returns 1, deletes the audio file and clears audio_path. The listed trashedAt is the
    // clock at moveToTrash, not at reading time.
    void trashWindow() {
        QFETCH(qint64, age);
        QFETCH(bool, listed);
        Fixture f;
        const QString audio = f.audioFile("a.wav");
        const Recording r = f.add("words", {}, audio);
        const QDateTime trashedAt = f.time.now();
        f.repo.moveToTrash(r.id);
        f.later(age);

        auto trash = f.repo.watchTrashed();
        auto count = f.repo.watchTrashCount();
        waitForResult(*trash);
        waitForResult(*count);
        QCOMPARE(trash->result().size(), listed ? 1 : 0);
        QCOMPARE(count->result(), listed ? 1 : 0);
        if (listed) {
            QCOMPARE(trash->result().first().recording.id, r.id);
            QCOMPARE(trash->result().first().trashedAt, trashedAt);
        }

        QCOMPARE(runSync(f.repo.sweepTrash()), listed ? 0 : 1);
        QCOMPARE(QFile::exists(audio), listed);
        QCOMPARE(f.row(r.id).value(u"audio_path").toString(), listed ? audio : QString());

        // Either way it can come back; an expired one without its audio.
        f.repo.restore(r.id);
        auto byId = f.repo.watchById(r.id);
        QVERIFY(byId->result().has_value());
        QCOMPARE(byId->result()->audioPath, listed ? audio : QString());
    }

    // Unknown ids are skipped and c was never asked for, so only a and b are followed. Trashing a
    // takes the result from 2 to 1.
    void watchByIdsFollowsOnlyTheNamedLiveRecordings() {
        Fixture f;
        const Recording a = f.add("first");
        const Recording b = f.add("second");
        const Recording c = f.add("not asked for");
        auto some = f.repo.watchByIds({a.id, b.id, "no-such-id"});
        QTRY_COMPARE(some->result().size(), 2);
        f.repo.moveToTrash(a.id);
        QTRY_COMPARE(some->result().size(), 1);
        QCOMPARE(some->result().first().id, b.id);
        Q_UNUSED(c);
    }

    // "Delete permanently" and "Empty Trash": the recording leaves every list, its row stays as a tombstone
    // for sync with nothing of its words left (transcript, title, summary), and its files go: the audio, the
    // AAC copy made for upload and the speaker sidecar.
    void purgeLeavesTombstone_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("delete permanently") << "purge";
        QTest::newRow("empty trash") << "empty";
    }
    // The tombstone's deleted_at is expected at the clock minus 31 days, that is now - 2,678,400
    // s, which places it past retention. updated_at equals the clock, so the purge counts as a
    // change for sync. The JSON list columns become "[]" and summary_generated_at becomes NULL.
    void purgeLeavesTombstone() {
        QFETCH(QString, operation);
        Fixture f;
        const QStringList files = f.recordingFiles("p");
        const Recording r = f.add("Secret words about the launch.", {}, files[0], QString("Launch plans"));
        f.repo.saveSummary(r.id, {"A summary", {"idea"}, {"action"}, "model-x"});
        const Recording other = f.add("kept");
        f.repo.moveToTrash(r.id);
        auto trash = f.repo.watchTrashed();
        auto byId = f.repo.watchById(r.id);
        QTRY_COMPARE(trash->result().size(), 1);
        // For emptyTrash the second recording is trashed too, which is why emptyTrash must report
        // 2.
        if (operation == "empty") f.repo.moveToTrash(other.id);

        f.later(5);
        if (operation == "purge")
            runSync(f.repo.purgeNow(r.id));
        else
            QCOMPARE(runSync(f.repo.emptyTrash()), 2);
        QTRY_VERIFY(trash->result().isEmpty());
        QVERIFY(!byId->result().has_value());
        QCOMPARE(existing(files), QStringList());
        const SqlRow row = f.row(r.id);
        for (const char* column : {"audio_path", "transcript", "title", "summary", "summary_model"})
            QVERIFY2(row.value(QString::fromLatin1(column)).toString().isEmpty(), column);
        QCOMPARE(row.value(u"summary_key_ideas_json").toString(), QString("[]"));
        QCOMPARE(row.value(u"summary_actions_json").toString(), QString("[]"));
        QVERIFY(!row.value(u"summary_generated_at").isValid());
        QCOMPARE(row.value(u"deleted_at").toLongLong(), f.time.nowSecs() - 31 * kDay);
        QCOMPARE(row.value(u"updated_at").toLongLong(), f.time.nowSecs());

        // A later sweep leaves the tombstone alone; purging an unknown id does nothing.
        f.later(60 * kDay);
        QCOMPARE(runSync(f.repo.sweepTrash()), 0);
        runSync(f.repo.purgeNow("no-such-id"));
    }

    // What a move to the trash found: the screens say "Moved to Trash" for the first two.
    void moveToTrashReporting() {
        Fixture f;
        const Recording r = f.add("words");
        QCOMPARE(f.repo.moveToTrashReporting(r.id), TrashMove::moved);
        const qint64 trashedAt = f.row(r.id).value(u"deleted_at").toLongLong();
        f.later(kDay);
        QCOMPARE(f.repo.moveToTrashReporting(r.id), TrashMove::alreadyInTrash);
        QCOMPARE(f.row(r.id).value(u"deleted_at").toLongLong(), trashedAt); // its retention keeps running
        f.later(30 * kDay);
        QCOMPARE(f.repo.moveToTrashReporting(r.id), TrashMove::gone); // expired
        QCOMPARE(f.repo.moveToTrashReporting("no-such-id"), TrashMove::gone);
    }

    // Emptying an empty trash returns 0. An entry trashed 31 days earlier is already past
    // retention, so emptying counts only a and b (2). Afterwards the trash list is empty and
    // watchAll holds only the live recording.
    void emptyTrash() {
        Fixture f;
        QCOMPARE(runSync(f.repo.emptyTrash()), 0);

        const Recording expired = f.add("old", {}, f.audioFile("old.wav"));
        f.repo.moveToTrash(expired.id);
        f.later(31 * kDay);
        const QString audio = f.audioFile("b.wav");
        const Recording a = f.add("a", {}, audio);
        const Recording b = f.add("b");
        const Recording live = f.add("live");
        f.repo.moveToTrash(a.id);
        f.repo.moveToTrash(b.id);

        QCOMPARE(runSync(f.repo.emptyTrash()), 2);
        QVERIFY(!QFile::exists(audio));
        auto trash = f.repo.watchTrashed();
        waitForResult(*trash);
        QVERIFY(trash->result().isEmpty());
        auto all = f.repo.watchAll();
        waitForResult(*all);
        QCOMPARE(ids(all->result()), QStringList{live.id});
    }

    // A restore (by the user, or arriving through sync) can land between the moment the trash work read its
    // list and the moment it reaches the entry: that entry keeps its row and its files. What is purged or
    // swept loses its AAC copy and speaker sidecar along with its audio.
    void trashRaces_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("trashAgain"); // the restored entry is trashed again at once
        QTest::newRow("purge of a recording restored meanwhile") << "purge" << false;
        QTest::newRow("emptying the trash") << "empty" << false;
        QTest::newRow("emptying the trash, entry trashed again") << "empty" << true;
        QTest::newRow("sweep") << "sweep" << false;
        QTest::newRow("sweep, entry trashed again") << "sweep" << true;
    }
    // Two recordings, each with four files, are trashed one second apart. In the purge case one is
    // restored before both are purged. For empty and sweep, a tablesChanged handler restores an
    // entry during the operation. The result is 1, except when emptying with trashAgain: the
    // re-trashed entry is still purged, giving 2. The sweep skips it because re-trashing restarted
    // its retention clock.
    void trashRaces() {
        QFETCH(QString, operation);
        QFETCH(bool, trashAgain);
        Fixture f;
        QHash<QString, QStringList> files; // recording id -> its files
        for (const QString& name : QStringList{"a", "b"}) {
            const QStringList made = f.recordingFiles(name);
            files.insert(f.add("Words.", {}, made.first()).id, made);
        }
        for (const QString& id : files.keys()) {
            QVERIFY(f.repo.moveToTrash(id));
            f.later(1);
        }
        // Puts both entries past retention, so without the restore the sweep would take both.
        if (operation == "sweep") f.later(31 * kDay);

        QString restored;
        // Records which id came back, so the checks below know which entry should keep its row and
        // files.
        const auto restore = [&](const QString& id) {
            restored = id;
            f.repo.restore(id);
            if (trashAgain) f.repo.moveToTrash(id);
        };
        if (operation == "purge") {
            restore(files.keys().first());
            for (const QString& id : files.keys()) runSync(f.repo.purgeNow(id));
        } else {
            // The other entry comes back right after the operation's first write.
            const auto restoreTheOther = [&] {
                // Runs on every tablesChanged but restores at most once, guarded by restored.
                // Choosing an entry whose audio_path is still set picks the one the operation has
                // not reached yet.
                for (const QString& id : files.keys())
                    if (restored.isEmpty() && !f.row(id).value(u"audio_path").toString().isEmpty())
                        restore(id);
            };
            const auto connection = QObject::connect(&f.db, &AppDatabase::tablesChanged, restoreTheOther);
            const int done = runSync(operation == "empty" ? f.repo.emptyTrash() : f.repo.sweepTrash());
            // Disconnected so that no restore can happen after the operation returns.
            QObject::disconnect(connection);
            // Emptying purges an entry that is back in the trash; the sweep does not: its clock started
            // again.
            QCOMPARE(done, operation == "empty" && trashAgain ? 2 : 1);
        }
        QVERIFY(!restored.isEmpty());
        for (const QString& id : files.keys()) {
            // The restored entry keeps its row and files unless it was trashed again and then
            // emptied.
            const bool kept = id == restored && !(operation == "empty" && trashAgain);
            QCOMPARE(f.row(id).value(u"audio_path").toString(), kept ? files[id].first() : QString());
            QStringList all;
            for (const QString& file : files[id]) all << QFileInfo(file).fileName();
            QCOMPARE(existing(files[id]), kept ? all : QStringList{});
        }
    }

    void sweepDeletesOnlyInsideAudioFolder() {
        // Audio paths arrive from other devices through sync; a path outside the audio folder is never
        // deleted.
        Fixture f;
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath("keep.txt");
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The audio path lies outside the fixture's recordings folder.
        const Recording r = f.add("words", {}, outside);
        f.repo.moveToTrash(r.id);
        f.later(31 * kDay);
        // The sweep still counts the entry and clears its audio_path; the check after it shows the
        // outside file remains.
        QCOMPARE(runSync(f.repo.sweepTrash()), 1);
        QVERIFY(QFile::exists(outside));
        QCOMPARE(f.row(r.id).value(u"audio_path").toString(), QString());
    }

    // Only a meeting with a transcript whose title is "Meeting · HH:MM" with a two-digit hour is
    // reported. A one-digit hour, a real title, an empty transcript or another kind are not.
    void untitledMeetings_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<bool>("found");
        QTest::newRow("two-digit hour") << QString("Meeting · 09:41") << "meeting"
                                        << "We met." << true;
        QTest::newRow("one-digit hour") << QString("Meeting · 9:41") << "meeting"
                                        << "We met." << false;
        QTest::newRow("already titled") << "Budget review"
                                        << "meeting"
                                        << "We met." << false;
        QTest::newRow("no transcript yet") << QString("Meeting · 09:41") << "meeting"
                                           << "" << false;
        QTest::newRow("not a meeting") << QString("Meeting · 09:41") << "dictation"
                                       << "We met." << false;
    }
    void untitledMeetings() {
        QFETCH(QString, title);
        QFETCH(QString, kind);
        QFETCH(QString, transcript);
        QFETCH(bool, found);
        Fixture f;
        const Recording r = f.add(transcript, kind, "/m.wav", title);
        QCOMPARE(ids(runSync(f.repo.untitledMeetings())), found ? QStringList{r.id} : QStringList{});
    }

    // since is the start time and cutoff is 600 s later. "Too early" sits at since - 1 s, the next
    // four at since + 1 s, and newPending at since + 901 s. unitsSince returns transcribed and
    // newPending. An untranscribed recording counts only after cutoff, which is why oldPending is
    // excluded. The empty-kind, trashed and empty rows are also excluded.
    void unitsSinceAndPending() {
        Fixture f;
        const QDateTime since = f.time.now();
        const QDateTime cutoff = since.addSecs(600);
        f.later(-1);
        f.add("Too early.", "dictation");
        f.later(2);
        const Recording transcribed = f.add("Done.", "task");
        const Recording oldPending = f.add("", "meeting", "/old.wav");
        f.add("Outside units.");
        const Recording trashed = f.add("Gone.", "dictation");
        f.repo.moveToTrash(trashed.id);
        f.later(900);
        const Recording newPending = f.add("", "dictation", "/new.wav");
        f.add("", "dictation"); // neither text nor audio

        QCOMPARE(ids(runSync(f.repo.unitsSince(since, cutoff))),
                 (QStringList{transcribed.id, newPending.id}));
        // Recordings with audio but no transcript, in creation order, regardless of since or
        // cutoff.
        QCOMPARE(ids(runSync(f.repo.pendingTranscriptions())), (QStringList{oldPending.id, newPending.id}));
    }

    // Deleting the project row directly leaves an orphan recording. watchAll, watchForProject,
    // pendingTranscriptions (even though the orphan has audio and no text), watchById and
    // watchLiveIds must all leave it out.
    void recordingWithoutProjectIsLeftOut() {
        Fixture f;
        const QString gone = f.db.insert(ProjectsCompanion::insert("Gone"));
        const Recording kept = f.add("Kept.");
        const Recording orphan = f.repo.insert("/o.wav", 0, gone, "", {"meeting", std::nullopt});
        f.db.deleteWhere("projects", "id = ?", {gone});

        auto all = f.repo.watchAll();
        auto forGone = f.repo.watchForProject(gone);
        waitForResult(*all);
        waitForResult(*forGone);
        QCOMPARE(ids(all->result()), QStringList{kept.id});
        QVERIFY(forGone->result().isEmpty());
        QVERIFY(runSync(f.repo.pendingTranscriptions()).isEmpty());
        QVERIFY(!f.repo.watchById(orphan.id)->result().has_value());
        auto liveIds = f.repo.watchLiveIds();
        waitForResult(*liveIds);
        QCOMPARE(liveIds->result(), QSet<QString>{kept.id});
    }

    // A recording written into a project with no row would be in no list: the write is refused instead.
    void writeIntoMissingProject_data() {
        QTest::addColumn<bool>("insert");  // else moveToProject
        QTest::addColumn<bool>("deleted"); // the project existed and was deleted, else it never existed
        QTest::newRow("insert, unknown project") << true << false;
        QTest::newRow("insert, deleted project") << true << true;
        QTest::newRow("move, unknown project") << false << false;
        QTest::newRow("move, deleted project") << false << true;
    }
    // Unknown and deleted projects are both refused with kMissingProjectMessage. If no exception
    // is thrown, error stays empty and the comparison fails. Afterwards the table still holds one
    // recording, the kept one is still in Inbox, and ps_crud has not grown.
    void writeIntoMissingProject() {
        QFETCH(bool, insert);
        QFETCH(bool, deleted);
        Fixture f;
        const Recording kept = f.add("Kept.");
        QString project = "no-such-project";
        if (deleted) {
            project = f.db.insert(ProjectsCompanion::insert("Gone"));
            f.db.deleteWhere("projects", "id = ?", {project});
        }
        const qint64 queued = f.count("SELECT count(*) FROM ps_crud");
        QString error;
        try {
            if (insert)
                f.repo.insert("/new.wav", 0, project, "Words.");
            else
                f.repo.moveToProject(kept.id, project);
        } catch (const ValidationException& e) {
            error = e.message();
        }
        QCOMPARE(error, QString(RecordingRepository::kMissingProjectMessage));
        QCOMPARE(f.count("SELECT count(*) FROM recordings"), 1);
        QCOMPARE(f.row(kept.id).value(u"project_id").toString(), f.inbox);
        QCOMPARE(f.count("SELECT count(*) FROM ps_crud"), queued);
    }

    // Only the first move returns true. A repeat or an unknown id returns false and writes
    // nothing: deleted_at keeps the first stamp and ps_crud does not grow.
    void moveToTrashSaysWhetherItMoved() {
        Fixture f;
        const Recording r = f.add("Words.");
        const qint64 trashedAt = f.time.nowSecs();
        QVERIFY(f.repo.moveToTrash(r.id));
        f.later(60);
        const qint64 queued = f.count("SELECT count(*) FROM ps_crud");
        QVERIFY(!f.repo.moveToTrash(r.id)); // already there: its retention keeps counting from the first time
        QVERIFY(!f.repo.moveToTrash("no-such-id"));
        QCOMPARE(f.row(r.id).value(u"deleted_at").toLongLong(), trashedAt);
        QCOMPARE(f.count("SELECT count(*) FROM ps_crud"), queued);
    }

    // watchAll lists newest first, so second comes before first after later(1). Renaming the
    // project updates projectName in the watched list. Restoring second puts it back in its
    // earlier place with exactly one resultChanged.
    void watchedListsFollowWrites() {
        Fixture f;
        const QString work = f.db.insert(ProjectsCompanion::insert("Work"));
        auto all = f.repo.watchAll();
        auto forWork = f.repo.watchForProject(work);
        waitForResult(*all);
        QVERIFY(all->result().isEmpty());

        const Recording first = f.add("First.");
        f.later(1);
        const Recording second = f.add("Second.");
        QTRY_COMPARE(ids(all->result()), (QStringList{second.id, first.id}));

        f.repo.moveToProject(first.id, work);
        QTRY_COMPARE(ids(forWork->result()), QStringList{first.id});
        ProjectsCompanion rename;
        rename.name = "Work stuff";
        f.db.update(rename, work);
        QTRY_COMPARE(forWork->result().first().projectName, QString("Work stuff"));

        f.repo.moveToTrash(second.id);
        QTRY_COMPARE(ids(all->result()), QStringList{first.id});
        QSignalSpy changed(all.get(), &WatchedQueryBase::resultChanged);
        f.repo.restore(second.id);
        QTRY_COMPARE(ids(all->result()), (QStringList{second.id, first.id}));
        QCOMPARE(changed.size(), 1);
    }
};

// Runs the test class under a QCoreApplication, whose event loop the watched queries and QTRY
// waits need.
QTEST_GUILESS_MAIN(TestRecordingRepository)
#include "tst_recording_repository.moc"
