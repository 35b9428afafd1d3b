// The chunked Whisper recorder fed by a scripted virtual microphone on the manual clock, with a scripted
// transcriber whose uploads take manual time.

#include "tst_chunked_whisper_recorder__support.h"

#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/diagnostics/error_log.h"
#include "data/speech/chunked/chunked_whisper_recorder.h"
#include "data/transcript/transcript_markers.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quorlin;
using namespace quorlin::test;

namespace {
constexpr qint64 kBytesPerSecond = 32000;

// One recorder over one scripted microphone file, in its own documents folder.
struct Session {
    QTemporaryDir docs;
    ManualTime time;
    ScriptedTranscriber transcriber{time};
    RecorderProbe probe;
    std::unique_ptr<AppAudioRecorder> audio;
    std::unique_ptr<ChunkedWhisperRecorder> recorder;
    QString micFile;

    explicit Session(const QByteArray& pcm, qint64 intervalMs = 60000, qint64 bufferLimit = 0) {
        micFile = docs.filePath("mic.wav");
        putFile(micFile, pcm16ToWav(pcm));
        AudioRecorderOptions options;
        options.recordingsDir = docs.filePath("recordings");
        options.virtualMic = VirtualMicSettings{micFile, /*fast*/ false, /*loop*/ false};
        audio = std::make_unique<AppAudioRecorder>(options, time, time);
        ChunkedWhisperRecorder::Config config;
        config.apiKey = "sk-test";
        config.model = "gpt-4o-transcribe";
        config.chunkInterval = std::chrono::milliseconds(intervalMs);
        config.documentsDir = docs.path();
        if (bufferLimit > 0) config.bufferLimitBytes = bufferLimit;
        recorder = std::make_unique<ChunkedWhisperRecorder>(config, probe.callbacks(time), *audio,
                                                            transcriber, time, time);
    }
    ~Session() {
        if (recorder) runSync(recorder->cancel());
    }

    // The PCM of every chunk file handed to onSegAudio, in order.
    QList<QByteArray> chunkPcm() const {
        QList<QByteArray> out;
        for (const auto& [path, ms] : probe.segAudio) {
            const QByteArray wav = fileBytes(path);
            out.append(canonicalWavSampleRate(wav) == 16000 ? wav.mid(kWavHeaderBytes) : QByteArray("bad"));
        }
        return out;
    }
    void stopAndDrain() {
        runSync(recorder->stopCapture());
        runWithTime(time, recorder->drain());
    }
};
} // namespace

class TestChunkedWhisperRecorder : public QObject {
    Q_OBJECT
    QTemporaryDir _logs;

private slots:
    void initTestCase() {
        isolateHome();
        runSync(FormatLog::instance().init(_logs.path()));
    }

    // Chunks end in the middle of the pause before the tick, or at the tick in unbroken speech; every byte
    // reaches exactly one chunk; chunks are sent one at a time with the carried prompt; a short final
    // chunk goes without a prompt.
    void chunksAreCutAtPausesAndSentInOrder() {
        const QByteArray pcm = speech(58.8) + quiet(0.4) + speech(67, 3);
        Session s(pcm);
        s.transcriber.uploadMs = 65000; // slower than the chunks come: the next one must wait its turn
        const QString longText = QString("word ").repeated(30).trimmed() + " and the tail end";
        s.transcriber.replies = {ScriptedTranscriber::text(longText),
                                 ScriptedTranscriber::text("Second part."),
                                 ScriptedTranscriber::text("The end.")};
        runSync(s.recorder->start());
        advance(s.time, 125000);
        s.stopAndDrain();

        QCOMPARE(s.probe.segAudio.size(), 3);
        const QList<QByteArray> chunks = s.chunkPcm();
        QCOMPARE(chunks[0].size(), 59 * kBytesPerSecond); // the middle of the pause 58.8 .. 59.2 s
        QVERIFY(qAbs(chunks[1].size() - 61 * kBytesPerSecond) <=
                640); // unbroken: the tick, give or take a frame
        QVERIFY(chunks[0] + chunks[1] + chunks[2] ==
                pcm.left(chunks[0].size() + chunks[1].size() + chunks[2].size()));
        QVERIFY(qAbs(chunks[2].size() - 5 * kBytesPerSecond) <= 640);
        QCOMPARE(s.probe.segAudio[0].second, 59000);
        QCOMPARE(s.probe.segAudio[2].second, chunks[2].size() / 32);
        const QRegularExpression name(R"(/recordings/seg_[0-9a-z]+_(\d)\.wav$)");
        for (int i = 0; i < 3; ++i) {
            const auto match = name.match(s.probe.segAudio[i].first);
            QVERIFY2(match.hasMatch(), qPrintable(s.probe.segAudio[i].first));
            QCOMPARE(match.captured(1).toInt(), i);
        }

        QCOMPARE(s.transcriber.calls.size(), 3);
        QCOMPARE(s.transcriber.maxActive, 1);
        QCOMPARE(s.transcriber.calls[0].prompt, QString());
        QCOMPARE(s.transcriber.calls[1].prompt, longText.right(100));
        QCOMPARE(s.transcriber.calls[2].prompt, QString()); // 5 s: too short for a prompt
        QCOMPARE(s.transcriber.calls[0].apiKey, QString("sk-test"));
        QCOMPARE(s.probe.appended, (QStringList{longText, "Second part.", "The end."}));
        QCOMPARE(s.probe.segTranscripts.size(), 3);
        QCOMPARE(s.probe.segTranscripts[1], (std::pair<QString, QString>("rec-1", "Second part.")));
        QCOMPARE(s.probe.transcribing.first(), true);
        QCOMPARE(s.probe.transcribing.last(), false);
        QVERIFY(s.probe.levels > 0 && s.probe.levels <= 125000 / 80 + 1);
        QVERIFY(traceLines("WHISPER/chunked_start").contains("WHISPER/chunked_start chunkSeconds=60"));
    }

    // The buffer limit cuts before the tick, at a pause when there is one.
    void bufferLimitCutsEarly() {
        const QByteArray pcm = speech(4.0) + quiet(0.4) + speech(10, 5);
        Session s(pcm, 60000, 5 * kBytesPerSecond);
        runSync(s.recorder->start());
        advance(s.time, 9000);
        QTRY_COMPARE(s.probe.segAudio.size(),
                     1); // uploads take no time here: only the file write is waited for
        QCOMPARE(s.chunkPcm()[0], pcm.left(qsizetype(4.2 * kBytesPerSecond)));
        advance(s.time, 1000); // 4.2 + 5 s: the second cut, no pause in reach
        QTRY_COMPARE(s.probe.segAudio.size(), 2);
        QVERIFY(s.chunkPcm()[1].size() >= 5 * kBytesPerSecond);
        QVERIFY(s.chunkPcm()[1] == pcm.mid(qsizetype(4.2 * kBytesPerSecond), s.chunkPcm()[1].size()));
    }

    void silentChunksAreKeptButNotSent_data() {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<bool>("sent");
        QTest::newRow("12 s near-silence") << quiet(12) << false;
        QTest::newRow("10 s near-silence") << quiet(10) << false;
        QTest::newRow("9 s near-silence") << quiet(9) << true;
        QTest::newRow("12 s of speech") << speech(12) << true;
    }
    void silentChunksAreKeptButNotSent() {
        QFETCH(QByteArray, pcm);
        QFETCH(bool, sent);
        Session s(pcm + quiet(1));
        runSync(s.recorder->start());
        advance(s.time, pcm.size() / 32);
        s.stopAndDrain();
        QCOMPARE(s.probe.segAudio.size(), 1);
        QVERIFY(QFile::exists(s.probe.segAudio[0].first));
        QCOMPARE(s.probe.segAudio[0].second, pcm.size() / 32);
        QCOMPARE(s.transcriber.calls.size(), sent ? 1 : 0);
        QCOMPARE(s.probe.appended.size(), sent ? 1 : 0);
        if (!sent)
            QCOMPARE(traceLines("WHISPER/chunk_skip_silent").last(),
                     QString("WHISPER/chunk_skip_silent seq=0 bytes=%1 keptAudio=true").arg(pcm.size()));
    }

    // The prompt carries the last text unless that text merely echoed the prompt; a voice command is never
    // taken for an echo. Echoes are still delivered. Texts are polished before delivery.
    void echoesAreDeliveredButNotCarried() {
        Session s(speech(50), 10000);
        s.transcriber.replies = {
            ScriptedTranscriber::text("Buy milk new paragraph call mum"),
            ScriptedTranscriber::text("new paragraph call mum"), // an echo, but a command: carried
            ScriptedTranscriber::text("paragraph call mum"),     // an echo: delivered, not carried
            ScriptedTranscriber::text("We met.\n\nOn Tuesday."),
        };
        runSync(s.recorder->start());
        advance(s.time, 40010);
        s.stopAndDrain();

        QCOMPARE(s.transcriber.calls.size(), 5); // four 10 s chunks and the final scrap
        QCOMPARE(s.transcriber.calls[1].prompt, QString("Buy milk new paragraph call mum"));
        QCOMPARE(s.transcriber.calls[2].prompt, QString("new paragraph call mum"));
        QCOMPARE(s.transcriber.calls[3].prompt, QString("new paragraph call mum"));
        QCOMPARE(s.probe.appended.size(), 5);
        QVERIFY(s.probe.appended[0].contains(kParagraphSep));
        QVERIFY(!s.probe.appended[0].contains("new paragraph"));
        QVERIFY(s.probe.appended[2].contains("paragraph call mum"));
        QCOMPARE(s.probe.appended[3], QString("We met. On Tuesday."));
        QCOMPARE(s.probe.segTranscripts[2].second, s.probe.appended[2]);
        const QStringList holds = traceLines("WHISPER/chunk_echo_tail_hold");
        QVERIFY(!holds.isEmpty());
        QVERIFY2(holds.last().startsWith("WHISPER/chunk_echo_tail_hold seq=2 "), qPrintable(holds.last()));
    }

    void failedChunksAreReportedOnce_data() {
        QTest::addColumn<QList<int>>("failures"); // per call of chunk 0: 0 ok, 1 auth, 2 other error
        QTest::addColumn<bool>("failPersist");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isAuth");
        QTest::newRow("key rejected three times")
            << QList<int>{1, 1, 1} << false << "OpenAI rejected the API key." << true;
        QTest::newRow("unexpected error three times")
            << QList<int>{2, 2, 2} << false
            << QString::fromUtf8("A segment couldn\u2019t be transcribed \u2014 recording continues.")
            << false;
        QTest::newRow("third call works") << QList<int>{2, 1, 0} << false << QString() << false;
        QTest::newRow("recording not stored") << QList<int>{0} << true << QString() << false;
    }
    void failedChunksAreReportedOnce() {
        QFETCH(QList<int>, failures);
        QFETCH(bool, failPersist);
        QFETCH(QString, message);
        QFETCH(bool, isAuth);
        Session s(speech(20), 10000);
        s.probe.failPersist = failPersist;
        for (int f : failures) {
            if (f == 0) s.transcriber.replies.push_back(ScriptedTranscriber::text("fine"));
            if (f == 1)
                s.transcriber.replies.push_back(
                    ScriptedTranscriber::fail(WhisperException("OpenAI rejected the API key.", true)));
            if (f == 2)
                s.transcriber.replies.push_back([](const ScriptedTranscriber::Call&) -> QString {
                    throw std::runtime_error("socket closed");
                });
        }
        s.transcriber.replies.push_back(ScriptedTranscriber::text("next"));
        runSync(s.recorder->start());
        advance(s.time, 15000);
        s.stopAndDrain();

        QCOMPARE(s.transcriber.calls.size(), failures.size() + 1);
        if (message.isEmpty()) {
            QVERIFY(s.probe.segErrors.isEmpty());
            QCOMPARE(s.probe.appended, (QStringList{"fine", "next"}));
        } else {
            QCOMPARE(s.probe.segErrors.size(), 1);
            QCOMPARE(s.probe.segErrors[0], (std::pair<QString, bool>(message, isAuth)));
            QCOMPARE(s.probe.appended, QStringList{"next"}); // recording went on
        }
        QCOMPARE(s.probe.segTranscripts.size(), failPersist ? 0 : s.probe.appended.size());
        if (failPersist) {
            bool warned = false;
            for (const LogEntry& e : ErrorLog::instance().entries())
                warned |= e.tag == "ChunkedWhisper" && e.message == "Could not persist segment 0 audio";
            QVERIFY(warned);
        }
    }

    // A microphone that delivers only zeros is lost after 4 to 5 s and regained when signal returns; frames
    // still arrive, so the capture is not restarted.
    void zerosRaiseMicLostWithoutRestart() {
        Session s(speech(2) + zeros(10) + speech(3), 60000);
        runSync(s.recorder->start());
        bool everRecovering = false;
        for (int i = 0; i < 14000 / 20; ++i) {
            advance(s.time, 20);
            everRecovering |= s.recorder->isRecovering();
        }
        QCOMPARE(s.probe.micLostAt.size(), 1);
        QVERIFY2(s.probe.micLostAt[0] > 2000 + 4000 && s.probe.micLostAt[0] <= 2000 + 5000,
                 qPrintable(QString::number(s.probe.micLostAt[0])));
        QVERIFY(!everRecovering);
        QCOMPARE(s.probe.micRegainedAt.size(), 1);
        QVERIFY(s.probe.micRegainedAt[0] > 12000 && s.probe.micRegainedAt[0] <= 13000);
    }

    // A microphone that stops delivering frames is restarted after 8 to 9 s, on the default device, with
    // waits of 2, 4, 6 s between failed attempts.
    void deadMicIsRestartedWithBackOff() {
        Session s(speech(3), 60000);
        runSync(s.recorder->start());
        const QString away = s.micFile + ".away";
        qint64 recoveryAt = -1;
        while (s.time.monotonicMs() < 30000) {
            advance(s.time, 20);
            const qint64 now = s.time.monotonicMs();
            if (recoveryAt < 0 && s.recorder->isRecovering()) recoveryAt = now;
            if (now == 10000) QVERIFY(QFile::rename(s.micFile, away)); // the device is gone
            if (now == 20000) QVERIFY(QFile::rename(away, s.micFile)); // and back
        }
        QCOMPARE(s.probe.micLostAt.size(), 1);
        QVERIFY(s.probe.micLostAt[0] > 3000 + 4000 && s.probe.micLostAt[0] <= 3000 + 5000);
        QVERIFY2(recoveryAt > 3000 + 8000 && recoveryAt <= 3000 + 9000,
                 qPrintable(QString::number(recoveryAt)));
        QVERIFY(!s.recorder->isRecovering());
        QCOMPARE(s.probe.micRegainedAt.size(), 1);
        QVERIFY(s.probe.micRegainedAt[0] > 20000 && s.probe.micRegainedAt[0] <= 26000);
        QStringList mic;
        for (const QString& line : traceLines("WHISPER/mic_"))
            mic.append(line.section(' ', 0, 0) +
                       (line.contains("attempt=") ? " " + line.section(' ', 1) : ""));
        QCOMPARE(mic.mid(mic.size() - 6),
                 (QStringList{"WHISPER/mic_lost", "WHISPER/mic_restart_retry attempt=1",
                              "WHISPER/mic_restart_retry attempt=2", "WHISPER/mic_restart_retry attempt=3",
                              "WHISPER/mic_restart_ok attempt=3", "WHISPER/mic_regained"}));
        s.stopAndDrain();
        // What the restarted microphone delivered is transcribed like the rest.
        QCOMPARE(s.probe.segAudio.size(), 1);
        QVERIFY(s.chunkPcm()[0].startsWith(speech(3)));
        QVERIFY(s.chunkPcm()[0].size() > speech(3).size());
    }

    // A capture that fails (the device went away) is reported at once and restarted without waiting for
    // the frame gap; the audio before the failure is kept.
    void streamErrorIsReportedAndRestartedAtOnce() {
        Session s(speech(10), 60000);
        runSync(s.recorder->start());
        advance(s.time, 2000);
        QVERIFY(putFile(s.micFile, pcm16ToWav(speech(1, 9)))); // shrinks under the reader: an unplugged device
        advance(s.time, 500);
        QCOMPARE(s.probe.micLostAt.size(), 1);
        QVERIFY(s.probe.micLostAt[0] <= 2100);
        bool warned = false;
        for (const LogEntry& e : ErrorLog::instance().entries())
            warned |= e.tag == "ChunkedWhisper" && e.message == "PCM stream error";
        QVERIFY(warned);
        QVERIFY(traceLines("WHISPER/mic_").last().startsWith("WHISPER/mic_restart_ok attempt=0"));
        advance(s.time, 1500);
        QCOMPARE(s.probe.micRegainedAt.size(), 1);
        s.stopAndDrain();
        QCOMPARE(s.probe.segAudio.size(), 1);
        QVERIFY(s.chunkPcm()[0].startsWith(speech(10).left(2000 * 32 - 640)));
        QVERIFY(s.chunkPcm()[0].endsWith(speech(1, 9)));
    }

    // Cancel during an upload: the result is dropped, nothing more is sent, the scratch folder is emptied.
    void cancelDuringUploadDropsTheResult() {
        Session s(speech(30), 10000);
        s.transcriber.uploadMs = 3000;
        runSync(s.recorder->start());
        const QString scratch = s.docs.filePath("recordings/chunks");
        QVERIFY(QDir(scratch).exists());
        QVERIFY(putFile(scratch + "/left.tmp", "x"));
        advance(s.time, 10000);
        QTRY_COMPARE(s.transcriber.active, 1); // the chunk file is written on a worker
        runSync(s.recorder->cancel());
        advance(s.time, 25000);
        runWithTime(s.time, s.recorder->drain());
        QCOMPARE(s.transcriber.calls.size(), 1);
        QVERIFY(s.probe.appended.isEmpty());
        QVERIFY(s.probe.segTranscripts.isEmpty());
        QCOMPARE(s.probe.segAudio.size(), 1); // the audio was saved before the upload began
        QCOMPARE(s.probe.transcribing.last(), false);
        QVERIFY(QDir(scratch).isEmpty());
        QVERIFY(!s.audio->isRecording());
        runSync(s.recorder->stopCapture()); // after cancel: nothing
        QCOMPARE(s.probe.segAudio.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestChunkedWhisperRecorder)
#include "tst_chunked_whisper_recorder.moc"
