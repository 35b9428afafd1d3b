/*
 * Drives the recording controller through ControllerFixture and checks how markers inside
 * transcript chunks route dictation into stored notes, tasks, meetings, an assistant send, the
 * editor's box or a live append sink. Each test builds its own fixture, starts a session, feeds
 * chunks made by concatenating words with the marker strings defined below, and moves the
 * fixture's manual clock. It then checks rows, session units and side states. The audio tests also
 * set how far the audio was recorded and transcribed, then check that each unit's WAV slice and
 * speaker sidecar were cut from the session audio at the expected milliseconds.
 */
#include "session/tst_recording_controller__fixture.h"

#include "data/transcript/speaker_turns.h"
#include "support/test_env.h"

#include <QFileInfo>
#include <QtEndian>

using namespace quorlin;
using namespace quorlin::test;

namespace {
// Each marker string is built once from its constant. Tests splice them into chunk text to put a
// boundary, close, task, meeting or send marker at an exact point among the words.
const QString B = marker(kDictationBoundary);
const QString C = marker(kDictationClose);
const QString TO = marker(kTaskOpen);
const QString TC = marker(kTaskClose);
const QString MO = marker(kMeetingOpen);
const QString MC = marker(kMeetingClose);
const QString SEND = marker(kClaudeSend);

// Keeps the order of the rows, so comparing the result with a QStringList also checks the order
// the rows came back in.
QStringList transcriptsOf(const QList<ControllerFixture::Row>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.transcript;
    return out;
}

// 16 kHz audio whose every sample holds the millisecond it is in, so a slice tells where it was cut.
QByteArray millisecondCodedPcm(int ms) {
    // At 16 kHz with 16-bit samples, one millisecond is 16 samples or 32 bytes, so 8000 ms gives
    // 256000 bytes.
    QByteArray pcm(ms * 32, '\0');
    // Sample i holds i / 16, its millisecond; for example, sample 48015 holds 3000. The values
    // stay distinct only while ms is below 32768, the qint16 limit.
    for (int i = 0; i < ms * 16; ++i) qToLittleEndian<qint16>(qint16(i / 16), pcm.data() + 2 * i);
    return pcm;
}

// The window [fromMs, toMs) of millisecondCodedPcm, as a canonical WAV file at `path`.
void verifySliceOf(const QString& path, qint64 fromMs, qint64 toMs) {
    // A failing check returns from this helper only, but QTest has already marked the calling test
    // as failed.
    QFile f(path);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray bytes = f.readAll();
    QCOMPARE(canonicalWavSampleRate(bytes), 16000);
    // Skips the 44-byte header of a canonical WAV file to reach the raw samples.
    const QByteArray pcm = bytes.mid(44);
    // The window is half-open, so its length is toMs - fromMs milliseconds at 32 bytes each; for
    // example, [2750, 6000) must hold 3250 * 32 = 104000 bytes.
    QCOMPARE(qint64(pcm.size()), (toMs - fromMs) * 32);
    // The first sample must hold fromMs and the last must hold toMs - 1, which proves where the
    // slice was cut at both ends.
    QCOMPARE(qFromLittleEndian<qint16>(pcm.constData()), qint16(fromMs));
    QCOMPARE(qFromLittleEndian<qint16>(pcm.constData() + pcm.size() - 2), qint16(toMs - 1));
}
} // namespace

class TestDictationRouting : public QObject {
    Q_OBJECT
private slots:
    // Runs once before any test, so every fixture below works under the same isolated home.
    void initTestCase() { isolateHome(); }

    // The words before the boundary become a capitalised, full-stopped dictation row. The padded
    // title snip is trimmed to "Shopping", and the words after the boundary stay in the box.
    void boundarySplitsNotesIntoRowsWithTitles() {
        ControllerFixture f;
        f.titles->snip = "  Shopping  ";
        f.start();
        f.chunk("alpha words" + B + "beta");
        f.settle();
        const auto rows = f.liveRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].kind, QString("dictation"));
        QCOMPARE(rows[0].transcript, QString("Alpha words."));
        QCOMPARE(rows[0].title, QString("Shopping"));
        QCOMPARE(f.editor.boxText(), QString("beta"));
        // Not a fresh dictation, because words already follow the boundary; compare the
        // bare-boundary test below.
        QVERIFY(!f.ctrl->sideStates()->freshDictation());
        QCOMPARE(f.units.count(), 1);
        QCOMPARE(f.units.units()[0].rowId, rows[0].id);

        // At the stop, the note still in the box ("beta") is stored as the second row, and its
        // title falls back to its transcript.
        f.titles->snip.reset(); // no key, no title: the derived title stays
        f.stop();
        const auto after = f.liveRows();
        QCOMPARE(transcriptsOf(after), (QStringList{"Alpha words.", "Beta."}));
        QCOMPARE(after[1].title, QString("Beta."));
    }

    void repeatedBoundariesMakeABlankNoteThatIsPurgedUnlessTyped_data() {
        QTest::addColumn<bool>("typed");
        QTest::newRow("left empty") << false;
        QTest::newRow("user typed into it") << true;
    }
    // The first bare boundary only asks for the cursor to move to a new note and makes no unit.
    // The second closes that empty note, which writes a blank row and a unit. At the stop, the
    // blank row and its unit go away unless a transcript was written into it.
    void repeatedBoundariesMakeABlankNoteThatIsPurgedUnlessTyped() {
        QFETCH(bool, typed);
        ControllerFixture f;
        f.start();
        // Read first so the check below counts exactly one new cursor request.
        const int cursorRequests = f.ctrl->sideStates()->cursorToNewNote();
        f.chunk(B);
        QVERIFY(f.ctrl->sideStates()->freshDictation());
        QCOMPARE(f.ctrl->sideStates()->cursorToNewNote(), cursorRequests + 1);
        QCOMPARE(f.units.count(), 0);
        f.chunk(B);
        f.settle();
        QCOMPARE(f.units.count(), 1);
        const auto blank = f.liveRows();
        QCOMPARE(blank.size(), 1);
        QCOMPARE(blank[0].transcript, QString());
        // Writes straight into the recordings store, as if the user typed into the blank note.
        if (typed) f.recordings.updateTranscript(blank[0].id, "typed later");
        f.stop();
        QCOMPARE(f.liveRows().size(), typed ? 1 : 0);
        QCOMPARE(f.units.count(), typed ? 1 : 0);
        QCOMPARE(f.count("ROUTE", "blank_note_destroyed"), typed ? 0 : 1);
    }

    // The close marker stores "note one" and switches to listening for commands. Plain words said
    // then are dropped and counted, and a boundary resumes dictation in a new note.
    void closeMarkerStoresTheNoteAndListensForCommandsOnly() {
        ControllerFixture f;
        f.start();
        f.chunk("note one" + C);
        QVERIFY(f.ctrl->sideStates()->commandListening());
        f.chunk("private words");
        QCOMPARE(f.count("ROUTE", "dropped_command_listening"), 1);
        f.chunk(B + "back again");
        QVERIFY(!f.ctrl->sideStates()->commandListening());
        f.time.advance(1000); // the notes are told apart by their times
        f.stop();
        QCOMPARE(transcriptsOf(f.liveRows()), (QStringList{"Note one.", "Back again."}));
    }

    // The words before the send marker go to the assistant, and the session goes idle. The words
    // after it must appear in no row and not in the editor.
    void sendToAssistantStopsAndNeverStoresWhatFollows() {
        ControllerFixture f;
        f.start();
        f.chunk("hello claude" + SEND + "secret tail");
        f.settle();
        QCOMPARE(f.assistant->sent, QStringList{"hello claude"});
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->sideStates()->assistantSendNotice(), QString("Sent to Claude"));
        // Every row returned by rows() is checked, not only live ones, so no stored copy of the
        // tail escapes the check.
        for (const auto& r : f.rows()) QVERIFY2(!r.transcript.contains("secret"), qPrintable(r.transcript));
        QVERIFY(!f.editor.text().contains("secret"));
    }

    // The first case closes the task in one chunk. The second case keeps "first" in the box, joins
    // "call" and "bob" across chunks, and drops " then" because listening is on after the close.
    // The third case ends the task with a boundary, which sends "next" to a new note and leaves
    // listening off.
    void tasksBecomeTaskRowsAndTaskPageItems_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("tasks");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("listening"); // a task's end listens for commands until a new note starts
        QTest::newRow("open and close in one chunk")
            << QStringList{TO + "buy milk" + TC} << QStringList{"buy milk"} << "" << true;
        QTest::newRow("over two chunks, words after the end dropped")
            << QStringList{"first " + TO + "call", "bob" + TC + " then"} << QStringList{"call bob"} << "first"
            << true;
        QTest::newRow("a new note ends the task") << QStringList{TO + "water plants" + B + "next"}
                                                  << QStringList{"water plants"} << "next" << false;
    }
    void tasksBecomeTaskRowsAndTaskPageItems() {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, tasks);
        QFETCH(QString, box);
        QFETCH(bool, listening);
        ControllerFixture f;
        f.start();
        for (const QString& c : chunks) f.chunk(c);
        f.settle();
        QCOMPARE(f.taskSync->sent, tasks);
        QCOMPARE(f.editor.boxText(), box);
        const auto taskRows = f.rows("kind = 'task'");
        QCOMPARE(taskRows.size(), tasks.size());
        // The stored task transcript starts with the upper-cased first letter of the text sent to
        // task sync; for example, "buy milk" gives a row starting with "B".
        QVERIFY(taskRows[0].transcript.startsWith(tasks[0].left(1).toUpper()));
        // No task may stay open once its close marker or a boundary has been handled.
        QVERIFY(!f.units.openTaskId());
        QCOMPARE(f.ctrl->sideStates()->commandListening(), listening);
        f.stop();
    }

    // The meeting row is written when the meeting opens, titled from the clock. At the close, the
    // same row (same id) gets the joined transcript, the generated title appended after a dash,
    // and a duration covering the 60 s advanced. Listening then turns on.
    void meetingRowWrittenAtOpenIsCompletedAtClose() {
        ControllerFixture f;
        f.titles->meeting = "Budget";
        f.start();
        f.chunk(MO + "we discussed");
        f.settle();
        const auto opened = f.rows("kind = 'meeting'");
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].title, QString("Meeting \u00b7 09:00"));
        QVERIFY(f.units.openMeetingId());
        f.time.advance(60000);
        f.chunk("the budget" + MC);
        f.settle();
        const auto closed = f.rows("kind = 'meeting'");
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed[0].id, opened[0].id);
        QCOMPARE(closed[0].transcript, QString("We discussed the budget."));
        QCOMPARE(closed[0].title, QString("Meeting \u00b7 09:00 \u2014 Budget"));
        QVERIFY(closed[0].durationMs >= 60000);
        QVERIFY(!f.units.openMeetingId());
        QVERIFY(f.ctrl->sideStates()->commandListening());
    }

    // The row written at open is deleted when the meeting ends before any words, by a close or by
    // a task opening. It stays live when the session stops first.
    void emptyMeetings_data() {
        QTest::addColumn<QString>("next");      // the chunk after the meeting opened
        QTest::addColumn<bool>("rowStaysLive"); // the row written at open
        QTest::newRow("closed without words") << MC << false;
        QTest::newRow("a task opens before any words") << TO + "x" << false;
        // An empty string means no chunk is sent after the open, so the stop alone ends the
        // meeting.
        QTest::newRow("stopped without words") << QString() << true;
    }
    void emptyMeetings() {
        QFETCH(QString, next);
        QFETCH(bool, rowStaysLive);
        ControllerFixture f;
        f.start();
        f.chunk(MO);
        f.settle();
        // This query does not filter on deleted_at, so it counts the row whether or not it is
        // deleted later.
        QCOMPARE(f.rows("kind = 'meeting'").size(), 1);
        if (!next.isEmpty()) f.chunk(next);
        f.stop();
        QCOMPARE(f.rows("kind = 'meeting' AND deleted_at IS NULL").size(), rowStaysLive ? 1 : 0);
        // Whatever the ending, no meeting row here gets words: the "x" belongs to the task, not
        // the meeting.
        QCOMPARE(f.rows("kind = 'meeting' AND transcript <> ''").size(), 0);
    }

    // One chunk closes the first meeting and opens and closes a second one. The first keeps the
    // row written at its open, and the second gets a new row.
    void twoMeetingsInOneChunk() {
        ControllerFixture f;
        f.start();
        f.chunk(MO + "first");
        f.settle();
        const QString atOpen = f.rows("kind = 'meeting'").value(0).id;
        f.chunk("part" + MC + MO + "second" + MC);
        f.settle();
        const auto meetings = f.rows("kind = 'meeting'");
        QCOMPARE(meetings.size(), 2);
        QCOMPARE(meetings[0].id, atOpen);
        QCOMPARE(transcriptsOf(meetings), (QStringList{"First part.", "Second."}));
    }

    void autoMeetingTurnsALongNoteIntoAMeeting() {
        ControllerFixture f;
        // Half a minute: a note older than 30000 ms becomes a meeting.
        runSync(f.stt.setAutoMeetingMinutes(0.5));
        f.start();
        f.chunk("long running note");
        const QDateTime noteStart = f.editor.sectionStart();
        // At 29800 ms the threshold has not been reached. After 400 ms more, at 30200 ms, it has
        // passed.
        f.time.advance(29800);
        QVERIFY(!f.units.openMeetingId());
        f.time.advance(400);
        QVERIFY(f.units.openMeetingId());
        const SessionUnit* meeting = f.units.find(*f.units.openMeetingId());
        // The meeting takes over the note's text and start time, and the box is emptied.
        QCOMPARE(meeting->text, QString("long running note"));
        QCOMPARE(meeting->startedAt, noteStart);
        QCOMPARE(f.editor.boxText(), QString());
        f.chunk("and more");
        f.stop();
        const auto meetings = f.rows("kind = 'meeting'");
        QCOMPARE(transcriptsOf(meetings), QStringList{"Long running note and more."});
        // Later words join the meeting, so the stop writes one meeting row and no dictation row.
        QCOMPARE(f.rows("kind = 'dictation'").size(), 0); // the note never became a note row
    }

    // The turns give two speakers across 0 to 9000 ms. After a boundary closes the note, its row
    // gets a "dictation_*.wav" slice beside the session audio, a speaker sidecar next to it, and
    // the same path on its unit.
    void deepgramNoteGetsItsSliceAndSpeakers() {
        ControllerFixture f;
        f.writeSessionAudio(10);
        f.start();
        f.turns = {{0, 0, 4000, "hello"}, {1, 4000, 9000, "there"}};
        f.time.advance(2000);
        f.chunk("hello there");
        f.time.advance(6000);
        f.recordedMs = 8000;
        f.chunk(B);
        f.settle();
        const auto rows = f.rows("kind = 'dictation'");
        QCOMPARE(rows.size(), 1);
        const QFileInfo slice(rows[0].audioPath);
        QVERIFY2(slice.exists(), qPrintable(rows[0].audioPath));
        QVERIFY(slice.fileName().startsWith("dictation_"));
        QVERIFY(slice.fileName().endsWith(".wav"));
        QCOMPARE(slice.dir().absolutePath(), QFileInfo(f.sessionAudio).dir().absolutePath());
        QVERIFY(QFile::exists(speakerSidecarPath(rows[0].audioPath)));
        QCOMPARE(f.units.units()[0].audioPath, rows[0].audioPath);
    }

    // The on-device engine keeps one audio file for the session, as Deepgram does. A note closed while the
    // microphone stays open (here by a caret move into another note) is cut from the growing file up to where
    // the delivered text reaches, not by the wall clock; the next note starts there (with a quarter second
    // before it) and holds only the words said after the close.
    void onDeviceNotesClosedMidRecordingKeepTheirAudio() {
        ControllerFixture f;
        f.setEngine(SttEngine::phoneOffline);
        // The session file sits in the recordings folder, the same place where the slices are
        // expected to appear.
        f.sessionAudio = f.dir.filePath("recordings/ondevice_1.wav");
        {
            QFile file(f.sessionAudio);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Holds 8000 ms of millisecond-coded audio, so verifySliceOf can tell exactly where
            // each slice was cut.
            file.write(pcm16ToWav(millisecondCodedPcm(8000), 16000));
        }
        f.placesText = true;
        f.start();
        QCOMPARE(f.recorder()->request.kind, CloudRecorderKind::onDevice);
        f.time.advance(400); // the decoder works behind the microphone: the wall clock says little
        // The recorded length (3200) runs ahead of the transcribed length (3000). The slice must
        // end at 3000, where the delivered text reaches, not at 3200 or at the 400 ms on the wall
        // clock.
        f.recordedMs = 3200;
        f.transcribedMs = 3000;
        f.chunk("buy milk");
        // Setting a live append sink for another row closes the note in the box, which stores "Buy
        // milk." with its slice.
        f.ctrl->setLiveAppendSink("row-1", [](const QString&) {});
        f.settle();
        auto notes = f.rows("kind = 'dictation'");
        QCOMPARE(transcriptsOf(notes), QStringList{"Buy milk."});
        verifySliceOf(notes[0].audioPath, 0, 3000);
        QCOMPARE(notes[0].durationMs, 3000);
        QCOMPARE(f.units.units()[0].audioPath, notes[0].audioPath);

        // Takes the focus back, so the next words go to a new note in the box instead of the sink.
        f.ctrl->claimLiveNoteFocus();
        f.recordedMs = 6500;
        f.transcribedMs = 6000;
        f.chunk("call bob");
        QCOMPARE(f.editor.boxText(), QString("call bob"));
        f.stop();
        notes = f.rows("kind = 'dictation'");
        QCOMPARE(transcriptsOf(notes), (QStringList{"Buy milk.", "Call bob."}));
        // The second note starts a quarter second before the first note's cut (3000 - 250 = 2750)
        // and ends where the text reaches (6000).
        verifySliceOf(notes[1].audioPath, 2750, 6000);
    }

    // A slice keeps a quarter second before its first word, which may hold the end of the previous unit's
    // last word; the speaker of that word is not one of the unit's speakers.
    void deepgramSidecarNamesOnlyTheSpeakersOfTheUnit_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("second"); // the chunk after the other speaker's note
        QTest::newRow("note left open at the stop") << "dictation" << QString("world");
        QTest::newRow("note closed by a new note") << "dictation" << QString("world" + B);
        QTest::newRow("task") << "task" << QString(TO + "world" + TC);
    }
    // Speaker 1 says "hello" from 500 to 3000, and a boundary closes that note at 3000. Speaker 0
    // says "world" from 3500 to 6000. The second unit's slice covers 2750 to 6000, so it overlaps
    // speaker 1's turn, yet its sidecar must list only speaker 0.
    void deepgramSidecarNamesOnlyTheSpeakersOfTheUnit() {
        QFETCH(QString, kind);
        QFETCH(QString, second);
        ControllerFixture f;
        f.writeSessionAudio(10);
        f.placesText = true;
        f.start();
        f.turns = {{1, 500, 3000, "hello"}};
        f.time.advance(3500);
        f.transcribedMs = 3000;
        f.chunk("hello" + B);
        f.turns.append({0, 3500, 6000, "world"});
        f.time.advance(3500);
        f.transcribedMs = 6000;
        f.chunk(second);
        f.settle();
        f.stop();
        // The LIKE pattern picks the second unit whether it was stored as a note or a task.
        const auto rows = f.rows("kind = '" + kind + "' AND transcript LIKE 'World%'");
        QCOMPARE(rows.size(), 1);
        // 3250 ms of audio (6000 - 2750) at 32 bytes per ms, plus the 44-byte header.
        QCOMPARE(QFileInfo(rows[0].audioPath).size(), 44 + (6000 - 2750) * 32);
        QFile sidecar(speakerSidecarPath(rows[0].audioPath));
        QVERIFY(sidecar.open(QIODevice::ReadOnly));
        const auto turns = decodeSpeakerSidecar(sidecar.readAll());
        QVERIFY(turns);
        QCOMPARE(turns->size(), 1);
        QCOMPARE(turns->at(0).speaker, 0);
        QCOMPARE(turns->at(0).text, QString("world"));
        // 3500 - 2750 = 750: turn times are rewritten relative to the start of the slice.
        QCOMPARE(turns->at(0).start, 750); // from the slice's start
    }

    // Units are cut where their words are in the session audio, not where their text arrived: a note whose
    // words and "new note" come in one result still gets its audio, and the session audio is tiled by the
    // units (each keeping a quarter second before its first word).
    void deepgramUnitsArePlacedByTheirWords() {
        // The expected slices tile the session audio, each starting a quarter second before its
        // unit's first word. The first note runs from 0 to 3000 (3000 ms), the second from 2750 to
        // 6000 (3250 ms), the task from 5750 to 8000 (2250 ms), and the last note from 7750 to
        // 9500 (1750 ms).
        ControllerFixture f;
        f.writeSessionAudio(10);
        f.placesText = true;
        f.start();
        f.time.advance(3500);
        f.transcribedMs = 3000;
        f.chunk("buy milk" + B);
        f.time.advance(3500);
        f.transcribedMs = 6000;
        f.chunk("call bob" + B);
        f.time.advance(2500);
        f.transcribedMs = 8000;
        f.chunk(TO + "fix the sink" + TC);
        f.transcribedMs = 9500;
        f.chunk(B + "last words");
        f.settle();
        f.stop();
        // The filter keeps only notes that have words.
        const auto notes = f.rows("kind = 'dictation' AND transcript != ''");
        const auto tasks = f.rows("kind = 'task'");
        QCOMPARE(notes.size(), 3);
        QCOMPARE(tasks.size(), 1);
        const QList<QPair<ControllerFixture::Row, qint64>> expected{
            {notes[0], 3000}, {notes[1], 3250}, {tasks[0], 2250}, {notes[2], 1750}};
        for (const auto& [row, ms] : expected) {
            QVERIFY2(QFileInfo::exists(row.audioPath), qPrintable(row.transcript));
            QCOMPARE(row.durationMs, ms);
            QCOMPARE(QFileInfo(row.audioPath).size(), 44 + ms * 32);
        }
    }

    // Notes split inside one result begin in the same millisecond; each keeps its own audio file.
    void notesSplitInOneResultKeepTheirOwnSlices() {
        // Both notes are closed in one result at 6000 ms, so their file names must still differ.
        // Each file's size must match its own duration.
        ControllerFixture f;
        f.writeSessionAudio(10);
        f.placesText = true;
        f.start();
        f.time.advance(6500);
        f.transcribedMs = 6000;
        f.chunk("buy milk" + B + "call bob" + B);
        f.settle();
        const auto notes = f.rows("kind = 'dictation'");
        QCOMPARE(transcriptsOf(notes), (QStringList{"Buy milk.", "Call bob."}));
        QVERIFY(notes[0].audioPath != notes[1].audioPath);
        for (const auto& note : notes) QCOMPARE(QFileInfo(note.audioPath).size(), 44 + note.durationMs * 32);
        f.stop();
    }

    // Dictation said before a task in the same result is kept where it was dictated, although the task's
    // end turns command listening on.
    void dictationBeforeATaskInOneChunkIsKept_data() {
        // In the first case, the note closed by the boundary is stored before the task. In the
        // second, the open note stays in the box with its trailing space trimmed and writes no
        // row, while listening still turns on at the task's end.
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QString>("box");
        QTest::newRow("closed note, then a task")
            << QString("call the plumber" + B + TO + "fix the sink" + TC) << QStringList{"Call the plumber."}
            << "";
        QTest::newRow("open note, then a task")
            << QString("call the plumber " + TO + "fix the sink" + TC) << QStringList{} << "call the plumber";
    }
    void dictationBeforeATaskInOneChunkIsKept() {
        QFETCH(QString, chunk);
        QFETCH(QStringList, notes);
        QFETCH(QString, box);
        ControllerFixture f;
        f.start();
        f.chunk(chunk);
        f.settle();
        QCOMPARE(f.taskSync->sent, QStringList{"fix the sink"});
        QCOMPARE(transcriptsOf(f.rows("kind = 'dictation'")), notes);
        QCOMPARE(f.editor.boxText(), box);
        QVERIFY(f.ctrl->sideStates()->commandListening());
        f.stop();
    }

    // While a sink is set for a row, each chunk goes to it and not to the editor. Clearing the
    // sink sends the next chunk back to the box, and the sink receives nothing more.
    void focusedNoteReceivesDictationAfterTheBoxNoteCloses() {
        ControllerFixture f;
        f.start();
        f.chunk("box words");
        QStringList received;
        f.ctrl->setLiveAppendSink("row-1", [&](const QString& part) { received << part; });
        f.settle();
        QCOMPARE(transcriptsOf(f.liveRows()), QStringList{"Box words."});
        f.chunk("into the note");
        QCOMPARE(received, QStringList{"into the note"});
        QVERIFY(!f.editor.text().contains("into the note"));
        f.ctrl->clearLiveAppendSink("row-1");
        f.chunk("back in the box");
        QCOMPARE(received.size(), 1);
        QCOMPARE(f.editor.boxText(), QString("back in the box"));
    }

    // From idle, the new-task action starts recording and opens a task. It raises the unit-stack
    // counter by one, and the side states mirror that counter. A bare task close then ends the
    // task and sends it.
    void createChipStartsTheRecordingAndOpensATask() {
        ControllerFixture f;
        const int snaps = f.units.unitStackSnap();
        runSync(f.ctrl->triggerUnitActionAsync(UnitAction::newTask));
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QVERIFY(f.units.openTaskId());
        QCOMPARE(f.units.unitStackSnap(), snaps + 1);
        QCOMPARE(f.ctrl->sideStates()->unitStackSnap(), f.units.unitStackSnap());
        f.chunk("renew passport" + TC);
        f.stop();
        QCOMPARE(f.taskSync->sent, QStringList{"renew passport"});
    }
};

// QTEST_MAIN supplies main(), and the .moc include is needed because the Q_OBJECT class is defined
// in this .cpp file.
QTEST_MAIN(TestDictationRouting)
#include "tst_dictation_routing.moc"
