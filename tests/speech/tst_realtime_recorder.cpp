#include "core/scheduler.h"
#include "data/audio/audio_errors.h"
#include "data/audio/audio_recorder.h"
#include "data/diagnostics/error_log.h"
#include "data/speech/realtime/realtime_whisper_recorder.h"
#include "data/speech/whisper/whisper_client.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"
#include "fakes/openai_transcription_server.h"
#include "fakes/realtime_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

Q_DECLARE_METATYPE(QList<quorlin::test::FakeSpeechBurst>)
Q_DECLARE_METATYPE(QList<quorlin::test::FakeConnectAction>)

namespace {

const QString kKey = QStringLiteral("sk-test");

// Bursts of `lengthMs` every `everyMs` from `fromMs` up to `toMs`: speech with short gaps (the gate hears
// every burst, the gaps are far below any pause). Burst k has amplitude 3000 + 200 k, which the fake names
// "w<k>", so a text tells which bursts it holds.
QList<FakeSpeechBurst> bursts(qint64 fromMs, qint64 toMs, qint64 everyMs = 500, qint64 lengthMs = 400, int firstK = 0) {
    QList<FakeSpeechBurst> out;
    int k = firstK;
    for (qint64 t = fromMs; t + lengthMs <= toMs; t += everyMs)
        out.append({t, lengthMs, 3000 + 200 * k++});
    return out;
}
QString burstName(int peak) { return "w" + QString::number(qRound((peak - 3000) / 200.0)); }

QCoro::Task<> markDone(QCoro::Task<> task, bool& done, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

// One recorder on the virtual microphone (24 kHz, real-time pace on manual time) against the realtime fake.
struct Rig {
    QTemporaryDir dir;
    ManualTime time;
    RealtimeFakeServer fake{kKey};
    std::unique_ptr<AppAudioRecorder> mic;
    std::unique_ptr<RealtimeWhisperRecorder> rec;
    QStringList chunks, partials;
    QList<bool> live;
    QList<int> pending;
    QStringList micEvents;
    std::optional<QString> storedTranscript;
    int rowsWritten = 0;
    // The file endpoint for audio the socket never transcribed: the same burst recogniser over the WAV file.
    OpenAiTranscriptionServer files;
    QNetworkAccessManager network;
    std::unique_ptr<WhisperClient> whisper;
    QList<LatePiece> late;

    Rig(qint64 totalMs, const QList<FakeSpeechBurst>& speech, const QString& key = kKey) {
        files.listen();
        files.setHandler([this](const TranscriptionRequest& r) -> std::optional<TranscriptionAnswer> {
            if (r.fileBytes.size() < 44) return TranscriptionAnswer::error(400, "Invalid file format.");
            return TranscriptionAnswer::text(fake.recogniseBursts(r.fileBytes.mid(44)).join(' '));
        });
        whisper = std::make_unique<WhisperClient>(network, time, WhisperClient::Config{files.baseUrl(), {}, dir.path()});
        const QString wav = dir.filePath("mic.wav");
        writeSyntheticSpeechWav(wav, totalMs, speech, 24000);
        AudioRecorderOptions options;
        options.recordingsDir = dir.filePath("recordings");
        options.virtualMic.file = wav;
        mic = std::make_unique<AppAudioRecorder>(options, time, time);
        fake.setBurstNamer(burstName);
        RecorderCallbacks cb;
        cb.appendChunk = [this](const QString& t) { chunks << t; };
        cb.onPartial = [this](const QString& t) { partials << t; };
        cb.onLiveStatus = [this](bool on) { live << on; };
        cb.onPendingSegments = [this](int n) { pending << n; };
        cb.onMicLost = [this] { micEvents << "lost@" + QString::number(time.monotonicMs()); };
        cb.onMicRegained = [this] { micEvents << "regained@" + QString::number(time.monotonicMs()); };
        cb.onSegAudio = [this](const QString&, qint64) -> QCoro::Task<std::optional<QString>> {
            ++rowsWritten;
            co_return QString("rec-1");
        };
        cb.onSegTranscript = [this](const QString&, const QString& text) -> QCoro::Task<> {
            storedTranscript = text;
            co_return;
        };
        cb.onLateText = [this](const LatePiece& p) { late << p; };
        RealtimeRecorderOptions o{dir.path(), fake.baseUrl(), "gpt-4o-transcribe", whisper.get(), "gpt-4o-transcribe"};
        rec = std::make_unique<RealtimeWhisperRecorder>(key, cb, *mic, time, time, o);
    }
    void step(qint64 ms = 20) {
        time.advance(ms);
        pumpEvents(3);
    }
    void runTo(qint64 atMs) {
        while (time.monotonicMs() < atMs)
            step();
    }
    // Runs a task on manual time until it completes; answers the manual milliseconds it took, or -1 when it
    // was still running after maxMs.
    qint64 drive(QCoro::Task<> task, qint64 maxMs = 60000) {
        bool done = false;
        std::exception_ptr error;
        auto runner = markDone(std::move(task), done, error);
        const qint64 from = time.monotonicMs();
        pumpUntil([&] { return done; }, 200);
        while (!done && time.monotonicMs() - from < maxMs)
            step();
        if (error) std::rethrow_exception(error);
        return done ? time.monotonicMs() - from : -1;
    }
    void start() { QVERIFY(drive(rec->start()) >= 0); }
    void stop() {
        QVERIFY(drive(rec->stopCapture()) >= 0);
        QVERIFY(drive(rec->settle()) >= 0);
        QVERIFY(driveIo(rec->drain()));
    }
    // Like drive, for work that waits on loopback I/O and worker threads (the file endpoint after the
    // stop): manual time moves on only while nothing else happens for 20 ms.
    bool driveIo(QCoro::Task<> task, qint64 maxMs = 60000) {
        bool done = false;
        std::exception_ptr error;
        auto runner = markDone(std::move(task), done, error);
        for (qint64 t = 0; !done && t < maxMs; t += 20)
            if (!pumpUntil([&] { return done; }, 20)) step();
        if (error) std::rethrow_exception(error);
        return done;
    }
    qint64 wavDataMs() const { return (QFileInfo(rec->audioPath()).size() - 44) / 48; }
    QStringList commitReasons() const {
        QStringList out;
        for (const auto& c : rec->commits())
            out << c.reason;
        return out;
    }
};

} // namespace

class TestRealtimeRecorder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    // The commit cadence on scripted speech and silence: which commits are made, and when (manual ms since
    // start; a frame is 20 ms).
    void commitCadence_data() {
        QTest::addColumn<QList<FakeSpeechBurst>>("speech");
        QTest::addColumn<qint64>("totalMs");
        QTest::addColumn<QStringList>("expected"); // "reason@ms"
        QTest::addColumn<int>("quietClears");
        // 2 s of speech, then silence: committed 3 s after the last speech although the stretch is short.
        QTest::newRow("long pause") << bursts(500, 2400) << qint64(7000) << QStringList{"long_pause@5400"} << 0;
        // A 1.1 s pause at 9 s is no commit (the stretch is under 15 s); the first 700 ms pause after 15 s is.
        QTest::newRow("pause after 15 s") << bursts(0, 8900) + bursts(10000, 15900, 500, 400, 18) << qint64(19000)
                                          << QStringList{"pause@16600"} << 0;
        // Speech with 100 ms gaps: from 30 s on, the first frame without speech commits.
        QTest::newRow("cap at a gap") << bursts(100, 36000) << qint64(33000) << QStringList{"cap_pause@30020"} << 0;
        // Speech without a gap from 29.6 s: committed at the 32 s cap.
        QTest::newRow("cap") << bursts(100, 29500) + QList<FakeSpeechBurst>{{29600, 4000, 3000}} << qint64(34000)
                             << QStringList{"cap@32000"} << 0;
        // 45 s of silence: the server's buffer is cleared once at 30 s and nothing is committed.
        QTest::newRow("quiet") << QList<FakeSpeechBurst>{} << qint64(45000) << QStringList{} << 1;
        // Two stretches in a row, each ended by a long pause.
        QTest::newRow("two stretches") << bursts(500, 1400) + bursts(6000, 6900, 500, 400, 2) << qint64(11000)
                                       << QStringList{"long_pause@4400", "long_pause@9900"} << 0;
    }

    void commitCadence() {
        QFETCH(QList<FakeSpeechBurst>, speech);
        QFETCH(qint64, totalMs);
        QFETCH(QStringList, expected);
        QFETCH(int, quietClears);
        Rig rig(totalMs + 1000, speech);
        rig.start();
        rig.runTo(totalMs);
        QStringList actual;
        for (const auto& c : rig.rec->commits())
            actual << c.reason + "@" + QString::number(c.atMs);
        QCOMPARE(actual, expected);
        QCOMPARE(rig.rec->quietClears(), quietClears);
        // The server got every commit and clear, and each commit held at least the 200 ms minimum.
        QVERIFY(pumpUntil([&] {
            return rig.fake.commits().size() == expected.size() &&
                   rig.fake.countType("input_audio_buffer.clear") == quietClears;
        }));
        for (const auto& c : rig.fake.commits())
            QVERIFY(c.pcm.size() >= 200 * 48);
        QCOMPARE(rig.fake.eventTypes().value(0), QString("session.update"));
        QCOMPARE(rig.live, QList<bool>{true});
        QCOMPARE(rig.fake.countType("error"), 0);
    }

    // Texts: deltas build the partial text, each completed text is polished and delivered, the pending count
    // follows commits and texts, a stop right after speaking commits the last stretch, and the stored
    // transcript holds every stretch. The WAV file holds all the audio captured.
    void textsFlowAndStopCommits() {
        Rig rig(8000, bursts(500, 1400) + bursts(4600, 5500, 500, 400, 2));
        rig.start();
        rig.runTo(4500);
        QCOMPARE(rig.commitReasons(), QStringList{"long_pause"});
        QVERIFY(pumpUntil([&] { return rig.chunks.size() == 1; }));
        QCOMPARE(rig.chunks, QStringList{"w0 w1"});
        QCOMPARE(rig.partials, (QStringList{"w0", "w0 w1", ""}));
        rig.runTo(5600);
        rig.stop();
        QCOMPARE(rig.commitReasons(), (QStringList{"long_pause", "stop"}));
        QCOMPARE(rig.chunks, (QStringList{"w0 w1", "w2 w3"}));
        QCOMPARE(rig.pending, (QList<int>{1, 0, 1, 0}));
        QCOMPARE(*rig.storedTranscript, QString("w0 w1 w2 w3"));
        QVERIFY(qAbs(rig.wavDataMs() - 5600) <= 20);
        QCOMPARE(rig.rec->recordedAudio(), rig.wavDataMs());
        QVERIFY(pumpUntil([&] { return rig.fake.openClients() == 0; }));
    }

    // Completed texts are polished (voice commands, repeats) before delivery; a text that polishes to
    // nothing is not delivered unless it carries a break, but it still ends its pending commit.
    void completedTextsArePolished_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("command") << "buy milk new paragraph call mum" << true;
        QTest::newRow("only a break") << "new paragraph" << true;
        QTest::newRow("repeats") << "call mum call mum call mum" << true;
        QTest::newRow("blank") << "   " << false;
    }

    void completedTextsArePolished() {
        QFETCH(QString, text);
        QFETCH(bool, delivered);
        Rig rig(6000, bursts(500, 1400));
        rig.fake.setTranscriber([text](const RealtimeCommittedAudio&) { return text; });
        rig.start();
        rig.runTo(4600);
        QVERIFY(pumpUntil([&] { return rig.pending == QList<int>{1, 0}; }));
        const QString polished = collapseRepeats(applyVoiceCommands(text));
        QCOMPARE(rig.chunks, delivered ? QStringList{polished} : QStringList{});
        if (text.startsWith("new paragraph")) QVERIFY(polished.contains(kParagraphSep) || polished.contains(u'\n'));
        rig.stop();
        QCOMPARE(rig.storedTranscript.value_or(QString()), delivered ? polished.trimmed() : QString());
    }

    // A socket lost while a stretch is being transcribed: its partial text is cleared with the pending count,
    // and the next stretch's partial text starts afresh on the new socket.
    void lostSocketClearsPartialText() {
        Rig rig(12000, bursts(500, 1400) + bursts(7000, 7900, 500, 400, 2));
        rig.fake.holdCompleted(true);
        rig.start();
        rig.runTo(4500);
        QVERIFY(pumpUntil([&] { return rig.partials.size() == 2; }));
        QCOMPARE(rig.partials, (QStringList{"w0", "w0 w1"}));
        rig.fake.dropClients();
        QVERIFY(pumpUntil([&] { return !rig.rec->isLive(); }));
        QCOMPARE(rig.partials.last(), QString());
        QCOMPARE(rig.pending, (QList<int>{1, 0}));
        rig.runTo(11000);
        QCOMPARE(rig.commitReasons(), (QStringList{"long_pause", "long_pause"}));
        QVERIFY(pumpUntil([&] { return rig.partials.last() == "w2 w3"; }));
        rig.fake.holdCompleted(false);
        rig.fake.releaseReplies();
        QVERIFY(pumpUntil([&] { return rig.chunks.size() == 1; }));
        QCOMPARE(rig.chunks, QStringList{"w2 w3"});
        QCOMPARE(rig.partials, (QStringList{"w0", "w0 w1", "", "w2", "w2 w3", ""}));
        rig.stop();
    }

    // settle waits for the texts of the commits still pending, checking every 100 ms, and never longer than
    // 8 s; a text that never comes is not waited for by drain, which reads it from the file instead.
    void settleIsBounded_data() {
        QTest::addColumn<qint64>("answerAfterMs"); // -1: never
        QTest::addColumn<qint64>("minSettleMs");
        QTest::addColumn<qint64>("maxSettleMs");
        QTest::addColumn<QString>("stored");
        QTest::newRow("text after 1.5 s") << qint64(1500) << qint64(1500) << qint64(1600) << "w0 w1";
        // The text that never came is read from the file after the stop.
        QTest::newRow("no text") << qint64(-1) << qint64(8000) << qint64(8100) << "w0 w1";
    }

    void settleIsBounded() {
        QFETCH(qint64, answerAfterMs);
        QFETCH(qint64, minSettleMs);
        QFETCH(qint64, maxSettleMs);
        QFETCH(QString, stored);
        Rig rig(4000, bursts(500, 1400));
        rig.fake.holdReplies(true);
        rig.start();
        rig.runTo(1600);
        QVERIFY(rig.drive(rig.rec->stopCapture()) >= 0);
        QCOMPARE(rig.commitReasons(), QStringList{"stop"});
        QVERIFY(pumpUntil([&] { return rig.fake.pendingReplies() == 1; }));
        if (answerAfterMs >= 0)
            rig.time.singleShot(answerAfterMs, nullptr, [&] { rig.fake.releaseReplies(); });
        bool done = false;
        std::exception_ptr error;
        auto runner = markDone(rig.rec->settle(), done, error);
        const qint64 from = rig.time.monotonicMs();
        qint64 took = -1;
        for (int i = 0; i < 1000 && !done; ++i) {
            // Loopback I/O takes real time: let a released reply arrive before the next 100 ms check.
            if (rig.fake.pendingReplies() == 0 && answerAfterMs >= 0)
                pumpUntil([&] { return !rig.chunks.isEmpty(); }, 2000);
            rig.step(10);
        }
        QVERIFY(done);
        took = rig.time.monotonicMs() - from;
        QVERIFY2(took >= minSettleMs && took <= maxSettleMs, qPrintable(QString::number(took)));
        QVERIFY(rig.driveIo(rig.rec->drain()));
        QCOMPARE(rig.storedTranscript.value_or(QString()), stored);
    }

    // The socket is lost mid-session in several ways: exactly one reconnect after 2 s, the last 1.2 s of
    // audio is sent again first thing on the new socket, and the session goes on to the WAV file throughout.
    void socketLossReconnects_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("error event") << int(RealtimeScriptStep::errorEvent);
        QTest::newRow("close 1011") << int(RealtimeScriptStep::close);
        QTest::newRow("dropped") << int(RealtimeScriptStep::drop);
    }

    void socketLossReconnects() {
        QFETCH(int, kind);
        Rig rig(12000, bursts(6000, 6900));
        rig.fake.script({RealtimeScriptStep::at(3000, RealtimeScriptStep::Kind(kind), "Internal server error", 0)});
        rig.start();
        for (int i = 0; i < 400 && rig.rec->isLive(); ++i)
            rig.step();
        QVERIFY(!rig.rec->isLive());
        const qint64 lostAt = rig.time.monotonicMs();
        QVERIFY(qAbs(lostAt - 3000) <= 200);
        while (!rig.rec->isLive() && rig.time.monotonicMs() - lostAt < 2500)
            rig.step();
        QVERIFY(rig.rec->isLive());
        QVERIFY(qAbs(rig.time.monotonicMs() - lostAt - 2000) <= 100);
        QCOMPARE(rig.rec->reconnectDelaysMs(), QList<qint64>{2000});
        // The new socket got the replayed tail first (and at most the one frame captured in the same turn).
        QVERIFY(pumpUntil([&] { return rig.fake.audioBytes(1) >= 57600; }));
        QVERIFY(rig.fake.audioBytes(1) <= 57600 + 960);
        rig.runTo(10500);
        QCOMPARE(rig.commitReasons(), QStringList{"long_pause"});
        QVERIFY(pumpUntil([&] { return rig.chunks.size() == 1; }));
        QCOMPARE(rig.chunks, QStringList{"w0 w1"});
        rig.stop();
        QCOMPARE(rig.live, (QList<bool>{true, false, true}));
        QVERIFY(qAbs(rig.wavDataMs() - 10500) <= 20);
        QCOMPARE(*rig.storedTranscript, QString("w0 w1"));
    }

    // Four failed connects in a row: three reconnects 2, 4 and 6 s apart, then the session records to the WAV
    // file only. Every kind of failure counts the same, also a key the service rejects.
    void threeReconnectsThenRecordingOnly_data() {
        QTest::addColumn<QList<FakeConnectAction>>("plan");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("giveUpAtMs");
        using A = FakeConnectAction;
        QTest::newRow("refused") << QList<A>{A::refuse503, A::refuse503, A::refuse503, A::refuse503} << kKey
                                 << qint64(12000);
        QTest::newRow("garbage") << QList<A>{A::garbage, A::garbage, A::garbage, A::garbage} << kKey << qint64(12000);
        QTest::newRow("no answer") << QList<A>{A::silent, A::silent, A::silent, A::silent} << kKey
                                   << qint64(52000);
        QTest::newRow("rejected key") << QList<A>{} << QString("sk-wrong") << qint64(12000);
    }

    void threeReconnectsThenRecordingOnly() {
        QFETCH(QList<FakeConnectAction>, plan);
        QFETCH(QString, key);
        QFETCH(qint64, giveUpAtMs);
        Rig rig(giveUpAtMs + 8000, bursts(1000, giveUpAtMs + 5000, 3000), key);
        rig.fake.planConnects(plan);
        rig.start();
        while (!rig.rec->gaveUp() && rig.time.monotonicMs() < giveUpAtMs + 2000)
            rig.step();
        QVERIFY(rig.rec->gaveUp());
        QVERIFY2(qAbs(rig.time.monotonicMs() - giveUpAtMs) <= 200, qPrintable(QString::number(rig.time.monotonicMs())));
        QCOMPARE(rig.rec->reconnectDelaysMs(), (QList<qint64>{2000, 4000, 6000}));
        rig.runTo(giveUpAtMs + 6000);
        QCOMPARE(rig.fake.connectAttempts(), 4);
        QCOMPARE(rig.fake.acceptedConnections(), 0);
        // The first failed attempt said so, once.
        QCOMPARE(rig.live, QList<bool>{false});
        QCOMPARE(rig.rec->commits().size(), 0);
        rig.stop();
        QVERIFY(qAbs(rig.wavDataMs() - (giveUpAtMs + 6000)) <= 20);
        // No socket ever heard a word: the whole file went to the file endpoint after the stop.
        QStringList spoken;
        for (const FakeSpeechBurst& b : bursts(1000, giveUpAtMs + 5000, 3000))
            if (b.startMs + b.lengthMs <= giveUpAtMs + 6000) spoken << burstName(b.amplitude);
        QCOMPARE(rig.storedTranscript.value_or(QString()), spoken.join(' '));
        QCOMPARE(rig.late.size(), 1);
        QCOMPARE(rig.late[0].gap.fromMs, qint64(0));
        QCOMPARE(rig.files.requestCount(), 1);
        QCOMPARE(rig.files.requests()[0].fields.value("model"), QString("gpt-4o-transcribe"));
        QVERIFY(rig.files.requests()[0].bearerIs(key));
        for (const LogEntry& e : ErrorLog::instance().entries())
            QVERIFY(!e.message.contains(kKey) && !e.error.value_or(QString()).contains(kKey));
    }

    // A server that accepts and then never answers, or answers with garbage: the recording goes on to the
    // WAV file, commits are still made, nothing crashes, and stop completes within its bounds.
    void unhelpfulServerKeepsRecording_data() {
        QTest::addColumn<bool>("stalled");
        QTest::addColumn<QStringList>("chunks");
        QTest::newRow("never answers") << true << QStringList{};
        QTest::newRow("garbage") << false << QStringList{"w0 w1", "w2 w3"};
    }
    // (Texts that never came are read from the file after the stop.)

    void unhelpfulServerKeepsRecording() {
        QFETCH(bool, stalled);
        QFETCH(QStringList, chunks);
        Rig rig(14000, bursts(500, 1400) + bursts(6000, 6900, 500, 400, 2));
        rig.fake.setStalled(stalled);
        using S = RealtimeScriptStep;
        const QStringList garbage = {"", "not json", "[1,2]", "{\"type\":7}", "\"error\"",
                                     "{\"type\":\"conversation.item.input_audio_transcription.delta\",\"delta\":[1]}",
                                     "{\"type\":\"conversation.item.input_audio_transcription.completed\",\"transcript\":{}}",
                                     QString(100000, u'{')};
        for (int i = 0; i < garbage.size(); ++i)
            rig.fake.script({S::at(200 + 300 * i, S::rawText, garbage[i])});
        rig.fake.script({S::at(1000, S::binaryGarbage), S::at(8000, S::binaryGarbage)});
        rig.start();
        rig.runTo(12000);
        QCOMPARE(rig.commitReasons(), (QStringList{"long_pause", "long_pause"}));
        rig.stop();
        QCOMPARE(rig.live, QList<bool>{true});
        QVERIFY(qAbs(rig.wavDataMs() - 12000) <= 20);
        // A garbage "completed" without a text delivers nothing; the real texts all arrive.
        QCOMPARE(rig.chunks, chunks);
        QCOMPARE(rig.storedTranscript.value_or(QString()), QString("w0 w1 w2 w3"));
    }

    // A stretch the server could not transcribe no longer counts as pending, so the next settle does not wait.
    void failedItemIsNotPending() {
        Rig rig(6000, bursts(500, 1400));
        rig.fake.script({RealtimeScriptStep::at(0, RealtimeScriptStep::failNextItem)});
        rig.start();
        rig.runTo(4500);
        QCOMPARE(rig.commitReasons(), QStringList{"long_pause"});
        QVERIFY(pumpUntil([&] { return rig.pending.size() == 2; }));
        QCOMPARE(rig.pending, (QList<int>{1, 0}));
        QVERIFY(rig.drive(rig.rec->stopCapture()) >= 0);
        QCOMPARE(rig.drive(rig.rec->settle()), qint64(0));
        QVERIFY(rig.driveIo(rig.rec->drain()));
        QCOMPARE(rig.chunks, QStringList{});
        // The stretch the server could not transcribe is read from the file after the stop.
        QCOMPARE(rig.storedTranscript.value_or(QString()), QString("w0 w1"));
    }

    // The socket is lost with speech it had not committed, and stays down longer than the replayed tail:
    // what no socket had is read from the file after the stop and stored before the words the next socket
    // heard; every word once, in order.
    void outageLongerThanTheTailLosesNoWords() {
        Rig rig(17000, bursts(500, 2900, 1000) + bursts(5000, 7400, 1000, 400, 3) + bursts(10000, 11400, 1000, 400, 6));
        rig.fake.script({RealtimeScriptStep::at(3000, RealtimeScriptStep::drop, {}, 0)});
        rig.start();
        for (int i = 0; i < 400 && rig.rec->isLive(); ++i)
            rig.step();
        QVERIFY(!rig.rec->isLive());
        rig.fake.setOutage(true); // the reconnect 2 s later is refused; the next one, 4 s after it, is not
        rig.runTo(8000);
        rig.fake.setOutage(false);
        rig.runTo(16000);
        QVERIFY(rig.rec->isLive());
        rig.stop();
        QCOMPARE(rig.chunks, (QStringList{"w6 w7"}));
        QCOMPARE(rig.storedTranscript.value_or(QString()), QString("w0 w1 w2 w3 w4 w5 w6 w7"));
        QCOMPARE(rig.late.size(), 1);
        QCOMPARE(rig.late[0].gap.afterChunks, 0);
        QCOMPARE(rig.late[0].text, QString("w0 w1 w2 w3 w4 w5"));
        QCOMPARE(rig.live, (QList<bool>{true, false, true}));
        QVERIFY(!QFile::exists(untranscribedSidecarPath(rig.rec->audioPath())));
    }

    // When the file endpoint fails as well, the stretches still without text are recorded beside the WAV
    // file; the words heard live stay stored.
    void failedFileTranscriptionIsRecorded() {
        Rig rig(12000, bursts(500, 1400) + bursts(6000, 6900, 500, 400, 2));
        rig.files.setDefaultAnswer(TranscriptionAnswer::error(400, "Invalid file format."));
        rig.files.setHandler({});
        rig.start();
        rig.runTo(5000);
        QVERIFY(pumpUntil([&] { return rig.chunks.size() == 1; }));
        rig.fake.setOutage(true);
        rig.fake.dropClients();
        rig.runTo(11000);
        rig.stop();
        QCOMPARE(rig.storedTranscript.value_or(QString()), QString("w0 w1"));
        QVERIFY(rig.late.isEmpty());
        const auto recorded = readUntranscribedSidecar(rig.rec->audioPath());
        QVERIFY(recorded);
        QCOMPARE(recorded->engine, QString("realtime"));
        QCOMPARE(recorded->ranges.size(), 1);
        QVERIFY2(recorded->ranges[0].fromMs >= 4000 && recorded->ranges[0].fromMs <= 5200,
                 qPrintable(QString::number(recorded->ranges[0].fromMs)));
        QVERIFY(qAbs(recorded->ranges[0].toMs - 11000) <= 20);
    }

    // A microphone that stops delivering (the virtual microphone's file ends at 3 s): reported lost once after
    // 4 s without signal, the capture restarted after 8 s without frames, and the session goes on: the new
    // capture's audio reaches the WAV file and the socket, and the microphone is reported back.
    void silentMicrophoneIsRestarted() {
        Rig rig(3000, bursts(500, 2400));
        rig.start();
        rig.runTo(11900);
        QCOMPARE(rig.micEvents, QStringList{"lost@8000"});
        // The file is written on a worker thread: its size follows a moment later.
        QVERIFY2(pumpUntil([&] { return qAbs(rig.wavDataMs() - 3000) <= 20; }), qPrintable(QString::number(rig.wavDataMs())));
        rig.runTo(14000);
        QCOMPARE(rig.micEvents, (QStringList{"lost@8000", "regained@13000"}));
        rig.stop();
        QVERIFY(rig.wavDataMs() >= 4900);
        QCOMPARE(rig.live, QList<bool>{true});
        QVERIFY(pumpUntil([&] { return rig.fake.audioBytes(0) >= 4900 * 48; }));
    }

    // A microphone that does not open ends the start with its error and leaves no session row and no file.
    void microphoneThatWontOpenLeavesNothing() {
        Rig rig(3000, bursts(500, 2400));
        QVERIFY(QFile::remove(rig.dir.filePath("mic.wav")));
        QVERIFY_THROWS_EXCEPTION(AudioCaptureError, rig.drive(rig.rec->start()));
        QCOMPARE(rig.rowsWritten, 0);
        QCOMPARE(QDir(rig.dir.filePath("recordings")).entryList(QDir::Files), QStringList{});
        QCOMPARE(rig.fake.connectAttempts(), 0);
    }

    // cancel: the microphone and the socket are released at once, no text is delivered afterwards, and the
    // WAV file is a complete file of what was captured.
    void cancelReleasesEverything() {
        Rig rig(6000, bursts(500, 1400));
        rig.fake.holdReplies(true);
        rig.start();
        rig.runTo(1600);
        QVERIFY(rig.drive(rig.rec->stopCapture()) >= 0);
        QCOMPARE(rig.commitReasons(), QStringList{"stop"});
        QVERIFY(rig.drive(rig.rec->cancel(), 3000) >= 0);
        QVERIFY(!rig.mic->isRecording());
        rig.fake.releaseReplies();
        pumpEvents(20);
        QCOMPARE(rig.chunks, QStringList{});
        QVERIFY(pumpUntil([&] { return rig.fake.openClients() == 0; }));
        QFile wav(rig.rec->audioPath());
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray header = wav.read(44);
        QCOMPARE(qFromLittleEndian<quint32>(header.constData() + 40), quint32(wav.size() - 44));
        QVERIFY(qAbs((wav.size() - 44) / 48 - 1600) <= 20);
    }
};

QTEST_GUILESS_MAIN(TestRealtimeRecorder)
#include "tst_realtime_recorder.moc"
