// Summaries and short titles: the summary request and how a model's lists are read, the title rules and their
// two sources (OpenAI with a key, the local model without one), the request queue, and the repository's rule
// that a generated title lands only where the program's own title still stands.

#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/diagnostics/error_log.h"
#include "data/llm/ai_titles.h"
#include "data/llm/llm_queue.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_client.h"
#include "data/llm/ollama_discovery.h"
#include "data/llm/summary_service.h"
#include "data/repositories/recording_repository.h"
#include "data/rows/project_row.h"
#include "data/settings/preference_store.h"
#include "fakes/fake_socket_server.h"
#include "fakes/ollama_server.h"
#include "fakes/openai_chat_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QtTest>

using namespace quorlin;
using test::OllamaServer;
using test::runSync;

namespace {

// Runs a task while manual time moves on, `stepMs` whenever the loop is idle.
template <typename T> T drive(QCoro::Task<T> task, ManualTime& time, qint64 stepMs = 500, int steps = 200) {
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
        if (test::pumpUntil([&] { return done; }, 30)) break;
        time.advance(stepMs);
    }
    if (!done) throw std::runtime_error("the task did not end");
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

int logCount(const QString& needle) {
    int n = 0;
    for (const LogEntry& e : ErrorLog::instance().entries())
        if (e.message.contains(needle)) ++n;
    return n;
}

// The local model, an OpenAI fake, and the title generator over both.
struct Titles {
    ManualTime time;
    QNetworkAccessManager network;
    OllamaServer ollama;
    test::OpenAiChatServer openAi;
    PreferenceStore prefs;
    std::unique_ptr<LlmSettingsNotifier> settings;
    std::unique_ptr<OllamaDiscovery> discovery;
    std::unique_ptr<OllamaClient> client;
    LlmQueue queue;
    std::unique_ptr<AiTitleGenerator> titles;

    explicit Titles(bool ollamaUp = true) {
        ollama.listen();
        openAi.listen();
        settings = std::make_unique<LlmSettingsNotifier>(
            prefs, ollamaUp ? ollama.baseUrl().toString() : QStringLiteral("http://127.0.0.1:1"));
        OllamaDiscovery::Options none;
        none.localIpv4 = [] { return std::optional<QString>(); };
        discovery = std::make_unique<OllamaDiscovery>(network, time, none);
        client = std::make_unique<OllamaClient>(network, time, time, *settings);
        titles = std::make_unique<AiTitleGenerator>(network, time, AiTitleGenerator::Config{openAi.baseUrl()},
                                                    *client, *discovery, queue);
    }
};

} // namespace

class TestSummariesTitles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test::isolateHome(); }

    // How a list field of the model's answer is read.
    void coerceList_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("missing") << QByteArray("null") << QStringList{};
        QTest::newRow("a single text") << QByteArray(R"("  Email Greta  ")") << QStringList{"Email Greta"};
        QTest::newRow("blank text") << QByteArray(R"("   ")") << QStringList{};
        QTest::newRow("texts, empty ones dropped")
            << QByteArray(R"([" Budget ", "", "  ", "Hiring"])") << QStringList{"Budget", "Hiring"};
        QTest::newRow("objects by text, item, description")
            << QByteArray(R"([{"text": " a "}, {"item": "b"}, {"description": "c", "x": 1}, {"text": ""}])")
            << QStringList{"a", "b", "c"};
        QTest::newRow("other values by their text form") << QByteArray(R"([1, true, 2.5])") << QStringList{"1", "true", "2.5"};
        QTest::newRow("a number alone") << QByteArray("42") << QStringList{};
    }
    void coerceList() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        const QJsonValue value = QJsonDocument::fromJson("[" + json + "]").array().first();
        QCOMPARE(OllamaSummaryService::coerceList(value), expected);
    }

    // The summary request as sent, and the summary read from the answer.
    void summarize() {
        Titles t;
        t.ollama.setResponder([](const QJsonObject&) {
            return QString(R"({"overview": "  Planning the offsite. ", "key_ideas": "Venue in May",)"
                           R"( "action_items": [{"text": "Book the venue"}, ""]})");
        });
        OllamaSummaryService service(*t.client, t.queue);
        const TranscriptSummary s = drive(service.summarize("  we should plan the offsite  "), t.time);
        QCOMPARE(s.overview, QString("Planning the offsite."));
        QCOMPARE(s.keyIdeas, QStringList{"Venue in May"});
        QCOMPARE(s.actionItems, QStringList{"Book the venue"});
        QCOMPARE(s.model, QString("llama3.1:8b"));
        const QJsonObject sent = t.ollama.generateRequests().value(0);
        QCOMPARE(sent.value("prompt").toString(), QString("Transcript:\n\nwe should plan the offsite"));
        const QString system = sent.value("system").toString();
        QCOMPARE(system, OllamaSummaryService::systemPrompt());
        QCOMPARE(system.count('\n'), 23);
        QVERIFY(system.startsWith("You are a concise summarizer. The user dictated a transcript out loud\n— it"));
        QVERIFY(system.endsWith("  leave the arrays empty.\n"));
        QVERIFY(system.contains("  \"key_ideas\": [\"<bullet>\", \"<bullet>\", ...],\n"));
    }

    void blankTranscriptIsNotSent() {
        Titles t;
        OllamaSummaryService service(*t.client, t.queue);
        const TranscriptSummary s = runSync(service.summarize(" \n "));
        QCOMPARE(s.overview, QString("(transcript was empty)"));
        QVERIFY(s.keyIdeas.isEmpty() && s.actionItems.isEmpty());
        test::pumpEvents();
        QCOMPARE(t.ollama.http().requestCount(), 0);
    }

    void cleanTitle_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title"); // "<none>" for nothing
        QTest::newRow("quoted with a full stop") << "\"Quarterly Budget Review.\"" << "Quarterly Budget Review";
        QTest::newRow("curly quotes and spaces") << "  \u201CTeam Offsite Plans\u201D.. " << "Team Offsite Plans";
        QTest::newRow("inner quotes stay") << "The \"Big\" Launch" << "The \"Big\" Launch";
        QTest::newRow("only marks") << "\" . \"" << "<none>";
        QTest::newRow("80 characters are cut to 60 and trimmed")
            << QString("Word ").repeated(16) << QString("Word ").repeated(12).trimmed();
    }
    void cleanTitle() {
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QCOMPARE(AiTitleGenerator::cleanTitle(raw).value_or("<none>"), title);
    }

    // With an OpenAI key the title comes from chat completions, with the request the service expects.
    void titleFromOpenAi() {
        Titles t;
        t.openAi.setAcceptedKey("sk-test-1");
        t.openAi.setReply("\"Kitchen Sink Repair.\"");
        const QString transcript = QString("call the plumber ").repeated(300); // 5100 characters
        QCOMPARE(drive(t.titles->generateMeetingTitle(" sk-test-1 ", transcript), t.time).value_or("<none>"),
                 QString("Kitchen Sink Repair"));
        const QJsonObject sent = t.openAi.bodies().value(0);
        QCOMPARE(sent.value("model").toString(), QString("gpt-4o-mini"));
        QCOMPARE(sent.value("max_tokens").toInt(), 16);
        QCOMPARE(sent.value("temperature").toDouble(), 0.3);
        const QJsonArray messages = sent.value("messages").toArray();
        QVERIFY(messages[0].toObject().value("content").toString().startsWith("You write a title of about 5 words describing a meeting"));
        QCOMPARE(messages[1].toObject().value("content").toString(), transcript.trimmed().left(1200));
        QCOMPARE(t.ollama.http().requestCount(), 0);

        // A rejected key gives no title and one warning with the answer's head.
        const int before = logCount("OpenAI topic call returned 401 — {\"error\"");
        QVERIFY(!drive(t.titles->generateSnipTitle("sk-wrong", "a note"), t.time));
        QCOMPARE(logCount("OpenAI topic call returned 401 — {\"error\""), before + 1);
    }

    // Without a key the local model titles in JSON mode; a slow answer is tried again after a pause.
    void titleFromLocalModel() {
        Titles t;
        t.ollama.enqueue(OllamaServer::Answer::held());
        t.ollama.setResponder([](const QJsonObject&) { return QString(R"({"title": "Design Review Prep"})"); });
        QCOMPARE(drive(t.titles->generateMeetingTitle("", "we will prepare the design review"), t.time).value_or("<none>"),
                 QString("Design Review Prep"));
        QCOMPARE(t.ollama.generateRequests().size(), 2);
        const QJsonObject sent = t.ollama.generateRequests().last();
        QCOMPARE(sent.value("format").toString(), QString("json"));
        QVERIFY(sent.value("system").toString().contains("{\"title\": \"<the title>\"}"));
        QCOMPARE(t.openAi.http().requestCount(), 0);
    }

    // Local-model failures that another try will not fix end at once; those that might get three tries.
    void localModelRetries_data() {
        QTest::addColumn<QList<int>>("statuses"); // answers in order; 200 is a good title
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("titled");
        QTest::newRow("5xx, then good") << QList<int>{500, 200} << 2 << true;
        QTest::newRow("5xx three times") << QList<int>{503, 500, 502} << 3 << false;
        QTest::newRow("missing model is not retried") << QList<int>{404} << 1 << false;
    }
    void localModelRetries() {
        QFETCH(QList<int>, statuses);
        QFETCH(int, requests);
        QFETCH(bool, titled);
        Titles t;
        for (int status : statuses) {
            if (status == 200) t.ollama.enqueue(OllamaServer::Answer::json({{"title", "Fine"}}));
            else
                t.ollama.enqueue(OllamaServer::Answer::http(test::HttpAnswer::json(status, {{"error", "boom"}})));
        }
        QCOMPARE(drive(t.titles->generateSnipTitle("", "a note"), t.time).has_value(), titled);
        QCOMPARE(t.ollama.generateRequests().size(), requests);
    }

    // A fresh install: no key and no server. No title, no traffic beyond one silent probe per title, and one
    // line in the log however many titles were asked for.
    void noServerIsQuiet() {
        Titles t(false);
        const int before = logCount("No local model answers");
        for (int i = 0; i < 3; ++i) QVERIFY(!drive(t.titles->generateSnipTitle("", "a note"), t.time));
        QCOMPARE(logCount("No local model answers"), before + 1);
        QCOMPARE(logCount("Network error calling"), 0);
    }

    // One request at a time; a waiting summary goes before waiting titles.
    void queueOrder() {
        LlmQueue queue;
        QStringList order;
        auto job = [](LlmQueue& q, LlmQueue::Priority p, QString name, QStringList& out, ManualTime& time) -> QCoro::Task<> {
            co_await q.acquire(p);
            LlmQueue::Release slot(q);
            out << name;
            co_await time.sleep(50);
        };
        ManualTime time;
        std::vector<QCoro::Task<>> jobs;
        for (int i = 0; i < 3; ++i) jobs.push_back(job(queue, LlmQueue::Priority::background, QString("title%1").arg(i), order, time));
        jobs.push_back(job(queue, LlmQueue::Priority::user, "summary", order, time));
        QCOMPARE(queue.inFlight(), 1);
        QCOMPARE(queue.waiting(), 3);
        for (int i = 0; i < 10 && order.size() < 4; ++i) {
            time.advance(50);
            test::pumpEvents();
        }
        QCOMPARE(order, (QStringList{"title0", "summary", "title1", "title2"}));
        QCOMPARE(queue.peakInFlight(), 1);
        time.advance(50);
        test::pumpEvents();
        QCOMPARE(queue.inFlight(), 0);
    }

    // A generated title replaces only the title the program made: a meeting's placeholder once, a note's
    // derived (or blank) title; a title the user typed meanwhile stays.
    void generatedTitleLandsOnlyOverOwnTitle_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title"); // the row's title when the generated one arrives
        QTest::addColumn<QString>("expected"); // the placeholder it was made for, or "" for a note
        QTest::addColumn<bool>("stored");
        QTest::newRow("meeting placeholder") << "meeting" << "Meeting · 09:41" << "Meeting · 09:41" << true;
        QTest::newRow("meeting renamed meanwhile") << "meeting" << "Budget sync" << "Meeting · 09:41" << false;
        QTest::newRow("note with its derived title") << "dictation" << "<derived>" << "" << true;
        QTest::newRow("note with a blank title") << "dictation" << "" << "" << true;
        QTest::newRow("note the user titled") << "dictation" << "My own title" << "" << false;
    }
    void generatedTitleLandsOnlyOverOwnTitle() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, expected);
        QFETCH(bool, stored);
        QTemporaryDir dir;
        ManualTime time;
        AppDatabase db{openSyncDatabase(dir.path()), time};
        RecordingRepository repo{db, time};
        const QString inbox = db.insert(ProjectsCompanion::insert("Inbox"));
        const Recording row = repo.insert({}, 1000, inbox, "call the plumber about the sink", {kind, std::nullopt});
        if (title != "<derived>") repo.setTitle(row.id, title);
        const QString before = db.get("SELECT title FROM recordings WHERE id = ?", {row.id}).value(0).toString();
        const std::optional<QString> exp = expected.isEmpty() ? std::nullopt : std::optional<QString>(expected);
        const QString generated = expected.isEmpty() ? "Plumber Visit" : expected + " — Plumber Visit";
        QCOMPARE(repo.replaceGeneratedTitle(row.id, generated, exp), stored);
        const QString after = db.get("SELECT title FROM recordings WHERE id = ?", {row.id}).value(0).toString();
        QCOMPARE(after, stored ? generated : before);
        // Once replaced, the placeholder is gone: a second generated title does not land.
        if (stored && exp) QVERIFY(!repo.replaceGeneratedTitle(row.id, expected + " — Other", exp));
    }
};

QTEST_GUILESS_MAIN(TestSummariesTitles)
#include "tst_summaries_titles.moc"
