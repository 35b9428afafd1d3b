/*
 * Builds each assistant service lazily: every accessor creates its object on its first call and
 * returns the same one afterwards. Dependencies come either from the Sources callbacks or from
 * other accessors, so asking for summaries also creates the LLM settings, the Ollama client and
 * the queue along the way. Base URLs and an optional scan address come from the configuration.
 * Objects handed to QML pass through owned() so that their ownership stays with the unique_ptr
 * members here.
 */
#include "app/assistant_services.h"

#include "data/claude/claude_client.h"
#include "data/claude/claude_inbox_service.h"
#include "data/claude/claude_settings.h"
#include "data/llm/ai_titles.h"
#include "data/llm/llm_queue.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_client.h"
#include "data/llm/ollama_connection.h"
#include "data/llm/ollama_discovery.h"
#include "data/llm/summary_service.h"
#include "features/claude/claude_chat_controller.h"

namespace quorlin {

AssistantServices::AssistantServices(AppConfig config, Sources sources, QObject* parent)
    : QObject(parent), _config(std::move(config)), _sources(std::move(sources)) {}

AssistantServices::~AssistantServices() = default;

// Marks the object as C++-owned before QML receives it, so the JavaScript garbage collector never
// deletes an object that a unique_ptr member still holds; returns the same pointer unchanged.
template <typename T> static T* owned(T* object) {
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

LlmSettingsNotifier* AssistantServices::llmSettings() {
    if (!_llmSettings)
        _llmSettings = std::make_unique<LlmSettingsNotifier>(_sources.preferences(), _config.value("ollama_default_url"));
    return owned(_llmSettings.get());
}

OllamaDiscovery& AssistantServices::ollamaDiscovery() {
    if (!_discovery) {
        OllamaDiscovery::Options options;
        // A test hook: scan the /24 of this address (and this port, "address:port") instead of the Wi-Fi
        // interface's.
        if (const QString from = _config.value("ollama_scan_address"); !from.isEmpty()) {
            const QString address = from.section(':', 0, 0);
            options.localIpv4 = [address] { return std::optional<QString>(address); };
            if (const int port = from.section(':', 1, 1).toInt(); port > 0) options.port = port;
        }
        _discovery = std::make_unique<OllamaDiscovery>(_sources.network(), _sources.scheduler(), options);
    }
    return *_discovery;
}

OllamaConnection& AssistantServices::ollamaConnection() {
    // The connection needs the settings and the discovery; either is created here if it does not
    // exist yet.
    if (!_connection) _connection = std::make_unique<OllamaConnection>(*llmSettings(), ollamaDiscovery());
    return *_connection;
}

OllamaClient& AssistantServices::ollamaClient() {
    if (!_ollama)
        _ollama = std::make_unique<OllamaClient>(_sources.network(), _sources.scheduler(), _sources.clock(),
                                                 *llmSettings());
    return *_ollama;
}

LlmQueue& AssistantServices::llmQueue() {
    if (!_queue) _queue = std::make_unique<LlmQueue>();
    return *_queue;
}

SummaryService& AssistantServices::summaries() {
    if (!_summaries) _summaries = std::make_unique<OllamaSummaryService>(ollamaClient(), llmQueue());
    return *_summaries;
}

// Shared so that callers can keep the generator; every call after the first returns the same
// instance.
std::shared_ptr<AiTitleGenerator> AssistantServices::titles() {
    if (!_titles)
        _titles = std::make_shared<AiTitleGenerator>(
            _sources.network(), _sources.scheduler(), AiTitleGenerator::Config{QUrl(_config.value("openai_base_url"))},
            ollamaClient(), ollamaDiscovery(), llmQueue());
    return _titles;
}

ClaudeSettingsNotifier* AssistantServices::claudeSettings() {
    if (!_claudeSettings) _claudeSettings = std::make_unique<ClaudeSettingsNotifier>(_sources.protectedStore());
    return owned(_claudeSettings.get());
}

ClaudeClient& AssistantServices::claudeClient() {
    if (!_claude)
        _claude = std::make_unique<ClaudeClient>(_sources.network(), _sources.scheduler(),
                                                 QUrl(_config.value("anthropic_base_url")));
    return *_claude;
}

ClaudeChatController* AssistantServices::claudeChat() {
    if (!_chat) _chat = std::make_unique<ClaudeChatController>(claudeClient(), *claudeSettings());
    return owned(_chat.get());
}

// The database and backend callbacks are called only here, so the library database is opened no
// earlier than the inbox's first use.
std::shared_ptr<ClaudeInboxService> AssistantServices::inbox() {
    if (!_inbox)
        _inbox = std::make_shared<ClaudeInboxService>(_sources.database(), _sources.backend(), _sources.clock());
    return _inbox;
}

} // namespace quorlin
