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
#include "support/full_disk.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "tst_pocketsphinx_flite.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <QtEndian>

#include <algorithm>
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

// A recognizer that keeps each recording's audio in `audioDir`, over its own virtual microphone, with what it
// reported: the file it opened, failed writes, and the audio position of every text it gave.
struct KeepingRig {
    ManualTime time;
    AppAudioRecorder recorder;
    PocketSphinxRecognizer* recognizer;
    PlatformSpeechTranscriber transcriber;
    QStringList opened;
    int writeFailures = 0;
    QList<QPair<QString, qint64>> texts; // each snapshot with transcribedAudioMs() when it came
    QStringList errors;

    KeepingRig(const QString& mic, const QString& audioDir, const SphinxDecoderOptions& decoder)
        : recorder(micOptions(mic), time, time),
          recognizer(new PocketSphinxRecognizer(recognizerOptions(decoder, audioDir), recorder)),
          transcriber(std::unique_ptr<SpeechRecognizer>(recognizer), time) {
        QObject::connect(&transcriber, &SpeechTranscriber::audioFileOpened, &transcriber,
                         [this](const QString& path) { opened << path; });
        QObject::connect(&transcriber, &SpeechTranscriber::audioWriteFailed, &transcriber,
                         [this] { ++writeFailures; });
        QObject::connect(&transcriber, &SpeechTranscriber::transcriptStream, &transcriber,
                         [this](const QString& text) {
                             texts.append({text, transcriber.transcribedAudioMs()});
                         });
        QObject::connect(&transcriber, &SpeechTranscriber::errorStream, &transcriber,
                         [this](const QString& e) { errors << e; });
    }
    static AudioRecorderOptions micOptions(const QString& mic) {
        AudioRecorderOptions o;
        o.virtualMic = VirtualMicSettings{mic, /*fast=*/true, /*loop=*/false};
        return o;
    }
    static PocketSphinxRecognizer::Options recognizerOptions(const SphinxDecoderOptions& decoder,
                                                             const QString& audioDir) {
        PocketSphinxRecognizer::Options o;
        o.decoder = decoder;
        o.audioDir = audioDir;
        return o;
    }
};

// Runs the event loop until `done`, moving the manual clock over every restart delay.
bool driveTranscriber(PlatformSpeechTranscriber& transcriber, ManualTime& time,
                      const std::function<bool()>& done) {
    QTimer nudge; // wakes the loop now and then, whatever happens
    nudge.start(100);
    QElapsedTimer spent;
    spent.start();
    while (!done()) {
        if (spent.elapsed() > 240000) return false;
        if (transcriber.restartPending()) {
            time.advance(PlatformSpeechTranscriber::kRestartDelayMs);
            time.advance(PlatformSpeechTranscriber::kRelistenDelayMs);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QByteArray wavPcm(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().mid(44) : QByteArray();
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

    bool driveUntil(const std::function<bool()>& done) {
        return driveTranscriber(*_transcriber, _time, done);
    }

    SphinxDecoderOptions decoderOptions() const {
        SphinxDecoderOptions o;
        o.model = SphinxModelPaths::inFolder(shippedModelDir());
        o.commandPhrases = onDeviceCommandPhrases();
        return o;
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
        recognizerOptions.decoder = decoderOptions();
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

    // The recording's audio file is announced once it takes audio, long before the stop, and the text's audio
    // position is where the words are in that file: the pauses between listening sessions (the restart
    // delays) do not shift it, and the file holds every sample the microphone played.
    void keptAudioAndTextPositions() {
        if (!hasFlite()) QSKIP(kNoFlite);
        const QString first = "please remember to buy milk and bread tomorrow morning";
        const QString second = "the meeting with the design team starts at ten";
        const auto firstPcm = fliteSpeech16k(first, _dir.path());
        const auto secondPcm = fliteSpeech16k(second, _dir.path());
        QVERIFY(firstPcm && secondPcm);
        const int gapMs = 1500;
        QVERIFY(writeFliteWav(_mic, {first, second}, gapMs, _dir.path()));
        const qint64 firstEndMs = 500 + firstPcm->size() / 32;
        const qint64 secondEndMs = firstEndMs + gapMs + secondPcm->size() / 32;
        KeepingRig rig(_mic, _dir.filePath("kept"), decoderOptions());
        runSync(rig.transcriber.start(true), 120000);
        QVERIFY(driveTranscriber(rig.transcriber, rig.time, [&] { return !rig.opened.isEmpty(); }));
        QCOMPARE(rig.opened.size(), 1);
        QCOMPARE(rig.opened[0], rig.transcriber.audioPath());
        QVERIFY2(rig.opened[0].startsWith(_dir.filePath("kept/ondevice_")), qPrintable(rig.opened[0]));
        QVERIFY(QFile::exists(rig.opened[0]));
        QVERIFY(driveTranscriber(rig.transcriber, rig.time, [&] {
            return !rig.texts.isEmpty() && rig.texts.last().first == first + u' ' + second;
        }));
        QCOMPARE(runSync(rig.transcriber.stop(), 120000), first + u' ' + second);

        // Positions never go back and never pass the audio taken; each sentence's words are placed near its
        // end (the last word is heard a little before its audio ends, the silence that ends a session a
        // little after), whatever time the restarts took.
        qint64 before = 0;
        for (const auto& [text, ms] : std::as_const(rig.texts)) {
            QVERIFY2(ms >= before, qPrintable(text));
            before = ms;
        }
        QVERIFY(before <= rig.transcriber.recordedAudioMs());
        auto whole = std::find_if(rig.texts.cbegin(), rig.texts.cend(),
                                  [&](const auto& t) { return t.first == first; });
        QVERIFY(whole != rig.texts.cend());
        QVERIFY2(whole->second > firstEndMs - 600 && whole->second < firstEndMs + gapMs,
                 qPrintable(QString::number(whole->second)));
        QVERIFY2(before > secondEndMs - 600, qPrintable(QString::number(before)));
        // The file holds what the microphone played up to the stop (the rest of its trailing silence was
        // never read), the words' audio included.
        const QByteArray kept = wavPcm(rig.opened[0]);
        QVERIFY(kept.size() >= before * 32 && wavPcm(_mic).startsWith(kept));
        QCOMPARE(rig.transcriber.recordedAudioMs(), qint64(kept.size() / 32));
        QCOMPARE(rig.writeFailures, 0);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join(" | ")));
    }

    // A full disk while recording: reported once, while the recording runs (not as an error text), the file
    // keeps the audio written before it with a right header, and the words are all still recognised.
    void fullDiskIsReportedOnceAndRecognitionGoesOn() {
        if (!hasFlite()) QSKIP(kNoFlite);
        const QString sentence = "please remember to buy milk and bread tomorrow morning";
        QVERIFY(writeFliteWav(_mic, {sentence}, 1500, _dir.path()));
        KeepingRig rig(_mic, _dir.filePath("full"), decoderOptions());
        QVERIFY(runSync(rig.transcriber.initialize(), 120000)); // the model is read before the disk fills
        {
            FullDisk full(44 + 32000); // one second of audio fits
            runSync(rig.transcriber.start(true), 120000);
            QVERIFY(driveTranscriber(rig.transcriber, rig.time, [&] {
                return rig.writeFailures > 0 || (!rig.texts.isEmpty() && rig.texts.last().first == sentence);
            }));
        }
        QCOMPARE(rig.writeFailures, 1);
        QVERIFY(rig.transcriber.isActive());
        QVERIFY(driveTranscriber(rig.transcriber, rig.time,
                                 [&] { return !rig.texts.isEmpty() && rig.texts.last().first == sentence; }));
        QCOMPARE(runSync(rig.transcriber.stop(), 120000), sentence);
        QCOMPARE(rig.writeFailures, 1);
        QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join(" | ")));
        QFile file(rig.opened.value(0));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const qint64 data = bytes.size() - 44;
        QVERIFY2(data > 0 && data <= 32000 && data % 2 == 0, qPrintable(QString::number(data)));
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(data));
        QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 4), quint32(data + 36));
        QCOMPARE(bytes.mid(44), wavPcm(_mic).left(data));
        // The timeline goes on past the failure: positions stay those of the microphone's audio.
        QVERIFY(rig.transcriber.recordedAudioMs() >= rig.texts.last().second);
        QVERIFY(rig.texts.last().second > 2000);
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
