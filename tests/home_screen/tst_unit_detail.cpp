// The unit detail sheet's model and the recording card's rules, over a library in a temporary folder: the
// sheet follows its unit through the session's list and falls back when the unit leaves it, times an open
// unit against the page's clock, copies the display text, finds the audio to play, lists the unit's folders,
// and deletes a stored unit only after the row really went to the trash.
#include "app/app_services.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/shared/card/recording_card.h"
#include "features/shared/card/recording_card_actions.h"
#include "features/shared/card/unit_audio_player.h"
#include "features/shared/card/unit_detail_model.h"
#include "session/session_units.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

using namespace quorlin;
using test::runSync;

class TestUnitDetail : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    // Shared by every test function, so rows from earlier tests stay in the database. Each test
    // works only with the ids it created itself.
    std::unique_ptr<AppServices> _services;
    QString _projectId;

    // Inserts a 30,000 ms recording into the default project with the given kind and an optional
    // audio path, and returns the new row's id.
    QString storedRow(const QString& kind, const QString& text, const QString& audioPath = {}) {
        return _services->recordings()
            .insert(audioPath, 30'000, _projectId, text, NewRecordingOptions{kind, QString()})
            .id;
    }
    // Writes 64 bytes of 'x', which is not real audio. The tests only need a file that exists on
    // disk. Returns an empty path if the file cannot be opened.
    QString writeFile(const QString& name) {
        const QString path = _documents.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(QByteArray(64, 'x'));
        return path;
    }
    // Passing true creates a trigger that aborts every UPDATE of a recording. Passing false drops
    // it. Calls must alternate, since creating it twice or dropping a missing trigger fails.
    void failRecordingWrites(bool fail) {
        _services->database().execute(fail ? "CREATE TRIGGER test_fail BEFORE UPDATE ON ps_data__recordings "
                                             "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
                                           : "DROP TRIGGER test_fail");
    }

private slots:
    // Runs once. The services are built over the temporary folder and the manual clock, after
    // test::isolateHome.
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _projectId = runSync(_services->projects().ensureDefaultProject()).id;
    }

    // An explicit kind of task, meeting or dictation wins whatever the duration: a 10-minute
    // dictation stays a dictation. An empty or unknown kind is decided by duration, switching
    // between 119,000 and 120,000 ms.
    void unitType_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("type");
        QTest::newRow("task") << "task" << qint64(600'000) << "task";
        QTest::newRow("meeting, short") << "meeting" << qint64(10'000) << "meeting";
        QTest::newRow("dictation of 10 minutes stays a note") << "dictation" << qint64(600'000) << "dictation";
        QTest::newRow("no kind, 119 s") << "" << qint64(119'000) << "dictation";
        QTest::newRow("no kind, 120 s") << "" << qint64(120'000) << "meeting";
        QTest::newRow("unknown kind, long") << "upload" << qint64(300'000) << "meeting";
    }
    void unitType() {
        QFETCH(QString, kind);
        QFETCH(qint64, durationMs);
        QFETCH(QString, type);
        QCOMPARE(sessionUnitTypeName(recordingcard::unitType(kind, durationMs)), type);
    }

    // A non-empty replacement wins. With oneNote, the text after "›" in the page label is used,
    // trimmed, so "Work › Notes " gives "Notes"; an empty page label falls back to the project
    // name. A blank project name gives the type's label.
    void destinationLabel_data() {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<bool>("oneNote");
        QTest::addColumn<QString>("pageLabel");
        QTest::addColumn<QString>("projectName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("replacement wins") << "Deleted Mar 4" << true << "Work › Notes" << "Work" << "Deleted Mar 4";
        QTest::newRow("OneNote page") << "" << true << "Work › Notes " << "Work" << "Notes";
        QTest::newRow("OneNote without a page") << "" << true << "" << "Work" << "Work";
        QTest::newRow("project name") << "" << false << "" << "Inbox" << "Inbox";
        QTest::newRow("blank project: the kind") << "" << false << "" << "  " << "Meeting";
    }
    void destinationLabel() {
        QFETCH(QString, replacement);
        QFETCH(bool, oneNote);
        QFETCH(QString, pageLabel);
        QFETCH(QString, projectName);
        QFETCH(QString, expected);
        // Every row passes the meeting type, so only the blank-project row shows it, as "Meeting".
        QCOMPARE(recordingcard::destinationLabel(replacement, oneNote, pageLabel, projectName,
                                                 SessionUnitType::meeting),
                 expected);
    }

    // A row's unit for the sheet is closed, spans its duration, and never takes an id of the session's list.
    void unitFromARow() {
        Recording r;
        r.id = "3f2a";
        r.kind = "";
        r.durationMs = 45'000;
        // The paragraph separator U+2029 becomes a blank line in the card's body,
        // "Hello\n\nWorld".
        r.transcript = "Hello\u2029World";
        r.title = "Hello";
        r.projectName = "Inbox";
        r.createdAt = _time.now();
        const SessionUnit unit = recordingcard::unitFromRecording(r);
        QVERIFY(unit.id < 0);
        // The id comes from the row id alone, so the same row always maps to the same unit id.
        QCOMPARE(unit.id, recordingcard::unitIdFor("3f2a"));
        QVERIFY(!unit.isOpen());
        QCOMPARE(unit.startedAt.msecsTo(unit.endedAt), 45'000);
        const QVariantMap card = recordingcard::cardData(r);
        // The kind is empty and the duration is 45 s, below the 120 s boundary, so the card is a
        // dictation.
        QCOMPARE(card.value("type").toString(), QString("dictation"));
        QCOMPARE(card.value("body").toString(), QString("Hello\n\nWorld"));
        QCOMPARE(card.value("showTitle").toBool(), false); // the body begins with it
        QCOMPARE(card.value("destination").toString(), QString("Inbox"));
        // The stamp formats the fixture clock's creation time as month, day and 12-hour time.
        QCOMPARE(card.value("stamp").toString(), QString("Mar 4 · 10:00 AM"));
        QCOMPARE(card.value("pending").toBool(), false);
    }

    // The list's unit while it has one (text growing, row written, closed), else the last one it had; a unit
    // that was never in the list is the given one.
    void followsTheUnitAndFallsBack() {
        SessionUnitsNotifier units(_time);
        const int id = units.addClosedDictation(_time.now(), _time.now().addSecs(-20), "First words");
        UnitDetailModel model;
        model.setLibrary(_services->library());
        model.setUnits(&units);
        // The given copy carries the text "stale". While the unit is in the list, the list's
        // version is shown instead.
        SessionUnit given = *units.find(id);
        given.text = "stale";
        model.setGivenUnit(given);
        model.setUnitId(id);
        QCOMPARE(model.displayText(), QString("First words"));
        // A dictation's kind label is "Note".
        QCOMPARE(model.kindLabel(), QString("Note"));
        QVERIFY(!model.canDelete()); // no row yet

        QSignalSpy changed(&model, &UnitDetailModel::unitChanged);
        const QString rowId = storedRow("dictation", "First words");
        // Attaching a row updates the list's unit and reaches the model through unitChanged. The
        // signal may fire more than once, hence the >= check.
        units.attachRecording(id, {}, rowId);
        QVERIFY(changed.size() >= 1);
        QCOMPARE(model.rowId(), rowId);
        QVERIFY(model.canDelete());

        units.removeUnit(id);
        QCOMPARE(model.rowId(), rowId); // the last state seen, not the stale given one
        QCOMPARE(model.displayText(), QString("First words"));

        // The unit with this id left the list before this model was set up. With no last state
        // seen, this model falls back to the given unit's stale text.
        UnitDetailModel other;
        other.setUnits(&units);
        other.setGivenUnit(given);
        other.setUnitId(given.id);
        QCOMPARE(other.displayText(), QString("stale"));
    }

    void durationRunsWhileOpenAndEmptyTextListens() {
        SessionUnitsNotifier units(_time);
        // An open meeting started 5 s before the clock with empty text, so the sheet shows
        // "Listening…".
        units.upsertOpenMeeting(_time.now().addSecs(-5), "");
        const int id = *units.openMeetingId();
        UnitDetailModel model;
        model.setLibrary(_services->library());
        model.setUnits(&units);
        model.setUnitId(id);
        QVERIFY(model.isOpen());
        QCOMPARE(model.bodyText(), QString("Listening…"));
        // An open unit's duration runs from its start to the page's clock: 5 s gives "0:05".
        // Moving now on by 60 s emits durationChanged once and gives "1:05".
        QCOMPARE(model.durationText(), QString("0:05"));
        QSignalSpy ticks(&model, &UnitDetailModel::durationChanged);
        model.setNow(_time.now().addSecs(60));
        QCOMPARE(ticks.size(), 1);
        QCOMPARE(model.durationText(), QString("1:05"));
        QVERIFY(!model.canDelete()); // open units are not deleted from the sheet
        // The delete title names the unit's kind, here a meeting.
        QCOMPARE(model.deleteTitle(), QString("Delete this meeting?"));

        // Completing the meeting closes it. Its two times are 30 s apart, so the duration is now
        // fixed at "0:30".
        units.completeMeetings({{_time.now().addSecs(25), _time.now().addSecs(-5), "Agenda"}});
        QVERIFY(!model.isOpen());
        QCOMPARE(model.durationText(), QString("0:30")); // end − start, whatever the clock says now
        model.setNow(_time.now().addSecs(600));
        QCOMPARE(model.durationText(), QString("0:30"));
    }

    // Only a given unit is set, with no library and no units list. The copied text is trimmed and
    // U+2029 becomes a blank line.
    void copyAllCopiesTheDisplayText() {
        SessionUnit unit;
        unit.id = -7;
        unit.text = "  One.\u2029Two.  ";
        unit.startedAt = _time.now();
        unit.endedAt = _time.now();
        UnitDetailModel model;
        model.setGivenUnit(unit);
        model.setUnitId(unit.id);
        model.copyAll();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("One.\n\nTwo."));
    }

    // The home stack holds only the beginning of a long stored text: the sheet shows the row's whole text,
    // while a unit whose text differs from its row's (an edit not saved yet) shows its own.
    void storedTextShowsWhole() {
        // About 4,800 characters of text, while the unit holds only the first 3000.
        const QString whole = "Beginning of a long note. " + QString("More words. ").repeated(400).trimmed();
        const QString rowId = storedRow("dictation", whole);
        SessionUnit unit;
        unit.id = recordingcard::unitIdFor(rowId);
        unit.text = whole.left(3000);
        unit.startedAt = _time.now();
        unit.endedAt = _time.now().addSecs(30);
        unit.rowId = rowId;
        UnitDetailModel model;
        model.setLibrary(_services->library());
        model.setGivenUnit(unit);
        // The row's whole text is read from the library asynchronously, so the comparison is
        // retried until it arrives.
        QTRY_COMPARE(model.displayText(), whole);
        // This text is not the row's stored text, so it is shown at once, without waiting for a
        // read.
        unit.text = "Edited here.";
        model.setGivenUnit(unit);
        QCOMPARE(model.displayText(), QString("Edited here."));
    }

    // The unit's own file when it is on disk; else the row's; nothing once the row is gone.
    void audioComesFromTheUnitOrItsRow() {
        // Both audio files exist on disk. Only the unit's own path is later pointed at a missing
        // file.
        const QString own = writeFile("own.wav");
        const QString rows = writeFile("row.wav");
        const QString rowId = storedRow("dictation", "With audio", rows);
        SessionUnit unit;
        unit.id = recordingcard::unitIdFor(rowId);
        unit.text = "With audio";
        unit.startedAt = _time.now();
        unit.endedAt = _time.now().addSecs(30);
        unit.rowId = rowId;
        unit.audioPath = own;

        UnitDetailModel model;
        model.setLibrary(_services->library());
        model.setGivenUnit(unit);
        // The unit's own file exists, so it is chosen straight away.
        QCOMPARE(model.audioFile(), own);

        unit.audioPath = _documents.filePath("missing.wav");
        model.setGivenUnit(unit);
        // With the unit's own file missing, the row's audio path is looked up asynchronously.
        QTRY_COMPARE(model.audioFile(), rows);

        QVERIFY(_services->recordings().moveToTrash(rowId));
        // Once the row is in the trash, the model notices the library change and offers no audio.
        QTRY_COMPARE(model.audioFile(), QString());
    }

    void foldersOfAStoredUnit() {
        const QString rowId = storedRow("dictation", "Filed twice");
        const QString work = runSync(_services->folders().createFolder("Work"));
        const QString ideas = runSync(_services->folders().createFolder("Ideas"));
        runSync(_services->folders().fileInto(work, rowId));
        runSync(_services->folders().fileInto(ideas, rowId));
        Recording r;
        r.id = rowId;
        r.transcript = "Filed twice";
        r.createdAt = _time.now();
        UnitDetailModel model;
        model.setLibrary(_services->library());
        // The given unit is built from a Recording holding only an id, a transcript and a creation
        // time. Folder names are found through the row id.
        model.setGivenUnit(recordingcard::unitFromRecording(r));
        // Ideas is listed before Work, the reverse of the order in which they were created and
        // filed.
        QTRY_COMPARE(model.folderNames(), (QStringList{"Ideas", "Work"}));
    }

    // Confirmed delete: the row in the trash, the unit out of the list, the sheet closes. A failed write
    // changes nothing and says so.
    void deleteMovesToTrashOrSaysItFailed() {
        SessionUnitsNotifier units(_time);
        const int id = units.addClosedDictation(_time.now(), _time.now().addSecs(-10), "Delete me");
        const QString rowId = storedRow("dictation", "Delete me");
        units.attachRecording(id, {}, rowId);
        UnitDetailModel model;
        model.setLibrary(_services->library());
        model.setUnits(&units);
        model.setUnitId(id);
        // A dictation's confirmation title calls it a note.
        QCOMPARE(model.deleteTitle(), QString("Delete this note?"));
        QCOMPARE(model.deleteMessage(), QString("It moves to the Trash — restorable for 30 days. The text already "
                                                "sent to its destination stays there."));
        QSignalSpy closing(&model, &UnitDetailModel::closeRequested);
        QSignalSpy messages(&model, &UnitDetailModel::message);

        // Writes fail only while deleteNow runs. They are restored right after, so the retry below
        // and later tests can write.
        failRecordingWrites(true);
        QCoro::Task<QString> failing = model.deleteNow();
        const QString failed = runSync(std::move(failing));
        failRecordingWrites(false);
        QCOMPARE(failed, QString("Couldn’t delete — try again"));
        QCOMPARE(closing.size(), 0);
        QVERIFY(units.find(id));
        // ErrorLog is a single shared instance, so only its newest entry is checked; that entry is
        // the failure, logged under the sheet's tag.
        QCOMPARE(ErrorLog::instance().entries().constLast().tag, QString("UnitDetail"));

        // The same model retries after the failure and succeeds: the sheet closes and the unit
        // leaves the list.
        QCOMPARE(runSync(model.deleteNow()), QString("Moved to Trash"));
        QCOMPARE(closing.size(), 1);
        QVERIFY(!units.find(id));
        QCOMPARE(_services->database()
                     .get("SELECT deleted_at IS NOT NULL FROM recordings WHERE id = ?", {rowId})
                     .value(0)
                     .toInt(),
                 1);
        // One message for each attempt: the failure text, then "Moved to Trash".
        QCOMPARE(messages.size(), 2);

    }

    // The card's listening-list toggle (its delete is the shared one, tst_trash_action).
    void cardListenToggle() {
        RecordingCardActions actions;
        actions.setLibrary(_services->library());
        const QString rowId = storedRow("dictation", "Card delete");
        // An empty string means the listen flag was written, and the row's listen column then
        // reads 1.
        QCOMPARE(runSync(actions.setListenNow(rowId, true)), QString());
        QCOMPARE(_services->database().get("SELECT listen FROM recordings WHERE id = ?", {rowId}).value(0).toInt(), 1);
    }

    // Position and length are shown as m:ss, with seconds rounded down (12,900 ms gives "0:12").
    // An unknown length of -1 shows as "0:00".
    void playerTimeText_data() {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << qint64(65'000) << "0:00 / 1:05";
        QTest::newRow("inside") << qint64(12'900) << qint64(65'000) << "0:12 / 1:05";
        QTest::newRow("unknown length") << qint64(0) << qint64(-1) << "0:00 / 0:00";
    }
    void playerTimeText() {
        QFETCH(qint64, position);
        QFETCH(qint64, length);
        QFETCH(QString, text);
        QCOMPARE(UnitAudioPlayer::timeText(position, length), text);
    }

    // Releases the services and their database before the temporary folder goes away with the test
    // object.
    void cleanupTestCase() { _services.reset(); }
};

// QTEST_MAIN gives the run an application object, which the clipboard test needs.
QTEST_MAIN(TestUnitDetail)
#include "tst_unit_detail.moc"
