/*
 * Answers POST /v1/chat/completions on a loopback server. Each body is recorded, the Authorization
 * header is checked against the stored "Bearer <key>" when one is set, and the answer comes from
 * the script queue or from completion(_reply).
 */
#include "fakes/openai_chat_server.h"

#include <QJsonArray>

namespace quorlin::test {

// Only choices[0].message.content varies. The id, model, timestamps and usage counts are fixed and
// do not reflect the content.
HttpAnswer OpenAiChatServer::completion(const QString& content) {
    return HttpAnswer::json(
        200, {{"id", "chatcmpl-123"},
              {"object", "chat.completion"},
              {"created", 1734000000},
              {"model", "gpt-4o-mini-2024-07-18"},
              {"choices", QJsonArray{QJsonObject{{"index", 0},
                                                 {"message", QJsonObject{{"role", "assistant"},
                                                                         {"content", content},
                                                                         {"refusal", QJsonValue::Null}}},
                                                 {"logprobs", QJsonValue::Null},
                                                 {"finish_reason", "stop"}}}},
              {"usage", QJsonObject{{"prompt_tokens", 52}, {"completion_tokens", 4}, {"total_tokens", 56}}}});
}

OpenAiChatServer::OpenAiChatServer() {
    _http.setHandler([this](const HttpRequest& req) {
        // Any other method or path gets 404 and is not recorded.
        if (req.method != "POST" || req.path != "/v1/chat/completions") return HttpAnswer::raw(404, "not found");
        // Recorded before the key check, so rejected requests also appear in bodies().
        _bodies << req.json();
        // An empty accepted key turns the check off. Otherwise the header must equal "Bearer "
        // plus the key byte for byte, so "bearer x" fails.
        if (!_acceptedKey.isEmpty() && req.header("authorization") != _acceptedKey)
            return HttpAnswer::json(401, {{"error", QJsonObject{{"message", "Incorrect API key provided."},
                                                                {"type", "invalid_request_error"},
                                                                {"param", QJsonValue::Null},
                                                                {"code", "invalid_api_key"}}}});
        // Only requests that pass the key check consume script entries.
        if (!_script.empty()) {
            HttpAnswer next = _script.front();
            _script.pop_front();
            return next;
        }
        return completion(_reply);
    });
}

} // namespace quorlin::test
