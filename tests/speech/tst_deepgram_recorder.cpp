#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/diagnostics/error_log.h"
#include "data/speech/streaming/deepgram_recorder.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"
#include "fakes/deepgram_server.h"
#include "support/full_disk.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <stdexcept>

using namespace quorlin;
using namespace quorlin::test;

Q_DECLARE_METATYPE(quorlin::test::FakeConnectAction)

namespace {

// Burst k starts at 1000 + 3000 k ms with amplitude 3000 + 200 k; the fake names it "w<k>", so every word
// tells where in the WAV file it was spoken. 3 s apart, each word is its own speaker turn.
QList<FakeSpeechBurst> everyThreeSeconds(qint64 totalMs, int firstWord = 0) {
    QList<FakeSpeechBurst> bursts;
    for (int k = 0; 1000 + 3000 * k + 400 < totalMs; ++k)
        bursts.append({1000 + 3000 * k, 400, 3000 + 200 * (firstWord + k)});
    return bursts;
}
QString burstName(int peak) { return "w" + QString::number(qRound((peak - 3000) / 200.0)); }
QString word(int k) { return "w" + QString::number(k); }
QStringList wordRange(int from, int to) { // from..to-1
    QStringList words;
    for (int k = from; k < to; ++k)
        words << word(k);
    return words;
}

QCoro::Task<> stopAndDrain(DeepgramRecorder& rec, bool& done, std::function<void()> afterStop) {
    co_await rec.stopCapture();
    if (afterStop) afterStop();
    co_await rec.drain();
    done = true;
}

// One recorder on the virtual microphone (real-time pace on manual time) against the Deepgram fake. After
// every step of manual time the loopback traffic is let to catch up (settle), so what the fake hears and
// answers never depends on how fast the machine is.
struct Rig {
    QTemporaryDir dir;
    ManualTime time;
    DeepgramFakeServer fake{"dg-test"};
    std::unique_ptr<AppAudioRecorder> mic;
    std::unique_ptr<DeepgramRecorder> rec;
    QString micFile;
    QList<FakeSpeechBurst> bursts;
    QStringList chunks, partials;
    QList<bool> live;
    QList<LatePiece> late;
    int micLost = 0, micRegained = 0, micDead = 0, audioWriteFailed = 0;
    std::optional<QString> storedTranscript;
    bool waitForHandshakes = true; // off while a server that never answers holds a handshake open

    Rig(qint64 totalMs, QList<FakeSpeechBurst> speech, bool recognizeBursts = true) : bursts(std::move(speech)) {
        micFile = dir.filePath("mic.wav");
        writeSyntheticSpeechWav(micFile, totalMs, bursts);
        if (recognizeBursts) fake.setBurstRecognizer(true, burstName);
        AudioRecorderOptions options;
        options.recordingsDir = dir.filePath("recordings");
        options.virtualMic.file = micFile;
        mic = std::make_unique<AppAudioRecorder>(options, time, time);
        RecorderCallbacks cb;
        cb.appendChunk = [this](const QString& t) { chunks << t; };
        cb.onPartial = [this](const QString& t) { partials << t; };
        cb.onLiveStatus = [this](bool on) { live << on; };
        cb.onMicLost = [this] { ++micLost; };
        cb.onMicRegained = [this] { ++micRegained; };
        cb.onMicDead = [this] { ++micDead; };
        cb.onAudioWriteFailed = [this] { ++audioWriteFailed; };
        cb.onLateText = [this](const LatePiece& p) { late << p; };
        cb.onSegAudio = [](const QString&, qint64) -> QCoro::Task<std::optional<QString>> { co_return QString("rec-1"); };
        cb.onSegTranscript = [this](const QString&, const QString& text) -> QCoro::Task<> {
            storedTranscript = text;
            co_return;
        };
        rec = std::make_unique<DeepgramRecorder>("dg-test", cb, *mic, time, time,
                                                 DeepgramRecorderOptions{dir.path(), fake.baseUrl()});
    }

    // A handshake in flight ends, and on a live socket the fake has every byte the recorder sent and the
    // recorder every message the fake sent (or the socket went down meanwhile).
    void settle() {
        pumpEvents(2);
        const bool settled = pumpUntil([this] {
            if (rec->isConnecting()) return !waitForHandshakes;
            if (!rec->isLive()) return true;
            const int c = fake.connections() - 1;
            return fake.audioBytes(c) == rec->streamedBytes() && fake.sentMessages(c) == rec->serverMessages();
        });
        if (!settled) throw std::runtime_error("loopback traffic did not settle");
    }
    void start() {
        bool done = false;
        auto started = [](DeepgramRecorder& r, bool& d) -> QCoro::Task<> {
            co_await r.start();
            d = true;
        }(*rec, done);
        if (!pumpUntil([&] { return done; })) throw std::runtime_error("start did not finish");
        settle();
    }
    void run(qint64 ms, qint64 step = 20) {
        for (qint64 t = 0; t < ms; t += step) {
            time.advance(std::min(step, ms - t));
            settle();
        }
    }
    void runTo(qint64 monotonicMs, qint64 step = 20) { run(monotonicMs - time.monotonicMs(), step); }
    // Runs until the condition holds (checked every step), at most maxMs of manual time.
    bool runUntil(const std::function<bool()>& done, qint64 maxMs, qint64 step = 20) {
        for (qint64 t = 0; t < maxMs; t += step) {
            if (done()) return true;
            time.advance(step);
            settle();
        }
        return done();
    }
    // stopCapture + drain; manual time moves on only while they wait for a server that does not answer.
    // `afterStop` runs between the two (the service comes back for the file endpoint, say).
    void finish(std::function<void()> afterStop = {}) {
        bool done = false;
        QCoro::Task<> task = stopAndDrain(*rec, done, std::move(afterStop));
        for (int i = 0; i < 50 && !done; ++i)
            if (!pumpUntil([&] { return done; }, 100)) time.advance(100);
        if (!done) throw std::runtime_error("stop did not finish");
    }
    qint64 wavDataBytes() const { return QFileInfo(rec->audioPath()).size() - 44; }
    QStringList words() const { return rec->transcript().split(' ', Qt::SkipEmptyParts); }
    // Every turn is one word "w<k>" that starts where burst k of `spoken` starts in the WAV file.
    void checkTurnsAtWavPositions(const QList<FakeSpeechBurst>& spoken) const {
        for (const SpeakerTurn& t : rec->speakerTurns()) {
            const int k = t.text.mid(1).toInt();
            const auto at = std::find_if(spoken.begin(), spoken.end(),
                                         [&](const FakeSpeechBurst& b) { return burstName(b.amplitude) == t.text; });
            QVERIFY2(at != spoken.end(), qPrintable(t.text));
            QVERIFY2(qAbs(t.start - at->startMs) <= 25,
                     qPrintable(QString("word %1 at %2, spoken at %3").arg(k).arg(t.start).arg(at->startMs)));
        }
    }
};

} // namespace

class TestDeepgramRecorder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    // A session without trouble, stopped 100 ms after the last word: the service's answer to the stop
    // (Finalize, CloseStream) still brings that word. Every word reaches the transcript in order, the stored
    // transcript and the sidecar are written at drain, word times are WAV positions, and the WAV file holds
    // every frame captured.
    void streamsWordsToTranscriptAndTurns() {
        Rig rig(20000, everyThreeSeconds(20000));
        rig.start();
        rig.runTo(19500); // the last word ends at 19400
        rig.finish();
        QCOMPARE(rig.wavDataBytes(), qint64(19500) * 32);
        QCOMPARE(rig.words(), wordRange(0, rig.bursts.size()));
        QCOMPARE(*rig.storedTranscript, rig.rec->transcript());
        QCOMPARE(rig.rec->speakerTurns().size(), rig.bursts.size());
        rig.checkTurnsAtWavPositions(rig.bursts);
        QVERIFY(QFile::exists(rig.rec->audioPath() + ".speakers.json"));
        QCOMPARE(rig.live, QList<bool>{true});
        QVERIFY(rig.partials.contains("w0"));
        QCOMPARE(rig.fake.countControl("Finalize"), 1);
        QCOMPARE(rig.fake.countControl("CloseStream"), 1);
    }

    // Interims ending in a unit command send Finalize once; a command opener split across two finals is
    // joined; a lone opener left at stop is delivered by drain.
    void commandsAcrossResults() {
        Rig rig(12000, {}, false);
        using S = DeepgramScriptStep;
        rig.fake.script({S::at(500, S::interim, "buy milk new"), S::at(600, S::interim, "buy milk new note"),
                         S::at(700, S::interim, "buy milk new note"), S::at(800, S::interim, "buy milk new note"),
                         S::at(1200, S::finalResult, "buy milk new note."),
                         S::at(2000, S::finalResult, "call mum and then new"),
                         S::at(2500, S::finalResult, "paragraph call mum"),
                         S::at(3000, S::finalResult, "new")});
        rig.start();
        rig.run(1100);
        QCOMPARE(rig.fake.countControl("Finalize"), 1);
        rig.run(2900);
        rig.finish();
        QCOMPARE(rig.chunks.size(), 4);
        QCOMPARE(rig.chunks[0], collapseRepeats(applyVoiceCommands("buy milk new note.")));
        QCOMPARE(rig.chunks[1], QString("call mum and then"));
        QCOMPARE(rig.chunks[2], collapseRepeats(applyVoiceCommands("new paragraph call mum")));
        QVERIFY(rig.chunks[2].contains(kParagraphSep) || rig.chunks[2].contains(u'\n'));
        QCOMPARE(rig.chunks[3], QString("new"));
    }

    // The socket goes down for 30 s: the audio of the outage is replayed on the next socket, together with
    // the little the lost socket had heard but not finalised; its words land at their positions in the WAV
    // file, and the transcript has no hole.
    void thirtySecondOutageIsReplayed() {
        Rig rig(70000, everyThreeSeconds(70000));
        rig.start();
        QVERIFY(rig.runUntil([&] { return rig.fake.audioBytes(0) / 32 >= 11500; }, 15000));
        rig.fake.setOutage(true);
        rig.fake.closeClients(1011, "NET-0000");
        // Reconnects come 2, 4, 6, 8, 10 s apart: the fifth, 30 s after the drop, finds the server back.
        rig.run(29000);
        QVERIFY(!rig.rec->isLive());
        rig.fake.setOutage(false);
        QVERIFY(rig.runUntil([&] { return rig.rec->isLive(); }, 3000));
        // 30 s of outage and the 0.8 s since the last final before the drop (w3 ended at 10.4 s).
        QVERIFY2(rig.rec->lastGapReplayMs() >= 30000 && rig.rec->lastGapReplayMs() <= 31500,
                 qPrintable(QString::number(rig.rec->lastGapReplayMs())));
        rig.runTo(72000);
        rig.finish();

        QCOMPARE(rig.wavDataBytes(), qint64(70000) * 32);
        QCOMPARE(rig.words(), wordRange(0, rig.bursts.size()));
        QCOMPARE(*rig.storedTranscript, rig.rec->transcript());
        QCOMPARE(rig.rec->speakerTurns().size(), rig.bursts.size());
        rig.checkTurnsAtWavPositions(rig.bursts);
        QVERIFY(QFile::exists(rig.rec->audioPath() + ".speakers.json"));
        QCOMPARE(rig.live, (QList<bool>{true, false, true}));
    }

    // Five minutes down: only the last 120 s are replayed, the WAV file keeps all of it, and the replayed
    // words still land at their WAV positions. What the buffer could not hold is transcribed from the file
    // after the stop and put where it was spoken.
    void fiveMinuteOutageReplaysTheLastTwoMinutes() {
        const qint64 total = 330000;
        Rig rig(total, everyThreeSeconds(total));
        rig.start();
        QVERIFY(rig.runUntil([&] { return rig.fake.audioBytes(0) / 32 >= 11500; }, 15000));
        rig.fake.setOutage(true);
        rig.fake.closeClients(1011);
        rig.run(300000, 100);
        rig.fake.setOutage(false);
        QVERIFY(rig.runUntil([&] { return rig.rec->isLive(); }, 25000));
        QCOMPARE(rig.rec->lastGapReplayMs(), qint64(120000));
        rig.runTo(total + 2000, 100);
        rig.finish();
        QCOMPARE(rig.wavDataBytes(), total * 32);
        QVERIFY(rig.rec->speakerTurns().size() > 40);
        rig.checkTurnsAtWavPositions(rig.bursts);
        // The first three minutes of the outage came from the file endpoint, as one piece after the words
        // heard before the drop.
        QCOMPARE(rig.words(), wordRange(0, rig.bursts.size()));
        QCOMPARE(*rig.storedTranscript, rig.rec->transcript());
        QCOMPARE(rig.late.size(), 1);
        QCOMPARE(rig.late[0].gap.afterChunks, 4);
        QVERIFY(rig.late[0].text.contains(word(30)));
        QCOMPARE(rig.fake.fileRequests().size(), 1);
        QVERIFY(!QFile::exists(untranscribedSidecarPath(rig.rec->audioPath())));
    }

    // Audio no socket took before the stop: the service refused every connection, a handshake was still
    // under way, or the socket had dropped and its reconnect was pending. After the stop the file endpoint
    // transcribes it, and every word is in the transcript, in order, once.
    void audioUnsentAtStopComesFromTheFile_data() {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<int>("liveWords"); // heard on a socket before the trouble
        QTest::newRow("never connects") << "refused" << 0;
        QTest::newRow("still connecting") << "silent" << 0;
        QTest::newRow("down at the stop") << "dropped" << 3;
    }
    void audioUnsentAtStopComesFromTheFile() {
        QFETCH(QString, trouble);
        QFETCH(int, liveWords);
        Rig rig(20000, everyThreeSeconds(20000));
        if (trouble == "refused") rig.fake.setOutage(true);
        if (trouble == "silent") {
            rig.fake.planConnects({FakeConnectAction::silent});
            rig.waitForHandshakes = false;
        }
        rig.start();
        if (trouble == "dropped") {
            QVERIFY(rig.runUntil([&] { return rig.chunks.size() == liveWords; }, 12000));
            rig.fake.setOutage(true);
            rig.fake.closeClients(1011, "NET-0000");
        }
        rig.runTo(trouble == "silent" ? 9000 : 19500); // the handshake's 10 s are not over at the stop
        if (trouble == "silent") QVERIFY(rig.rec->isConnecting());
        rig.finish([&] { rig.fake.setOutage(false); });

        QCOMPARE(rig.chunks.size(), liveWords);
        const int spoken = trouble == "silent" ? 3 : int(rig.bursts.size());
        QCOMPARE(rig.words(), wordRange(0, spoken));
        QCOMPARE(*rig.storedTranscript, rig.rec->transcript());
        QCOMPARE(rig.late.size(), 1);
        QCOMPARE(rig.late[0].gap.afterChunks, liveWords);
        QCOMPARE(rig.late[0].gap.toMs, rig.rec->recordedAudio());
        // The file endpoint got the session's options and the WAV file, never the raw-audio ones.
        QCOMPARE(rig.fake.fileRequests().size(), 1);
        const DeepgramFakeServer::FileRequest req = rig.fake.fileRequests()[0];
        const QUrlQuery q(req.url);
        QCOMPARE(q.queryItemValue("model"), QString("nova-3"));
        QCOMPARE(q.queryItemValue("smart_format"), QString("true"));
        QVERIFY(!q.hasQueryItem("encoding") && !q.hasQueryItem("interim_results"));
        QCOMPARE(req.contentType, QByteArray("audio/wav"));
        QVERIFY(!QFile::exists(untranscribedSidecarPath(rig.rec->audioPath())));
        QCOMPARE(rig.live.value(0), trouble == "dropped");
        QVERIFY(trouble == "silent" || rig.live.contains(false)); // the notice came
    }

    // When the file endpoint fails too, the stretch is recorded beside the WAV file for a later retry, and
    // the words heard live are still stored.
    void failedFileTranscriptionIsRecorded() {
        Rig rig(20000, everyThreeSeconds(20000));
        rig.start();
        QVERIFY(rig.runUntil([&] { return rig.chunks.size() == 2; }, 12000));
        rig.fake.setOutage(true);
        rig.fake.dropClients();
        rig.runTo(19500);
        rig.fake.setFileFailure(500);
        rig.finish([&] { rig.fake.setOutage(false); });
        QCOMPARE(rig.words(), wordRange(0, 2));
        QCOMPARE(*rig.storedTranscript, QString("w0 w1"));
        QVERIFY(rig.late.isEmpty());
        QCOMPARE(rig.fake.fileRequests().size(), DeepgramFileClient::kMaxAttempts); // 500 is retried
        const auto recorded = readUntranscribedSidecar(rig.rec->audioPath());
        QVERIFY(recorded);
        QCOMPARE(recorded->engine, QString("deepgram"));
        QCOMPARE(recorded->ranges.size(), 1);
        QVERIFY2(recorded->ranges[0].fromMs <= 7000 && recorded->ranges[0].fromMs >= 4400,
                 qPrintable(QString::number(recorded->ranges[0].fromMs))); // after w1, before w2
        QCOMPARE(recorded->ranges[0].toMs, rig.rec->recordedAudio());
        for (const LogEntry& e : ErrorLog::instance().entries())
            QVERIFY(!e.message.contains("dg-test") && !e.error.value_or(QString()).contains("dg-test"));
    }

    // Connects that fail wait 2, 4, 6 ... 20, 20 s, while the WAV file keeps recording.
    void failedConnectsBackOff() {
        Rig rig(140000, {}, false);
        rig.fake.setOutage(true);
        rig.start();
        QCOMPARE(rig.fake.connectAttempts(), 1);
        // The first refusal already says that no live text will come.
        QVERIFY(pumpUntil([&] { return !rig.live.isEmpty(); }));
        QCOMPARE(rig.live, QList<bool>{false});
        QList<qint64> gaps;
        qint64 last = rig.time.monotonicMs();
        while (gaps.size() < 11 && rig.time.monotonicMs() < 139000) {
            const int before = rig.fake.connectAttempts();
            rig.run(100, 100);
            if (rig.fake.connectAttempts() > before) {
                gaps << (rig.time.monotonicMs() - last) / 1000;
                last = rig.time.monotonicMs();
            }
        }
        QCOMPARE(gaps, (QList<qint64>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20}));
        QCOMPARE(rig.rec->recordedAudio(), rig.time.monotonicMs());
        QCOMPARE(rig.live, QList<bool>{false}); // once, not at every attempt
        rig.finish();
    }

    // A server that accepts the TCP connection and never answers, or answers the upgrade with bytes that are
    // no HTTP, or refuses it: the session records on and the next connect replays what it missed. Binary and
    // non-JSON messages on a live socket are ignored.
    void failedHandshakesRecordOnAndReplay_data() {
        QTest::addColumn<FakeConnectAction>("action");
        QTest::addColumn<qint64>("failsAfterMs");
        QTest::newRow("silent") << FakeConnectAction::silent << qint64(DeepgramTranscriber::kConnectTimeoutMs);
        QTest::newRow("garbage") << FakeConnectAction::garbage << qint64(0);
        QTest::newRow("refused") << FakeConnectAction::refuse503 << qint64(0);
    }
    void failedHandshakesRecordOnAndReplay() {
        QFETCH(FakeConnectAction, action);
        QFETCH(qint64, failsAfterMs);
        Rig rig(20000, everyThreeSeconds(20000));
        using S = DeepgramScriptStep;
        rig.fake.script({S::at(3000, S::binaryGarbage), S::at(3000, S::rawText, "not json")});
        rig.fake.planConnects({action});
        rig.waitForHandshakes = action != FakeConnectAction::silent;
        rig.start();
        rig.runTo(failsAfterMs + 100);
        QVERIFY(!rig.rec->isConnecting());
        rig.waitForHandshakes = true;
        QVERIFY(rig.runUntil([&] { return rig.rec->isLive(); }, 3000));
        QCOMPARE(rig.fake.connectAttempts(), 2);
        QVERIFY2(qAbs(rig.rec->lastGapReplayMs() - (failsAfterMs + 2000)) <= 100,
                 qPrintable(QString::number(rig.rec->lastGapReplayMs())));
        rig.runTo(21000);
        rig.finish();
        QCOMPARE(rig.wavDataBytes(), qint64(20000) * 32);
        QCOMPARE(rig.words(), wordRange(0, rig.bursts.size()));
        rig.checkTurnsAtWavPositions(rig.bursts);
        QCOMPARE(rig.live, (QList<bool>{false, true}));
        QCOMPARE(rig.fake.acceptedConnections(), 1);
    }

    // The server goes quiet while the user speaks: after 8 s the socket is dropped and a new one replays
    // everything the quiet server never finalised, so no word is lost.
    void stalledServerIsReplacedWithoutLosingWords() {
        Rig rig(40000, everyThreeSeconds(40000));
        rig.start();
        rig.runTo(5000); // w0 and w1 are final
        rig.fake.setStalled(true);
        QVERIFY(rig.runUntil([&] { return !rig.rec->isLive(); }, 15000));
        QVERIFY(rig.time.monotonicMs() >= 4700 + DeepgramRecorder::kStallServerQuietMs);
        rig.fake.setStalled(false);
        QVERIFY(rig.runUntil([&] { return rig.rec->isLive(); }, 3000));
        QCOMPARE(rig.fake.connections(), 2);
        rig.runTo(41000);
        rig.finish();
        QCOMPARE(rig.words(), wordRange(0, rig.bursts.size()));
        QCOMPARE(rig.rec->speakerTurns().size(), rig.bursts.size());
        rig.checkTurnsAtWavPositions(rig.bursts);
        QCOMPARE(rig.wavDataBytes(), qint64(40000) * 32);
    }

    // A quiet server during a silence is no stall: nothing to transcribe, no reconnect.
    void quietServerDuringSilenceKeepsTheSocket() {
        Rig rig(30000, {});
        rig.start();
        rig.fake.setStalled(true);
        rig.run(30000, 100);
        QCOMPARE(rig.fake.connections(), 1);
        QVERIFY(rig.rec->isLive());
        QCOMPARE(rig.live, QList<bool>{true});
        rig.finish();
    }

    // The microphone stops delivering (the capture ends and cannot be reopened): lost after 4 s, restarts
    // tried with back-off, dead after 180 s without a frame (reported once); when the device is back the
    // capture resumes, is reported regained, and its words continue the transcript at their WAV positions.
    void microphoneLostDeadAndRecovered() {
        Rig rig(10000, everyThreeSeconds(10000)); // w0..w2, then the capture ends
        rig.start();
        rig.runTo(10000, 100);
        QVERIFY(QFile::remove(rig.micFile));
        rig.runTo(16000, 100);
        QCOMPARE(rig.micLost, 1);
        QCOMPARE(rig.micDead, 0);
        rig.runTo(185000, 100);
        QCOMPARE(rig.micDead, 0);
        rig.runTo(195000, 100);
        QCOMPARE(rig.micDead, 1);
        QCOMPARE(rig.micRegained, 0);

        const QList<FakeSpeechBurst> second = everyThreeSeconds(10000, 10); // w10..w12
        QVERIFY(writeSyntheticSpeechWav(rig.micFile, 10000, second));
        QVERIFY(rig.runUntil([&] { return rig.micRegained == 1; }, 15000, 100));
        rig.run(11000, 100);
        rig.finish();
        QCOMPARE(rig.micLost, 1);
        QCOMPARE(rig.micDead, 1);
        QCOMPARE(rig.micRegained, 1);
        QCOMPARE(rig.wavDataBytes(), qint64(20000) * 32);
        QCOMPARE(rig.words(), wordRange(0, 3) + wordRange(10, 13));
        QList<FakeSpeechBurst> spoken = rig.bursts;
        for (const FakeSpeechBurst& b : second)
            spoken.append({b.startMs + 10000, b.lengthMs, b.amplitude});
        rig.checkTurnsAtWavPositions(spoken);
    }

    // The disk fills up two seconds in: the WAV file keeps the audio written before, whole samples with a
    // header that matches, the failure is reported once, and the words go on.
    void fullDiskKeepsTheTextAndSaysSo() {
        Rig rig(10000, everyThreeSeconds(10000)); // w0..w2
        rig.start();
        rig.runTo(2000, 100);
        const qint64 before = QFileInfo(rig.rec->audioPath()).size();
        {
            test::FullDisk full(before + 1001);
            rig.runTo(10000, 100);
        }
        QCOMPARE(rig.audioWriteFailed, 1);
        rig.finish();
        QCOMPARE(rig.audioWriteFailed, 1);
        QCOMPARE(rig.words(), wordRange(0, 3));
        const qint64 data = rig.wavDataBytes();
        QVERIFY2(data > before - 44 && data <= before - 44 + 1001, qPrintable(QString::number(data)));
        QCOMPARE(data % 2, 0);
        QVERIFY(!repairWavHeaderSizesNow(rig.rec->audioPath())); // the header's sizes are already right
    }
};

QTEST_GUILESS_MAIN(TestDeepgramRecorder)
#include "tst_deepgram_recorder.moc"
