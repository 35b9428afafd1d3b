// The on-device engine end to end: flite speech in a WAV file, read by the virtual microphone through
// AppAudioRecorder, recognised by PocketSphinx on its worker thread, stitched by PlatformSpeechTranscriber.
// The restart delays run on a manual clock; the test only waits for the decoder thread.

#include "core/app_config.h"
#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/ondevice_speech_error.h"
#include "data/speech/ondevice/platform_speech_transcriber.h"
#include "data/speech/ondevice/pocketsphinx_recognizer.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/voice_commands.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "tst_pocketsphinx_flite.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace quorlin;
using namespace quorlin::test;

namespace {

const char* kNoFlite = "flite is not installed (Debian package flite, installed by scripts/install-deps.sh): "
                       "the on-device engine tests speak their fixtures with it";

// The model folder as shipped in config/defaults.json, so the test also proves the default works.
QString shippedModelDir() {
    const AppConfig config = AppConfig::load(QString(), {}, testDataPath("../../config/defaults.json"));
    return config.value("pocketsphinx_model_dir");
}

bool hasMarker(const QString& text) {
    for (const QChar c : text)
        if ((c >= QChar(0xE000) && c <= QChar(0xE006)) || c == kParagraphSep || c == u'\n') return true;
    return false;
}

} // namespace

class TestPocketSphinx : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _mic;
    ManualTime _time;
    std::unique_ptr<AppAudioRecorder> _recorder;
    PocketSphinxRecognizer* _recognizer = nullptr;
    std::unique_ptr<PlatformSpeechTranscriber> _transcriber;
    QStringList _transcripts, _errors, _statuses;

    // Runs the event loop until `done`, moving the manual clock over every restart delay.
    bool driveUntil(const std::function<bool()>& done) {
        QTimer nudge; // wakes the loop now and then, whatever happens
        nudge.start(100);
        QElapsedTimer spent;
        spent.start();
        while (!done()) {
            if (spent.elapsed() > 240000) return false;
            if (_transcriber->restartPending()) {
                _time.advance(PlatformSpeechTranscriber::kRestartDelayMs);
                _time.advance(PlatformSpeechTranscriber::kRelistenDelayMs);
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // Speaks the utterances into the virtual microphone's file and records until the file has been heard.
    // Yields stop()'s text.
    QString recordAll(const QStringList& utterances, int gapMs = 1500) {
        if (!writeFliteWav(_mic, utterances, gapMs, _dir.path())) return QStringLiteral("<flite failed>");
        runSync(_transcriber->start(true), 120000);
        if (!driveUntil([this] { return _statuses.contains("done"); })) return QStringLiteral("<timeout>");
        return runSync(_transcriber->stop(), 120000);
    }

private slots:
    void initTestCase() {
        isolateHome();
        QVERIFY(_dir.isValid());
        _mic = _dir.filePath("mic.wav");
        AudioRecorderOptions options;
        options.recordingsDir = _dir.filePath("recordings");
        options.virtualMic = VirtualMicSettings{_mic, /*fast=*/true, /*loop=*/false};
        _recorder = std::make_unique<AppAudioRecorder>(options, _time, _time);
        PocketSphinxRecognizer::Options recognizerOptions;
        recognizerOptions.decoder.model = SphinxModelPaths::inFolder(shippedModelDir());
        recognizerOptions.decoder.commandPhrases = onDeviceCommandPhrases();
        auto recognizer = std::make_unique<PocketSphinxRecognizer>(recognizerOptions, *_recorder);
        _recognizer = recognizer.get();
        _transcriber = std::make_unique<PlatformSpeechTranscriber>(std::move(recognizer), _time);
        connect(_transcriber.get(), &SpeechTranscriber::transcriptStream, this,
                [this](const QString& t) { _transcripts << t; });
        connect(_transcriber.get(), &SpeechTranscriber::errorStream, this,
                [this](const QString& e) { _errors << e; });
        connect(_recognizer, &SpeechRecognizer::status, this, [this](const QString& s) { _statuses << s; });
    }

    void init() {
        _transcripts.clear();
        _errors.clear();
        _statuses.clear();
    }

    void cleanupTestCase() {
        _transcriber.reset();
        _recorder.reset();
    }

    // Partial results come while the sentence is spoken, then the final text, word for word.
    void partialThenFinal() {
        if (!hasFlite()) QSKIP(kNoFlite);
        const QString sentence = "please remember to buy milk and bread tomorrow morning";
        QCOMPARE(recordAll({sentence}), sentence);
        QCOMPARE(_transcripts.last(), sentence);
        QVERIFY2(_transcripts.size() >= 3, qPrintable(_transcripts.join(" | ")));
        const QString firstPartial = _transcripts.first();
        QVERIFY2(firstPartial != sentence && sentence.startsWith(firstPartial.section(u' ', 0, 0)),
                 qPrintable(firstPartial));
        QVERIFY2(_errors.isEmpty(), qPrintable(_errors.join(" | ")));
    }

    // Pauses end listening sessions; each restart comes after the delays on the manual clock, the audio of
    // the delay is recognised by the next session, and the sessions' texts join without a word lost.
    void sessionsJoinWithoutLosingWords() {
        if (!hasFlite()) QSKIP(kNoFlite);
        const QStringList sentences = {"the meeting with the design team starts at ten",
                                       "we need to build and test the new feature before friday",
                                       "please remember to buy milk and bread tomorrow morning"};
        QCOMPARE(recordAll(sentences), sentences.join(u' '));
        QVERIFY2(_statuses.count("listening") >= 3, qPrintable(_statuses.join(" ")));
        QVERIFY2(_statuses.count("notListening") >= 2, qPrintable(_statuses.join(" ")));
        // Every snapshot carries the whole text so far.
        QVERIFY(_transcripts.contains(sentences[0]));
        QVERIFY(_transcripts.contains(sentences[0] + u' ' + sentences[1]));
        QVERIFY2(_errors.isEmpty(), qPrintable(_errors.join(" | ")));
    }

    // stop() while a restart is pending yields the text so far and no session starts afterwards.
    void stopDuringRestartDelay() {
        if (!hasFlite()) QSKIP(kNoFlite);
        const QString first = "the meeting with the design team starts at ten";
        QVERIFY(writeFliteWav(_mic, {first, "please remember to buy milk"}, 4000, _dir.path()));
        runSync(_transcriber->start(true), 120000);
        QVERIFY(driveUntil([this] { return _statuses.contains("notListening") || _statuses.contains("done"); }));
        QVERIFY(_transcriber->restartPending());
        _time.advance(300);
        QCOMPARE(runSync(_transcriber->stop(), 120000), first);
        const int listens = int(_statuses.count("listening"));
        _time.advance(5000);
        QCoreApplication::processEvents();
        QCOMPARE(int(_statuses.count("listening")), listens);
        QVERIFY(!_recognizer->isListening());
        QVERIFY(!_recorder->isRecording());
    }

    // Spoken commands survive recognition and become markers; ordinary dictation with look-alike words
    // ("and test", "meaning", "plan") stays as spoken.
    void spokenText_data() {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<bool>("command");
        QTest::newRow("paragraph") << "please remember to buy milk and bread tomorrow morning. new paragraph. the "
                                      "meeting with the design team starts at ten"
                                   << true;
        QTest::newRow("task meeting claude")
            << "new task call the plumber about the kitchen sink end task new meeting quarterly budget review "
               "end meeting send this to claude"
            << true;
        QTest::newRow("note") << "new note pick up the dry cleaning end note" << true;
        QTest::newRow("and test") << "we need to build and test the new feature before friday" << false;
        QTest::newRow("meaning") << "the meaning of the report is not clear to me" << false;
        QTest::newRow("plan") << "i plan to send the draft to my manager tonight" << false;
    }
    void spokenText() {
        if (!hasFlite()) QSKIP(kNoFlite);
        QFETCH(QString, spoken);
        QFETCH(bool, command);
        QString words = spoken;
        words.remove(u'.');
        const QString expected = applyVoiceCommands(words);
        QCOMPARE(hasMarker(expected), command);
        QCOMPARE(recordAll({spoken}), expected);
    }

    // A microphone lost mid-sentence: the words heard so far stay, the user is told, and no session is
    // restarted on a dead input.
    void microphoneLost() {
        if (!hasFlite()) QSKIP(kNoFlite);
        QVERIFY(writeFliteWav(_mic, {"please remember to buy milk and bread tomorrow morning",
                                     "the meeting with the design team starts at ten"},
                              1500, _dir.path()));
        runSync(_transcriber->start(true), 120000);
        QVERIFY(driveUntil([this] { return !_transcripts.isEmpty(); }));
        {
            QFile unplug(_mic);
            QVERIFY(unplug.resize(44)); // the reader finds the file shorter: as if the device were unplugged
        }
        QVERIFY(driveUntil([this] { return !_errors.isEmpty(); }));
        QCOMPARE(_errors, QStringList({"STT error: The virtual microphone was disconnected. (permanent: true)"}));
        QVERIFY(!_transcriber->restartPending());
        const int listens = int(_statuses.count("listening"));
        _time.advance(5000);
        QCoreApplication::processEvents();
        QCOMPARE(int(_statuses.count("listening")), listens);
        const QString text = runSync(_transcriber->stop(), 120000);
        QVERIFY2(!text.isEmpty() && QString("please remember to buy milk and bread tomorrow morning").startsWith(
                                        text.section(u' ', 0, 0)),
                 qPrintable(text));
        QVERIFY(!_recorder->isRecording());
    }

    // The phrase list the engine is taught is the app's command list: each one is a command.
    void commandPhrasesAreCommands() {
        for (const QString& phrase : onDeviceCommandPhrases())
            QVERIFY2(containsVoiceCommand(phrase) || matchesPlayListeningCommand(phrase), qPrintable(phrase));
    }

    // Without the model the user is told what is missing and what to do; no microphone is opened.
    void missingModel_data() {
        QTest::addColumn<bool>("configured");
        QTest::newRow("folder without the model") << true;
        QTest::newRow("setting empty") << false;
    }
    void missingModel() {
        QFETCH(bool, configured);
        QTemporaryDir empty;
        PocketSphinxRecognizer::Options options;
        if (configured) options.decoder.model = SphinxModelPaths::inFolder(empty.path());
        ManualTime time;
        AudioRecorderOptions micOptions;
        micOptions.virtualMic = VirtualMicSettings{_mic, true, false};
        AppAudioRecorder recorder(micOptions, time, time);
        PlatformSpeechTranscriber transcriber(std::make_unique<PocketSphinxRecognizer>(options, recorder), time);
        QStringList errors;
        connect(&transcriber, &SpeechTranscriber::errorStream, this, [&](const QString& e) { errors << e; });
        runSync(transcriber.start(true), 60000);
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].startsWith("Speech recognition unavailable: The on-device speech model"), qPrintable(errors[0]));
        QVERIFY2(errors[0].contains("pocketsphinx-en-us") && errors[0].contains("Settings"), qPrintable(errors[0]));
        if (configured) QVERIFY2(errors[0].contains(empty.filePath("en-us")), qPrintable(errors[0]));
        else QVERIFY2(errors[0].contains("pocketsphinx_model_dir"), qPrintable(errors[0]));
        QCOMPARE(errors[1], QString("Speech recognizer never initialized"));
        QVERIFY(!recorder.isRecording());
    }
};

QTEST_GUILESS_MAIN(TestPocketSphinx)
#include "tst_pocketsphinx.moc"
