// The home screen end to end from the record switch: the real registry, the real recording controller and
// recorders, the real HomeScreen offscreen. The virtual microphone plays synthesized speech; the test clicks
// "Dictate", waits for the words in the live note box, clicks "Off" and then reads the note card on the
// screen, the stored row and its audio file.
//  - Deepgram (loopback fake with a scripted transcript), 1280 pixels wide.
//  - A fresh install: no keys, no network, no configuration, the on-device engine, 400 pixels wide.

#include "data/transcript/transcript_polish.h"
#include "features/home/screen/home_screen_model.h"
#include "recording/recording_rig.h"
#include "speech/tst_pocketsphinx_flite.h"
#include "tst_home_record_e2e__stage.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using namespace quorlin::test;

namespace {

const char* kNoFlite = "flite is not installed (Debian package flite, installed by scripts/install-deps.sh): "
                       "the fresh-install test speaks its fixture with it";

// The card of the closed note whose row is `rowId`, once the stack shows it.
QQuickItem* noteCard(HomeStage& stage, const QString& rowId) {
    for (const SessionUnit& u : stage.controller().units()->units())
        if (u.rowId == rowId) return stage.visibleItem("unitCard_" + QString::number(u.id));
    return nullptr;
}

// The live recordings of one kind ("" for session rows) that the watched list holds now.
QList<Recording> ofKind(const RecordingRepository::ListQuery& all, const QString& kind) {
    QList<Recording> out;
    if (all.hasResult())
        for (const Recording& r : all.result())
            if (r.kind == kind) out << r;
    return out;
}

// Drives the background finish until it has stored the one note with its audio slice. Empty when it did (the
// note is in `note`), else what is missing.
QString awaitStoredNote(HomeStage& stage, const RecordingRepository::ListQuery& all, Recording& note) {
    QList<Recording> notes;
    const bool stored = stage.driveUntil(
        [&] {
            notes = ofKind(all, "dictation");
            return stage.controller().finishingCount() == 0 && notes.size() == 1 && !notes[0].audioPath.isEmpty();
        },
        20000);
    if (stored) note = notes[0];
    return stored ? QString() : notes.isEmpty() ? QStringLiteral("no note was stored")
                                                : QStringLiteral("the stored note has no audio");
}

// The length of a WAV file's audio in milliseconds (16 kHz mono, canonical header checked).
qint64 wavMs(const QString& path) { return checkedWavPcm(path).size() / 32; }

} // namespace

class TestHomeRecordE2e : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolateHome(); }
    // A QML warning on the way (a broken binding, a missing property of the real controller) fails the case.
    void init() { QTest::failOnWarning(QRegularExpression("^qrc:/Quorlin/")); }

    // Deepgram: two spoken sentences come back as one final result each; the live note box shows them while
    // recording, and after "Off" the note is a card on the stack, a stored row with that text, and a slice of
    // the session audio that holds the spoken words.
    void deepgramDictationBecomesACard() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        QList<SpokenSegment> spoken{
            {"remember to water the tomatoes before the weekend", 0},
            {"the seeds arrive on tuesday", 0},
        };
        const QString mic = dir.filePath("mic.wav");
        const QByteArray micPcm = buildSpeechTimeline(spoken, mic, 1200);
        const qint64 micMs = micPcm.size() / 32;
        const qsizetype logFrom = ErrorLog::instance().entries().size();

        HomeStage stage({dir.filePath("docs"), mic, kDeepgramTestKey, true, 1280});
        stage.fake->script(scriptFor(spoken));
        QVERIFY(QTest::qWaitForWindowExposed(stage.window));
        QTRY_VERIFY(stage.visibleItem("tapOnToStart"));

        // "Dictate" starts the recording on the configured default engine.
        QVERIFY(stage.click("recordSegment_dictate"));
        // Starting takes no time of the app's clock, only the real time of loading the engine on a worker.
        QVERIFY(pumpUntil([&] { return stage.controller().isRecording(); }, 60000));
        QCOMPARE(stage.services->sttSettings()->settings().engine, SttEngine::deepgram);
        const qint64 micStart = stage.time.monotonicMs();
        // Each step waits until the fake has heard what the microphone played by then (less one tick).
        const auto heard = [&] {
            const qint64 due = std::min<qint64>(micMs, stage.time.monotonicMs() - micStart - 200);
            return stage.fake->totalAudioBytes() >= due * 32;
        };
        QTRY_VERIFY(stage.visibleItem("recordingChrome"));

        // The first sentence shows in the live note box while the microphone still plays the second.
        const QStringList first = plainWords(spoken[0].text);
        QVERIFY2(stage.driveUntil([&] { return plainWords(stage.shownText("liveNoteText")).mid(0, first.size()) == first; },
                                  spoken[0].endMs + 2000, heard),
                 qPrintable(stage.shownText("liveNoteText")));
        QCOMPARE(stage.visibleItem("recordControls")->property("mode").toString(), QString("dictate"));
        QVERIFY(stage.shoot("deepgram-recording"));

        // Both sentences, then "Off" while the microphone is still open.
        const QStringList both = plainWords(spoken[0].text + " " + spoken[1].text);
        QVERIFY2(stage.driveUntil([&] { return plainWords(stage.shownText("liveNoteText")) == both; },
                                  micMs - 300 - (stage.time.monotonicMs() - micStart), heard),
                 qPrintable(stage.shownText("liveNoteText")));
        QCOMPARE(stage.textOf("wordCount"), QString("%1 words").arg(both.size()));
        QVERIFY(stage.time.monotonicMs() - micStart < micMs);
        QVERIFY(stage.click("recordSegment_off"));
        QVERIFY(stage.driveUntil([&] { return !stage.controller().busy(); }, 5000));
        const qint64 stoppedAfterMs = stage.time.monotonicMs() - micStart;
        QTRY_COMPARE(stage.visibleItem("recordControls")->property("mode").toString(), QString("off"));

        // The background finish writes the note's row, and its card joins the stack.
        const auto all = stage.services->recordings().watchAll();
        Recording note;
        const QString missing = awaitStoredNote(stage, *all, note);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QCOMPARE(plainWords(note.transcript), both);
        QTRY_VERIFY(noteCard(stage, note.id));
        QQuickItem* card = noteCard(stage, note.id);
        QTRY_COMPARE(plainWords(stage.textOf("unitEditor", card)), both);
        QVERIFY(!stage.visibleItem("liveNoteBox")); // the card, not a second copy of it in the live box
        QCOMPARE(stage.textOf("unitDestination", card), QString("→ Inbox"));
        QTRY_VERIFY(stage.visibleItem("snackbar"));
        QCOMPARE(stage.visibleItem("snackbar")->property("message").toString(), QString("Saved to Inbox"));
        QTRY_COMPARE(stage.visibleItem("recordHighlight")->x(), 4.0);
        QVERIFY(stage.shoot("deepgram-stopped"));

        // The note's audio is a slice of the session audio that holds both sentences.
        const QByteArray slice = checkedWavPcm(note.audioPath);
        QVERIFY(micPcm.indexOf(slice) >= 0);
        const qint64 spokenMs = spoken[1].endMs - spoken[0].startMs;
        QVERIFY2(wavMs(note.audioPath) >= spokenMs - 100 && wavMs(note.audioPath) <= stoppedAfterMs,
                 qPrintable(QString("%1 ms of audio for %2 ms of speech").arg(wavMs(note.audioPath)).arg(spokenMs)));
        QVERIFY2(qAbs(note.durationMs - wavMs(note.audioPath)) <= 100, qPrintable(QString::number(note.durationMs)));
        // The session row keeps all the audio the microphone played until "Off".
        const QList<Recording> session = ofKind(*all, QString());
        QCOMPARE(session.size(), 1);
        const QByteArray sessionPcm = checkedWavPcm(session[0].audioPath);
        QVERIFY(micPcm.startsWith(sessionPcm));
        QVERIFY2(qAbs(sessionPcm.size() / 32 - stoppedAfterMs) <= 250,
                 qPrintable(QString("%1 ms of session audio, stopped after %2 ms")
                                .arg(sessionPcm.size() / 32)
                                .arg(stoppedAfterMs)));

        const QStringList problems = HomeStage::problemsSince(logFrom);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    // A fresh install records: no keys, no network, no configuration file, the preferences and key files it
    // creates itself. The on-device engine hears one flite sentence; after "Off" the note card shows the
    // words, and the note has audio of the length spoken.
    void freshInstallRecordsOnDevice() {
        QVERIFY2(hasFlite(), kNoFlite);
        QTemporaryDir dir;
        const QString sentence = "please remember to buy milk and bread tomorrow morning";
        const auto speech = fliteSpeech16k(sentence, dir.path());
        QVERIFY(speech);
        // Half a second of quiet, the sentence, then quiet until the user taps "Off".
        const QByteArray micPcm = silence16k(500) + *speech + silence16k(6000);
        const QString mic = dir.filePath("mic.wav");
        QVERIFY(writeAll(mic, pcm16ToWav(micPcm, 16000)));
        const qint64 speechMs = speech->size() / 32;
        const qsizetype logFrom = ErrorLog::instance().entries().size();

        HomeStage stage({{}, mic, {}, false, 400});
        QVERIFY(QTest::qWaitForWindowExposed(stage.window));
        QTRY_VERIFY(stage.visibleItem("tapOnToStart"));

        QVERIFY(stage.click("recordSegment_dictate"));
        // Starting takes no time of the app's clock, only the real time of loading the engine on a worker.
        QVERIFY(pumpUntil([&] { return stage.controller().isRecording(); }, 60000));
        QCOMPARE(stage.services->sttSettings()->settings().engine, SttEngine::phoneOffline);
        const qint64 micStart = stage.time.monotonicMs();

        // The words appear in the live note box as they are recognised.
        const QStringList words = plainWords(sentence);
        // Each step waits until the decoder has recognised what the microphone played by then: on a busy
        // machine it falls behind the stepped clock.
        const auto recognised = [&] { return stage.controller().recognitionCaughtUp(); };
        QVERIFY2(stage.driveUntil([&] { return plainWords(stage.shownText("liveNoteText")).size() >= 3; }, 5000,
                                  recognised),
                 qPrintable(stage.shownText("liveNoteText")));
        QVERIFY(stage.shoot("ondevice-recording"));
        QVERIFY2(stage.driveUntil([&] { return plainWords(stage.shownText("liveNoteText")) == words; },
                                  micPcm.size() / 32 - 1000, recognised),
                 qPrintable(stage.shownText("liveNoteText")));
        // The recogniser guesses the last word before it is over: the user taps "Off" a second after the
        // sentence ended.
        stage.driveUntil([] { return false; }, std::max<qint64>(0, 1500 + speechMs - (stage.time.monotonicMs() - micStart)));
        const qint64 tappedAfterMs = stage.time.monotonicMs() - micStart;
        QVERIFY(tappedAfterMs < micPcm.size() / 32);
        QVERIFY(stage.click("recordSegment_off"));
        QVERIFY(stage.driveUntil([&] { return !stage.controller().busy(); }, 10000));
        const qint64 stoppedAfterMs = stage.time.monotonicMs() - micStart;

        const auto all = stage.services->recordings().watchAll();
        Recording note;
        const QString missing = awaitStoredNote(stage, *all, note);
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QCOMPARE(plainWords(note.transcript), words);
        QTRY_VERIFY(noteCard(stage, note.id));
        QCOMPARE(plainWords(stage.textOf("unitEditor", noteCard(stage, note.id))), words);
        QTRY_VERIFY(stage.visibleItem("snackbar"));
        QTRY_COMPARE(stage.visibleItem("recordHighlight")->x(), 4.0); // the switch shows "Off"
        QVERIFY(stage.shoot("ondevice-stopped"));

        // The note's audio: a playable WAV holding the sentence, no longer than the recording.
        const QByteArray audio = checkedWavPcm(note.audioPath);
        const qint64 fromMs = micPcm.indexOf(audio) / 32;
        const qint64 toMs = fromMs + audio.size() / 32;
        QVERIFY2(micPcm.indexOf(audio) >= 0 && fromMs <= 500 && toMs >= 500 + speechMs && toMs <= stoppedAfterMs,
                 qPrintable(QString("audio %1 to %2 ms for speech from 500 to %3 ms, stopped after %4 ms")
                                .arg(fromMs)
                                .arg(toMs)
                                .arg(500 + speechMs)
                                .arg(stoppedAfterMs)));
        // The note lasts from its first words to the stop's finish, which may run on after the microphone closed.
        QVERIFY2(note.durationMs >= wavMs(note.audioPath) - 100 && note.durationMs <= stoppedAfterMs,
                 qPrintable(QString::number(note.durationMs)));
        // The session row has all the audio played until "Off".
        const QList<Recording> session = ofKind(*all, QString());
        QCOMPARE(session.size(), 1);
        const QByteArray sessionPcm = checkedWavPcm(session[0].audioPath);
        QVERIFY(micPcm.startsWith(sessionPcm));
        QVERIFY2(sessionPcm.size() / 32 >= tappedAfterMs - 250,
                 qPrintable(QString("%1 ms of session audio, Off after %2 ms").arg(sessionPcm.size() / 32).arg(tappedAfterMs)));

        // Without a keychain service the key file's fallback is announced; nothing else may go wrong.
        const QStringList problems = HomeStage::problemsSince(logFrom, {"ProtectedStore"});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }
};

QTEST_MAIN(TestHomeRecordE2e)
#include "tst_home_record_e2e.moc"
