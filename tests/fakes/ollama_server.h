#pragma once

#include "fakes/loopback_http_server.h"

#include <QJsonObject>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

namespace quorlin::test {

// A loopback Ollama server: GET /api/tags lists the pulled models; POST /api/generate answers with the model's
// text in "response" (JSON text for "format": "json"), as one envelope for "stream": false or as NDJSON
// chunks ending with "done": true otherwise (Ollama streams by default). A model that is not pulled gets
// Ollama's 404 {"error": "model \"x\" not found, try pulling it first"}. Scripted answers replace the model's
// text for the next requests: a slow answer (held until released), an invalid JSON text inside a good
// envelope, a server error.
class OllamaServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        enum Kind { Text, Envelope, Held } kind = Text;
        QString response; // Text: the model's answer text
        HttpAnswer whole; // Envelope: the whole HTTP answer
        static Answer text(const QString& response) { return {Text, response, {}}; }
        static Answer json(const QJsonObject& object);
        static Answer http(const HttpAnswer& answer) { return {Envelope, {}, answer}; }
        static Answer held() { return {Held, {}, {}}; }
    };

    explicit OllamaServer(QObject* parent = nullptr);
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    QUrl baseUrl() const { return _http.baseUrl(); }
    quint16 port() const { return _http.port(); }
    LoopbackHttpServer& http() { return _http; }

    void setModels(const QStringList& models) { _models = models; }
    // Replaces the /api/tags body (a host that is not an Ollama server).
    void setTagsBody(const QByteArray& body) { _tagsBody = body; }
    void enqueue(const Answer& answer) { _script.push_back(answer); }
    // The model's text when nothing is scripted; the default echoes {"title": "Fake Title"}.
    void setResponder(std::function<QString(const QJsonObject& request)> responder) { _responder = std::move(responder); }

    // The bodies of the /api/generate requests and the problems found in them (empty for good ones).
    QList<QJsonObject> generateRequests() const { return _generate; }
    QStringList problems() const { return _problems; }
    int tagsRequests() const { return _tags; }
    bool releaseHeld(const QString& response);

private:
    HttpAnswer _answer(const HttpRequest& req);
    HttpAnswer _envelope(const QJsonObject& req, const QString& response) const;

    LoopbackHttpServer _http;
    QStringList _models{QStringLiteral("llama3.1:8b")};
    std::optional<QByteArray> _tagsBody;
    std::deque<Answer> _script;
    std::function<QString(const QJsonObject&)> _responder;
    QList<QJsonObject> _generate;
    QList<QJsonObject> _heldRequests;
    QStringList _problems;
    int _tags = 0;
};

} // namespace quorlin::test
