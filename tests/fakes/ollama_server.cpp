/*
 * Answers Ollama's model listing and generate calls for tests through a loopback HTTP server whose
 * handler is _answer. Each generate request is recorded and checked, then answered from the script
 * queue, the responder or a fixed JSON title. _envelope wraps the text either as one JSON object
 * or as NDJSON chunks. A held answer keeps the request body so that releaseHeld can build its
 * envelope later.
 */
#include "fakes/ollama_server.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorlin::test {

OllamaServer::Answer OllamaServer::Answer::json(const QJsonObject& object) {
    // The object is compacted into text and takes the Text path, so the JSON becomes the model's
    // "response" string inside a normal envelope.
    return text(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

OllamaServer::OllamaServer(QObject* parent) : QObject(parent) {
    // Every request the loopback server receives is routed to _answer.
    _http.setHandler([this](const HttpRequest& req) { return _answer(req); });
}

bool OllamaServer::listen(const QHostAddress& address, quint16 port) {
    return _http.listen(address, port);
}

HttpAnswer OllamaServer::_envelope(const QJsonObject& req, const QString& response) const {
    const QString model = req.value("model").toString();
    // toBool(true) gives true when "stream" is missing or not a boolean, so only an explicit false
    // selects the single-object answer.
    const bool stream = req.value("stream").toBool(true);
    QJsonObject last{{"model", model},
                     {"created_at", "2026-01-01T09:00:00.5Z"},
                     {"response", stream ? QString() : response},
                     {"done", true},
                     {"done_reason", "stop"},
                     {"context", QJsonArray{128006, 9125}},
                     {"total_duration", 5043500667LL},
                     {"eval_count", 290}};
    HttpAnswer a;
    if (!stream) {
        a.body = QJsonDocument(last).toJson(QJsonDocument::Compact);
        return a;
    }
    a.contentType = "application/x-ndjson";
    // Cuts the text into 8-character pieces: a 20-character response gives pieces of 8, 8 and 4,
    // then the done line, four lines in all. An empty response yields only the done line.
    for (qsizetype at = 0; at < response.size(); at += 8) {
        const QJsonObject part{{"model", model},
                               {"created_at", "2026-01-01T09:00:00.1Z"},
                               {"response", response.mid(at, 8)},
                               {"done", false}};
        a.chunks << QJsonDocument(part).toJson(QJsonDocument::Compact) + '\n';
    }
    a.chunks << QJsonDocument(last).toJson(QJsonDocument::Compact) + '\n';
    return a;
}

HttpAnswer OllamaServer::_answer(const HttpRequest& req) {
    if (req.method == "GET" && req.path == "/api/tags") {
        // Counted even when a replacement body is served.
        ++_tags;
        // A body set with setTagsBody is returned as it stands, and the model list is ignored.
        if (_tagsBody) return HttpAnswer::raw(200, *_tagsBody, "application/json");
        QJsonArray models;
        for (const QString& name : _models)
            models.append(QJsonObject{{"name", name}, {"model", name}, {"size", 4920753328LL},
                                      {"details", QJsonObject{{"format", "gguf"}, {"family", "llama"}}}});
        return HttpAnswer::json(200, {{"models", models}});
    }
    // The path is checked before the method, so a GET to /api/generate gets 405 and an unknown
    // path gets 404 whatever its method.
    if (req.path != "/api/generate") return HttpAnswer::raw(404, "404 page not found");
    if (req.method != "POST") return HttpAnswer::raw(405, "405 method not allowed");
    const QJsonDocument doc = QJsonDocument::fromJson(req.body);
    if (!doc.isObject()) return HttpAnswer::json(400, {{"error", "invalid character in request body"}});
    const QJsonObject body = doc.object();
    // Recorded before the model checks, so refused requests are listed too; a body that is not a
    // JSON object is not recorded.
    _generate << body;
    // These checks only note problems; the request is still answered normally.
    if (!req.header("content-type").startsWith("application/json")) _problems << "Content-Type is not JSON";
    if (body.value("format") != QJsonValue("json")) _problems << "format is not \"json\"";
    if (!body.value("prompt").isString()) _problems << "no prompt";
    if (!body.value("model").isString()) return HttpAnswer::json(400, {{"error", "model is required"}});
    const QString model = body.value("model").toString();
    if (!_models.contains(model))
        return HttpAnswer::json(404, {{"error", QStringLiteral("model \"%1\" not found, try pulling it first").arg(model)}});

    // Script entries are used in FIFO order, one per request that passes the model checks, and
    // they take precedence over the responder.
    if (!_script.empty()) {
        const Answer next = _script.front();
        _script.pop_front();
        // Envelope answers go out unwrapped.
        if (next.kind == Answer::Envelope) return next.whole;
        if (next.kind == Answer::Held) {
            // The body is kept so that releaseHeld can build the envelope with this request's
            // model and stream flag.
            _heldRequests << body;
            return HttpAnswer::held();
        }
        return _envelope(body, next.response);
    }
    const QString response = _responder ? _responder(body) : QStringLiteral("{\"title\": \"Fake Title\"}");
    return _envelope(body, response);
}

bool OllamaServer::releaseHeld(const QString& response) {
    // Releases the oldest held request first and returns false when none is waiting; otherwise it
    // returns what the loopback server's release reports.
    if (_heldRequests.isEmpty()) return false;
    const QJsonObject req = _heldRequests.takeFirst();
    return _http.release(_envelope(req, response));
}

} // namespace quorlin::test
