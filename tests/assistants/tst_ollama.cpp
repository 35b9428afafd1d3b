// The local language model's discovery, connection and generate client against loopback Ollama fakes. The
// scans reach only the /24 of an injected loopback address (127.0.0.x), where nothing but the fakes listens.

#include "core/scheduler.h"
#include "data/diagnostics/error_log.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_client.h"
#include "data/llm/ollama_connection.h"
#include "data/llm/ollama_discovery.h"
#include "data/llm/ollama_exception.h"
#include "data/settings/preference_store.h"
#include "fakes/fake_socket_server.h"
#include "fakes/ollama_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

using namespace quorlin;
using test::OllamaServer;
using test::runSync;

namespace {

// A generate call run to its end while manual time moves on (a held answer times out that way).
template <typename T> T drive(QCoro::Task<T> task, ManualTime& time, qint64 stepMs = 1000, int steps = 120) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = [](QCoro::Task<T> t, std::optional<T>& o, std::exception_ptr& e, bool& d) -> QCoro::Task<> {
        try {
            o.emplace(co_await std::move(t));
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), out, error, done);
    for (int i = 0; i < steps && !done; ++i) {
        if (test::pumpUntil([&] { return done; }, 50)) break;
        time.advance(stepMs);
    }
    if (!done) throw std::runtime_error("the call did not end");
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

} // namespace

class TestOllama : public QObject {
    Q_OBJECT
    ManualTime _time;
    QNetworkAccessManager _network;

    std::unique_ptr<OllamaDiscovery> discoveryFrom(const QString& ownAddress, quint16 port) {
        OllamaDiscovery::Options options;
        options.localIpv4 = [ownAddress]() -> std::optional<QString> {
            if (ownAddress.isEmpty()) return std::nullopt;
            return ownAddress;
        };
        options.port = port;
        return std::make_unique<OllamaDiscovery>(_network, _time, options);
    }

private slots:
    void initTestCase() { test::isolateHome(); }

    // Which hosts of the scanned /24 answer as Ollama (by last address part), and which one the scan finds.
    // A host answering /api/tags without a "models" object is no Ollama server; the first batch with an
    // answer ends the scan, and its lowest address wins.
    void discovery_data() {
        QTest::addColumn<QList<int>>("servers");
        QTest::addColumn<QList<int>>("notOllama");
        QTest::addColumn<QString>("ownAddress");
        QTest::addColumn<int>("found"); // 0: nothing
        QTest::addColumn<QList<int>>("neverProbed");
        QTest::newRow("one server") << QList<int>{7} << QList<int>{} << "127.0.0.1" << 7 << QList<int>{};
        QTest::newRow("two in one batch: the lower wins")
            << QList<int>{19, 5} << QList<int>{} << "127.0.0.1" << 5 << QList<int>{};
        QTest::newRow("an earlier batch ends the scan")
            << QList<int>{3, 30} << QList<int>{} << "127.0.0.1" << 3 << QList<int>{30};
        QTest::newRow("a later batch is reached") << QList<int>{40} << QList<int>{} << "127.0.0.1" << 40 << QList<int>{};
        QTest::newRow("none") << QList<int>{} << QList<int>{} << "127.0.0.1" << 0 << QList<int>{};
        QTest::newRow("tags without models is no server")
            << QList<int>{} << QList<int>{4, 6} << "127.0.0.1" << 0 << QList<int>{};
        QTest::newRow("no Wi-Fi address") << QList<int>{7} << QList<int>{} << "" << 0 << QList<int>{7};
        QTest::newRow("malformed address") << QList<int>{7} << QList<int>{} << "127.0.1" << 0 << QList<int>{7};
    }
    void discovery() {
        QFETCH(QList<int>, servers);
        QFETCH(QList<int>, notOllama);
        QFETCH(QString, ownAddress);
        QFETCH(int, found);
        QFETCH(QList<int>, neverProbed);
        // Every fake on the same port, each on its own loopback address.
        std::vector<std::unique_ptr<OllamaServer>> fakes;
        std::map<int, OllamaServer*> byHost;
        quint16 port = 0;
        for (int host : servers + notOllama) {
            auto fake = std::make_unique<OllamaServer>();
            QVERIFY(fake->listen(QHostAddress(QString("127.0.0.%1").arg(host)), port));
            port = fake->port();
            if (notOllama.contains(host)) fake->setTagsBody(host % 4 == 0 ? "[1, 2]" : R"({"ok": true})");
            byHost[host] = fake.get();
            fakes.push_back(std::move(fake));
        }
        if (!port) port = 1; // nothing listens: every probe is refused
        auto discovery = discoveryFrom(ownAddress, port);
        const std::optional<QString> result = drive(discovery->discover(), _time, 100, 200);
        if (found)
            QCOMPARE(result.value_or("<none>"), QString("http://127.0.0.%1:%2").arg(found).arg(port));
        else
            QVERIFY2(!result, qPrintable(result.value_or("")));
        for (int host : neverProbed) QCOMPARE(byHost.at(host)->tagsRequests(), 0);
    }

    // A probe that gets no answer is abandoned after 600 ms of (manual) time.
    void aSilentHostIsAbandoned() {
        test::LoopbackHttpServer silent;
        silent.setHandler([](const test::HttpRequest&) { return test::HttpAnswer::held(); });
        QVERIFY(silent.listen());
        auto discovery = discoveryFrom("127.0.0.1", silent.port());
        const qint64 before = _time.monotonicMs();
        QVERIFY(!drive(discovery->isAlive(silent.baseUrl().toString()), _time, 100));
        QVERIFY(_time.monotonicMs() - before >= 600);
        QVERIFY(_time.monotonicMs() - before < 1000);
    }

    // ensureConnected: the saved address when it answers; otherwise a scan (unless discovery is off) whose
    // find becomes the saved address.
    void connection_data() {
        QTest::addColumn<QString>("saved"); // "fake", "dead" or ""
        QTest::addColumn<bool>("discovery");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("scanned");
        QTest::newRow("saved answers") << "fake" << true << true << false;
        QTest::newRow("saved silent, scan finds") << "dead" << true << true << true;
        QTest::newRow("nothing saved, scan finds") << "" << true << true << true;
        QTest::newRow("saved silent, discovery off") << "dead" << false << false << false;
    }
    void connection() {
        QFETCH(QString, saved);
        QFETCH(bool, discovery);
        QFETCH(bool, connected);
        QFETCH(bool, scanned);
        OllamaServer fake;
        QVERIFY(fake.listen(QHostAddress("127.0.0.9")));
        PreferenceStore prefs;
        LlmSettingsNotifier settings(prefs, {});
        const QString fakeUrl = fake.baseUrl().toString();
        runSync(settings.setServerUrl(saved == "fake" ? fakeUrl : saved == "dead" ? "http://127.0.0.1:1" : ""));
        runSync(settings.setDiscoveryEnabled(discovery));
        bool scanRan = false;
        OllamaDiscovery::Options options;
        options.localIpv4 = [&]() -> std::optional<QString> {
            scanRan = true;
            return QString("127.0.0.77");
        };
        options.port = fake.port();
        OllamaDiscovery finder(_network, _time, options);
        OllamaConnection connection(settings, finder);
        const OllamaConnectionResult result = drive(connection.ensureConnected(), _time, 100, 200);
        QCOMPARE(result.connected(), connected);
        QCOMPARE(scanRan, scanned);
        if (connected) {
            QCOMPARE(result.serverUrl, fakeUrl);
            QCOMPARE(settings.serverUrl(), fakeUrl);
            QCOMPARE(prefs.getString(LlmSettingsNotifier::kUrlKey).value_or(""), fakeUrl);
        }
    }

    // generateJson against the fake: the request's fields, and each way it can fail with the message shown.
    void generate_data() {
        QTest::addColumn<QString>("script"); // what the fake does
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("error"); // "" for success; else the start of the exception's message
        QTest::addColumn<bool>("connectionError");
        QTest::newRow("good answer") << "good" << "llama3.1:8b" << "" << false;
        QTest::newRow("invalid JSON inside a good envelope")
            << "badjson" << "llama3.1:8b" << "Model returned malformed JSON. Try a stronger model or check the prompt."
            << false;
        QTest::newRow("white space only")
            << "blank" << "llama3.1:8b" << "Ollama returned an empty response. Envelope keys: " << false;
        QTest::newRow("missing model")
            << "good" << "mistral:7b" << "Ollama server returned 404: {\"error\":\"model \\\"mistral:7b\\\" not found"
            << false;
        QTest::newRow("server error") << "500" << "llama3.1:8b" << "Ollama server returned 500: " << false;
        QTest::newRow("envelope not JSON") << "html" << "llama3.1:8b" << "Ollama envelope was not valid JSON: <html>"
                                           << false;
        QTest::newRow("slow answer") << "held" << "llama3.1:8b" << "Ollama request timed out" << true;
        QTest::newRow("nobody listens") << "down" << "llama3.1:8b" << "Could not reach Ollama at http://" << true;
    }
    void generate() {
        QFETCH(QString, script);
        QFETCH(QString, model);
        QFETCH(QString, error);
        QFETCH(bool, connectionError);
        OllamaServer fake;
        QVERIFY(fake.listen());
        if (script == "badjson") fake.enqueue(OllamaServer::Answer::text("Sure! Here is the JSON: {\"ok\": tru"));
        if (script == "blank") fake.enqueue(OllamaServer::Answer::text("  \n "));
        if (script == "500")
            fake.enqueue(OllamaServer::Answer::http(test::HttpAnswer::json(500, {{"error", "llama runner process has terminated"}})));
        if (script == "html") fake.enqueue(OllamaServer::Answer::http(test::HttpAnswer::raw(200, "<html>proxy</html>")));
        if (script == "held") fake.enqueue(OllamaServer::Answer::held());
        fake.setResponder([](const QJsonObject&) { return QString(R"({"ok": true, "n": 2})"); });
        PreferenceStore prefs;
        // A trailing "/" on the saved address is dropped once before /api/generate.
        LlmSettingsNotifier settings(prefs, script == "down" ? "http://127.0.0.1:1/" : fake.baseUrl().toString() + "/");
        runSync(settings.setModelName(" " + model + " "));
        OllamaClient client(_network, _time, _time, settings);
        try {
            const QJsonObject answer = drive(client.generateJson("Transcript:\n\nhello", "Respond with JSON.", 20000), _time);
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(answer.value("n").toInt(), 2);
            QCOMPARE(fake.generateRequests().size(), 1);
            const QJsonObject sent = fake.generateRequests().first();
            QCOMPARE(sent.value("model").toString(), model);
            QCOMPARE(sent.value("prompt").toString(), QString("Transcript:\n\nhello"));
            QCOMPARE(sent.value("system").toString(), QString("Respond with JSON."));
            QCOMPARE(sent.value("stream"), QJsonValue(false));
            QCOMPARE(sent.value("format").toString(), QString("json"));
            QCOMPARE(sent.value("options").toObject().value("temperature").toDouble(), 0.2);
            QCOMPARE(sent.value("options").toObject().value("num_predict").toInt(), 1024);
            QCOMPARE(fake.problems(), QStringList());
        } catch (const OllamaException& e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().startsWith(error), qPrintable(e.message()));
            QCOMPARE(e.isConnectionError(), connectionError);
            if (script == "blank") QVERIFY(e.message().contains("done_reason"));
        }
        if (script == "held") QTRY_COMPARE(fake.http().heldCount(), 0); // the client gave up the connection
    }

    // The fake streams by default, as Ollama does: a request without "stream": false gets NDJSON.
    void fakeStreamsWhenAskedTo() {
        OllamaServer fake;
        QVERIFY(fake.listen());
        fake.setResponder([](const QJsonObject&) { return QString(R"({"overview": "A long answer in parts"})"); });
        QNetworkRequest request(QUrl(fake.baseUrl().toString() + "/api/generate"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        std::unique_ptr<QNetworkReply> reply(_network.post(request, R"({"model":"llama3.1:8b","prompt":"x","format":"json"})"));
        QTRY_VERIFY(reply->isFinished());
        const QList<QByteArray> lines = reply->readAll().trimmed().split('\n');
        QVERIFY(lines.size() > 2);
        QString joined;
        for (const QByteArray& line : lines) joined += QJsonDocument::fromJson(line).object().value("response").toString();
        QCOMPARE(joined, QString(R"({"overview": "A long answer in parts"})"));
        QCOMPARE(QJsonDocument::fromJson(lines.last()).object().value("done").toBool(), true);
    }

    // A blank model or address fails before any traffic.
    void notConfiguredSendsNothing() {
        OllamaServer fake;
        QVERIFY(fake.listen());
        PreferenceStore prefs;
        LlmSettingsNotifier settings(prefs, fake.baseUrl().toString());
        runSync(settings.setModelName("   "));
        OllamaClient client(_network, _time, _time, settings);
        try {
            runSync(client.generateJson("ping", "x"));
            QFAIL("no failure");
        } catch (const OllamaException& e) {
            QCOMPARE(e.message(), QString("Ollama is not configured — set a server URL and model in Settings → LLM."));
        }
        test::pumpEvents();
        QCOMPARE(fake.http().requestCount(), 0);
    }

    void settingsLoadStoredValuesOverDefaults() {
        PreferenceStore prefs;
        runSync(prefs.setString(LlmSettingsNotifier::kModelKey, "qwen2.5:7b"));
        LlmSettingsNotifier settings(prefs, " http://192.168.1.20:11434 ");
        QCOMPARE(settings.serverUrl(), QString("http://192.168.1.20:11434"));
        QCOMPARE(settings.modelName(), QString("qwen2.5:7b"));
        QVERIFY(settings.discoveryEnabled());
        QSignalSpy changed(&settings, &LlmSettingsNotifier::changed);
        runSync(settings.setServerUrl("  http://10.0.0.2:11434/ "));
        QCOMPARE(prefs.getString(LlmSettingsNotifier::kUrlKey).value_or(""), QString("http://10.0.0.2:11434/"));
        QCOMPARE(changed.count(), 1);
    }

    void exceptionText() {
        const OllamaException plain("Ollama request timed out");
        QCOMPARE(QString(plain.what()), QString("OllamaException: Ollama request timed out"));
        const OllamaException caused("boom", QString("SocketException: reset"), OllamaException::Cause::Other);
        QCOMPARE(QString(caused.what()), QString("OllamaException: boom (caused by: SocketException: reset)"));
        QVERIFY(!caused.isConnectionError());
        QVERIFY(OllamaException("Connection refused by host").isConnectionError());
    }
};

QTEST_GUILESS_MAIN(TestOllama)
#include "tst_ollama.moc"
