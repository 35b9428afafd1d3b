/*
 * Tests DeepgramTranscriber in three parts: decodeEvent, which turns one server message into a
 * DeepgramEvent; listenUrl, which builds the streaming URL from a base address; and a live
 * connection against DeepgramFakeServer that sends audio and control messages and reports results
 * through DeepgramTranscriberHandlers. The decoding tests pair a `_data` row table with a method
 * that fetches each row and compares every field of the event. The connection tests need a
 * QtScheduler and must pump events until the loopback traffic arrives, because the fake answers
 * asynchronously.
 */
#include "core/scheduler.h"
#include "data/speech/streaming/deepgram_transcriber.h"
#include "data/speech/streaming/streaming_socket.h"
#include "fakes/deepgram_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QUrlQuery>
#include <QWebSocket>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

// The enum has to be a registered metatype before QTest::addColumn can use it as a column type.
Q_DECLARE_METATYPE(quorlin::DeepgramEventKind)

class TestDeepgramTranscriber : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    void decodeEvent_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<DeepgramEventKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("speechFinal");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("words");
        using K = DeepgramEventKind;
        // Four entries but three words expected: the entry whose start is text is dropped, the one
        // with only punctuated_word is kept, and the non-integer speaker does not drop a word. The
        // event text comes from "transcript", not from the words.
        const QString result = R"({"type":"Results","is_final":true,"speech_final":true,"channel":{"alternatives":[
            {"transcript":"New note buy milk","words":[
              {"word":"new","punctuated_word":"New","start":4.12,"end":4.3,"speaker":0},
              {"word":"note","start":4.3,"end":4.5555,"speaker":1.5},
              {"word":"x","start":"4.6","end":4.7},
              {"punctuated_word":"milk","start":5,"end":5.25}]}]}})";
        QTest::newRow("final with words") << result << K::finalTranscript << "New note buy milk" << true
                                          << "Results" << 3;
        QTest::newRow("interim") << R"({"type":"Results","is_final":false,"channel":{"alternatives":[{"transcript":"buy"}]}})"
                                 << K::interim << "buy" << false << "Results" << 0;
        // With no "type", a message that has a channel object still counts as "Results". A missing
        // speech_final reads as false, and an empty alternatives list gives empty text.
        QTest::newRow("untyped channel object") << R"({"channel":{"alternatives":[]},"is_final":true})"
                                                << K::finalTranscript << "" << false << "Results" << 0;
        // UtteranceEnd sets speechFinal even though the message has no speech_final field.
        QTest::newRow("utterance end") << R"({"type":"UtteranceEnd","channel":[0,1],"last_word_end":5.6})"
                                       << K::utteranceEnd << "" << true << "UtteranceEnd" << 0;
        QTest::newRow("speech started is no result")
            << R"({"type":"SpeechStarted","channel":[0],"timestamp":3.9})" << K::other << "" << false
            << "SpeechStarted" << 0;
        QTest::newRow("metadata") << R"({"type":"Metadata","duration":12.5})" << K::other << "" << false
                                  << "Metadata" << 0;
        // The error text is chosen in this order: description before message, then error.message,
        // then a number written as text, then an object without a message as compact JSON, and
        // finally the fixed fallback "deepgram error".
        QTest::newRow("error description") << R"({"type":"Error","description":"bad audio","message":"m"})"
                                           << K::error << "bad audio" << false << "Error" << 0;
        QTest::newRow("error object") << R"({"error":{"message":"quota"}})" << K::error << "quota" << false
                                      << "Error" << 0;
        QTest::newRow("error number") << R"({"error":42})" << K::error << "42" << false << "Error" << 0;
        QTest::newRow("error object without message") << R"({"error":{"code":7}})" << K::error << R"({"code":7})"
                                                      << false << "Error" << 0;
        QTest::newRow("error without text") << R"({"type":"Error"})" << K::error << "deepgram error" << false
                                            << "Error" << 0;
        // Bad input: never a crash, always `other` unless the shape is a result or an error.
        QTest::newRow("not json") << "not json" << K::other << "" << false << "" << 0;
        QTest::newRow("array") << "[1,2]" << K::other << "" << false << "" << 0;
        QTest::newRow("string") << R"("Results")" << K::other << "" << false << "" << 0;
        QTest::newRow("empty") << "" << K::other << "" << false << "" << 0;
        QTest::newRow("type not text") << R"({"type":5})" << K::other << "" << false << "" << 0;
        // A channel that is not an object gives empty text. An is_final that is not a boolean
        // reads as false, so the event is an interim.
        QTest::newRow("channel wrong type") << R"({"type":"Results","channel":"x","is_final":"yes"})"
                                            << K::interim << "" << false << "Results" << 0;
        QTest::newRow("alternatives wrong type")
            << R"({"type":"Results","is_final":true,"channel":{"alternatives":{"transcript":"x"}}})"
            << K::finalTranscript << "" << false << "Results" << 0;
        QTest::newRow("transcript not text")
            << R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":7,"words":"w"}]}})"
            << K::finalTranscript << "" << false << "Results" << 0;
        // Word times too large for milliseconds make the word be skipped, but the transcript text
        // is still kept.
        QTest::newRow("huge times skipped")
            << R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"a","words":[{"word":"a","start":1e300,"end":1e301}]}]}})"
            << K::finalTranscript << "a" << false << "Results" << 0;
    }

    void decodeEvent() {
        QFETCH(QString, json);
        QFETCH(DeepgramEventKind, kind);
        QFETCH(QString, text);
        QFETCH(bool, speechFinal);
        QFETCH(QString, type);
        QFETCH(int, words);
        const DeepgramEvent e = DeepgramTranscriber::decodeEvent(json);
        QCOMPARE(e.kind, kind);
        QCOMPARE(e.text, text);
        QCOMPARE(e.speechFinal, speechFinal);
        QCOMPARE(e.type, type);
        QCOMPARE(e.words.size(), words);
    }

    // Times are seconds multiplied by 1000 and rounded. For example, 4.12 gives 4120, and 4.5555
    // gives 4556 rather than 4555. punctuated_word wins over word.
    void wordsInMillisecondsWithSpeakers() {
        const DeepgramEvent e = DeepgramTranscriber::decodeEvent(
            R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"a b","words":[
              {"word":"new","punctuated_word":"New","start":4.12,"end":4.3,"speaker":0},
              {"word":"note","start":4.3,"end":4.5555,"speaker":1.5},
              {"start":5,"end":5.0004,"speaker":2}]}]}})");
        QCOMPARE(e.words.size(), 3);
        QCOMPARE(e.words[0].text, QString("New"));
        QCOMPARE(e.words[0].start, 4120);
        QCOMPARE(e.words[0].end, 4300);
        QCOMPARE(e.words[0].speaker, 0);
        QCOMPARE(e.words[1].text, QString("note"));
        QCOMPARE(e.words[1].end, 4556);
        // A speaker number with a fraction becomes -1. The third word, which has neither word
        // field, is kept with empty text.
        QCOMPARE(e.words[1].speaker, -1); // not an integer
        QCOMPARE(e.words[2].text, QString());
        QCOMPARE(e.words[2].speaker, 2);
    }

    // Where a final's audio ends tells the recorder how much a lost socket had finished.
    void audioEndOfFinals_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("endMs");
        const QString channel = R"("channel":{"alternatives":[{"transcript":"a"}]})";
        // audioEndMs is (start + duration) × 1000, so 4.08 + 1.52 gives 5600. An interim, a
        // missing duration, a start given as text or a negative start all give -1.
        QTest::newRow("final") << R"({"type":"Results","is_final":true,"start":4.08,"duration":1.52,)" + channel + "}"
                               << qint64(5600);
        QTest::newRow("interim") << R"({"type":"Results","is_final":false,"start":4,"duration":1,)" + channel + "}"
                                 << qint64(-1);
        QTest::newRow("no duration") << R"({"type":"Results","is_final":true,"start":4,)" + channel + "}" << qint64(-1);
        QTest::newRow("text start") << R"({"type":"Results","is_final":true,"start":"4","duration":1,)" + channel + "}"
                                    << qint64(-1);
        QTest::newRow("negative") << R"({"type":"Results","is_final":true,"start":-4,"duration":1,)" + channel + "}"
                                  << qint64(-1);
    }
    void audioEndOfFinals() {
        QFETCH(QString, json);
        QFETCH(qint64, endMs);
        QCOMPARE(DeepgramTranscriber::decodeEvent(json).audioEndMs, endMs);
    }

    // The query parameters must come in exactly this order. A base path is kept with "v1/listen"
    // appended and no doubled slash, and http becomes ws.
    void listenUrlCarriesTheSessionInOrder() {
        const QUrl url = DeepgramTranscriber::listenUrl("wss://api.example.test");
        QCOMPARE(url.toString(), QString("wss://api.example.test/v1/listen?model=nova-3&encoding=linear16"
                                         "&sample_rate=16000&channels=1&language=en&interim_results=true"
                                         "&punctuate=true&smart_format=true&endpointing=300&utterance_end_ms=1000"
                                         "&vad_events=true&diarize=true"));
        QCOMPARE(DeepgramTranscriber::listenUrl("https://h.test/base/").host(), QString("h.test"));
        QCOMPARE(DeepgramTranscriber::listenUrl("https://h.test/base/").path(), QString("/base/v1/listen"));
        QCOMPARE(DeepgramTranscriber::listenUrl("http://127.0.0.1:9").scheme(), QString("ws"));
    }

    // One connection against the fake: the key goes as "Token", audio as binary frames, Finalize and
    // CloseStream as JSON text; results come back through the handlers.
    void streamsAudioAndDeliversResults() {
        // The transcriber is given this scheduler, so it has to live for the whole test.
        QtScheduler scheduler;
        DeepgramFakeServer fake("dg-test");
        using S = DeepgramScriptStep;
        // The raw text, binary garbage and SpeechStarted steps at 250 must reach neither the
        // interim or final handlers nor onError, as the checks below confirm.
        fake.script({S::at(100, S::interim, "buy"),
                     S::at(200, S::finalResult, "buy milk", {{"buy", 50, 120, 0}, {"milk", 130, 190, 1}}, true),
                     S::at(250, S::rawText, "not json at all"), S::at(250, S::binaryGarbage),
                     S::at(250, S::speechStarted)});
        QStringList interims, finals;
        QList<DeepgramWord> words;
        int connected = 0, errors = 0, activity = 0;
        DeepgramTranscriberHandlers h;
        h.onInterim = [&](const QString& t) { interims << t; };
        h.onFinal = [&](const QString& t, bool sf) { finals << t + (sf ? "|sf" : ""); };
        h.onWords = [&](const QList<DeepgramWord>& w) { words += w; };
        h.onConnected = [&] { ++connected; };
        h.onError = [&](const QString&) { ++errors; };
        h.onActivity = [&] { ++activity; };
        DeepgramTranscriber t("dg-test", fake.baseUrl(), scheduler, h);
        runSync(t.connect());
        QVERIFY(t.isOpen());
        QCOMPARE(connected, 1);
        QCOMPARE(fake.authorizationHeaders().value(0), QByteArray("Token dg-test"));
        QCOMPARE(QUrlQuery(fake.requestUrls().value(0)).queryItemValue("diarize"), QString("true"));
        // 32 bytes is 1 ms of 16 kHz mono 16-bit audio, so 32 × 30 bytes is 30 ms, and ten of them
        // make 300 ms.
        for (int i = 0; i < 10; ++i)
            t.appendAudio(QByteArray(32 * 30, '\0')); // 300 ms
        t.appendAudio(QByteArray());
        // The transcriber fires onActivity for every server message, and waiting for four of them
        // covers the scripted results arriving before the checks run.
        QVERIFY(pumpUntil([&] { return activity >= 4; }));
        QCOMPARE(interims, QStringList{"buy"});
        QCOMPARE(finals, QStringList{"buy milk|sf"});
        QCOMPARE(words.size(), 2);
        QCOMPARE(words[1].speaker, 1);
        QCOMPARE(words[1].start, 130);
        QCOMPARE(fake.emptyBinaryFrames(), 0);
        // _sendControl is what sends Finalize, while close() sends CloseStream. The test waits for
        // each one in turn at the fake.
        t._sendControl();
        QVERIFY(pumpUntil([&] { return fake.countControl("Finalize") == 1; }));
        runSync(t.close());
        QVERIFY(pumpUntil([&] { return fake.countControl("CloseStream") == 1; }));
        QCOMPARE(errors, 0);
        QVERIFY(!t.isOpen());
    }

    void serverErrorsAreReportedOnce() {
        QtScheduler scheduler;
        DeepgramFakeServer fake("dg-test");
        // An in-band error and a server close are each reported once.
        fake.script({DeepgramScriptStep::at(10, DeepgramScriptStep::errorMessage, "DATA-0000 bad audio")});
        QStringList errors;
        DeepgramTranscriberHandlers h;
        h.onError = [&](const QString& m) { errors << m; };
        DeepgramTranscriber t("dg-test", fake.baseUrl(), scheduler, h);
        runSync(t.connect());
        t.appendAudio(QByteArray(640, '\1'));
        QVERIFY(pumpUntil([&] { return !errors.isEmpty(); }));
        QCOMPARE(errors, QStringList{"DATA-0000 bad audio"});
        fake.closeClients(1011, "NET-0001");
        // The close that follows an in-band error must not add a second report, so events are
        // pumped for a while and the count stays at one.
        pumpEvents(20);
        QCOMPARE(errors.size(), 1);

        // A fresh transcriber that has reported nothing yet does report the server's close, and
        // the message includes the close code.
        DeepgramTranscriber t2("dg-test", fake.baseUrl(), scheduler, h);
        runSync(t2.connect());
        fake.closeClients(1011, "NET-0001");
        QVERIFY(pumpUntil([&] { return errors.size() == 2; }));
        QCOMPARE(errors[1], QString("deepgram socket closed (code 1011)"));
    }
};

QTEST_GUILESS_MAIN(TestDeepgramTranscriber)
#include "tst_deepgram_transcriber.moc"
