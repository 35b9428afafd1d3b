/*
 * Qt Test cases for the recording controller, each built on a ControllerFixture that stands in
 * fakes for the permission check, recognizer, cloud recorders, sync pause, live cloud document,
 * cloud queue and platform hooks, and drives a manual clock. A test starts and stops through the
 * fixture, then reads the controller's phase, error message, side states, the note editor and the
 * stored rows. Time moves only through time.advance, so bounded waits and elapsed times are
 * stepped exactly rather than slept. Endings that continue in the background are awaited with
 * runSync on endRecordingAsync, and the remaining work is then completed by the fixture's finish
 * step.
 */
#include "tst_recording_controller__fixture.h"

#include "support/test_env.h"
#include "support/test_services.h"

using namespace quorlin;
using namespace quorlin::test;

// Registering these enums as metatypes lets QTest data columns and QFETCH carry them.
Q_DECLARE_METATYPE(quorlin::SttEngine)
Q_DECLARE_METATYPE(quorlin::LiveOneNoteMode)
Q_DECLARE_METATYPE(quorlin::CloudProvider)

class TestRecordingController : public QObject {
    Q_OBJECT
private slots:
    // Runs once before every test in the class, so no test reads or writes the real home
    // directory.
    void initTestCase() { isolateHome(); }

    // The QML-facing services object must hand out the same controller through its "recording"
    // property as through recording(), already idle and with its side states and editor attached.
    void registryBuildsOneControllerForQml() {
        QTemporaryDir dir;
        ManualTime time;
        auto services = makeScreenServices(dir.path(), &time);
        RecordingController* recording = services->recording();
        QVERIFY(recording);
        QCOMPARE(services->property("recording").value<RecordingController*>(), recording);
        QCOMPARE(recording->phase(), RecordingPhase::idle);
        QVERIFY(recording->sideStates());
        QVERIFY(recording->editor());
    }

    void secondStartWhileStartingIsIgnoredAndSyncPauseWaitIsBounded() {
        ControllerFixture f;
        // With the pause never answered, only the controller's own wait bound can move the start
        // on.
        f.syncPause->hold = true; // the sync engine never answers
        f.ctrl->startOrStop();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::requestingPermission);
        // A second start during permission must be logged as ignored and must not pause the sync
        // engine again.
        f.ctrl->startOrStop();
        QCOMPARE(f.count("CTRL", "start_ignored"), 1);
        QCOMPARE(f.syncPause->pauses, 1);

        // One millisecond short of kSyncPauseWaitMs the phase stays in requestingPermission; the
        // next millisecond crosses the bound and the start proceeds.
        f.time.advance(RecordingController::kSyncPauseWaitMs - 1);
        QCoreApplication::processEvents();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::requestingPermission);
        f.time.advance(1);
        // QTRY_COMPARE polls because the move to recording happens in queued work after the clock
        // advance.
        QTRY_COMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.made.size(), 1);
        QVERIFY(f.hooks->wakeLock);
        f.stop();
        // Stopping must resume the sync engine exactly once, balancing the single pause.
        QCOMPARE(f.syncPause->resumes, 1);
    }

    // A denial leaves the controller idle with the denial message and neither a recorder nor the
    // recognizer started; a later granted start must clear that message.
    void permissionRefusedThenGranted() {
        ControllerFixture f;
        f.permission->current = PermissionStatus::denied;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->errorMessage(), QString(RecordingController::kPermissionDenied));
        QVERIFY(f.made.isEmpty());
        QCOMPARE(f.recognizer.starts, 0);

        f.permission->current = PermissionStatus::granted;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.ctrl->errorMessage(), QString());
    }

    // Which engine runs, and the fallback to the on-device recognizer when a cloud recorder cannot start.
    void engineChoice_data() {
        QTest::addColumn<SttEngine>("engine");
        QTest::addColumn<LiveOneNoteMode>("mode");
        QTest::addColumn<bool>("failStart");
        QTest::addColumn<int>("recorderKind"); // -1: none left running
        QTest::addColumn<int>("recognizer");   // -1: not started, 0: online, 1: on device
        // The recorder kind is compared as an int because the data columns hold ints.
        const int dg = int(CloudRecorderKind::deepgram);
        QTest::newRow("deepgram") << SttEngine::deepgram << LiveOneNoteMode::custom << false << dg << -1;
        QTest::newRow("whisper continuous") << SttEngine::whisper << LiveOneNoteMode::none << false
                                            << int(CloudRecorderKind::continuousWhisper) << -1;
        QTest::newRow("whisper chunked") << SttEngine::whisper << LiveOneNoteMode::custom << false
                                         << int(CloudRecorderKind::chunkedWhisper) << -1;
        QTest::newRow("phone online")
            << SttEngine::phoneOnline << LiveOneNoteMode::custom << false << -1 << 0;
        QTest::newRow("phone offline")
            << SttEngine::phoneOffline << LiveOneNoteMode::custom << false << -1 << 1;
        QTest::newRow("realtime") << SttEngine::realtime << LiveOneNoteMode::custom << false
                                  << int(CloudRecorderKind::realtime) << -1;
        // When a cloud recorder throws on start, the controller falls back to the online on-device
        // recognizer, so these rows expect no recorder left running and recognizer 0.
        QTest::newRow("deepgram start throws")
            << SttEngine::deepgram << LiveOneNoteMode::custom << true << -1 << 0;
        QTest::newRow("whisper start throws")
            << SttEngine::whisper << LiveOneNoteMode::custom << true << -1 << 0;
    }
    void engineChoice() {
        QFETCH(SttEngine, engine);
        QFETCH(LiveOneNoteMode, mode);
        QFETCH(bool, failStart);
        QFETCH(int, recorderKind);
        QFETCH(int, recognizer);
        ControllerFixture f;
        f.setEngine(engine, mode);
        f.failNextStart = failStart;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.ctrl->errorMessage(), QString());
        if (recorderKind >= 0) {
            QVERIFY(f.recorder());
            QCOMPARE(int(f.recorder()->request.kind), recorderKind);
            QCOMPARE(f.recorder()->starts, 1);
        }
        QCOMPARE(f.recognizer.starts, recognizer < 0 ? 0 : 1);
        if (recognizer >= 0) QCOMPARE(*f.recognizer.lastOnDevice, recognizer == 1);
        const bool fellBack = failStart;
        // The chunked_start event is expected once only in the rows whose start throws, and never
        // for a whisper start that succeeds.
        QCOMPARE(f.count("WHISPER", "chunked_start"), fellBack ? 1 : 0);
        if (failStart) QCOMPARE(f.recorder()->cancels, 1); // the half-started recorder is cleaned up

        f.stop();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        if (recorderKind >= 0) QCOMPARE(f.recorder()->stopCaptures, 1);
        QCOMPARE(f.recognizer.stops, recognizer < 0 ? 0 : 1);
    }

    // A recognizer that fails to start must leave no wake lock and no session, so that a retry
    // starts cleanly and its stream reaches the editor box.
    void failedStartLeavesNoSessionBehind() {
        ControllerFixture f;
        f.setEngine(SttEngine::phoneOnline);
        f.recognizer.failStart = true;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->errorMessage(), QString(RecordingController::kCouldNotStart));
        QVERIFY(!f.hooks->wakeLock);
        f.recognizer.failStart = false;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.ctrl->errorMessage(), QString());
        emit f.recognizer.transcriptStream("second try");
        QCOMPARE(f.editor.boxText(), QString("second try"));
        f.stop();
    }

    void stopReleasesTheMicrophoneAndFinishesInBackground() {
        ControllerFixture f;
        f.start();
        // Worked example: 1000 ms on the manual clock reads back as an elapsed time of 1000, and
        // it drops to 0 once the recording ends.
        f.time.advance(1000);
        QCOMPARE(f.ctrl->elapsedMs(), 1000);
        runSync(f.ctrl->endRecordingAsync());
        QCOMPARE(f.recorder()->stopCaptures, 1);
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->elapsedMs(), 0);
        QVERIFY(!f.hooks->wakeLock);
        QCOMPARE(f.syncPause->resumes, 1);
        QCOMPARE(f.ctrl->sideStates()->transcribingInBackground(), 1); // Deepgram's last words may still come
        // Until the fixture finishes, the recorder has not been drained and the background count
        // stays at 1.
        QCOMPARE(f.recorder()->drains, 0);

        f.finish();
        QCOMPARE(f.ctrl->sideStates()->transcribingInBackground(), 0);
        QCOMPARE(f.recorder()->drains, 1);
        // A cloud session that produced no segment writes no session row, and still says where it saved.
        QVERIFY(f.rows().isEmpty());
        QCOMPARE(f.ctrl->sideStates()->recordingSavedNotice(), QString("Saved to Inbox"));
    }

    // Row one: the live snapshot becomes a dictation note row and a session row, both with the
    // polished snapshot, and the recognizer's final text is ignored. Row two: with nothing heard
    // live, only the session row is written, holding the polished final text.
    void platformSessionRows_data() {
        QTest::addColumn<QString>("snapshot");
        QTest::addColumn<QString>("finalText");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("transcripts");
        QTest::newRow("live box text: note row and session row")
            << "hello there"
            << "something else" << QStringList{"dictation", ""}
            << QStringList{"Hello there.", "Hello there."};
        QTest::newRow("nothing heard live: recognizer's final text")
            << ""
            << "final words" << QStringList{""} << QStringList{"Final words."};
    }
    void platformSessionRows() {
        QFETCH(QString, snapshot);
        QFETCH(QString, finalText);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, transcripts);
        ControllerFixture f;
        f.setEngine(SttEngine::phoneOnline);
        f.start();
        if (!snapshot.isEmpty()) emit f.recognizer.transcriptStream(snapshot);
        QCOMPARE(f.ctrl->liveTranscript(), snapshot);
        f.recognizer.finalText = finalText;
        f.time.advance(2000);
        f.stop();
        QStringList gotKinds, gotTranscripts;
        for (const auto& r : f.rows()) {
            gotKinds << r.kind;
            gotTranscripts << r.transcript;
        }
        QCOMPARE(gotKinds, kinds);
        QCOMPARE(gotTranscripts, transcripts);
        // The session row's duration is the 2000 ms advanced between start and stop.
        QCOMPARE(f.rows().last().durationMs, 2000);
    }

    // The notice names the project and, when the project is linked, adds the provider after a
    // middle dot; a live block that fails to deliver queues the session row for cloud upload
    // instead.
    void savedNoticeAndLiveDocument_data() {
        QTest::addColumn<CloudProvider>("provider");
        QTest::addColumn<bool>("delivers");
        QTest::addColumn<QString>("notice");
        QTest::newRow("not linked") << CloudProvider::none << true << "Saved to Acme";
        QTest::newRow("OneNote") << CloudProvider::oneNote << true << "Saved to Acme \u00b7 OneNote";
        QTest::newRow("Google Docs, live block failed")
            << CloudProvider::googleDocs << false << "Saved to Acme \u00b7 Google Docs";
    }
    void savedNoticeAndLiveDocument() {
        QFETCH(CloudProvider, provider);
        QFETCH(bool, delivers);
        QFETCH(QString, notice);
        ControllerFixture f;
        const Project acme = runSync(f.projects.create("Acme", provider));
        f.selected.select(acme.id);
        f.liveCloud->delivers = delivers;
        f.setEngine(SttEngine::phoneOnline);
        f.start();
        const bool linked = provider != CloudProvider::none;
        // A live document is begun only for a linked project.
        QCOMPARE(f.liveCloud->begins.size(), linked ? 1 : 0);
        emit f.recognizer.transcriptStream("minutes of the call");
        f.stop();
        QCOMPARE(f.ctrl->sideStates()->recordingSavedNotice(), notice);
        QCOMPARE(f.liveCloud->finalized, linked ? QStringList{"Minutes of the call."} : QStringList{});
        const QString sessionRow = f.rows("kind = ''").value(0).id;
        QCOMPARE(f.cloudQueue->recordingIds, delivers ? QStringList{} : QStringList{sessionRow});
    }

    // A second recording starts while the first one's finish is still pending; callbacks from the
    // first recorder must not reach the new session's level meter or note box.
    void newRecordingWhileThePreviousFinishes() {
        ControllerFixture f;
        f.start();
        auto first = f.recorder();
        const auto segment = runSync(first->cb.onSegAudio(f.dir.filePath("recordings/s1.wav"), 0));
        QVERIFY(segment);
        f.chunk("first words");
        runSync(f.ctrl->endRecordingAsync()); // the finish waits for Deepgram's last words

        f.start();
        auto second = f.recorder();
        QVERIFY(second != first);
        QCOMPARE(f.ctrl->sideStates()->transcribingInBackground(), 1);
        second->cb.appendChunk("second words");
        first->cb.appendChunk("late words");
        // The old session's level is dropped, so the meter stays at 0.0.
        first->cb.onLevel(0.9); // no longer the active session
        QCOMPARE(f.ctrl->sideStates()->micLevel(), 0.0);
        QVERIFY(!f.editor.text().contains("late"));
        QVERIFY(f.editor.text().contains("second words"));
        runSync(first->cb.onSegTranscript(*segment, "first words late words"));

        f.finish();
        QVERIFY(f.editor.text().contains("second words")); // the old finish never touched the new note box
        const auto rows = f.rows();
        // Only the first session's segment row exists after its finish, holding the polished
        // segment transcript that includes the late words.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].id, *segment);
        QCOMPARE(rows[0].transcript, QString("First words late words."));
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        f.stop();
    }

    // Segment rows are numbered in order and titled with a clock time; the 61000 ms advance
    // between them moves the second title to 09:01. A meeting marker chunk makes the next
    // segment's kind "meeting".
    void segmentRows() {
        ControllerFixture f;
        f.setEngine(SttEngine::whisper, LiveOneNoteMode::custom);
        f.start();
        auto rec = f.recorder();
        const auto plain = runSync(rec->cb.onSegAudio(f.dir.filePath("recordings/a.wav"), 60000));
        f.time.advance(61000);
        rec->cb.appendChunk(marker(kMeetingOpen) + "standup");
        const auto inMeeting = runSync(rec->cb.onSegAudio(f.dir.filePath("recordings/b.wav"), 60000));
        QVERIFY(plain && inMeeting);
        const auto byId = [&](const QString& id) {
            for (const auto& r : f.rows())
                if (r.id == id) return r;
            return ControllerFixture::Row{};
        };
        QCOMPARE(byId(*plain).title, QString("Segment 1 \u00b7 09:00"));
        QCOMPARE(byId(*plain).kind, QString());
        QCOMPARE(byId(*inMeeting).title, QString("Segment 2 \u00b7 09:01"));
        QCOMPARE(byId(*inMeeting).kind, QString("meeting"));
        // The task marker is removed and the text is capitalised and given a full stop when
        // stored.
        runSync(rec->cb.onSegTranscript(*plain, "buy" + marker(kTaskOpen) + "milk"));
        QCOMPARE(byId(*plain).transcript, QString("Buy milk."));
        f.stop();
    }

    // Each recorder callback feeds one side state of the active session; losing live captions
    // shows an error that the next chunk clears while stamping lastChunkAt with the current time.
    void liveSideStatesOfTheActiveSession() {
        ControllerFixture f;
        f.start();
        auto rec = f.recorder();
        auto* side = f.ctrl->sideStates();
        rec->cb.onLevel(0.5);
        QCOMPARE(side->micLevel(), 0.5);
        QVERIFY(side->micSignalSeen());
        rec->cb.onMicLost();
        QVERIFY(side->micLost());
        rec->cb.onPartial("draft text");
        QCOMPARE(side->realtimeDraft(), QString("draft text"));
        rec->cb.onLiveStatus(false);
        QCOMPARE(side->realtimeLive(), std::optional<bool>(false));
        QCOMPARE(side->segmentErrorMessage(), QString(RecordingController::kLiveCaptionsUnavailable));
        f.time.advance(3000);
        rec->cb.appendChunk("words");
        QCOMPARE(side->segmentErrorMessage(), QString());
        QCOMPARE(side->lastChunkAt(), f.time.now());
        f.stop();
        // The next start resets them.
        f.start();
        QVERIFY(!side->micLost());
        QVERIFY(!side->micSignalSeen());
        QCOMPARE(side->realtimeDraft(), QString());
    }

    // A dead microphone stops the recording on its own, logged as auto_stop_mic_dead, and the
    // finish still stores the open note.
    void deadMicrophoneStopsTheRecording() {
        ControllerFixture f;
        f.start();
        f.chunk("before the battery died");
        f.recorder()->cb.onMicDead();
        // The stop is carried out asynchronously, so the fixture settles before the phase is read.
        f.settle();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.count("CTRL", "auto_stop_mic_dead"), 1);
        f.finish();
        QCOMPARE(f.liveRows().size(), 1); // the open note was stored by the finish
        QCOMPARE(f.liveRows()[0].transcript, QString("Before the battery died."));
    }

    // Command listening starts a recording and notifies the platform; pausing dictation is refused
    // while a meeting marker is open, but toggling is allowed, and stopping ends command
    // listening.
    void commandListeningControls() {
        ControllerFixture f;
        auto* side = f.ctrl->sideStates();
        runSync(f.ctrl->beginCommandListeningAsync());
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QVERIFY(side->commandListening());
        QCOMPARE(f.hooks->notifications.last(), true);
        f.ctrl->resumeDictation();
        QVERIFY(!side->commandListening());
        QCOMPARE(f.count("CTRL", "resume_dictation"), 1);

        f.chunk(marker(kMeetingOpen) + "board meeting");
        f.ctrl->pauseDictationCapture(); // refused while a meeting is open
        QVERIFY(!side->commandListening());
        f.ctrl->toggleDictationCapture(); // allowed
        QVERIFY(side->commandListening());
        QCOMPARE(f.hooks->notifications.last(), true);
        f.stop();
        QVERIFY(!side->commandListening());
    }

    void continuousClipFailureIsShownAfterTheStop() {
        ControllerFixture f;
        f.setEngine(SttEngine::whisper, LiveOneNoteMode::none);
        f.start();
        auto rec = f.recorder();
        // The clip failure is raised during the drain, after the stop has begun, so it must still
        // surface as the error message.
        rec->onDrain = [rec] { rec->cb.onClipFailed(); };
        f.stop();
        QCOMPARE(f.ctrl->errorMessage(), QString(RecordingController::kClipFailed));
        // A new start clears the error left by the previous recording.
        f.start();
        QCOMPARE(f.ctrl->errorMessage(), QString());
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_MAIN(TestRecordingController)
#include "tst_recording_controller.moc"
