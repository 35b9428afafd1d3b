/*
 * Declares the assistants' service registry, which creates each service on first use. Its owner
 * passes dependencies as Sources callbacks instead of objects, so building this registry touches
 * neither the network, the stores nor the database until a service actually needs them. Members
 * are unique_ptr or shared_ptr slots that stay empty until their accessor runs. QML reaches the
 * LLM settings, the Claude settings and the chat controller through constant properties.
 */
#pragma once

#include "core/app_config.h"

#include <QObject>
#include <QQmlEngine>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quorlin {

class AiTitleGenerator;
class AppDatabase;
class BackendClient;
class ClaudeChatController;
class ClaudeClient;
class ClaudeInboxService;
class ClaudeSettingsNotifier;
class Clock;
class LlmQueue;
class LlmSettingsNotifier;
class OllamaClient;
class OllamaConnection;
class OllamaDiscovery;
class PreferenceStore;
class ProtectedStore;
class Scheduler;
class SummaryService;

// The assistants' services, created on first use: the local language model (settings, discovery,
// connection, client, the request queue, summaries and titles) and Claude (key, client, chat, inbox).
// AppServices owns one and hands it what it needs; the database and backend are asked for only when the inbox
// is first used.
class AssistantServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the service registry")
    Q_MOC_INCLUDE("data/llm/llm_settings.h")
    Q_MOC_INCLUDE("data/claude/claude_settings.h")
    Q_MOC_INCLUDE("features/claude/claude_chat_controller.h")
    Q_PROPERTY(quorlin::LlmSettingsNotifier* llmSettings READ llmSettings CONSTANT)
    Q_PROPERTY(quorlin::ClaudeSettingsNotifier* claudeSettings READ claudeSettings CONSTANT)
    Q_PROPERTY(quorlin::ClaudeChatController* claudeChat READ claudeChat CONSTANT)
public:
    // Each callback is invoked only when a service that needs it is first built, never in the
    // constructor; a callback must be set before that service is asked for.
    struct Sources {
        std::function<QNetworkAccessManager&()> network;
        std::function<Scheduler&()> scheduler;
        std::function<const Clock&()> clock;
        std::function<PreferenceStore&()> preferences;
        std::function<ProtectedStore&()> protectedStore;
        std::function<AppDatabase&()> database;
        std::function<BackendClient&()> backend;
    };

    AssistantServices(AppConfig config, Sources sources, QObject* parent = nullptr);
    ~AssistantServices() override;

    LlmSettingsNotifier* llmSettings();
    OllamaDiscovery& ollamaDiscovery();
    OllamaConnection& ollamaConnection();
    OllamaClient& ollamaClient();
    LlmQueue& llmQueue();
    SummaryService& summaries();
    std::shared_ptr<AiTitleGenerator> titles();
    ClaudeSettingsNotifier* claudeSettings();
    ClaudeClient& claudeClient();
    ClaudeChatController* claudeChat();
    std::shared_ptr<ClaudeInboxService> inbox();

private:
    AppConfig _config;
    Sources _sources;
    // Declared after what they depend on, so reverse destruction takes down the chat before the
    // Claude client and settings, and the connection before the settings and discovery.
    std::unique_ptr<LlmSettingsNotifier> _llmSettings;
    std::unique_ptr<OllamaDiscovery> _discovery;
    std::unique_ptr<OllamaConnection> _connection;
    std::unique_ptr<OllamaClient> _ollama;
    std::unique_ptr<LlmQueue> _queue;
    std::unique_ptr<SummaryService> _summaries;
    // Shared pointers: titles() and inbox() hand out copies, so a holder keeps its service alive
    // even after this registry releases its own reference.
    std::shared_ptr<AiTitleGenerator> _titles;
    std::unique_ptr<ClaudeSettingsNotifier> _claudeSettings;
    std::unique_ptr<ClaudeClient> _claude;
    std::unique_ptr<ClaudeChatController> _chat;
    std::shared_ptr<ClaudeInboxService> _inbox;
};

} // namespace quorlin
