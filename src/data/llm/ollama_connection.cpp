/*
 * Decides which Ollama server address to use: the saved one if it answers, otherwise the result of
 * a network scan when discovery is allowed. Any address the scan finds is saved.
 */
#include "data/llm/ollama_connection.h"

#include "data/diagnostics/error_log.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_discovery.h"

namespace quorlin {

OllamaConnection::OllamaConnection(LlmSettingsNotifier& settings, OllamaDiscovery& discovery)
    : _settings(settings), _discovery(discovery) {}

QCoro::Task<OllamaConnectionResult> OllamaConnection::ensureConnected() {
    using Status = OllamaConnectionResult::Status;
    const QString saved = _settings.serverUrl().trimmed();
    if (!saved.isEmpty()) {
        if (co_await _discovery.isAlive(saved)) co_return OllamaConnectionResult{Status::connected, saved};
        // A saved address that does not answer while discovery is off yields notFound, without any
        // scan.
        if (!_settings.discoveryEnabled()) co_return OllamaConnectionResult{};
        ErrorLog::instance().info(QStringLiteral("OllamaDiscovery"),
                                  QStringLiteral("Saved URL %1 did not respond — auto-scanning the network…").arg(saved));
    } else if (!_settings.discoveryEnabled()) {
        co_return OllamaConnectionResult{};
    }
    const std::optional<QString> found = co_await _discovery.discover();
    if (!found) co_return OllamaConnectionResult{};
    // The found address is stored and published before returning, so later requests use it.
    co_await _settings.setServerUrl(*found);
    co_return OllamaConnectionResult{Status::connected, *found};
}

} // namespace quorlin
