/*
 * Drives WhisperClient against a local OpenAI-style transcription server on a manual clock, so
 * retries and timeouts take no real time. Each test queues answers on the server and calls run().
 * run() steps the ManualTime through every context-less wait that WaitRecorder logged, and past
 * the 240-second request limit whenever the server holds a request. The checks then cover the form
 * the server received, the retry waits, the WhisperException text and flags, splitting of large
 * WAVs, abort callbacks, and that the key stays out of every log. init builds a new server, clock
 * and client for each test, and cleanup tears them down and requires the split directory to be
 * empty.
 */
#include "app/app_services.h"
#include "data/audio/wav_encoder.h"
#include "data/audio/whisper_limits.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/whisper/whisper_client.h"
#include "fakes/openai_transcription_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// A fake key: never printed, compared only through TranscriptionRequest::bearerIs.
const QString kKey = QStringLiteral("sk-test-whisper-key");
// Passed in config() and expected at the end of the rate-limit message.
const QString kBilling = QStringLiteral("https://billing.example.test/account");

// ManualTime that remembers every coroutine wait (timers without a context object) the client asks for.
class WaitRecorder final : public Scheduler {
public:
    explicit WaitRecorder(ManualTime& time) : _time(time) {}
    // Only timers without a context object are recorded, since those are the client's coroutine
    // waits. Every call is still forwarded, so ManualTime fires it when advanced.
    TimerHandle singleShot(qint64 ms, QObject* context, std::function<void()> fn) override {
        if (!context) waits.append(ms);
        return _time.singleShot(ms, context, std::move(fn));
    }
    // Periodic timers are forwarded without being recorded.
    TimerHandle periodic(qint64 ms, QObject* context, std::function<void()> fn) override {
        return _time.periodic(ms, context, std::move(fn));
    }
    // Kept in request order. run() advances through them by index, and statusTable compares the
    // whole list, for example {800, 3200} for two retries.
    QList<qint64> waits;

private:
    ManualTime& _time;
};

// The coroutine in run() sets text on success, error on WhisperException, or aborted on
// WhisperAbortedException.
struct Outcome {
    std::optional<QString> text;
    std::optional<WhisperException> error;
    bool aborted = false;
};

using Answers = QList<TranscriptionAnswer>;

} // namespace

class TestWhisperClient : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Given to the client as the place for split parts; cleanup requires it to be empty after each
    // test.
    QTemporaryDir _splitDir;
    // Declared before _client, so it is destroyed after the client that uses it.
    QNetworkAccessManager _nam;
    std::unique_ptr<OpenAiTranscriptionServer> _server;
    std::unique_ptr<ManualTime> _time;
    std::unique_ptr<WaitRecorder> _scheduler;
    std::unique_ptr<WhisperClient> _client;
    QString _small;    // a short WAV
    // Its PCM size is WhisperLimits::maxPcmBytes plus 160000, so the client has to send two parts.
    QString _bigWav;   // a WAV that needs two uploads

    // Reads the server's current base URL, so it is valid only after init has made the server
    // listen. The last field is the 240-second request limit that run() advances past.
    WhisperClient::Config config() const {
        return {_server->baseUrl(), kBilling, _splitDir.path(), std::chrono::seconds(240)};
    }

    // Runs a transcription to its end, moving the manual clock over every wait the client starts and over
    // the request limit whenever the fake holds a request unanswered.
    Outcome run(const QString& path, TranscribeOptions options = {}, Transcriber* via = nullptr, QString key = kKey) {
        // Runs through the client passed in, or else the test's own client.
        Transcriber& client = via ? *via : *_client;
        Outcome outcome;
        bool done = false;
        // body is a named local, so the references it captures stay valid for as long as task runs
        // inside this function.
        auto body = [&]() -> QCoro::Task<> {
            try {
                outcome.text = co_await client.transcribe(key, "gpt-4o-transcribe", path, options);
            } catch (const WhisperException& e) {
                outcome.error = e;
            } catch (const WhisperAbortedException&) {
                outcome.aborted = true;
            }
            done = true;
        };
        auto task = body();
        // Waits come first, then held requests, then up to 50 ms of event processing. With "503
        // 503 200", the client asks for 800 ms and later 3200 ms, and each is advanced exactly
        // once.
        qsizetype waitsHandled = 0;
        int heldHandled = 0;
        int held = 0;
        // Counts requestHeld signals. heldHandled makes sure each held request moves the clock by
        // the limit only once.
        auto conn = connect(_server.get(), &OpenAiTranscriptionServer::requestHeld, this, [&] { ++held; });
        QDeadlineTimer guard(20000);
        while (!done && !guard.hasExpired()) {
            if (_scheduler->waits.size() > waitsHandled) {
                _time->advance(_scheduler->waits[waitsHandled++]);
            } else if (held > heldHandled && _server->heldCount() > 0) {
                ++heldHandled;
                // 240000 ms equals the std::chrono::seconds(240) given in config().
                _time->advance(240000);
            } else {
                // The 50 ms cap keeps the real-time guard checked even when no event arrives.
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            }
        }
        disconnect(conn);
        // Ends the whole process instead of returning an Outcome from an unfinished coroutine.
        if (!done) qFatal("transcription did not finish");
        return outcome;
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        // QVERIFY here returns only from this helper; the failure is still recorded for the
        // running test.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    static QString formatLog() {
        // Waits for the log to go idle so entries from the finished call are part of what is read.
        FormatLog::instance().waitForIdle();
        return runSync(FormatLog::instance().readFullLog());
    }

private slots:
    void initTestCase() {
        // The format log lives in _dir for all tests, and cleanupTestCase reads it back.
        isolateHome();
        QVERIFY(_dir.isValid());
        runSync(FormatLog::instance().init(_dir.path()));
        _small = _dir.filePath("chunk one.wav");
        // 32000 bytes of PCM is one second at the 32000 bytes per second that the five-second
        // arithmetic below uses.
        writeFile(_small, pcm16ToWav(QByteArray(32000, '\x01')));

        // Two uploads' worth of 16 kHz audio: a full piece plus five seconds.
        _bigWav = _dir.filePath("long.wav");
        const qint64 pcmBytes = WhisperLimits::maxPcmBytes + 5 * 32000;
        QFile f(_bigWav);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The header declares the full PCM size before any samples are written.
        f.write(wavHeader(quint32(pcmBytes)));
        QByteArray block(1 << 20, '\x10');
        // Writes 1 MiB blocks, and qMin trims the final block so exactly pcmBytes follow the
        // header.
        for (qint64 left = pcmBytes; left > 0; left -= block.size())
            f.write(block.constData(), qMin<qint64>(left, block.size()));
    }

    // A new server and clock for every test keep request counts and recorded waits from carrying
    // over between tests.
    void init() {
        _server = std::make_unique<OpenAiTranscriptionServer>();
        QVERIFY(_server->listen());
        _server->setAcceptedKey(kKey);
        _time = std::make_unique<ManualTime>();
        _scheduler = std::make_unique<WaitRecorder>(*_time);
        _client = std::make_unique<WhisperClient>(_nam, *_scheduler, config());
    }

    void cleanup() {
        // The client goes first so it no longer refers to the server or the clock when they are
        // destroyed.
        _client.reset();
        _server.reset();
        // Split parts never outlive a call.
        QCOMPARE(QDir(_splitDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Checks the trimming of the prompt and the transcript, the multipart fields and file part the
    // server parsed, and that a first-try success schedules no wait.
    void sendsTheFormOpenAiExpects() {
        _server->enqueue(TranscriptionAnswer::text("  Buy milk.  "));
        // The options hold the prompt and then an optional continue check, left empty here.
        const Outcome out = run(_small, {"  Earlier words  ", {}});
        QCOMPARE(out.text.value_or("<failed>"), QString("Buy milk."));
        QCOMPARE(_server->requestCount(), 1);
        const TranscriptionRequest& req = _server->requests().first();
        QCOMPARE(req.problems, QStringList());
        QVERIFY(req.bearerIs(kKey));
        QCOMPARE(req.fields.value("model"), QString("gpt-4o-transcribe"));
        QCOMPARE(req.fields.value("language"), QString("en"));
        QCOMPARE(req.fields.value("response_format"), QString("json"));
        QCOMPARE(req.fields.value("prompt"), QString("Earlier words"));
        QCOMPARE(req.fileName, QByteArray("chunk one.wav"));
        QCOMPARE(req.fileContentType, QByteArray("application/octet-stream"));
        QCOMPARE(req.fileSize, QFileInfo(_small).size());
        QCOMPARE(req.fileHead.left(4), QByteArray("RIFF"));
        QVERIFY(_scheduler->waits.isEmpty());

        // A blank prompt is not sent at all.
        _server->enqueue(TranscriptionAnswer::text("x"));
        run(_small, {"   ", {}});
        QCOMPARE(_server->requests().last().problems, QStringList());
        QVERIFY(!_server->requests().last().fields.contains("prompt"));
    }

    // A null text column means the call must fail. "200 without text" expects the empty but
    // non-null string, an object without a "text" key, and so succeeds. Three tries is the most,
    // with 800 ms before the second and 3200 ms before the third.
    void statusTable_data() {
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QList<qint64>>("waits");
        QTest::addColumn<QString>("text");    // expected transcript, or null for a failure
        QTest::addColumn<QString>("message"); // expected message (a prefix when it ends with "*")
        QTest::addColumn<bool>("isAuth");
        QTest::addColumn<bool>("permanent");

        const QList<qint64> none;
        const QList<qint64> both = {800, 3200};
        // Builds an OpenAI-style error answer whose JSON body is boomBody.
        const auto err = [](int s) { return TranscriptionAnswer::error(s, "boom", "server_error"); };
        // Failure messages quote the body whole after the status.
        const QString boomBody = R"({"error":{"code":null,"message":"boom","param":null,"type":"server_error"}})";

        QTest::newRow("200") << Answers{TranscriptionAnswer::text(" hi ")} << 1 << none << "hi" << QString() << false << false;
        QTest::newRow("200 without text") << Answers{TranscriptionAnswer::raw(200, "{}")} << 1 << none << "" << QString() << false << false;
        // 401 fails on the first try with isAuth set.
        QTest::newRow("401 at once")
            << Answers{TranscriptionAnswer::error(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key")}
            << 1 << none << QString()
            << "OpenAI rejected the API key. Check it in Settings (and that the account has credit)." << true << false;
        QTest::newRow("503 503 200") << Answers{err(503), err(503), TranscriptionAnswer::text("third")} << 3 << both
                                     << "third" << QString() << false << false;
        QTest::newRow("502 200") << Answers{err(502), TranscriptionAnswer::text("second")} << 2 << QList<qint64>{800}
                                 << "second" << QString() << false << false;
        // 429 is retried like other transient errors and reports isAuth. Three in a row end in the
        // message that points at the billing URL.
        QTest::newRow("429 x3") << Answers{err(429), err(429), err(429)} << 3 << both << QString()
                                << "OpenAI is rate-limiting / out of credit (429) — still failing after 3 tries. Add credit at " +
                                       kBilling + "."
                                << true << false;
        QTest::newRow("429 429 200") << Answers{err(429), err(429), TranscriptionAnswer::text("ok")} << 3 << both << "ok"
                                     << QString() << false << false;
        QTest::newRow("408 x3") << Answers{err(408), err(408), err(408)} << 3 << both << QString()
                                << "OpenAI returned 408 after 3 tries: " + boomBody + "." << false << false;
        QTest::newRow("500 x3") << Answers{err(500), err(500), err(500)} << 3 << both << QString()
                                << "OpenAI returned 500 after 3 tries: " + boomBody + "." << false << false;
        // An empty body leaves out the ": body" part, and 400 is permanent after one try.
        QTest::newRow("400 empty body") << Answers{TranscriptionAnswer::raw(400, "")} << 1 << none << QString()
                                        << "OpenAI returned 400 after 1 tries." << false << true;
        QTest::newRow("413 on a file that cannot be split")
            << Answers{TranscriptionAnswer::raw(413, "too big", "text/plain")} << 1 << none << QString()
            << "OpenAI returned 413 after 1 tries: too big." << false << true;
        // A 301-byte body is cut to 300 characters plus an ellipsis.
        QTest::newRow("404 long body cut at 300")
            << Answers{TranscriptionAnswer::raw(404, QByteArray(301, 'x'), "text/plain")} << 1 << none << QString()
            << "OpenAI returned 404 after 1 tries: " + QString(300, 'x') + "…." << false << true;
        // The last status decides the outcome: 403 arrives on the third try and is reported as
        // permanent.
        QTest::newRow("500 500 403") << Answers{err(500), err(500), err(403)} << 3 << both << QString()
                                     << "OpenAI returned 403 after 3 tries: " + boomBody + "." << false << true;
        // The connection drops after the status line. Such failures start with "Could not reach
        // OpenAI" and add one ErrorLog entry.
        const auto cut = TranscriptionAnswer::cutOffAfterStatus();
        QTest::newRow("cut off x3") << Answers{cut, cut, cut} << 3 << both << QString() << "Could not reach OpenAI: *"
                                    << false << false;
        QTest::newRow("cut off then 200") << Answers{cut, TranscriptionAnswer::text("back")} << 2 << QList<qint64>{800}
                                          << "back" << QString() << false << false;
        // Success bodies that carry no transcript are failures, never an empty success.
        QTest::newRow("body not JSON") << Answers{TranscriptionAnswer::raw(200, "Buy milk", "text/plain"),
                                                  TranscriptionAnswer::raw(200, "<html>"),
                                                  TranscriptionAnswer::raw(200, "")}
                                       << 3 << both << QString() << "Could not reach OpenAI: The answer from OpenAI is not valid JSON*"
                                       << false << false;
        QTest::newRow("JSON not an object")
            << Answers{TranscriptionAnswer::raw(200, "[\"a\"]"), TranscriptionAnswer::raw(200, "\"text\""),
                       TranscriptionAnswer::raw(200, "[]")}
            << 3 << both << QString() << "Could not reach OpenAI: The answer from OpenAI is not a JSON object" << false << false;
        QTest::newRow("text of the wrong type")
            << Answers{TranscriptionAnswer::raw(200, R"({"text":5})"), TranscriptionAnswer::raw(200, R"({"text":null})"),
                       TranscriptionAnswer::raw(200, R"({"text":["a"]})")}
            << 3 << both << QString() << "Could not reach OpenAI: The answer from OpenAI has no transcript text" << false << false;
        QTest::newRow("bad body then good") << Answers{TranscriptionAnswer::raw(200, "nope"), TranscriptionAnswer::text("fine")}
                                            << 2 << QList<qint64>{800} << "fine" << QString() << false << false;
        // The server never answers, so each try hits the 240-second limit that run() skips over.
        QTest::newRow("held past the limit x3")
            << Answers{TranscriptionAnswer::held(), TranscriptionAnswer::held(), TranscriptionAnswer::held()} << 3 << both
            << QString() << "The upload to OpenAI timed out after 3 tries. Your audio was saved — check your connection and retry."
            << false << false;
        QTest::newRow("held past the limit, then 200") << Answers{TranscriptionAnswer::held(), TranscriptionAnswer::text("late")}
                                                       << 2 << QList<qint64>{800} << "late" << QString() << false << false;
    }

    // Each row must leave every request without parse problems and must record exactly the listed
    // waits.
    void statusTable() {
        QFETCH(Answers, answers);
        QFETCH(int, requests);
        QFETCH(QList<qint64>, waits);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, isAuth);
        QFETCH(bool, permanent);

        _server->enqueue(answers);
        const int errorsBefore = int(ErrorLog::instance().entries().size());
        const Outcome out = run(_small);

        QCOMPARE(_server->requestCount(), requests);
        for (const auto& r : _server->requests()) QCOMPARE(r.problems, QStringList());
        QCOMPARE(_scheduler->waits, waits);
        QVERIFY(!out.aborted);
        if (!text.isNull()) {
            QVERIFY2(!out.error, out.error ? qPrintable(out.error->message()) : "");
            QCOMPARE(out.text.value(), text);
            return;
        }
        QVERIFY(out.error.has_value());
        // A trailing '*' makes the expected message a prefix, for error texts that vary.
        if (message.endsWith('*'))
            QVERIFY2(out.error->message().startsWith(message.chopped(1)), qPrintable(out.error->message()));
        else
            QCOMPARE(out.error->message(), message);
        QCOMPARE(QString::fromUtf8(out.error->what()), "WhisperException: " + out.error->message());
        QCOMPARE(out.error->isAuth(), isAuth);
        QCOMPARE(out.error->permanent(), permanent);
        // Only network-style failures write to ErrorLog, and they write exactly one entry.
        if (message.startsWith("Could not reach OpenAI")) {
            const auto entries = ErrorLog::instance().entries();
            QCOMPARE(entries.size(), errorsBefore + 1);
            QCOMPARE(entries.last().tag, QString("WhisperClient"));
            QCOMPARE(entries.last().message, QString("Transcription request failed after 3 tries"));
        }
    }

    // A file of exactly maxUploadBytes is sent whole. One more byte fails before any upload, so
    // the request count stays at the one from the first call.
    void uploadLimitIsExactly24MiB() {
        const QString exact = _dir.filePath("exact.m4a");
        writeFile(exact, QByteArray(WhisperLimits::maxUploadBytes, '\0'));
        _server->enqueue(TranscriptionAnswer::text("fits"));
        QCOMPARE(run(exact).text.value_or("<failed>"), QString("fits"));
        QCOMPARE(_server->requests().first().fileSize, WhisperLimits::maxUploadBytes);

        const QString over = _dir.filePath("over.m4a");
        writeFile(over, QByteArray(WhisperLimits::maxUploadBytes + 1, '\0'));
        const Outcome out = run(over);
        QCOMPARE(_server->requestCount(), 1);
        QVERIFY(out.error.has_value());
        QCOMPARE(out.error->message(), QString("This recording is too long for a single transcription (24 MB; the limit is "
                                               "25 MB). Your audio was saved — you can still play it back."));
        QFile::remove(exact);
        QFile::remove(over);
    }

    // A missing file fails before any network traffic.
    void missingFileFailsWithoutARequest() {
        const Outcome out = run(_dir.filePath("gone.wav"));
        QVERIFY(out.error.has_value());
        QCOMPARE(out.error->message(), QString("Recorded audio file not found."));
        QCOMPARE(_server->requestCount(), 0);
    }

    void abortBeforeAndBetweenAttempts() {
        // A check that returns false at once aborts before the first request.
        const Outcome before = run(_small, {{}, [] { return false; }});
        QVERIFY(before.aborted);
        QCOMPARE(_server->requestCount(), 0);

        // The check runs again before the retry after a 503.
        _server->enqueue(TranscriptionAnswer::error(503, "busy", "server_error"));
        bool keepGoing = true;
        connect(_server.get(), &OpenAiTranscriptionServer::requestReceived, this, [&] { keepGoing = false; });
        // The check turns false once the first request arrives. The 800 ms wait is still
        // scheduled, and the abort happens before the retry.
        const Outcome between = run(_small, {{}, [&] { return keepGoing; }});
        QVERIFY(between.aborted);
        QCOMPARE(_server->requestCount(), 1);
        QCOMPARE(_scheduler->waits, QList<qint64>{800});
    }

    void largeWavGoesUpInPartsWithTheCarriedPrompt() {
        const qint64 sizeBefore = QFileInfo(_bigWav).size();
        QString first;
        // Each "wordNNN " is 8 characters, so 15 of them make 120, and 30 'z's bring the total to
        // 150.
        for (int i = 0; i < 15; ++i) first += QStringLiteral("word%1 ").arg(i, 3, 10, QChar('0')); // 120 chars
        first += QString(30, 'z');
        QCOMPARE(first.size(), 150);
        _server->enqueue(TranscriptionAnswer::text(first));
        _server->enqueue(TranscriptionAnswer::text("second part"));

        const Outcome out = run(_bigWav, {"Meeting notes", {}});
        // Part transcripts are joined with one space.
        QCOMPARE(out.text.value_or("<failed>"), first + " second part");
        QCOMPARE(_server->requestCount(), 2);
        QCOMPARE(_server->requests()[0].fields.value("prompt"), QString("Meeting notes"));
        // The second part's prompt is the last 100 characters of the first part's text, not the
        // caller's prompt.
        QCOMPARE(_server->requests()[1].fields.value("prompt"), first.right(100));
        QCOMPARE(_server->requests()[0].fileName, QByteArray("long_part0.wav"));
        // Both parts carry their own 44-byte header in place of the source's single header, which
        // adds 44 bytes in total.
        QCOMPARE(_server->requests()[0].fileSize + _server->requests()[1].fileSize, sizeBefore + 44);
        QCOMPARE(QFileInfo(_bigWav).size(), sizeBefore); // the source is never touched
        QVERIFY(formatLog().contains("auto_split"));
    }

    void emptyPartsAndAFailingPart() {
        // Both part texts trim to empty, so the joined result is reported as a transient failure.
        _server->enqueue({TranscriptionAnswer::text(""), TranscriptionAnswer::text("  ")});
        Outcome out = run(_bigWav);
        QVERIFY(out.error.has_value());
        QCOMPARE(out.error->message(), QString("Transcription came back empty after splitting a large clip."));
        QVERIFY(!out.error->isAuth() && !out.error->permanent());

        // An empty first part carries no prompt; a failing part ends the call with its failure.
        _server->enqueue({TranscriptionAnswer::text(""), TranscriptionAnswer::error(401, "bad key")});
        out = run(_bigWav, {"", {}});
        QVERIFY(out.error.has_value());
        QVERIFY(out.error->isAuth());
        // The count includes the two requests from the first call in this test, so index 3 is the
        // second part of the second call.
        QCOMPARE(_server->requestCount(), 4);
        QVERIFY(!_server->requests()[3].fields.contains("prompt"));
    }

    void abortBetweenParts() {
        // Only the first part is answered, and the check turns false when it arrives, so the
        // second part is never sent.
        _server->enqueue(TranscriptionAnswer::text("first part"));
        bool keepGoing = true;
        connect(_server.get(), &OpenAiTranscriptionServer::requestReceived, this, [&] { keepGoing = false; });
        const Outcome out = run(_bigWav, {{}, [&] { return keepGoing; }});
        QVERIFY(out.aborted);
        QCOMPARE(_server->requestCount(), 1);
        QVERIFY(formatLog().contains("aborted_between_parts"));
    }

    void emptyKeyFailsWithoutARequest() {
        // A whitespace-only key fails as an auth error before any request.
        const Outcome out = run(_small, {}, nullptr, "   ");
        QVERIFY(out.error.has_value());
        QCOMPARE(out.error->message(), QString("No OpenAI API key is set. Add one in Settings."));
        QVERIFY(out.error->isAuth());
        QCOMPARE(_server->requestCount(), 0);
    }

    void registeredServices() {
        AppConfig config;
        config.set("documents_dir", _dir.path());
        config.set("openai_base_url", _server->baseUrl().toString());
        config.set("openai_billing_url", kBilling);
        config.set("deepgram_default_key", "dg-services-key");
        ServiceOverrides overrides;
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        // Sharing the test's clock and WaitRecorder lets run() drive the waits of the client owned
        // by AppServices.
        overrides.clock = _time.get();
        overrides.scheduler = _scheduler.get();
        AppServices services(config, std::move(overrides));

        SttSettingsNotifier* settings = services.sttSettings();
        // Repeated calls return the same notifier.
        QCOMPARE(services.sttSettings(), settings); // one instance
        runSync(settings->loaded());
        // With nothing stored yet, the engine and key come from the config values set above.
        QCOMPARE(settings->engineId(), QString("deepgram"));
        QCOMPARE(settings->deepgramKey(), QString("dg-services-key"));

        _server->enqueue({TranscriptionAnswer::error(429, "quota"), TranscriptionAnswer::error(429, "quota"),
                          TranscriptionAnswer::error(429, "quota")});
        // Runs through the client owned by AppServices, which must use the configured base URL and
        // billing URL.
        const Outcome out = run(_small, {}, &services.whisperClient());
        QCOMPARE(_server->requestCount(), 3);
        QVERIFY(out.error && out.error->message().endsWith("Add credit at " + kBilling + "."));
    }

    void wrongKeyIsRejectedByTheFake() {
        // The fake answers OpenAI's own 401 to any other key, which the client reports as an auth failure.
        _server->setAcceptedKey("sk-other-key");
        const Outcome out = run(_small);
        QVERIFY(out.error && out.error->isAuth());
        QCOMPARE(_server->requestCount(), 1);
        QVERIFY(_server->requests().first().bearerIs(kKey));
    }

    void cleanupTestCase() {
        // The key never reaches a log line or a trace.
        for (const LogEntry& e : ErrorLog::instance().entries()) QVERIFY(!e.format().contains(kKey));
        const QString trace = formatLog();
        QVERIFY(trace.contains("WHISPER"));
        QVERIFY(!trace.contains(kKey));
    }
};

QTEST_GUILESS_MAIN(TestWhisperClient)
#include "tst_whisper_client.moc"
