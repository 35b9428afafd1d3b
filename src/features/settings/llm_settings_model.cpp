/*
 * Backs the Settings page's local-model section: saving the server URL and model name, turning
 * network discovery on or off, testing a connection and scanning for an Ollama server. Test and
 * scan share one result text and report through busyChanged(); each has its own busy flag, so a
 * test can run during a scan. The invokable forms start the awaitable *Now forms;
 * setDiscoveryEnabled goes through the user-action runner instead.
 */
#include "features/settings/llm_settings_model.h"

#include "app/app_services.h"
#include "app/assistant_services.h"
#include "core/async.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_client.h"
#include "data/llm/ollama_discovery.h"
#include "data/llm/ollama_exception.h"

#include <QJsonObject>

namespace quorlin {

LlmSettingsModel::LlmSettingsModel(QObject* parent)
    : QObject(parent), _actions(this, QStringLiteral("Settings"), [this](const QString& t) { emit message(t); }) {}

void LlmSettingsModel::setApp(AppServices* app) {
    // Attaches once: a second call or a null pointer is ignored.
    if (_app || !app) return;
    _app = app;
    emit appChanged();
}

AssistantServices* LlmSettingsModel::_assistants() const {
    return _app ? _app->assistants() : nullptr;
}

LlmSettingsNotifier* LlmSettingsModel::settings() const {
    return _app ? _assistants()->llmSettings() : nullptr;
}

QCoro::Task<QString> LlmSettingsModel::saveServerUrlNow(QString text) {
    if (!_app) co_return QString();
    co_await _assistants()->llmSettings()->setServerUrl(text);
    co_return QStringLiteral("Server URL saved");
}

QCoro::Task<QString> LlmSettingsModel::saveModelNow(QString text) {
    if (!_app) co_return QString();
    co_await _assistants()->llmSettings()->setModelName(text);
    co_return QStringLiteral("Model name saved");
}

void LlmSettingsModel::testConnection(const QString& url, const QString& model) {
    // The lambda takes its inputs as parameters, not captures, so they live in the coroutine
    // frame; captures would vanish with the temporary lambda after the first suspension.
    fireAndForget([](LlmSettingsModel* self, QString u, QString m) -> QCoro::Task<> {
        co_await self->testConnectionNow(u, m);
    }(this, url, model));
}

void LlmSettingsModel::detect() {
    fireAndForget([](LlmSettingsModel* self) -> QCoro::Task<> { co_await self->detectNow(); }(this));
}

void LlmSettingsModel::setDiscoveryEnabled(bool on) {
    if (!_app) return;
    // Inputs passed as parameters for the same reason as in testConnection.
    _actions.start("change network discovery", [](AssistantServices* a, bool v) -> QCoro::Task<QString> {
        co_await a->llmSettings()->setDiscoveryEnabled(v);
        co_return QString();
    }(_assistants(), on));
}

QCoro::Task<QString> LlmSettingsModel::testConnectionNow(QString url, QString model) {
    // While a test runs, a second call returns the last result without starting another.
    if (!_app || _testing) co_return _result;
    // The model may be destroyed during the awaits; then the text is still returned but no member
    // is touched.
    QPointer<LlmSettingsModel> alive(this);
    AssistantServices* assistants = _assistants();
    _testing = true;
    emit busyChanged();
    QString result;
    try {
        // URL and model are saved first and stay saved whatever the test's outcome.
        co_await assistants->llmSettings()->setServerUrl(url);
        co_await assistants->llmSettings()->setModelName(model);
        const QJsonObject answer = co_await assistants->ollamaClient().generateJson(
            QString::fromUtf8(kTestPrompt), QString::fromUtf8(kTestSystem), kTestTimeoutMs);
        // Success needs an "ok" key; any other object counts as connected and lists its keys, such
        // as "Payload keys: answer, status".
        result = answer.contains(QStringLiteral("ok"))
                     ? QStringLiteral("Connected. Model responded in valid JSON.")
                     : QStringLiteral("Connected, but model response did not match the test shape. Payload keys: ") +
                           answer.keys().join(QStringLiteral(", "));
    } catch (const OllamaException& e) {
        // An unreachable server gets setup advice; any other Ollama error shows the server's
        // message.
        result = e.isConnectionError()
                     ? QStringLiteral("Could not reach the server. Verify the URL, that `ollama serve` is running, "
                                      "and that your phone is on the same WiFi.")
                     : QStringLiteral("Server responded with an error: ") + e.message();
    } catch (...) {
        // Any other exception, of whatever type, still ends as a result text.
        result = QStringLiteral("Test failed: ") + describeException(std::current_exception());
    }
    // The busy flag is cleared only on a live model; a destroyed one has nothing to reset.
    if (!alive) co_return result;
    _testing = false;
    _result = result;
    emit busyChanged();
    co_return result;
}

QCoro::Task<QString> LlmSettingsModel::detectNow() {
    if (!_app || _detecting) co_return _result;
    QPointer<LlmSettingsModel> alive(this);
    AssistantServices* assistants = _assistants();
    _detecting = true;
    emit busyChanged();
    QString result;
    try {
        // With discovery off nothing is scanned and the message says how to proceed.
        if (!assistants->llmSettings()->discoveryEnabled()) {
            result = QStringLiteral("Looking for the server on the network is turned off. Turn it on above, or "
                                    "enter the address under Manual override.");
        } else if (const std::optional<QString> found = co_await assistants->ollamaDiscovery().discover()) {
            // The found URL is saved before serverUrlFound is emitted; alive is checked because
            // the save suspends.
            co_await assistants->llmSettings()->setServerUrl(*found);
            if (alive) emit serverUrlFound(*found);
            result = QStringLiteral("Found your Ollama server at %1 and saved it. You're all set.").arg(*found);
        } else {
            result = QStringLiteral("No Ollama server found on this WiFi. Make sure the laptop is on, you've run the "
                                    "setup script, and both devices are on the same network.");
        }
    } catch (...) {
        result = QStringLiteral("Scan failed: ") + describeException(std::current_exception());
    }
    // As in the test, members are touched only while the model lives.
    if (!alive) co_return result;
    _detecting = false;
    _result = result;
    emit busyChanged();
    co_return result;
}

} // namespace quorlin
