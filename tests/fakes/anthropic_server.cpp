/*
 * Imitates the Messages API on a loopback HTTP server. The constructor routes every request to
 * _answer, which records the key and body and applies the header and body checks in a fixed order.
 * It then returns the first queued answer or echoes the last message. reply, text and error build
 * the answer bodies, both for _answer and for tests that enqueue them.
 */
#include "fakes/anthropic_server.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorlin::test {

AnthropicServer::AnthropicServer(QObject* parent) : QObject(parent) {
    // The handler captures this; _http is a member, so it cannot outlive the server.
    _http.setHandler([this](const HttpRequest& req) { return _answer(req); });
}

bool AnthropicServer::listen() {
    return _http.listen();
}

HttpAnswer AnthropicServer::reply(const QJsonArray& content) {
    return HttpAnswer::json(200, {{"id", "msg_01XyZ"},
                                  {"type", "message"},
                                  {"role", "assistant"},
                                  {"model", "claude-sonnet-5"},
                                  {"content", content},
                                  {"stop_reason", "end_turn"},
                                  {"stop_sequence", QJsonValue::Null},
                                  {"usage", QJsonObject{{"input_tokens", 25}, {"output_tokens", 12}}}});
}

HttpAnswer AnthropicServer::text(const QString& text) {
    return reply(QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}});
}

HttpAnswer AnthropicServer::error(int status, const QString& type, const QString& message,
                                  const QByteArray& retryAfter) {
    HttpAnswer a = HttpAnswer::json(status, {{"type", "error"},
                                             {"error", QJsonObject{{"type", type}, {"message", message}}},
                                             {"request_id", "req_011CfakeRequest"}});
    if (!retryAfter.isEmpty()) a.headers << qMakePair(QByteArray("retry-after"), retryAfter);
    return a;
}

// A wrong method or path is rejected before anything is recorded. So bodies() and keyWas count
// only requests to the messages endpoint, including ones rejected by a later check.
HttpAnswer AnthropicServer::_answer(const HttpRequest& req) {
    if (req.method != "POST" || req.path != "/v1/messages")
        return error(404, "not_found_error", "Not found");
    _keys << req.header("x-api-key");
    const QJsonObject body = req.json();
    _bodies << body;
    // A missing key always fails; when no accepted key has been set, any non-empty key passes.
    if (req.header("x-api-key").isEmpty() || (!_acceptedKey.isEmpty() && req.header("x-api-key") != _acceptedKey))
        return error(401, "authentication_error", "invalid x-api-key");
    if (req.header("anthropic-version").isEmpty())
        return error(400, "invalid_request_error", "anthropic-version: header is required");
    // Version and content-type mismatches are only noted in problems(); the request still goes on
    // to the body checks.
    if (req.header("anthropic-version") != "2023-06-01") _problems << "unexpected anthropic-version";
    if (!req.header("content-type").startsWith("application/json")) _problems << "content-type is not JSON";
    if (!body.value("model").isString() || !body.value("max_tokens").isDouble())
        return error(400, "invalid_request_error", "model: Field required");
    const QJsonArray messages = body.value("messages").toArray();
    // Roles must alternate starting from user: index 0 is user, 1 is assistant, 2 is user, so
    // [user, user] fails at index 1.
    for (int i = 0; i < messages.size(); ++i) {
        const QString role = messages[i].toObject().value("role").toString();
        if (role != (i % 2 == 0 ? QLatin1String("user") : QLatin1String("assistant")))
            return error(400, "invalid_request_error", "messages: roles must alternate between \"user\" and \"assistant\"");
    }
    // An empty list passes the loop untouched and is caught here.
    if (messages.isEmpty()) return error(400, "invalid_request_error", "messages: at least one message is required");
    // Queued answers are used first-in first-out, and only by requests that passed every check.
    if (!_script.empty()) {
        HttpAnswer next = _script.front();
        _script.pop_front();
        return next;
    }
    // The echo reads content as a string, so a message whose content is an array of blocks echoes
    // as the prefix alone.
    return text(QStringLiteral("You said: ") + messages.last().toObject().value("content").toString());
}

} // namespace quorlin::test
