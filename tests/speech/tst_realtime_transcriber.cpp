/*
 * Exercises the realtime transcriber at three levels: decodeEvent's mapping of raw server JSON to
 * an event kind and text, the websocket address and session.update message it builds, and two
 * end-to-end sessions against RealtimeFakeServer. Reports records every handler callback as a
 * "kind:text" string, so a test can compare the whole sequence in the order it happened. The
 * end-to-end tests await coroutines with runSync. They then use pumpUntil or pumpEvents so socket
 * traffic can flow before each check, because sends and replies arrive asynchronously.
 */
#include "core/scheduler.h"
#include "data/speech/realtime/realtime_transcriber.h"
#include "data/speech/streaming/streaming_socket.h"
#include "fakes/realtime_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

// Needed so QTest can use RealtimeEventKind as a column type in decodeEvent_data and fetch it with
// QFETCH.
Q_DECLARE_METATYPE(quorlin::RealtimeEventKind)

namespace {
// The only key the fake server is built to accept; a transcriber created with any other key
// expects connect to throw.
const QString kKey = QStringLiteral("sk-test");

// Only the model is set. The session message test shows that the remaining defaults yield language
// "en" and a null turn_detection.
RealtimeSettings settings() {
    RealtimeSettings s;
    s.model = "gpt-4o-transcribe";
    return s;
}

// What one transcriber reported, in order.
struct Reports {
    // One "prefix:payload" string per callback, appended in the order the transcriber invokes its
    // handlers.
    QStringList events;
    // Every lambda captures this, so the Reports must outlive the transcriber that holds these
    // handlers. Each test declares it before the transcriber, so it is destroyed after it.
    RealtimeTranscriberHandlers handlers() {
        RealtimeTranscriberHandlers h;
        h.onDelta = [this](const QString& t) { events << "delta:" + t; };
        h.onCompleted = [this](const QString& t) { events << "completed:" + t; };
        h.onFailed = [this](const QString& m) { events << "failed:" + m; };
        h.onError = [this](const QString& m) { events << "error:" + m; };
        h.onConnected = [this] { events << "connected"; };
        return h;
    }
    // Counts by prefix, so "error:" matches every onError call whatever its message.
    int count(const QString& prefix) const {
        return int(std::count_if(events.begin(), events.end(), [&](const QString& e) { return e.startsWith(prefix); }));
    }
};
} // namespace

class TestRealtimeTranscriber : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    // Each row pairs one raw server message with the kind and text decodeEvent must return.
    void decodeEvent_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<RealtimeEventKind>("kind");
        QTest::addColumn<QString>("text");
        using K = RealtimeEventKind;
        const QString delta = "conversation.item.input_audio_transcription.delta";
        const QString completed = "conversation.item.input_audio_transcription.completed";
        const QString failed = "conversation.item.input_audio_transcription.failed";
        // Builds a message object from a type and optional extra members; for example msg("error",
        // "") gives {"type":"error"}, the input for the "error absent" row.
        auto msg = [](const QString& type, const QString& rest) {
            return "{\"type\":\"" + type + "\"" + (rest.isEmpty() ? "" : "," + rest) + "}";
        };
        QTest::newRow("delta") << msg(delta, R"("item_id":"i","content_index":0,"delta":"Buy mi")") << K::delta
                               << "Buy mi";
        // A non-string delta still decodes as a delta, with empty text.
        QTest::newRow("delta not text") << msg(delta, R"("delta":7)") << K::delta << "";
        QTest::newRow("completed") << msg(completed, R"("transcript":"Buy milk.","usage":{"type":"tokens"})")
                                   << K::completed << "Buy milk.";
        // When transcript is missing, or is not a string as in the next row, the text member is
        // used instead.
        QTest::newRow("completed from text") << msg(completed, R"("text":"Call Sam.")") << K::completed
                                             << "Call Sam.";
        QTest::newRow("completed transcript wrong type")
            << msg(completed, R"("transcript":["x"],"text":"y")") << K::completed << "y";
        QTest::newRow("completed without text") << msg(completed, "") << K::completed << "";
        QTest::newRow("failed") << msg(failed, R"("error":{"type":"transcription_error","message":"unclear"})")
                                << K::failed << "unclear";
        QTest::newRow("error object") << msg("error", R"("error":{"type":"invalid_request_error","code":"c","message":"Bad commit"})")
                                      << K::error << "Bad commit";
        // An error object with no usable message has its own compact JSON as the text.
        QTest::newRow("error object without message")
            << msg("error", R"("error":{"code":"x"})") << K::error << R"({"code":"x"})";
        QTest::newRow("error object message wrong type")
            << msg("error", R"("error":{"message":5})") << K::error << R"({"message":5})";
        QTest::newRow("error text") << msg("error", R"("error":"boom")") << K::error << "boom";
        QTest::newRow("error number") << msg("error", R"("error":42)") << K::error << "42";
        // Absent, null or whitespace-only messages all fall back to the fixed text "realtime
        // error".
        QTest::newRow("error absent") << msg("error", "") << K::error << "realtime error";
        QTest::newRow("error null") << msg("error", R"("error":null)") << K::error << "realtime error";
        QTest::newRow("error blank message") << msg("error", R"("error":{"message":"  "})") << K::error
                                             << "realtime error";
        // Known event types that the client does not act on decode as other, with no text.
        QTest::newRow("committed") << msg("input_audio_buffer.committed", R"("item_id":"i")") << K::other << "";
        QTest::newRow("session created") << msg("session.created", R"("session":{})") << K::other << "";
        // Bad input never crashes and is `other`.
        QTest::newRow("not json") << "not json" << K::other << "";
        QTest::newRow("truncated") << QString("{\"type\":\"error\",\"error\":{\"mess") << K::other << "";
        QTest::newRow("array") << R"([{"type":"error"}])" << K::other << "";
        QTest::newRow("string") << R"("error")" << K::other << "";
        QTest::newRow("empty") << "" << K::other << "";
        // The type member must be a string; an array there makes the message other even though it
        // holds "error".
        QTest::newRow("type not text") << R"({"type":["error"],"error":"x"})" << K::other << "";
        QTest::newRow("no type") << R"({"delta":"x","transcript":"y"})" << K::other << "";
    }

    // decodeEvent is static, so each row is checked without a connection.
    void decodeEvent() {
        QFETCH(QString, json);
        QFETCH(RealtimeEventKind, kind);
        QFETCH(QString, text);
        const RealtimeEvent e = RealtimeTranscriber::decodeEvent(json);
        QCOMPARE(e.kind, kind);
        QCOMPARE(e.text, text);
    }

    // https maps to wss and http to ws. The base path is kept, a trailing slash does not double,
    // and /v1/realtime?intent=transcription is appended.
    void addressAndSessionMessage() {
        QCOMPARE(RealtimeTranscriber::realtimeUrl("https://api.example.test").toString(),
                 QString("wss://api.example.test/v1/realtime?intent=transcription"));
        QCOMPARE(RealtimeTranscriber::realtimeUrl("http://127.0.0.1:9/base/").toString(),
                 QString("ws://127.0.0.1:9/base/v1/realtime?intent=transcription"));
        QtScheduler scheduler;
        Reports r;
        RealtimeTranscriber t(kKey, "https://h.test", scheduler, r.handlers(), settings());
        const QJsonObject expected = QJsonDocument::fromJson(R"({"type": "session.update", "session": {
            "type": "transcription", "audio": {"input": {"format": {"type": "audio/pcm", "rate": 24000},
            "transcription": {"model": "gpt-4o-transcribe", "language": "en"}, "turn_detection": null}}}})").object();
        // Both sides are compared as parsed objects, so key order and whitespace in sessionConfig
        // do not matter, only content.
        QCOMPARE(QJsonDocument::fromJson(t.sessionConfig().toUtf8()).object(), expected);
    }

    // One connection: the key goes as "Bearer", the session message comes first, audio goes as Base64 appends
    // (empty frames never), commit and clear reach the server's buffer, and the item's deltas and completed
    // text come back in order. Events the client does not use are ignored.
    void streamsAudioAndDeliversTexts() {
        QtScheduler scheduler;
        RealtimeFakeServer fake(kKey);
        // The fake transcribes by committed size. Two 4800-byte frames make 9600 bytes, so "Buy
        // milk." comes back only if the empty append was dropped and both frames arrived.
        fake.setTranscriber([](const RealtimeCommittedAudio& a) {
            return a.pcm.size() == 9600 ? QStringLiteral("Buy milk.") : QStringLiteral("other");
        });
        Reports r;
        RealtimeTranscriber t(kKey, fake.baseUrl(), scheduler, r.handlers(), settings());
        runSync(t.connect());
        QVERIFY(t.isOpen());
        // A successful connect reports only connected; no other callback fires before audio is
        // sent.
        QCOMPARE(r.events, QStringList{"connected"});
        QCOMPARE(fake.authorizationHeaders().value(0), QByteArray("Bearer sk-test"));
        QCOMPARE(QUrlQuery(fake.requestUrls().value(0)).queryItemValue("intent"), QString("transcription"));
        // Varied byte values make the Base64 round trip meaningful, unlike an all-zero buffer.
        QByteArray frame(4800, '\0');
        for (int i = 0; i < frame.size(); ++i)
            frame[i] = char(i * 7);
        t.appendAudio(frame);
        t.appendAudio(QByteArray());
        t.appendAudio(frame);
        t.commitAudio();
        QVERIFY(pumpUntil([&] { return r.count("completed:") == 1; }));
        QCOMPARE(r.events, (QStringList{"connected", "delta:Buy", "delta: milk.", "completed:Buy milk."}));
        // Exactly two appends precede the commit, which proves the empty frame produced no
        // message.
        QCOMPARE(fake.eventTypes(), (QStringList{"session.update", "input_audio_buffer.append",
                                                 "input_audio_buffer.append", "input_audio_buffer.commit"}));
        QCOMPARE(fake.sessionUpdates().value(0), t.sessionConfig());
        // The server decoded both appends and joined them in the order they were sent.
        QCOMPARE(fake.commits().value(0).pcm, frame + frame);
        t.appendAudio(frame);
        t.clearAudio();
        // A clear sends no transcript back, so the test waits on the server's count of clear
        // events instead.
        QVERIFY(pumpUntil([&] { return fake.countType("input_audio_buffer.clear") == 1; }));
        runSync(t.close());
        QVERIFY(!t.isOpen());
        t.appendAudio(frame); // after close: nothing is sent
        t.commitAudio();
        pumpEvents(20);
        // Three appends in total, two before the commit and one before the clear, so neither call
        // after close sent anything.
        QCOMPARE(fake.countType("input_audio_buffer.append"), 3);
        QCOMPARE(r.count("error:"), 0);
        // Closing from the client side also releases the server's connection.
        QVERIFY(pumpUntil([&] { return fake.openClients() == 0; }));
    }

    // Failures: a rejected key fails connect; an error event and a server close are reported once per
    // transcriber with their messages; a failed item is reported as such; close() silences everything.
    void failuresAreReportedOnce() {
        QtScheduler scheduler;
        RealtimeFakeServer fake(kKey);
        {
            Reports r;
            // A rejected key makes connect throw, and no handler runs, not even onConnected.
            RealtimeTranscriber t("sk-wrong", fake.baseUrl(), scheduler, r.handlers(), settings());
            QVERIFY_THROWS_EXCEPTION(StreamingSocketError, runSync(t.connect()));
            QVERIFY(!t.isOpen());
            QCOMPARE(r.events, QStringList{});
        }
        {
            Reports r;
            // Settings left at their defaults have no model, and connect throws for them as well.
            RealtimeSettings noModel;
            RealtimeTranscriber t(kKey, fake.baseUrl(), scheduler, r.handlers(), noModel);
            QVERIFY_THROWS_EXCEPTION(StreamingSocketError, runSync(t.connect()));
        }
        using S = RealtimeScriptStep;
        // The fake fails the next committed item, then sends a scripted error event with this
        // message.
        fake.script({S::at(0, S::failNextItem), S::at(300, S::errorEvent, "Internal server error", 0)});
        Reports r;
        RealtimeTranscriber t(kKey, fake.baseUrl(), scheduler, r.handlers(), settings());
        runSync(t.connect());
        t.appendAudio(QByteArray(4800 * 2, '\1')); // 200 ms; this item fails
        t.commitAudio();
        QVERIFY(pumpUntil([&] { return r.count("failed:") == 1; }));
        t.appendAudio(QByteArray(4800 * 2, '\1'));
        QVERIFY(pumpUntil([&] { return r.count("error:") == 1; }));
        QCOMPARE(r.events.last(), QString("error:Internal server error"));
        // A server close after an error event adds no second error report, because failures are
        // reported once per transcriber.
        fake.closeClients(1011, "server error");
        pumpEvents(20);
        QCOMPARE(r.count("error:"), 1);

        Reports r2;
        RealtimeTranscriber t2(kKey, fake.baseUrl(), scheduler, r2.handlers(), settings());
        runSync(t2.connect());
        // A close with only a code is reported with a message that names that code.
        fake.closeClients(1011);
        QVERIFY(pumpUntil([&] { return r2.count("error:") == 1; }));
        QCOMPARE(r2.events.last(), QString("error:realtime socket closed (code 1011)"));

        Reports r3;
        RealtimeTranscriber t3(kKey, fake.baseUrl(), scheduler, r3.handlers(), settings());
        runSync(t3.connect());
        // After the client closes first, a server close reaches no handler, so only connected is
        // recorded.
        runSync(t3.close());
        fake.closeClients(1011);
        pumpEvents(20);
        QCOMPARE(r3.events, QStringList{"connected"});
    }
};

// Runs the test object with a non-GUI application, which the socket and scheduler event loops
// need.
QTEST_GUILESS_MAIN(TestRealtimeTranscriber)
#include "tst_realtime_transcriber.moc"
