#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <stdexcept>

class QNetworkAccessManager;

namespace quorlin {

class Scheduler;

struct ClaudeMessage {
    QString role; // "user" or "assistant"
    QString content;
    bool operator==(const ClaudeMessage&) const = default;
};

// A failed chat request; `message` is shown as is. Text form: "ClaudeException: " + message.
class ClaudeException : public std::runtime_error {
public:
    explicit ClaudeException(const QString& message);
    QString message() const { return _message; }

private:
    QString _message;
};

// Anthropic's Messages API with the user's own key (POST <base>/v1/messages, no streaming, 60-second limit).
class ClaudeClient {
public:
    static constexpr auto kModel = "claude-sonnet-5";
    static constexpr auto kApiVersion = "2023-06-01";
    static constexpr int kMaxTokens = 4096;
    static constexpr qint64 kTimeoutMs = 60000;

    ClaudeClient(QNetworkAccessManager& network, Scheduler& scheduler, QUrl baseUrl);
    virtual ~ClaudeClient() = default;

    // The reply's text; raises ClaudeException.
    virtual QCoro::Task<QString> send(QString apiKey, QList<ClaudeMessage> conversation);

    static QJsonObject buildRequestBody(const QList<ClaudeMessage>& conversation);
    // Every "text" block of "content", in order, joined and trimmed.
    static QString parseText(const QJsonObject& response);
    // The error text of a failed answer: "error"."message" of a JSON error body, else the body (at most 200
    // characters).
    static QString errorText(const QByteArray& body);

private:
    QNetworkAccessManager& _network;
    Scheduler& _scheduler;
    QUrl _baseUrl;
};

} // namespace quorlin
