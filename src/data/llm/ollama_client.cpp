/*
 * Sends one non-streaming, JSON-mode generate request to the configured Ollama server and returns
 * the model's answer as a JSON object. Settings are read afresh on each call, and the request goes
 * through httpCall with the caller's time limit. Each failing stage is thrown as an
 * OllamaException: unconfigured settings, a timeout, a transport error, a non-2xx status, a bad
 * envelope, an empty response or a non-object answer. Only timeouts and transport errors carry a
 * cause kind.
 */
#include "data/llm/ollama_client.h"

#include "core/clock.h"
#include "data/diagnostics/error_log.h"
#include "data/llm/http_call.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_exception.h"

#include <QJsonDocument>

namespace quorlin {

namespace {
constexpr auto kTag = "OllamaClient";
}

OllamaClient::OllamaClient(QNetworkAccessManager& network, Scheduler& scheduler, const Clock& clock,
                           LlmSettingsNotifier& settings)
    : _network(network), _scheduler(scheduler), _clock(clock), _settings(settings) {}

QCoro::Task<QJsonObject> OllamaClient::generateJson(QString prompt, QString system, qint64 timeoutMs) {
    // A copy, so a settings change while the request is pending does not alter this call's
    // endpoint or model.
    const LlmSettings settings = _settings.settings();
    if (!settings.isConfigured())
        throw OllamaException(
            QStringLiteral("Ollama is not configured — set a server URL and model in Settings → LLM."));
    QString base = settings.serverUrl.trimmed();
    if (base.endsWith('/')) base.chop(1);
    const QString endpoint = base + QStringLiteral("/api/generate");
    const QString model = settings.modelName.trimmed();
    ErrorLog::instance().info(kTag, QStringLiteral("Calling %1 with model=\"%2\" prompt_len=%3")
                                        .arg(endpoint, model)
                                        .arg(prompt.size()));

    // A temperature of 0.2 keeps answers steady, num_predict caps the answer at 1024 tokens, and
    // format "json" asks Ollama to constrain its output to JSON.
    const QJsonObject body{
        {"model", model},
        {"prompt", prompt},
        {"system", system},
        {"stream", false},
        {"format", "json"},
        {"options", QJsonObject{{"temperature", 0.2}, {"num_predict", 1024}}},
    };
    QNetworkRequest request{QUrl(endpoint)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const qint64 started = _clock.monotonicMs();
    const HttpOutcome out = co_await httpCall(_network, _scheduler, request, true,
                                              QJsonDocument(body).toJson(QJsonDocument::Compact), timeoutMs);
    if (out.kind == HttpOutcome::TimedOut) {
        // Whole seconds, rounded down: a 60000 ms limit reads as "60s" and a 1500 ms one as "1s".
        const QString secs = QString::number(timeoutMs / 1000);
        ErrorLog::instance().error(kTag, QStringLiteral("Request to %1 timed out after %2s").arg(endpoint, secs),
                                   std::nullopt);
        throw OllamaException(QStringLiteral("Ollama request timed out"),
                              QStringLiteral("TimeoutException after %1s").arg(secs),
                              OllamaException::Cause::TimedOut);
    }
    if (out.kind == HttpOutcome::Failed) {
        ErrorLog::instance().error(kTag, QStringLiteral("Network error calling ") + endpoint, out.error);
        throw OllamaException(QStringLiteral("Could not reach Ollama at %1 — check that the server is running "
                                             "and the phone is on the same network.")
                                  .arg(endpoint),
                              out.error, OllamaException::Cause::Transport);
    }
    // Only 2xx counts as success; the log and the message carry at most the first 300 characters
    // of the body, followed by "…".
    if (out.status < 200 || out.status > 299) {
        const QString head = shortenedBody(out.body, 300);
        ErrorLog::instance().error(kTag, QStringLiteral("Ollama returned %1: %2").arg(out.status).arg(head),
                                   std::nullopt);
        throw OllamaException(QStringLiteral("Ollama server returned %1: %2").arg(out.status).arg(head));
    }
    QJsonParseError parseError{};
    const QJsonDocument envelope = QJsonDocument::fromJson(out.body, &parseError);
    if (!envelope.isObject())
        throw OllamaException(QStringLiteral("Ollama envelope was not valid JSON: ") + shortenedBody(out.body, 300));
    const QJsonObject env = envelope.object();
    // The model's own output arrives as a string in "response"; that string is itself JSON text
    // and is parsed a second time below.
    const QString response = env.value(QStringLiteral("response")).toString().trimmed();
    if (response.isEmpty())
        throw OllamaException(QStringLiteral("Ollama returned an empty response. Envelope keys: ") +
                              env.keys().join(QStringLiteral(", ")));
    const QJsonDocument answer = QJsonDocument::fromJson(response.toUtf8());
    if (!answer.isObject()) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Model returned non-JSON despite format:json — first 200 "
                                                       "chars: ") +
                                            response.left(200));
        throw OllamaException(QStringLiteral("Model returned malformed JSON. Try a stronger model or check the prompt."));
    }
    // Falls back to "?" when the envelope has no done_reason; the value is logged under the label
    // model_loaded.
    const QString doneReason = env.value(QStringLiteral("done_reason")).toString(QStringLiteral("?"));
    ErrorLog::instance().info(kTag, QStringLiteral("OK in %1ms, model_loaded=%2")
                                        .arg(_clock.monotonicMs() - started)
                                        .arg(doneReason));
    co_return answer.object();
}

} // namespace quorlin
