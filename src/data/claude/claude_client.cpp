/*
 * Sends a conversation to Anthropic's Messages API and returns the reply text, or throws a
 * ClaudeException whose message can be shown as is. send() checks the key, posts the body from
 * buildRequestBody through httpCall, then maps each kind of failure to its own message. The static
 * helpers keep no state and can be used on their own.
 */
#include "data/claude/claude_client.h"

#include "data/llm/http_call.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorlin {

// The message is stored without the prefix, so message() gives the text to show while what()
// carries the prefixed form.
ClaudeException::ClaudeException(const QString& message)
    : std::runtime_error((QStringLiteral("ClaudeException: ") + message).toStdString()), _message(message) {}

ClaudeClient::ClaudeClient(QNetworkAccessManager& network, Scheduler& scheduler, QUrl baseUrl)
    : _network(network), _scheduler(scheduler), _baseUrl(std::move(baseUrl)) {}

QJsonObject ClaudeClient::buildRequestBody(const QList<ClaudeMessage>& conversation) {
    QJsonArray messages;
    for (const ClaudeMessage& m : conversation) messages.append(QJsonObject{{"role", m.role}, {"content", m.content}});
    return QJsonObject{{"model", kModel}, {"max_tokens", kMaxTokens}, {"messages", messages}};
}

QString ClaudeClient::parseText(const QJsonObject& response) {
    QString text;
    // A missing or non-array content gives an empty result, which send() reports as an empty
    // reply; blocks that are not objects or not of type text are skipped.
    for (const QJsonValue& block : response.value(QStringLiteral("content")).toArray()) {
        if (!block.isObject()) continue;
        const QJsonObject o = block.toObject();
        if (o.value(QStringLiteral("type")).toString() == QLatin1String("text"))
            text += o.value(QStringLiteral("text")).toString();
    }
    return text.trimmed();
}

QString ClaudeClient::errorText(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // Only the error.message form of a JSON body is read; when that message is not a string, the
    // whole body is returned without the 200-character cut.
    if (doc.isObject() && doc.object().value(QStringLiteral("error")).isObject()) {
        const QJsonValue message = doc.object().value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
        return message.isString() ? message.toString() : QString::fromUtf8(body);
    }
    const QString text = QString::fromUtf8(body);
    return text.size() <= 200 ? text : text.left(200);
}

QCoro::Task<QString> ClaudeClient::send(QString apiKey, QList<ClaudeMessage> conversation) {
    apiKey = apiKey.trimmed();
    if (apiKey.isEmpty()) throw ClaudeException(QStringLiteral("No Anthropic API key set — add one to start chatting."));
    QString base = _baseUrl.toString();
    while (base.endsWith('/')) base.chop(1);
    QNetworkRequest request{QUrl(base + QStringLiteral("/v1/messages"))};
    request.setRawHeader("x-api-key", apiKey.toUtf8());
    request.setRawHeader("anthropic-version", kApiVersion);
    request.setRawHeader("content-type", "application/json");
    const HttpOutcome out =
        co_await httpCall(_network, _scheduler, request, true,
                          QJsonDocument(buildRequestBody(conversation)).toJson(QJsonDocument::Compact), kTimeoutMs);
    if (out.kind != HttpOutcome::Answered)
        throw ClaudeException(QStringLiteral("Could not reach Claude — check your connection."));
    if (out.status == 401 || out.status == 403)
        throw ClaudeException(QStringLiteral("Claude rejected the API key — check it and try again."));
    // Any other status shows its number with errorText's reading of the body, e.g. status 500
    // gives "Claude error 500: " followed by the server's message.
    if (out.status != 200)
        throw ClaudeException(QStringLiteral("Claude error %1: %2").arg(out.status).arg(errorText(out.body)));
    const QJsonDocument doc = QJsonDocument::fromJson(out.body);
    if (!doc.isObject()) throw ClaudeException(QStringLiteral("Unexpected response from Claude."));
    const QString reply = parseText(doc.object());
    if (reply.isEmpty()) throw ClaudeException(QStringLiteral("Claude returned an empty reply."));
    co_return reply;
}

} // namespace quorlin
