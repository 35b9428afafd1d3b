#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace quorlin {

class PreferenceStore;

// Where the local language model runs and which model it uses. Immutable; the notifier publishes a new one.
struct LlmSettings {
    QString serverUrl;
    QString modelName;
    // Whether the app may look for a server on the local network when the saved address does not answer.
    bool discoveryEnabled = true;

    bool isConfigured() const { return !serverUrl.trimmed().isEmpty() && !modelName.trimmed().isEmpty(); }
    bool operator==(const LlmSettings&) const = default;
};

// The observable LlmSettings, stored in the preference store. At creation it holds the defaults, then the
// stored values (a missing key keeps its default). Setting a value trims it, stores it and publishes.
class LlmSettingsNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the service registry")
    Q_PROPERTY(QString serverUrl READ serverUrl NOTIFY changed)
    Q_PROPERTY(QString modelName READ modelName NOTIFY changed)
    Q_PROPERTY(bool discoveryEnabled READ discoveryEnabled NOTIFY changed)
    Q_PROPERTY(bool configured READ configured NOTIFY changed)
public:
    static constexpr auto kUrlKey = "llm_ollama_url";
    static constexpr auto kModelKey = "llm_ollama_model";
    static constexpr auto kDiscoveryKey = "llm_ollama_discovery";
    static constexpr auto kDefaultModel = "llama3.1:8b";
    static constexpr int kOllamaPort = 11434;

    // `defaultUrl` is the deployment's default server address ("ollama_default_url").
    LlmSettingsNotifier(PreferenceStore& preferences, QString defaultUrl, QObject* parent = nullptr);

    const LlmSettings& settings() const { return _settings; }
    QString serverUrl() const { return _settings.serverUrl; }
    QString modelName() const { return _settings.modelName; }
    bool discoveryEnabled() const { return _settings.discoveryEnabled; }
    bool configured() const { return _settings.isConfigured(); }

    QCoro::Task<> setServerUrl(QString url);
    QCoro::Task<> setModelName(QString name);
    QCoro::Task<> setDiscoveryEnabled(bool on);

signals:
    void changed();

private:
    void _publish(LlmSettings next);
    PreferenceStore& _preferences;
    LlmSettings _settings;
};

} // namespace quorlin
