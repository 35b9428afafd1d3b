// The assistants' screens on the real root window, offscreen, against loopback fakes: Ask Claude (the key
// prompt, an empty chat, a conversation, an error and its retry), the summary on a recording's page, and the
// Settings section of the local model. Screenshots at 1280 and 400 px, light and dark.

#include "app/app_services.h"
#include "app/assistant_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "core/theme_mode.h"
#include "data/claude/claude_settings.h"
#include "data/database/app_database.h"
#include "data/llm/llm_settings.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "fakes/anthropic_server.h"
#include "fakes/ollama_server.h"
#include "features/claude/claude_chat_controller.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QUuid>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

namespace {
// A made-up key for this run only, so that none can be mistaken for a real one.
const QString kKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

class TestAssistantScreens : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    test::AnthropicServer _claude;
    test::OllamaServer _ollama;
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    QString _note;

    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    QQuickItem* shown(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QString text(const QString& name) {
        QQuickItem* item = shown(name);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    int count(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        return int(std::count_if(found.begin(), found.end(), [](QQuickItem* i) { return i->isVisible(); }));
    }
    // Scrolls the page (the nearest Flickable) until the item is in sight, as a user would.
    static void reveal(QQuickItem* item) {
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
            if (!p->inherits("QQuickFlickable")) continue;
            const qreal contentHeight = p->property("contentHeight").toReal(), contentY = p->property("contentY").toReal();
            if (contentHeight <= p->height()) continue;
            const qreal y = item->mapToItem(p->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
            if (y >= contentY && y + item->height() <= contentY + p->height()) return;
            p->setProperty("contentY", std::clamp(y - 80.0, 0.0, std::max(0.0, contentHeight - p->height())));
            return;
        }
    }
    void click(const QString& name) {
        QQuickItem* item = shown(name);
        QVERIFY2(item, qPrintable(name));
        waitForFrame(); // laid out
        reveal(item);
        waitForFrame();
        const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(_window, Qt::LeftButton, {}, c.toPoint());
    }
    void type(const QString& text) {
        for (const QChar c : text) QTest::keyClick(_window, c.toLatin1());
    }
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    void screenshots(const QString& name) {
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 900);
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                QVERIFY(_window->grabWindow().save(
                    QString("%1/%2-%3x900-%4.png").arg(test::screenshotDir(), name).arg(width).arg(theme)));
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 900);
    }
    ClaudeChatController* chat() { return _services->assistants()->claudeChat(); }

private slots:
    void initTestCase() {
        test::isolateHome();
        QVERIFY(_claude.listen());
        QVERIFY(_ollama.listen());
        _claude.setAcceptedKey(kKey);
        ServiceOverrides overrides;
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        overrides.clock = &_time;
        overrides.scheduler = &_time;
        const QStringList env{"QUORLIN_DOCUMENTS_DIR=" + _documents.path(),
                              "QUORLIN_ANTHROPIC_BASE_URL=" + _claude.baseUrl().toString(),
                              "QUORLIN_OLLAMA_DEFAULT_URL=" + _ollama.baseUrl().toString(),
                              // A scan stays on loopback addresses, where only the fakes listen.
                              "QUORLIN_OLLAMA_SCAN_ADDRESS=127.0.0.1:" + QString::number(_ollama.port())};
        _services = std::make_unique<AppServices>(AppConfig::load("/nonexistent", env), std::move(overrides));
        _services->theme()->setForced("light");
        const QString inbox = _services->database().insert(ProjectsCompanion::insert("Inbox"));
        RecordingsCompanion c = RecordingsCompanion::insert(inbox, QString());
        c.title = "Offsite planning";
        c.kind = "dictation";
        c.transcript = "We should book the venue for May and ask Greta about the budget.";
        c.createdAt = _time.now();
        _note = _services->database().insert(c);

        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        _window->resize(1280, 900);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    void init() { QTest::failOnWarning(QRegularExpression("qrc:/|Binding loop|overridden")); }

    // No key: the prompt says what is needed; spaces store nothing; a pasted key opens the chat.
    void keyPrompt() {
        _services->router()->go("/claude");
        QTRY_VERIFY(shown("claudeKeyPrompt"));
        QCOMPARE(text("claudeKeyHeading"), QString("Connect your Anthropic key"));
        QCOMPARE(text("navBarTitle"), QString("Ask Claude"));
        screenshots("claude-key");
        click("claudeKeyField");
        type("   ");
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_VERIFY(!chat()->savingKey());
        QVERIFY(shown("claudeKeyPrompt"));
        click("claudeKeyField");
        type(kKey);
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_VERIFY(shown("claudeEmpty"));
        QVERIFY(runSync(_services->protectedStore().read(ClaudeSettingsNotifier::kKeyName)) == kKey);
        QVERIFY(!shown("claudeNew"));
        screenshots("claude-empty");
    }

    // Typing and Enter send; the reply shows as Claude's bubble; "New" clears the thread.
    void conversation() {
        QTRY_VERIFY(shown("claudeInput"));
        click("claudeInput");
        type("What should I prepare for the offsite?");
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_COMPARE(count("claudeBubble"), 1);
        QCOMPARE(count("userBubble"), 1);
        QCOMPARE(text("claudeInput"), QString());
        QVERIFY(_claude.keyWas(0, kKey));
        QVERIFY(shown("claudeNew"));
        screenshots("claude-conversation");
    }

    // An overloaded service: the error band with its text and a retry that sends the thread again.
    void errorAndRetry() {
        _claude.enqueue(test::AnthropicServer::error(529, "overloaded_error", "Overloaded"));
        click("claudeInput");
        type("And the agenda?");
        click("claudeSend");
        QTRY_COMPARE(text("claudeError"), QString("Claude error 529: Overloaded"));
        QVERIFY(shown("claudeRetry"));
        QCOMPARE(chat()->messages()->rowCount(), 3); // the user's message stays
        screenshots("claude-error");
        click("claudeRetry");
        QTRY_COMPARE(chat()->messages()->rowCount(), 4);
        QVERIFY(!shown("claudeErrorBand"));
        click("claudeNew");
        QTRY_VERIFY(shown("claudeEmpty"));
    }

    // Summarize on a recording's page: the local model's summary is stored and shown with its model.
    void summaryOnTheDetailPage() {
        _ollama.setResponder([](const QJsonObject&) {
            return QString(R"({"overview": "Planning the May offsite.", "key_ideas": ["Venue in May", "Budget from Greta"],)"
                           R"( "action_items": ["Book the venue", "Email Greta about the budget"]})");
        });
        _services->router()->go("/files/" + _note);
        QTRY_VERIFY(shown("summarizeButton"));
        QVERIFY(shown("summaryExplanation"));
        click("summarizeButton");
        QTRY_VERIFY2(shown("summaryOverview"), qPrintable(text("summaryError") + " / " + text("summaryProgress")));
        QCOMPARE(text("summaryOverview"), QString("Planning the May offsite."));
        QCOMPARE(count("summaryBullet"), 4);
        QCOMPARE(text("summaryGeneratedBy"), QString("Generated by llama3.1:8b"));
        QVERIFY(shown("summaryRegenerate"));
        // Scrolled down to the summary for the pictures.
        if (QQuickItem* scroll = shown("detailScroll"))
            scroll->setProperty("contentY", std::max(0.0, scroll->property("contentHeight").toDouble() - scroll->height()));
        screenshots("detail-summary");
    }

    // No server at the saved address and no scan (turned off): the page says what to do.
    void summaryWithoutAServer() {
        runSync(_services->assistants()->llmSettings()->setServerUrl("http://127.0.0.1:1"));
        runSync(_services->assistants()->llmSettings()->setDiscoveryEnabled(false));
        QTRY_VERIFY(shown("summaryRegenerate"));
        click("summaryRegenerate");
        QTRY_VERIFY(shown("summaryError"));
        QVERIFY(text("summaryError").startsWith("Couldn't find an Ollama server on your WiFi."));
        QCOMPARE(text("summaryOverview"), QString("Planning the May offsite.")); // the stored one stays
        runSync(_services->assistants()->llmSettings()->setServerUrl(_ollama.baseUrl().toString()));
        runSync(_services->assistants()->llmSettings()->setDiscoveryEnabled(true));
    }

    // Settings: the test asks the model for {"ok": true}; detection finds the fake on the scanned loopback
    // network and saves it.
    void settingsSection() {
        _services->router()->go("/settings");
        QTRY_VERIFY(shown("localLlmSection"));
        _ollama.setResponder([](const QJsonObject&) { return QString(R"({"ok": true})"); });
        click("testConnection");
        QTRY_COMPARE(text("llmResult"), QString("Connected. Model responded in valid JSON."));
        runSync(_services->assistants()->llmSettings()->setServerUrl(""));
        click("detectServer");
        QTRY_VERIFY_WITH_TIMEOUT(text("llmResult").startsWith("Found your Ollama server at http://127.0.0.1:"), 20000);
        QCOMPARE(_services->assistants()->llmSettings()->serverUrl(), _ollama.baseUrl().toString());
        QCOMPARE(text("llmUrlField"), _ollama.baseUrl().toString());
        if (QQuickItem* flick = shown("settingsFlick")) {
            QQuickItem* section = shown("localLlmSection");
            flick->setProperty("contentY", section->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y());
        }
        screenshots("settings-local-llm");
        // The key saved on Ask Claude shows as saved here, and can be removed.
        QTRY_VERIFY(shown("removeClaudeKey"));
        click("removeClaudeKey");
        QTRY_VERIFY(!_services->assistants()->claudeSettings()->hasKey());
        QVERIFY(!runSync(_services->protectedStore().read(ClaudeSettingsNotifier::kKeyName)));
        QVERIFY(!shown("removeClaudeKey"));
    }
};

QTEST_MAIN(TestAssistantScreens)
#include "tst_assistant_screens.moc"
