#pragma once

#include "fakes/loopback_http_server.h"

#include <QJsonObject>
#include <QStringList>

#include <deque>
#include <functional>

namespace quorlin::test {

// A loopback stand-in for Anthropic's Messages API (POST /v1/messages). Every request is checked against the
// published format: the "x-api-key" header (a key other than the accepted one gets 401 authentication_error),
// "anthropic-version" (missing: 400), a JSON body with "model", "max_tokens" and "messages" alternating from
// "user". A good request gets the next scripted answer, or a text reply echoing the last message. Error answers
// use the API's shape {"type":"error","error":{"type":..,"message":..}}. Keys are compared, never printed.
class AnthropicServer : public QObject {
    Q_OBJECT
public:
    explicit AnthropicServer(QObject* parent = nullptr);
    bool listen();
    QUrl baseUrl() const { return _http.baseUrl(); }
    LoopbackHttpServer& http() { return _http; }

    void setAcceptedKey(const QString& key) { _acceptedKey = key.toUtf8(); }
    void enqueue(const HttpAnswer& answer) { _script.push_back(answer); }

    // A success body whose content is the given blocks.
    static HttpAnswer reply(const QJsonArray& content);
    static HttpAnswer text(const QString& text);
    static HttpAnswer error(int status, const QString& type, const QString& message,
                            const QByteArray& retryAfter = {});

    QList<QJsonObject> bodies() const { return _bodies; }
    QStringList problems() const { return _problems; }
    // Whether request `i` carried exactly this key.
    bool keyWas(int i, const QString& key) const { return _keys.value(i) == key.toUtf8(); }

private:
    HttpAnswer _answer(const HttpRequest& req);

    LoopbackHttpServer _http;
    QByteArray _acceptedKey;
    std::deque<HttpAnswer> _script;
    QList<QJsonObject> _bodies;
    QList<QByteArray> _keys;
    QStringList _problems;
};

} // namespace quorlin::test
