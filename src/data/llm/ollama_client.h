#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

class QNetworkAccessManager;

namespace quorlin {

class Clock;
class LlmSettingsNotifier;
class Scheduler;

// The generate endpoint of the local Ollama server in JSON mode (one request, one answer, no streaming). It
// reads the settings at each call, so a changed address or model applies to the next request. Every failure
// is an OllamaException whose message the screens show as is.
class OllamaClient {
public:
    static constexpr qint64 kDefaultTimeoutMs = 60000;

    OllamaClient(QNetworkAccessManager& network, Scheduler& scheduler, const Clock& clock,
                 LlmSettingsNotifier& settings);
    virtual ~OllamaClient() = default;

    // POST <server>/api/generate {"model", "prompt", "system", "stream": false, "format": "json", "options"}
    // and the model's answer decoded as a JSON object.
    virtual QCoro::Task<QJsonObject> generateJson(QString prompt, QString system, qint64 timeoutMs = kDefaultTimeoutMs);

    LlmSettingsNotifier& settings() { return _settings; }

private:
    QNetworkAccessManager& _network;
    Scheduler& _scheduler;
    const Clock& _clock;
    LlmSettingsNotifier& _settings;
};

} // namespace quorlin
