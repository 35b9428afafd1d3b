// Claude: the Messages API client against the loopback fake (headers, body, every error shape), the chat's
// send / error / retry, the key handling, and the inbox row that "send this to Claude" files.

#include "core/scheduler.h"
#include "data/backend/backend_client.h"
#include "data/claude/claude_client.h"
#include "data/claude/claude_inbox_service.h"
#include "data/claude/claude_settings.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/settings/protected_store.h"
#include "fakes/anthropic_server.h"
#include "fakes/fake_socket_server.h"
#include "features/claude/claude_chat_controller.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QUuid>
#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QtTest>

using namespace quorlin;
using test::AnthropicServer;
using test::HttpAnswer;
using test::runSync;

namespace {
// A made-up key for this run only, so that none can be mistaken for a real one.
const QString kKey = QUuid::createUuid().toString(QUuid::WithoutBraces);

// A protected store whose reads fail (a locked keychain).
class BrokenStore final : public ProtectedStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString&) override {
        throw ProtectedStoreException("keychain locked");
        co_return std::nullopt;
    }
    QCoro::Task<> write(const QString&, const QString&) override { co_return; }
    QCoro::Task<> remove(const QString&) override { co_return; }
    QString backendDescription() const override { return "broken"; }
};
// Runs the call; its ClaudeException's message lands in `out`.
QCoro::Task<> failureOf(QCoro::Task<QString> call, std::optional<QString>& out) {
    try {
        co_await std::move(call);
    } catch (const ClaudeException& e) {
        out = e.message();
    }
}
} // namespace

class TestClaude : public QObject {
    Q_OBJECT
    ManualTime _time;
    QNetworkAccessManager _network;

private slots:
    void initTestCase() { test::isolateHome(); }

    // One call per row: what the service answers, and the reply or the error shown.
    void send_data() {
        QTest::addColumn<HttpAnswer>("answer");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("outcome"); // the reply, or "error: " + message
        const QString longBody = QString("x").repeated(300);
        QTest::newRow("text blocks joined, others skipped")
            << AnthropicServer::reply(QJsonArray{QJsonObject{{"type", "text"}, {"text", "Hello "}},
                                                 QJsonObject{{"type", "thinking"}, {"thinking", "hmm"}}, 7,
                                                 QJsonObject{{"type", "text"}, {"text", "there. "}}})
            << kKey << "Hello there.";
        QTest::newRow("wrong key") << HttpAnswer() << "sk-ant-other"
                                   << "error: Claude rejected the API key — check it and try again.";
        QTest::newRow("403") << AnthropicServer::error(403, "permission_error", "nope") << kKey
                             << "error: Claude rejected the API key — check it and try again.";
        QTest::newRow("429 rate limited") << AnthropicServer::error(429, "rate_limit_error", "Rate limited", "17") << kKey
                                          << "error: Claude error 429: Rate limited";
        QTest::newRow("529 overloaded") << AnthropicServer::error(529, "overloaded_error", "Overloaded") << kKey
                                        << "error: Claude error 529: Overloaded";
        QTest::newRow("500 plain text is cut to 200")
            << HttpAnswer::raw(500, longBody.toUtf8()) << kKey << "error: Claude error 500: " + longBody.left(200);
        QTest::newRow("error object without message")
            << HttpAnswer::json(502, {{"error", QJsonObject{{"type", "api_error"}}}}) << kKey
            << R"(error: Claude error 502: {"error":{"type":"api_error"}})";
        QTest::newRow("200 not JSON") << HttpAnswer::raw(200, "<html>") << kKey << "error: Unexpected response from Claude.";
        QTest::newRow("empty reply") << AnthropicServer::reply(QJsonArray{QJsonObject{{"type", "text"}, {"text", "  "}}})
                                     << kKey << "error: Claude returned an empty reply.";
        QTest::newRow("blank key, nothing sent") << HttpAnswer() << "  "
                                                 << "error: No Anthropic API key set — add one to start chatting.";
    }
    void send() {
        QFETCH(HttpAnswer, answer);
        QFETCH(QString, key);
        QFETCH(QString, outcome);
        AnthropicServer fake;
        QVERIFY(fake.listen());
        fake.setAcceptedKey(kKey);
        if (answer.status != 200 || !answer.body.isEmpty()) fake.enqueue(answer);
        ClaudeClient client(_network, _time, fake.baseUrl());
        const QList<ClaudeMessage> conversation{{"user", "Hi"}, {"assistant", "Hello!"}, {"user", "Plan my day"}};
        QString got;
        try {
            got = runSync(client.send(" " + key + " ", conversation));
        } catch (const ClaudeException& e) {
            got = "error: " + e.message();
        }
        QCOMPARE(got, outcome);
        if (key.trimmed().isEmpty()) {
            QCOMPARE(fake.http().requestCount(), 0);
            return;
        }
        QCOMPARE(fake.problems(), QStringList());
        QVERIFY(fake.keyWas(0, key)); // sent trimmed; compared, never printed
        const QJsonObject body = fake.bodies().value(0);
        QCOMPARE(body, ClaudeClient::buildRequestBody(conversation));
        QCOMPARE(body.value("model").toString(), QString("claude-sonnet-5"));
        QCOMPARE(body.value("max_tokens").toInt(), 4096);
        QVERIFY(!body.contains("system"));
        QCOMPARE(body.value("messages").toArray().size(), 3);
    }

    void transportFailures() {
        ClaudeClient down(_network, _time, QUrl("http://127.0.0.1:1"));
        try {
            runSync(down.send(kKey, {{"user", "Hi"}}));
            QFAIL("no failure");
        } catch (const ClaudeException& e) {
            QCOMPARE(e.message(), QString("Could not reach Claude — check your connection."));
        }
        // No answer within 60 seconds.
        AnthropicServer slow;
        QVERIFY(slow.listen());
        slow.enqueue(HttpAnswer::held());
        ClaudeClient client(_network, _time, slow.baseUrl());
        std::optional<QString> error;
        auto runner = failureOf(client.send(kKey, {{"user", "Hi"}}), error);
        QTRY_COMPARE(slow.http().heldCount(), 1);
        _time.advance(59000);
        test::pumpEvents();
        QVERIFY(!error);
        _time.advance(1000);
        QTRY_COMPARE(error.value_or(""), QString("Could not reach Claude — check your connection."));
    }

    // The chat: a reply is appended; a failure keeps the user's message and shows the error; retry sends the
    // same conversation again; a second send while one is awaited is ignored; New clears everything.
    void chat() {
        AnthropicServer fake;
        QVERIFY(fake.listen());
        fake.setAcceptedKey(kKey);
        InMemoryProtectedStore store;
        runSync(store.write(ClaudeSettingsNotifier::kKeyName, kKey));
        ClaudeSettingsNotifier settings(store);
        ClaudeClient client(_network, _time, fake.baseUrl());
        ClaudeChatController chat(client, settings);
        QAbstractItemModelTester tester(chat.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);

        runSync(chat.sendNow("  What is on today?  "));
        QCOMPARE(chat.messages()->rowCount(), 2);
        QCOMPARE(chat.messages()->data(chat.messages()->index(0), ClaudeMessagesModel::ContentRole).toString(),
                 QString("What is on today?"));
        QCOMPARE(chat.messages()->data(chat.messages()->index(1), ClaudeMessagesModel::FromUserRole).toBool(), false);
        QVERIFY(chat.error().isEmpty() && !chat.sending());

        fake.enqueue(AnthropicServer::error(529, "overloaded_error", "Overloaded"));
        runSync(chat.sendNow("And tomorrow?"));
        QCOMPARE(chat.error(), QString("Claude error 529: Overloaded"));
        QCOMPARE(chat.messages()->rowCount(), 3);
        QVERIFY(chat.canRetry());

        fake.enqueue(HttpAnswer::held());
        auto pending = chat.retryNow();
        QTRY_VERIFY(chat.sending());
        QVERIFY(chat.error().isEmpty());
        runSync(chat.sendNow("ignored while sending"));
        QCOMPARE(chat.messages()->rowCount(), 3);
        QTRY_COMPARE(fake.http().heldCount(), 1);
        QVERIFY(fake.http().release(AnthropicServer::text("Tomorrow is free.")));
        QTRY_VERIFY(!chat.sending());
        QCOMPARE(chat.messages()->rowCount(), 4);
        QCOMPARE(fake.bodies().last().value("messages").toArray().size(), 3); // the retry sent the same three
        QVERIFY(!chat.canRetry());

        chat.clear();
        QCOMPARE(chat.messages()->rowCount(), 0);
        QVERIFY(!chat.hasMessages());
        runSync(chat.sendNow("   "));
        QCOMPARE(chat.messages()->rowCount(), 0);
    }

    // Key handling: a stored key is found at start; spaces delete it; a store that cannot be read counts as
    // no key.
    void keys() {
        InMemoryProtectedStore store;
        runSync(store.write(ClaudeSettingsNotifier::kKeyName, "  sk-ant-x  "));
        ClaudeSettingsNotifier settings(store);
        runSync(settings.whenLoaded());
        QVERIFY(settings.hasKey());
        QVERIFY(runSync(settings.readKey()) == "sk-ant-x");
        runSync(settings.setKey("   "));
        QVERIFY(!settings.hasKey());
        QVERIFY(!runSync(store.read(ClaudeSettingsNotifier::kKeyName)));

        BrokenStore broken;
        ClaudeSettingsNotifier unreadable(broken);
        runSync(unreadable.whenLoaded());
        QVERIFY(!unreadable.hasKey());
        QVERIFY(runSync(unreadable.readKey()).isEmpty());
    }

    // The inbox: signed out files nothing; signed in writes one row into the replicated table, queued for
    // upload; a failing write is reported as "note saved".
    void inbox_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("breakTable");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("rows");
        QTest::newRow("signed in") << "  Draft the offsite agenda  " << true << false << "✓ Sent to Claude" << 1;
        QTest::newRow("signed out") << "Draft the agenda" << false << false << "Sign in to sync to send to Claude" << 0;
        QTest::newRow("nothing to send") << "   " << true << false << "Nothing to send" << 0;
        QTest::newRow("write fails") << "Draft the agenda" << true << true << "Couldn't reach Claude — note saved" << 0;
    }
    void inbox() {
        QFETCH(QString, text);
        QFETCH(bool, signedIn);
        QFETCH(bool, breakTable);
        QFETCH(QString, notice);
        QFETCH(int, rows);
        QTemporaryDir dir;
        AppDatabase db{openSyncDatabase(dir.path()), _time};
        InMemoryProtectedStore secrets;
        AppConfig config = AppConfig::load("/nonexistent", {"QUORLIN_SUPABASE_URL=http://127.0.0.1:9", "QUORLIN_SUPABASE_ANON_KEY=anon"});
        BackendClient backend(config, secrets, _network, _time, _time);
        runSync(backend.initialize());
        if (signedIn) runSync(backend.storeSession(BackendSession{"access", "refresh", 4102444800, "user-1", "a@example.com"}));
        if (breakTable) db.execute("DROP VIEW claude_inbox");
        ClaudeInboxService service(db, backend, _time);
        const AssistantSendOutcome outcome = runSync(service.send(text));
        QCOMPARE(outcome.message, notice);
        QCOMPARE(outcome.ok, rows == 1);
        if (breakTable) return;
        const SqlRows stored = db.getAll("SELECT message, source, user_id FROM claude_inbox");
        QCOMPARE(int(stored.size()), rows);
        const SqlRows queued = db.getAll("SELECT data FROM ps_crud");
        QCOMPARE(int(queued.size()), rows);
        if (rows) {
            QCOMPARE(stored[0].value(0).toString(), text.trimmed());
            QCOMPARE(stored[0].value(1).toString(), QString("quorlin"));
            QCOMPARE(stored[0].value(2).toString(), QString("user-1"));
            const QJsonObject entry = QJsonDocument::fromJson(queued[0].value(0).toByteArray()).object();
            QCOMPARE(entry.value("op").toString(), QString("PUT"));
            QCOMPARE(entry.value("type").toString(), QString("claude_inbox"));
            QCOMPARE(entry.value("data").toObject().value("message").toString(), text.trimmed());
        }
    }
};

QTEST_GUILESS_MAIN(TestClaude)
#include "tst_claude.moc"
