/*
 * Checks the recording controller's life cycle: start through permission and a bounded wait for
 * the sync pause, choice of engine with fallback to the on-device recorder, a stop that frees the
 * microphone at once, and a background finish that waits for the engine's drain. Most tests use
 * ControllerFixture with its manual clock. The fixture keeps every recorder it made in `made`, and
 * `recorder()` is checked as the one left running. Callbacks from that recorder must update side
 * states, error messages and segment rows only while its session is active. The last test runs the
 * same start failures through RecordingRig with a microphone file and checks that no row or audio
 * file is left behind.
 */
#include "tst_recording_controller__fixture.h"

#include "data/audio/audio_errors.h"
#include "session/recording_controller_errors.h"
#include "recording/recording_rig.h"
#include "support/test_env.h"
#include "support/test_services.h"

using namespace quorlin;
using namespace quorlin::test;

// These declarations let QTest::addColumn and QFETCH carry the enums in data-driven tests.
Q_DECLARE_METATYPE(quorlin::SttEngine)
Q_DECLARE_METATYPE(quorlin::LiveOneNoteMode)
Q_DECLARE_METATYPE(quorlin::CloudProvider)

class TestRecordingController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    // The services registry must hand QML the same controller through its "recording" property,
    // idle, with side states and an editor.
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
        // The sync pause is never answered here, so only the controller's own time limit can move
        // the start forward.
        f.syncPause->hold = true; // the sync engine never answers
        f.ctrl->startOrStop();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::requestingPermission);
        // A second press while the first start is still waiting is ignored and logged, and the
        // sync pause is requested only once.
        f.ctrl->startOrStop();
        QCOMPARE(f.count("CTRL", "start_ignored"), 1);
        QCOMPARE(f.syncPause->pauses, 1);

        f.time.advance(RecordingController::kSyncPauseWaitMs - 1);
        // Lets any work that is due run first, so the check shows nothing fires one millisecond
        // early.
        QCoreApplication::processEvents();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::requestingPermission);
        f.time.advance(1);
        // QTRY_COMPARE keeps processing events until the phase changes, because the start finishes
        // asynchronously once the wait runs out.
        QTRY_COMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.made.size(), 1);
        QVERIFY(f.hooks->wakeLock);
        f.stop();
        QCOMPARE(f.syncPause->resumes, 1);
    }

    // A refusal ends idle with kPermissionDenied and makes no recorder. The next start, once
    // permission is granted, records and clears the message.
    void permissionRefusedThenGranted() {
        ControllerFixture f;
        f.permission->current = PermissionStatus::denied;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->errorMessage(), QString(RecordingController::kPermissionDenied));
        QVERIFY(f.made.isEmpty());

        f.permission->current = PermissionStatus::granted;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.ctrl->errorMessage(), QString());
    }

    // Which engine runs, and the fallback to the on-device engine when a cloud recorder cannot start.
    void engineChoice_data() {
        QTest::addColumn<SttEngine>("engine");
        QTest::addColumn<LiveOneNoteMode>("mode");
        QTest::addColumn<bool>("failStart");
        QTest::addColumn<int>("recorderKind"); // the recorder left running
        const int dg = int(CloudRecorderKind::deepgram);
        const int onDevice = int(CloudRecorderKind::onDevice);
        QTest::newRow("deepgram") << SttEngine::deepgram << LiveOneNoteMode::custom << false << dg;
        QTest::newRow("whisper continuous") << SttEngine::whisper << LiveOneNoteMode::none << false
                                            << int(CloudRecorderKind::continuousWhisper);
        QTest::newRow("whisper chunked") << SttEngine::whisper << LiveOneNoteMode::custom << false
                                         << int(CloudRecorderKind::chunkedWhisper);
        QTest::newRow("phone online")
            << SttEngine::phoneOnline << LiveOneNoteMode::custom << false << onDevice;
        QTest::newRow("phone offline")
            << SttEngine::phoneOffline << LiveOneNoteMode::custom << false << onDevice;
        QTest::newRow("realtime") << SttEngine::realtime << LiveOneNoteMode::custom << false
                                  << int(CloudRecorderKind::realtime);
        QTest::newRow("deepgram start throws")
            << SttEngine::deepgram << LiveOneNoteMode::custom << true << onDevice;
        QTest::newRow("whisper start throws")
            << SttEngine::whisper << LiveOneNoteMode::custom << true << onDevice;
    }
    // On a failed start, two recorders are made: the cloud one that threw and the on-device
    // fallback, which is then the one that starts once. Per the data, whisper with mode none picks
    // the continuous recorder and custom picks the chunked one.
    void engineChoice() {
        QFETCH(SttEngine, engine);
        QFETCH(LiveOneNoteMode, mode);
        QFETCH(bool, failStart);
        QFETCH(int, recorderKind);
        ControllerFixture f;
        f.setEngine(engine, mode);
        f.failNextStart = failStart;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.ctrl->errorMessage(), QString());
        QCOMPARE(f.made.size(), failStart ? 2 : 1);
        QCOMPARE(int(f.recorder()->request.kind), recorderKind);
        QCOMPARE(f.recorder()->starts, 1);
        // Per the data, the fallback logs one WHISPER chunked_start event even when the engine
        // that failed was deepgram.
        QCOMPARE(f.count("WHISPER", "chunked_start"), failStart ? 1 : 0);
        if (failStart) QCOMPARE(f.made[0]->cancels, 1); // the half-started recorder is cleaned up

        f.stop();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        // A stop stops capture once and drains once on the recorder left running.
        QCOMPARE(f.recorder()->stopCaptures, 1);
        QCOMPARE(f.recorder()->drains, 1);
    }

    // The on-device recorder is already the fallback, so its failure leaves the controller idle
    // with kCouldNotStart and no wake lock. A retry records normally and fills the box.
    void failedStartLeavesNoSessionBehind() {
        ControllerFixture f;
        f.setEngine(SttEngine::phoneOnline);
        f.failNextStart = true;
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->errorMessage(), QString(RecordingController::kCouldNotStart));
        QVERIFY(!f.hooks->wakeLock);
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.ctrl->errorMessage(), QString());
        f.chunk("second try");
        QCOMPARE(f.editor.boxText(), QString("second try"));
        f.stop();
    }

    // After endRecordingAsync resolves, the microphone is already released, the phase is idle,
    // elapsed time is back to 0, and the wake lock and sync pause are released, while finishing
    // goes on in the background.
    void stopReleasesTheMicrophoneAndFinishesInBackground() {
        ControllerFixture f;
        f.start();
        f.time.advance(1000);
        QCOMPARE(f.ctrl->elapsedMs(), 1000);
        runSync(f.ctrl->endRecordingAsync());
        QCOMPARE(f.recorder()->stopCaptures, 1);
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->elapsedMs(), 0);
        QVERIFY(!f.hooks->wakeLock);
        QCOMPARE(f.syncPause->resumes, 1);
    }

    // The last words of an engine come with its drain, whenever that ends (Deepgram's flush at close may
    // take up to 2 s, the on-device decoder may still be catching up): the last note waits for them and is
    // stored with them, for every engine that has a drain before its last note.
    void lastNoteWaitsForTheEnginesLastWords_data() {
        QTest::addColumn<SttEngine>("engine");
        QTest::newRow("deepgram") << SttEngine::deepgram;
        QTest::newRow("on device") << SttEngine::phoneOffline;
    }
    // The drain takes 5000 ms. At 4900 ms no note exists yet, and a chunk still arriving then
    // joins the note. When the drain ends, one note holds both chunks and the background counter
    // returns to 0.
    void lastNoteWaitsForTheEnginesLastWords() {
        QFETCH(SttEngine, engine);
        ControllerFixture f;
        f.setEngine(engine);
        f.nextDrainMs = 5000; // longer than any fixed wait for the last words
        f.start();
        f.chunk("buy milk");
        runSync(f.ctrl->endRecordingAsync());
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->sideStates()->transcribingInBackground(), 1);
        f.time.advance(4900);
        QCoreApplication::processEvents();
        QCOMPARE(f.rows("kind = 'dictation'").size(), 0);
        f.chunk("and bread");
        f.time.advance(100);
        f.finish();
        QCOMPARE(f.ctrl->sideStates()->transcribingInBackground(), 0);
        const auto notes = f.rows("kind = 'dictation'");
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0].transcript, QString("Buy milk and bread."));
    }

    void stopWithoutWordsWritesNoRow() {
        ControllerFixture f;
        f.start();
        runSync(f.ctrl->endRecordingAsync());
        f.finish();
        QCOMPARE(f.ctrl->sideStates()->transcribingInBackground(), 0);
        QCOMPARE(f.recorder()->drains, 1);
        // A cloud session that produced no segment writes no session row, and still says where it saved.
        QVERIFY(f.rows().isEmpty());
        QCOMPARE(f.ctrl->sideStates()->recordingSavedNotice(), QString("Saved to Inbox"));
    }

    // The notice names the selected project and adds the provider after a middle dot when one is
    // linked. A linked project gets a live document begun at the start and finalized with the
    // transcript. When delivery fails, the session row's id goes onto the cloud queue.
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
        QCOMPARE(f.liveCloud->begins.size(), linked ? 1 : 0);
        // The recorder writes the session's row as its capture opens.
        QVERIFY(runSync(f.recorder()->cb.onSegAudio(f.dir.filePath("recordings/ondevice_1.wav"), 0)));
        f.chunk("minutes of the call");
        f.stop();
        QCOMPARE(f.ctrl->sideStates()->recordingSavedNotice(), notice);
        QCOMPARE(f.liveCloud->finalized, linked ? QStringList{"Minutes of the call."} : QStringList{});
        // The session row has an empty kind, which sets it apart from note, task and meeting rows.
        const QString sessionRow = f.rows("kind = ''").value(0).id;
        QCOMPARE(f.cloudQueue->recordingIds, delivers ? QStringList{} : QStringList{sessionRow});
    }

    // The first session's drain takes 1000 ms, so the second start happens while the first is
    // still finishing. Chunks and levels from the old recorder must not reach the new box or
    // meter. Its segment transcript still fills its own row, and the phase stays recording for the
    // second session.
    void newRecordingWhileThePreviousFinishes() {
        ControllerFixture f;
        f.nextDrainMs = 1000; // Deepgram's flush at close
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
        first->cb.onLevel(0.9); // no longer the active session
        QCOMPARE(f.ctrl->sideStates()->micLevel(), 0.0);
        QVERIFY(!f.editor.text().contains("late"));
        QVERIFY(f.editor.text().contains("second words"));
        runSync(first->cb.onSegTranscript(*segment, "first words late words"));

        f.finish();
        QVERIFY(f.editor.text().contains("second words")); // the old finish never touched the new note box
        const auto rows = f.rows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].id, *segment);
        QCOMPARE(rows[0].transcript, QString("First words late words."));
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        f.stop();
    }

    // Each segment row is titled with its number and the clock time, 09:00 and then 09:01 after 61
    // s. A segment whose audio arrives while a meeting is open gets kind "meeting". Markers inside
    // a segment transcript are stripped, so "buy" + task open + "milk" is stored as "Buy milk.".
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
        runSync(rec->cb.onSegTranscript(*plain, "buy" + marker(kTaskOpen) + "milk"));
        QCOMPARE(byId(*plain).transcript, QString("Buy milk."));
        f.stop();
    }

    // Each recorder callback sets one side state. A live status of false shows
    // kLiveCaptionsUnavailable until the next chunk clears it and stamps lastChunkAt. An audio
    // write failure shows a message but keeps recording.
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
        rec->cb.onAudioWriteFailed(); // a full disk: said on the screen, the recording goes on for its text
        QCOMPARE(f.ctrl->errorMessage(), QString(recording_errors::kAudioNoLongerSaved));
        QCOMPARE(f.ctrl->phaseName(), QString("recording"));
        f.stop();
        // The next start resets them.
        f.start();
        // The mic-lost flag, the signal-seen flag and the draft were all set above, and the fresh
        // start cleared them.
        QVERIFY(!side->micLost());
        QVERIFY(!side->micSignalSeen());
        QCOMPARE(side->realtimeDraft(), QString());
    }

    // A full disk on the on-device engine is said as for Deepgram, and only for the recording it hit: the
    // words go on into the note; a report that comes while a cloud engine records is not this recording's.
    void onDeviceFullDiskIsSaidAndTheWordsGoOn() {
        ControllerFixture f;
        f.setEngine(SttEngine::phoneOffline);
        f.start();
        const auto onDevice = f.recorder();
        f.chunk("buy milk");
        onDevice->cb.onAudioWriteFailed();
        QCOMPARE(f.ctrl->errorMessage(), QString(recording_errors::kAudioNoLongerSaved));
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        f.chunk("and bread");
        f.stop();
        QCOMPARE(f.ctrl->errorMessage(), QString(recording_errors::kAudioNoLongerSaved)); // survives the stop
        QCOMPARE(f.rows("kind = 'dictation'").size(), 1);
        QCOMPARE(f.rows("kind = 'dictation'")[0].transcript, QString("Buy milk and bread."));

        f.setEngine(SttEngine::deepgram);
        f.start();
        QCOMPARE(f.ctrl->errorMessage(), QString());
        // The old on-device recorder belongs to a finished session, so its report is ignored while
        // the deepgram session records.
        onDevice->cb.onAudioWriteFailed();
        QCOMPARE(f.ctrl->errorMessage(), QString());
        f.stop();
    }

    // A dead microphone stops the recording by itself and logs it once. The finish then stores the
    // open note.
    void deadMicrophoneStopsTheRecording() {
        ControllerFixture f;
        f.start();
        f.chunk("before the battery died");
        f.recorder()->cb.onMicDead();
        f.settle();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.count("CTRL", "auto_stop_mic_dead"), 1);
        f.finish();
        QCOMPARE(f.liveRows().size(), 1); // the open note was stored by the finish
        QCOMPARE(f.liveRows()[0].transcript, QString("Before the battery died."));
    }

    // Command listening can start a recording by itself, and the last notification hook call
    // carries true. resumeDictation turns listening off. With a meeting open,
    // pauseDictationCapture is refused but toggleDictationCapture is allowed, and the stop turns
    // listening off.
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
        // The clip failure is reported during the drain, so its message can appear only after the
        // stop. The next start clears it.
        rec->onDrain = [rec] { rec->cb.onClipFailed(); };
        f.stop();
        QCOMPARE(f.ctrl->errorMessage(), QString(RecordingController::kClipFailed));
        f.start();
        QCOMPARE(f.ctrl->errorMessage(), QString());
    }

    // The microphone and the disk are not the engine's fault: no fallback to the on-device engine (it needs
    // the same microphone), the start ends idle with a message that says what to do, and the next start
    // works.
    void microphoneAndDiskFailuresAtStartAreShown_data() {
        QTest::addColumn<SttEngine>("engine");
        QTest::addColumn<QString>("error");  // "capture" or "file": what the recorder throws
        QTest::addColumn<QString>("detail"); // its text
        QTest::addColumn<QString>("message");
        const QString none = "No microphone found. Connect a microphone and try again.";
        QTest::newRow("deepgram, no input device")
            << SttEngine::deepgram << "capture" << none << QString(recording_errors::kNoMicrophone);
        QTest::newRow("whisper, the device does not open")
            << SttEngine::whisper << "capture"
            << "Cannot open the microphone USB Mic." << QString(recording_errors::kMicrophoneUnavailable);
        QTest::newRow("deepgram, the audio file cannot be created")
            << SttEngine::deepgram << "file"
            << "Cannot create the audio file a.wav: No space left on device"
            << QString(recording_errors::kCannotSaveAudio);
        QTest::newRow("on device, no input device")
            << SttEngine::phoneOffline << "capture" << none << QString(recording_errors::kNoMicrophone);
        QTest::newRow("on device, the device does not open")
            << SttEngine::phoneOnline << "capture"
            << "Cannot open the microphone X." << QString(recording_errors::kMicrophoneUnavailable);
    }
    // The exception type picks the case: AudioCaptureError for the microphone, AudioFileError for
    // the disk. Each maps to its own message with no fallback. The single recorder is cancelled
    // once, the wake lock and sync pause are released, the message survives the settle, and the
    // next start records normally.
    void microphoneAndDiskFailuresAtStartAreShown() {
        QFETCH(SttEngine, engine);
        QFETCH(QString, error);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        ControllerFixture f;
        f.setEngine(engine);
        if (error == "capture") f.nextStartError = std::make_exception_ptr(AudioCaptureError(detail));
        if (error == "file") f.nextStartError = std::make_exception_ptr(AudioFileError(detail));
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::idle);
        QCOMPARE(f.ctrl->errorMessage(), message);
        QCOMPARE(f.made.size(), 1);      // no fallback
        QCOMPARE(f.made[0]->cancels, 1); // it lets go of what it opened
        QVERIFY(!f.hooks->wakeLock);
        QCOMPARE(f.syncPause->resumes, 1);
        QCOMPARE(f.count("WHISPER", "chunked_start"), 0);
        f.settle();
        QCOMPARE(f.liveRows().size(), 0);
        QCOMPARE(f.ctrl->errorMessage(), message);

        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.ctrl->errorMessage(), QString());
        f.stop();
    }

    // A missing audio plugin is a broken install, not the disk: that engine cannot run, so the recording
    // goes on on the on-device engine.
    void missingAudioPluginFallsBackToTheOnDeviceEngine() {
        ControllerFixture f;
        f.setEngine(SttEngine::whisper, LiveOneNoteMode::none);
        f.nextStartError = std::make_exception_ptr(
            AudioFileError("Audio encoding is not available: Quorlin's audio plugin (libquorlin_media.so) could "
                           "not be loaded (not found). Reinstall Quorlin, or rebuild it with make run."));
        f.start();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::recording);
        QCOMPARE(f.made.size(), 2);
        QCOMPARE(f.recorder()->request.kind, CloudRecorderKind::onDevice);
        QCOMPARE(f.count("WHISPER", "chunked_start"), 1);
        f.stop();
    }

    // The same through the application's own recorders, virtual microphone and on-device model: a start
    // that cannot record leaves no row and no audio file behind.
    void startThatCannotRecordLeavesNothingBehind_data() {
        QTest::addColumn<SttEngine>("engine");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("message");        // how the text shown begins
        QTest::addColumn<QString>("whatToDo");       // and what it asks of the user
        const QString unavailable = recording_errors::kMicrophoneUnavailable;
        QTest::newRow("deepgram, the microphone does not open")
            << SttEngine::deepgram << "microphone" << unavailable << "choose another microphone";
        QTest::newRow("on device, the microphone does not open")
            << SttEngine::phoneOffline << "microphone" << unavailable << "choose another microphone";
        QTest::newRow("on device, the speech model is missing")
            << SttEngine::phoneOffline << "model"
            << "Speech recognition unavailable: The on-device speech model is not installed"
            << "Install the pocketsphinx-en-us package or choose another speech engine in Settings.";
        QTest::newRow("deepgram, the recordings folder cannot be made")
            << SttEngine::deepgram << "folder" << QString(recording_errors::kCannotSaveAudio) << "Free up space";
    }
    // Each problem is set up for real. The microphone path points at a file that was never
    // written, the model directory is made empty through the environment, or a plain file sits
    // where the recordings folder must go. The controller must then end idle with a message that
    // starts as expected and says what to do.
    void startThatCannotRecordLeavesNothingBehind() {
        QFETCH(SttEngine, engine);
        QFETCH(QString, problem);
        QFETCH(QString, message);
        QFETCH(QString, whatToDo);
        QTemporaryDir dir;
        const QString docs = dir.filePath("docs");
        QVERIFY(QDir().mkpath(docs));
        QList<SpokenSegment> spoken{{"hello there", 0}};
        RigOptions options{docs, dir.filePath("mic.wav"), engine == SttEngine::deepgram, true};
        buildSpeechTimeline(spoken, options.micFile, 300);
        QStringList env;
        if (problem == "microphone") options.micFile = dir.filePath("unplugged.wav");
        if (problem == "model") {
            QVERIFY(QDir().mkpath(dir.filePath("no-model")));
            env << "QUORLIN_POCKETSPHINX_MODEL_DIR=" + dir.filePath("no-model");
        }
        if (problem == "folder") QVERIFY(writeAll(docs + "/recordings", "a file where the folder goes"));
        RecordingRig rig(options, env);
        rig.setEngine(engine);
        rig.await(rig.controller->beginRecordingAsync());
        // Runs the rig until the start has failed back to idle, for up to 5000 ms.
        rig.driveUntil([&] { return rig.controller->phase() == RecordingPhase::idle; }, 5000);
        const QString shown = rig.controller->errorMessage();
        QCOMPARE(rig.controller->phase(), RecordingPhase::idle);
        QVERIFY2(shown.startsWith(message) && shown.contains(whatToDo), qPrintable(shown));
        rig.await(rig.controller->whenFinished()); // a recorder that did not start is cancelled meanwhile
        QCOMPARE(rig.rows().size(), 0);
        // In the folder case the path is a file, so the listing is empty there as well.
        const QStringList files = QDir(docs + "/recordings").entryList(QDir::Files);
        QVERIFY2(files.isEmpty(), qPrintable(files.join(' ')));
    }
};

QTEST_MAIN(TestRecordingController)
#include "tst_recording_controller.moc"
