// The on-device engine end to end below the controller: flite speech in a WAV file, read by the virtual
// microphone through AppAudioRecorder and the live capture, recognised by the shared PocketSphinx decoder on
// its worker thread, delivered by OnDeviceRecorder as final chunks and partial words. The microphone plays at
// real-time pace on a manual clock; the test waits for the decoder thread after each step.

#include "core/app_config.h"
#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/ondevice_recorder.h"
#include "data/speech/ondevice/ondevice_speech_error.h"
#include "data/speech/ondevice/sphinx_engine.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/voice_commands.h"
#include "fakes/fake_socket_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "tst_pocketsphinx_flite.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

using namespace quorlin;
using namespace quorlin::test;

namespace {

const char* kNoFlite = "flite is not installed (Debian package flite, installed by scripts/install-deps.sh): "
                       "the on-device engine tests speak their fixtures with it";

const QString kFirst = "please remember to buy milk and bread tomorrow morning";
const QString kSecond = "the meeting with the design team starts at ten";

// The model folder as shipped in config/defaults.json, so the test also proves the default works.
QString shippedModelDir() {
    const AppConfig config = AppConfig::load(QString(), {}, testDataPath("../../config/defaults.json"));
    return config.value("pocketsphinx_model_dir");
}

SphinxDecoderOptions decoderOptions() {
    SphinxDecoderOptions o;
    o.model = SphinxModelPaths::inFolder(shippedModelDir());
    o.commandPhrases = onDeviceCommandPhrases();
    return o;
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

QString withoutSpaces(QString s) {
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    return s;
}

QCoro::Task<> stopAndDrain(OnDeviceRecorder& rec) {
    co_await rec.stopCapture();
    co_await rec.drain();
}

// One recorder of the on-device engine over its own virtual microphone (real-time pace on manual time), on
// the shared decoder, with everything it reported.
struct Rig {
    QTemporaryDir dir;
    QString mic = dir.filePath("mic.wav");
    ManualTime time;
    std::shared_ptr<SphinxEngine> engine;
    std::unique_ptr<AppAudioRecorder> microphone;
    std::unique_ptr<OnDeviceRecorder> rec;
    QStringList chunks, partials;
    QList<qint64> chunkPositions; // transcribedAudio() when each chunk came
    QList<double> levels;
    int micLost = 0, micRegained = 0;
    QStringList rowsWritten; // the session audio given to onSegAudio
    std::optional<QString> storedText;

    explicit Rig(std::shared_ptr<SphinxEngine> shared) : engine(std::move(shared)) {
        AudioRecorderOptions options;
        options.recordingsDir = dir.filePath("recordings");
        options.virtualMic = VirtualMicSettings{mic, /*fast=*/false, /*loop=*/false};
        microphone = std::make_unique<AppAudioRecorder>(options, time, time);
        rec = make();
    }
    std::unique_ptr<OnDeviceRecorder> make() {
        RecorderCallbacks cb;
        cb.appendChunk = [this](const QString& t) {
            chunks << t;
            chunkPositions << rec->transcribedAudio();
        };
        cb.onPartial = [this](const QString& t) { partials << t; };
        cb.onLevel = [this](double level) { levels << level; };
        cb.onMicLost = [this] { ++micLost; };
        cb.onMicRegained = [this] { ++micRegained; };
        cb.onSegAudio = [this](const QString& path, qint64) -> QCoro::Task<std::optional<QString>> {
            rowsWritten << path;
            co_return QString("row-1");
        };
        cb.onSegTranscript = [this](const QString&, const QString& text) -> QCoro::Task<> {
            storedText = text;
            co_return;
        };
        return std::make_unique<OnDeviceRecorder>(engine, cb, *microphone, time, time,
                                                  OnDeviceRecorderOptions{dir.path()});
    }
    void start() { runSync(rec->start(), 60000); }
    // Plays the microphone up to `untilMs` of audio, 20 ms at a time, the decoder kept up after each step.
    void playTo(qint64 untilMs) {
        while (rec->recordedAudio() < untilMs) {
            const qint64 before = rec->recordedAudio();
            time.advance(20);
            pumpUntil([&] { return rec->recordedAudio() > before && rec->pendingAudioMs() < 100; }, 5000);
            if (rec->recordedAudio() == before) break; // the file has ended
        }
    }
    void finish() { runSync(stopAndDrain(*rec), 60000); }
    QString text() const { return chunks.join(u' '); }
};

} // namespace

class TestPocketSphinx : public QObject {
    Q_OBJECT

    std::shared_ptr<SphinxEngine> _engine;
    QTemporaryDir _dir;

private slots:
    void initTestCase() {
        isolateHome();
        _engine = std::make_shared<SphinxEngine>(decoderOptions());
        runSync(_engine->load(), 120000);
    }

    // Partial words come while the sentence is spoken, then its final chunk word for word; the session's row
    // is written when the capture opens, and its text stored at the drain.
    void partialThenFinal() {
        QVERIFY2(hasFlite(), kNoFlite);
        Rig rig(_engine);
        QVERIFY(writeFliteWav(rig.mic, {kFirst}, 0, rig.dir.path()));
        rig.start();
        QCOMPARE(rig.rowsWritten, QStringList{rig.rec->audioPath()});
        rig.playTo(wavPcm(rig.mic).size() / 32);
        rig.finish();
        QCOMPARE(rig.chunks, QStringList{kFirst});
        QVERIFY2(rig.partials.size() >= 3, qPrintable(rig.partials.join(" | ")));
        // They come while it is spoken: the first is not the whole sentence, and the draft runs through the
        // sentence's opening words before the end. (The very first one may still be a short guess: with
        // commands lifted at an utterance's start it is "the" for the first 100 ms.)
        QVERIFY2(rig.partials.first() != kFirst, qPrintable(rig.partials.first()));
        QVERIFY2(std::any_of(rig.partials.begin(), rig.partials.end() - 1,
                             [](const QString& p) { return p != kFirst && kFirst.startsWith(p + u' '); }),
                 qPrintable(rig.partials.join(" | ")));
        QCOMPARE(rig.storedText, std::optional<QString>(kFirst));
        // The level meter moves with the speech: peaks of the same PCM, 0..1.
        QVERIFY(!rig.levels.isEmpty());
        QVERIFY(*std::max_element(rig.levels.begin(), rig.levels.end()) > 0.05);
        QVERIFY(*std::max_element(rig.levels.begin(), rig.levels.end()) <= 1.0);
    }

    // Each utterance is its own chunk, placed where its words are in the session's WAV file, which holds
    // every sample the microphone played.
    void utterancesAreChunksAtTheirAudioPositions() {
        QVERIFY2(hasFlite(), kNoFlite);
        Rig rig(_engine);
        const auto firstPcm = fliteSpeech16k(kFirst, rig.dir.path());
        const auto secondPcm = fliteSpeech16k(kSecond, rig.dir.path());
        QVERIFY(firstPcm && secondPcm);
        const int gapMs = 1500;
        QVERIFY(writeFliteWav(rig.mic, {kFirst, kSecond}, gapMs, rig.dir.path()));
        const qint64 firstEndMs = 500 + firstPcm->size() / 32;
        const qint64 secondEndMs = firstEndMs + gapMs + secondPcm->size() / 32;
        rig.start();
        rig.playTo(wavPcm(rig.mic).size() / 32);
        rig.finish();
        QCOMPARE(rig.chunks, (QStringList{kFirst, kSecond}));
        QVERIFY2(rig.chunkPositions[0] > firstEndMs && rig.chunkPositions[0] < firstEndMs + gapMs,
                 qPrintable(QString::number(rig.chunkPositions[0])));
        QVERIFY2(rig.chunkPositions[1] > secondEndMs, qPrintable(QString::number(rig.chunkPositions[1])));
        QVERIFY(rig.chunkPositions[1] <= rig.rec->recordedAudio());
        const QByteArray kept = wavPcm(rig.rec->audioPath());
        QVERIFY(kept.size() >= rig.chunkPositions[1] * 32 && wavPcm(rig.mic).startsWith(kept));
        QCOMPARE(rig.rec->recordedAudio(), qint64(kept.size() / 32));
    }

    // Spoken commands survive recognition and become markers; ordinary dictation with look-alike words
    // ("and test", "meaning", "plan") stays as spoken.
    void spokenText_data() {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<bool>("command");
        QTest::newRow("paragraph") << kFirst + ". new paragraph. " + kSecond << true;
        QTest::newRow("task meeting claude") << "new task call the plumber about the kitchen sink end task "
                                                "new meeting quarterly budget review "
                                                "end meeting send this to claude"
                                             << true;
        QTest::newRow("note") << "new note pick up the dry cleaning end note" << true;
        QTest::newRow("and test") << "we need to build and test the new feature before friday" << false;
        QTest::newRow("meaning") << "the meaning of the report is not clear to me" << false;
        QTest::newRow("plan") << "i plan to send the draft to my manager tonight" << false;
    }
    void spokenText() {
        QVERIFY2(hasFlite(), kNoFlite);
        QFETCH(QString, spoken);
        QFETCH(bool, command);
        QString words = spoken;
        words.remove(u'.');
        const QString expected = applyVoiceCommands(words);
        QCOMPARE(hasMarker(expected), command);
        Rig rig(_engine);
        QVERIFY(writeFliteWav(rig.mic, {spoken}, 0, rig.dir.path()));
        rig.start();
        rig.playTo(wavPcm(rig.mic).size() / 32);
        rig.finish();
        QCOMPARE(withoutSpaces(rig.text()), withoutSpaces(expected));
    }

    // A command spoken on its own between sentences, in the voices where the dictation model alone heard
    // "end meeting" as "and meeting" and "end task" as "and a task".
    void commandsBetweenSentences_data() {
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QStringList>("utterances");
        QTest::newRow("kal16 meeting") << "kal16"
                                       << QStringList{"new meeting", "we agreed to ship the update on friday",
                                                      "end meeting"};
        QTest::newRow("awb task") << "awb" << QStringList{"new task send the slides to the whole team", "end task"};
    }
    void commandsBetweenSentences() {
        QVERIFY2(hasFlite(), kNoFlite);
        QFETCH(QString, voice);
        QFETCH(QStringList, utterances);
        Rig rig(_engine);
        QVERIFY(writeFliteWav(rig.mic, utterances, 1200, rig.dir.path(), voice));
        rig.start();
        rig.playTo(wavPcm(rig.mic).size() / 32);
        rig.finish();
        auto markers = [](const QString& text) {
            QString out;
            for (const QChar c : applyVoiceCommands(text))
                if (c >= QChar(0xE000) && c <= QChar(0xE006)) out += c;
            return out;
        };
        QCOMPARE(markers(rig.text()), markers(utterances.join(u' ')));
    }

    // The decoder is shared and keeps utterance state: a recording started while the previous one still has
    // audio to decode waits its turn, and neither recording's words end up in the other's text.
    void recordingsTakeTurnsOnTheSharedDecoder() {
        QVERIFY2(hasFlite(), kNoFlite);
        Rig one(_engine), two(_engine);
        QVERIFY(writeFliteWav(one.mic, {kFirst}, 0, one.dir.path()));
        QVERIFY(writeFliteWav(two.mic, {kSecond}, 0, two.dir.path()));
        one.start();
        // The first recording's microphone runs ahead of its decoder: most of its audio is still waiting.
        const qint64 oneMs = wavPcm(one.mic).size() / 32;
        while (one.rec->recordedAudio() < oneMs - 100) {
            one.time.advance(100);
            pumpEvents(1);
        }
        runSync(one.rec->stopCapture(), 60000);
        two.start();
        two.playTo(wavPcm(two.mic).size() / 32);
        runSync(one.rec->drain(), 60000);
        two.finish();
        QCOMPARE(one.chunks, QStringList{kFirst});
        QCOMPARE(two.chunks, QStringList{kSecond});
    }

    // A recording dropped mid-utterance does not leave its words to the next one.
    void cancelledRecordingLeavesNothingOnTheDecoder() {
        QVERIFY2(hasFlite(), kNoFlite);
        {
            Rig gone(_engine);
            QVERIFY(writeFliteWav(gone.mic, {kFirst}, 0, gone.dir.path()));
            gone.start();
            gone.playTo(1500);
            QVERIFY(!gone.partials.isEmpty());
            runSync(gone.rec->cancel(), 60000);
        }
        Rig next(_engine);
        QVERIFY(writeFliteWav(next.mic, {kSecond}, 0, next.dir.path()));
        next.start();
        next.playTo(wavPcm(next.mic).size() / 32);
        next.finish();
        QCOMPARE(next.chunks, QStringList{kSecond});
    }

    // Words of the user's library that the dictionary lacks are learnt when the decoder loads, and heard
    // afterwards; the shared engine (no such words) cannot write them. A library that cannot be read leaves
    // the dictionary as it was.
    void userWordsAreHeard() {
        QVERIFY2(hasFlite(), kNoFlite);
        // "zorblatt" is in neither the dictionary nor the dictation model, "marrowfen" neither; "brannigan"
        // is in the dictionary only, "launch" in both.
        const QStringList spoken = {kSecond, "ask the zorblatt team about the launch", "file this under marrowfen"};
        auto taught = std::make_shared<SphinxEngine>(decoderOptions());
        taught->setUserWordsSource([] { return QStringList{"zorblatt", "marrowfen", "brannigan", "launch"}; });
        runSync(taught->load(), 120000);
        for (const auto& [engine, learnt] : {std::pair{taught, true}, std::pair{_engine, false}}) {
            // After a first sentence, as in every recording but the first one after start: the decoder's
            // cepstral mean has adapted to the voice.
            Rig rig(engine);
            QVERIFY(writeFliteWav(rig.mic, spoken, 1500, rig.dir.path()));
            rig.start();
            rig.playTo(wavPcm(rig.mic).size() / 32);
            rig.finish();
            const QStringList heard = rig.text().split(u' ', Qt::SkipEmptyParts);
            QVERIFY2(heard.contains("zorblatt") == learnt && heard.contains("marrowfen") == learnt,
                     qPrintable(rig.text()));
            if (learnt) QVERIFY2(heard.contains("launch"), qPrintable(rig.text()));
        }
        auto unreadable = std::make_shared<SphinxEngine>(decoderOptions());
        unreadable->setUserWordsSource([]() -> QStringList { throw std::runtime_error("database is locked"); });
        runSync(unreadable->load(), 120000);
        QVERIFY(unreadable->isLoaded());
    }

    // The phrase list the engine is taught is the app's command list: each one is a command.
    void commandPhrasesAreCommands() {
        for (const QString& phrase : onDeviceCommandPhrases())
            QVERIFY2(containsVoiceCommand(phrase) || matchesPlayListeningCommand(phrase), qPrintable(phrase));
    }

    // Without the model the user is told what is missing and what to do; no microphone is opened, no file
    // and no row are left behind.
    void missingModel_data() {
        QTest::addColumn<bool>("configured");
        QTest::newRow("folder without the model") << true;
        QTest::newRow("setting empty") << false;
    }
    void missingModel() {
        QFETCH(bool, configured);
        QTemporaryDir empty;
        SphinxDecoderOptions options;
        if (configured) options.model = SphinxModelPaths::inFolder(empty.path());
        Rig rig(std::make_shared<SphinxEngine>(options));
        QString message;
        try {
            runSync(rig.rec->start(), 60000);
        } catch (const OnDeviceSpeechError& e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith("Speech recognition unavailable: The on-device speech model"),
                 qPrintable(message));
        QVERIFY2(message.contains("pocketsphinx-en-us") && message.contains("Settings"), qPrintable(message));
        if (configured)
            QVERIFY2(message.contains(empty.filePath("en-us")), qPrintable(message));
        else
            QVERIFY2(message.contains("pocketsphinx_model_dir"), qPrintable(message));
        QVERIFY(!rig.microphone->isRecording());
        QVERIFY(rig.rowsWritten.isEmpty());
        QVERIFY(QDir(rig.dir.filePath("recordings")).entryList(QDir::Files).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPocketSphinx)
#include "tst_pocketsphinx.moc"
