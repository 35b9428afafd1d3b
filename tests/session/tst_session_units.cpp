/*
 * Tests the session unit list: `SessionUnitsNotifier`, the loaders that turn stored recordings
 * into units, and `SessionUnitsModel`, which shows the list to views. Each test builds its own
 * Fixture: a `ManualTime` clock fixed at 10:00 and a notifier whose trace callback turns each
 * event into one plain string, so the assertions compare text. The tests take open meetings and
 * tasks from engine text through the user's typing to completion, then check ids, list order,
 * texts, timestamps, the filter and the trace. Seeding and reseeding from stored rows are checked
 * for when they leave the list alone, update it in place or rebuild it. `loadFromStore` runs
 * against a real database in a temporary directory to check which stored recordings come back as
 * units.
 */
#include "core/scheduler.h"
#include "data/audio/quiet_recordings.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/preference_store.h"
#include "session/session_units.h"
#include "session/session_units_model.h"
#include "support/run_sync.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using quorlin::test::runSync;
using Type = SessionUnitType;

namespace {

// Each test gets its own notifier and clock, so unit ids and trace lines start fresh in every
// test.
struct Fixture {
    // `at(10, 0)` equals `time.now()` until a test advances the clock, so expected start and end
    // times can be written as clock times.
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    QStringList trace;
    // Each event becomes "category/event key=value ...", with the fields in the order the notifier
    // passes them. For example, category SNAP, event reseed_rebuilt and fields units=3,
    // fresh_ids=1 give the string that `reseed()` expects.
    SessionUnitsNotifier units{time, [this](const QString& c, const QString& e, const TraceFields& f) {
                                   QStringList parts{c + "/" + e};
                                   for (const auto& [key, value] : f) parts << key + "=" + value.toString();
                                   trace << parts.join(' ');
                               }};

    // Uses the same date as the clock's start, so `at(10, 30)` is exactly 30 minutes after the
    // start.
    QDateTime at(int hour, int minute) const { return QDateTime(QDate(2026, 3, 4), QTime(hour, minute)); }
    // Stops the whole run with `qFatal` when the id is unknown, instead of dereferencing null;
    // tests that expect a unit to be gone use `units.find` instead.
    const SessionUnit& unit(int id) const {
        const SessionUnit* u = units.find(id);
        if (!u) qFatal("no unit %d", id);
        return *u;
    }
    // The ids in the notifier's list order, which the tests read as the display order.
    QList<int> ids() const {
        QList<int> out;
        for (const SessionUnit& u : units.units()) out << u.id;
        return out;
    }
};

// A unit as it comes from storage: closed, with a start on an earlier day and an end 60 s later.
// `reseed` checks that clear `endedAt` start from this.
SessionUnit stored(const QString& rowId, Type type, const QString& text = "text") {
    SessionUnit u;
    u.type = type;
    u.text = text;
    u.rowId = rowId;
    u.closed = true;
    u.startedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
    u.endedAt = u.startedAt.addSecs(60);
    return u;
}

// The transcript and audio path are built from the id, so `fromRecordings` can check every unit
// against its own `rowId` in one loop.
Recording row(const QString& id, const QString& kind, qint64 durationMs, const QDateTime& created) {
    Recording r;
    r.id = id;
    r.kind = kind;
    r.durationMs = durationMs;
    r.createdAt = created;
    r.transcript = "words of " + id;
    r.audioPath = "/audio/" + id + ".wav";
    return r;
}

} // namespace

class TestSessionUnits : public QObject {
    Q_OBJECT
private slots:
    // Setting a filter and then adding work clears the filter again. The open meeting's text
    // follows the engine until the user types; after that, only the engine's new words are added.
    void openMeetingFollowsTheEngineUntilTyped() {
        Fixture f;
        f.units.setUnitFilter(Type::task);
        f.units.addClosedDictation(f.at(9, 59), f.at(9, 58), "a note");
        QCOMPARE(f.units.unitFilter(), std::nullopt); // new work is never hidden by the chips

        f.units.setUnitFilter(Type::task);
        f.units.upsertOpenMeeting(f.at(10, 0), "Budget review");
        QCOMPARE(f.units.unitFilter(), std::nullopt);
        // `openMeetingId` is an optional; dereferencing it is valid here only because the upsert
        // just opened a meeting.
        const int meeting = *f.units.openMeetingId();
        QCOMPARE(f.units.units().first().id, meeting); // newest first
        QVERIFY(f.unit(meeting).isOpen() && !f.unit(meeting).closed);

        f.units.upsertOpenMeeting(f.at(10, 0), "Budget review, revised figures");
        QCOMPARE(f.unit(meeting).text, QString("Budget review, revised figures"));
        f.units.typeIntoOpenMeeting("Budget review (my note)");
        // After typing, only the engine's words beyond its last snapshot are added. The snapshot
        // "Budget review, revised figures" grows by " and dates", and that is appended to the
        // typed "Budget review (my note)".
        f.units.upsertOpenMeeting(f.at(10, 0), "Budget review, revised figures and dates");
        QCOMPARE(f.unit(meeting).text, QString("Budget review (my note) and dates"));
        QCOMPARE(f.ids().size(), 2);

        // 30 minutes, so the completed meeting's end is `at(10, 30)`.
        f.time.advance(30 * 60 * 1000);
        // Each entry gives the end, then the start, then the captured text, as the assertions on
        // `startedAt` and `endedAt` show. The call returns the ids of the units it closed.
        const QList<int> done =
            f.units.completeMeetings({{f.time.now(), f.at(10, 0), "Budget review, revised figures and dates."}});
        QCOMPARE(done, QList<int>{meeting});
        const SessionUnit& closed = f.unit(meeting);
        QVERIFY(closed.closed && !closed.isOpen());
        QCOMPARE(closed.text, QString("Budget review, revised figures and dates.")); // the captured text wins
        QCOMPARE(closed.startedAt, f.at(10, 0));
        QCOMPARE(closed.endedAt, f.at(10, 30));
        QCOMPARE(f.units.openMeetingId(), std::nullopt);

        // A meeting that completes with no open unit (captured in one chunk) still becomes a unit; the next
        // open meeting is a new unit whose text the engine owns again.
        const QList<int> more = f.units.completeMeetings({{f.at(10, 40), f.at(10, 35), "Quick sync"}});
        QCOMPARE(more.size(), 1);
        QVERIFY(more[0] != meeting && f.unit(more[0]).closed);
        f.units.upsertOpenMeeting(f.at(10, 45), "Next");
        f.units.upsertOpenMeeting(f.at(10, 45), "Next one");
        QCOMPARE(f.unit(*f.units.openMeetingId()).text, QString("Next one"));
        // Discarding removes the open unit itself. That leaves three: the dictation, the completed
        // meeting and "Quick sync".
        f.units.discardOpenMeeting();
        QCOMPARE(f.units.openMeetingId(), std::nullopt);
        QCOMPARE(f.ids().size(), 3);
    }

    // `completeTask` either closes the open task or creates a closed one when none is open.
    // `typeIntoOpenTask` hands the text to the user in the same way as with meetings.
    void tasks() {
        Fixture f;
        // No open task: completing still yields a new closed task.
        const int lone = f.units.completeTask("Call the bank");
        QCOMPARE(f.unit(lone).type, Type::task);
        QVERIFY(f.unit(lone).closed);
        QCOMPARE(f.unit(lone).startedAt, f.time.now());
        QCOMPARE(f.unit(lone).endedAt, f.time.now());

        f.units.upsertOpenTask("Buy");
        const int open = *f.units.openTaskId();
        QCOMPARE(f.unit(open).startedAt, f.time.now());
        f.units.typeIntoOpenTask("Buy oat milk!");
        // The engine moved from "Buy" to "Buy milk", so only " milk" is appended to the typed
        // text, giving "Buy oat milk! milk".
        f.units.upsertOpenTask("Buy milk");
        QCOMPARE(f.unit(open).text, QString("Buy oat milk! milk"));
        f.time.advance(5000);
        // Completing returns the open task's id; its text becomes the final text and its end
        // becomes the advanced clock time.
        QCOMPARE(f.units.completeTask("Buy milk and eggs"), open);
        QCOMPARE(f.unit(open).text, QString("Buy milk and eggs"));
        QCOMPARE(f.unit(open).endedAt, f.time.now());

        // Removing the open task forgets it: the next text opens a new unit.
        f.units.upsertOpenTask("Water plants");
        const int second = *f.units.openTaskId();
        f.units.removeUnit(second);
        QCOMPARE(f.units.openTaskId(), std::nullopt);
        QVERIFY(!f.units.find(second));
        // With no open task, the typed text has no visible effect: the next upsert opens a unit
        // with a different id.
        f.units.typeIntoOpenTask("ignored");
        f.units.upsertOpenTask("Water the plants");
        QVERIFY(*f.units.openTaskId() != second);
        f.units.discardOpenTask();
        // The task opened second comes first, even though both tasks started at the same clock
        // time.
        QCOMPARE(f.ids(), (QList<int>{open, lone}));
    }

    void attachAndRemove() {
        Fixture f;
        const int note = f.units.addClosedDictation(f.at(10, 0), f.at(9, 58), "note");
        // An empty audio path sets only the row. Later, an empty path leaves an already attached
        // path in place.
        f.units.attachRecording(note, "", "row-1");
        QCOMPARE(f.unit(note).rowId, QString("row-1"));
        QCOMPARE(f.unit(note).audioPath, QString());
        f.units.attachRecording(note, "/a/dictation_x.wav", "row-1");
        QCOMPARE(f.unit(note).audioPath, QString("/a/dictation_x.wav"));
        f.units.attachRecording(note, "", "row-1");
        QCOMPARE(f.unit(note).audioPath, QString("/a/dictation_x.wav"));
        // An unknown unit id is ignored rather than failing.
        f.units.attachRecording(99, "/x", "row-x"); // unknown unit: nothing
        f.units.removeUnit(note);
        QCOMPARE(f.units.count(), 0);
        const int next = f.units.addClosedDictation(f.at(10, 1), f.at(10, 1), "");
        // Ids keep growing after a removal, so a deleted unit's id never points at new work.
        QVERIFY(next > note); // ids are never reused
    }

    // The kind string picks the type, and an empty kind becomes a dictation. A meeting runs from
    // `createdAt` forward by its duration, for example 10:00 to 10:30. A dictation ends at
    // `createdAt` and starts its duration earlier: 2 minutes gives 9:58.
    void fromRecordings() {
        const QDateTime ten(QDate(2026, 3, 4), QTime(10, 0));
        const QList<SessionUnit> units = sessionUnitsFromRecordings(
            {row("m", "meeting", 30 * 60'000, ten), row("n", "dictation", 2 * 60'000, ten),
             row("t", "task", 0, ten), row("o", "", 1000, ten)});
        QCOMPARE(units.size(), 4);
        QCOMPARE(units[0].type, Type::meeting);
        QCOMPARE(units[0].startedAt, ten);
        QCOMPARE(units[0].endedAt, ten.addSecs(30 * 60));
        QCOMPARE(units[1].type, Type::dictation);
        QCOMPARE(units[1].startedAt, ten.addSecs(-120));
        QCOMPARE(units[1].endedAt, ten);
        QCOMPARE(units[2].type, Type::task);
        QCOMPARE(units[3].type, Type::dictation);
        for (const SessionUnit& u : units) {
            // Converted units are all closed and carry id 0; real ids are given only when a
            // notifier takes them.
            QVERIFY(u.closed && u.id == 0);
            QCOMPARE(u.text, "words of " + u.rowId);
            QCOMPARE(u.audioPath, "/audio/" + u.rowId + ".wav");
        }
    }

    // `seed` fills only an empty list and gives ids 0 and 1 in input order. A second seed is
    // ignored, so the count stays 2.
    void seedOnlyAnEmptyList() {
        Fixture f;
        f.units.seed({stored("a", Type::dictation), stored("b", Type::task)});
        QCOMPARE(f.ids(), (QList<int>{0, 1}));
        f.units.seed({stored("c", Type::meeting)});
        QCOMPARE(f.units.count(), 2);
    }

    // `reseed` compares the stored rows with the current list. It may do nothing, update text in
    // place, or rebuild while keeping ids by row, and it refuses to act while work is unfinished.
    void reseed() {
        Fixture f;
        f.units.seed({stored("a", Type::dictation), stored("b", Type::task)});
        const int a = f.units.units()[0].id;
        const int b = f.units.units()[1].id;
        QSignalSpy changed(&f.units, &SessionUnitsNotifier::unitsChanged);

        // Same rows, same kinds: the list stays and nothing is logged.
        f.units.reseed({stored("a", Type::dictation), stored("b", Type::task)});
        QCOMPARE(changed.count(), 0);
        QVERIFY(f.trace.isEmpty());
        // Same rows with a transcript that arrived meanwhile: the text reaches the unit in place.
        f.units.reseed({stored("a", Type::dictation, "now transcribed"), stored("b", Type::task)});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.unit(a).text, QString("now transcribed"));
        QVERIFY(f.trace.isEmpty());

        // One new row: it gets a fresh id, the others keep theirs.
        f.units.reseed({stored("a", Type::dictation), stored("b", Type::task), stored("c", Type::meeting)});
        QCOMPARE(f.units.count(), 3);
        QCOMPARE(f.units.units()[0].id, a);
        QCOMPARE(f.units.units()[1].id, b);
        const int c = f.units.units()[2].id;
        QVERIFY(c != a && c != b);
        // A rebuild is traced with the unit count and the number of ids that had to be newly
        // given.
        QCOMPARE(f.trace, QStringList{"SNAP/reseed_rebuilt units=3 fresh_ids=1"});

        // A row whose kind changed is not the same unit list: rebuilt, ids kept by row.
        f.units.reseed({stored("a", Type::meeting), stored("b", Type::task), stored("c", Type::meeting)});
        QCOMPARE(f.units.units()[0].id, a);
        QCOMPARE(f.unit(a).type, Type::meeting);
        QCOMPARE(f.trace.last(), QString("SNAP/reseed_rebuilt units=3 fresh_ids=0"));

        // While a meeting is open, or any unit has no end, the list is left alone.
        f.units.upsertOpenMeeting(f.at(10, 0), "live");
        const QList<SessionUnit> before = f.units.units();
        // An open meeting blocks the reseed: the list compares equal to the copy taken before.
        f.units.reseed({stored("z", Type::dictation)});
        QCOMPARE(f.units.units(), before);
        f.units.completeMeetings({{f.at(10, 5), f.at(10, 0), "live"}});
        f.units.upsertOpenTask("task");
        // An open task also blocks it: the task is still open and still in the list.
        f.units.reseed({stored("z", Type::dictation)});
        QVERIFY(f.units.openTaskId().has_value());
        QVERIFY(f.units.find(*f.units.openTaskId()));
        f.units.completeTask("task");
        // Does nothing, because the list is not empty.
        f.units.seed({}); // no effect
        SessionUnit endless = stored("y", Type::dictation);
        endless.endedAt = {};
        Fixture g;
        // A separate fixture holds a single stored unit with no end. That alone is enough to block
        // the reseed, so row y stays first.
        g.units.seed({endless});
        g.units.reseed({stored("z", Type::dictation)});
        QCOMPARE(g.units.units().first().rowId, QString("y"));
    }

    // The filter can be set by name. Repeating the same name emits nothing, so two signals: one to
    // "meeting" and one to none. Each snap request raises a counter, and the suppressed unit reads
    // -1 until it is set.
    void viewState() {
        Fixture f;
        QSignalSpy filter(&f.units, &SessionUnitsNotifier::unitFilterChanged);
        f.units.setUnitFilterName("meeting");
        QCOMPARE(f.units.unitFilter(), Type::meeting);
        f.units.setUnitFilterName("meeting");
        f.units.setUnitFilterName("");
        QCOMPARE(f.units.unitFilterName(), QString());
        QCOMPARE(filter.count(), 2);
        f.units.requestStackSnap();
        f.units.requestStackSnap();
        QCOMPARE(f.units.unitStackSnap(), 2);
        QCOMPARE(f.units.snapSuppressedUnitOrNone(), -1);
        f.units.setSnapSuppressedUnit(4);
        // Also reachable as a Qt property by name, which is how a view would bind to it.
        QCOMPARE(f.units.property("snapSuppressedUnit").toInt(), 4);
    }

    // The list model changes row by row: new units are inserted, closing changes data, removals remove,
    // a reseed with known rows keeps them; never a reset.
    void listModel() {
        Fixture f;
        SessionUnitsModel model(f.units);
        // Fatal mode stops the run on the first change that breaks the item-model rules, so every
        // step below also checks that the model stays consistent.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        const int note = f.units.addClosedDictation(f.at(9, 59), f.at(9, 58), "note");
        f.units.upsertOpenMeeting(f.at(10, 0), "meet");
        // One row insert for each new unit.
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(model.rowCount(), 2);
        const int meeting = *f.units.openMeetingId();
        // The meeting starts at 10:00, after the note's 9:58 start, so it sits in row 0.
        QCOMPARE(model.rowOfUnit(meeting), 0); // newest start first
        const QModelIndex top = model.index(0);
        // Roles are looked up by their names through `roleNames()`, the same names a view uses.
        QCOMPARE(top.data(model.roleNames().key("type")).toString(), QString("meeting"));
        QCOMPARE(top.data(model.roleNames().key("kindLabel")).toString(), QString("Meeting"));
        QCOMPARE(top.data(model.roleNames().key("open")).toBool(), true);
        // An open meeting has no end yet, so its `endedAt` is an invalid date.
        QVERIFY(!top.data(model.roleNames().key("endedAt")).toDateTime().isValid());

        f.units.completeMeetings({{f.at(10, 30), f.at(10, 0), "meeting text"}});
        // Closing the meeting is a single `dataChanged` on its row, not a remove followed by an
        // insert.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.index(0).data(model.roleNames().key("text")).toString(), QString("meeting text"));
        f.units.attachRecording(note, "", "row-n");
        QCOMPARE(model.index(1).data(model.roleNames().key("rowId")).toString(), QString("row-n"));

        // A reseed that recognises the note's row keeps its row in the model.
        f.units.attachRecording(meeting, "", "row-m");
        QPersistentModelIndex noteRow = model.index(model.rowOfUnit(note));
        SessionUnit n = stored("row-n", Type::dictation, "note");
        n.startedAt = f.at(9, 58);
        n.endedAt = f.at(9, 59);
        SessionUnit other = stored("row-x", Type::task);
        f.units.reseed({n, other});
        // The persistent index still points at the note with the same unit id, so the reseed kept
        // that row. The meeting's row gave way to the new task row, which keeps the count at 2.
        QVERIFY(noteRow.isValid());
        QCOMPARE(noteRow.data(model.roleNames().key("unitId")).toInt(), note);
        QCOMPARE(model.rowCount(), 2);

        f.units.removeUnit(note);
        QCOMPARE(model.rowCount(), 1);
        // At least two removals are seen: the meeting's row during the reseed and the note's row
        // here.
        QVERIFY(removed.count() >= 2);

        // Filtered: only the kind the chips chose; the filter follows the notifier.
        model.setFiltered(true);
        f.units.setUnitFilter(Type::dictation);
        QCOMPARE(model.rowCount(), 0);
        f.units.setUnitFilter(Type::task);
        QCOMPARE(model.rowCount(), 1);
        f.units.setUnitFilter(std::nullopt);
        QCOMPARE(model.rowCount(), 1);
        // No reset in the whole sequence: views only ever saw row-level changes.
        QCOMPARE(resets.count(), 0);
    }

    void loadFromStore() {
        // A real database in a temporary directory, so the repository and the quiet-recording
        // store run their actual queries.
        QTemporaryDir dir;
        ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
        auto sync = openSyncDatabase(dir.path());
        AppDatabase db{sync, time};
        RecordingRepository repo{db, time, dir.filePath("recordings")};
        const QString inbox = db.insert(ProjectsCompanion::insert("Inbox"));
        PreferenceStore prefs;

        // Six days old by the time units are loaded, but it has a transcript.
        const Recording old = repo.insert("", 60'000, inbox, "An old note", {"dictation", {}});
        time.advance(3 * 24 * 3600 * 1000LL);
        repo.insert("/a/stale.wav", 1000, inbox, "", {"task", {}});      // pending but too old
        time.advance(3 * 24 * 3600 * 1000LL);
        // The quiet recording is pending like the meeting below, but marking it quiet keeps it out
        // of the loaded units.
        const Recording quiet = repo.insert("/a/quiet.wav", 1000, inbox, "", {"dictation", {}});
        const Recording pending = repo.insert("/a/pending.wav", 1000, inbox, "", {"meeting", {}});
        // A recording with no kind is not a session unit.
        repo.insert("", 1000, inbox, "Not a unit", {});
        runSync(markQuietRecording(prefs, quiet.id));

        // Of the five rows, only the transcribed old note and the pending meeting load. The stale
        // task, the quiet dictation and the row with no kind are left out.
        const QList<SessionUnit> units = runSync(loadStoredSessionUnits(repo, prefs, time));
        QStringList rows;
        for (const SessionUnit& u : units) rows << u.rowId;
        QCOMPARE(rows, (QStringList{old.id, pending.id}));
        QCOMPARE(units[1].type, Type::meeting);
        QCOMPARE(units[1].audioPath, QString("/a/pending.wav"));

        Fixture f;
        // The loaded units go straight into an empty notifier, and both are kept.
        f.units.seed(units);
        QCOMPARE(f.units.count(), 2);
    }
};

QTEST_GUILESS_MAIN(TestSessionUnits)
#include "tst_session_units.moc"
