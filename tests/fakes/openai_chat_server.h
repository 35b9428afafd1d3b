#pragma once

#include "fakes/loopback_http_server.h"

#include <QJsonObject>

#include <deque>

namespace quorlin::test {

// A loopback stand-in for OpenAI's POST /v1/chat/completions: a bearer key other than the accepted one gets
// OpenAI's 401 {"error": {"message", "type", "param", "code": "invalid_api_key"}}; a good request gets the next
// scripted answer or a chat completion whose message content is `reply`. Keys are compared, never printed.
class OpenAiChatServer {
public:
    OpenAiChatServer();
    bool listen() { return _http.listen(); }
    QUrl baseUrl() const { return _http.baseUrl(); }
    LoopbackHttpServer& http() { return _http; }

    void setAcceptedKey(const QString& key) { _acceptedKey = "Bearer " + key.toUtf8(); }
    void setReply(const QString& reply) { _reply = reply; }
    void enqueue(const HttpAnswer& answer) { _script.push_back(answer); }
    static HttpAnswer completion(const QString& content);

    QList<QJsonObject> bodies() const { return _bodies; }

private:
    LoopbackHttpServer _http;
    QByteArray _acceptedKey;
    QString _reply = QStringLiteral("Fake Title");
    std::deque<HttpAnswer> _script;
    QList<QJsonObject> _bodies;
};

} // namespace quorlin::test
