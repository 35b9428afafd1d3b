#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>

class QTcpSocket;

namespace quorlin::test {

// One request as the fake saw it. The key itself is kept only for comparison (`bearerIs`), so a failing
// test never prints it.
struct TranscriptionRequest {
    QByteArray method;
    QByteArray path;
    QByteArray contentType;
    QMap<QString, QString> fields; // every text field of the form: model, language, response_format, prompt, ...
    QStringList fieldOrder;        // names of all parts in the order sent, "file" included
    QByteArray fileName;           // the file part's filename parameter
    QByteArray fileContentType;
    qint64 fileSize = -1;          // -1: no file part
    QByteArray fileHead;           // the file's first 64 bytes
    QByteArray fileBytes;          // the whole file
    QStringList problems;          // where the request breaks the wire format; empty for a good one

    bool bearerIs(const QString& key) const { return _authorization == "Bearer " + key.toUtf8(); }
    bool hasAuthorization() const { return !_authorization.isEmpty(); }

private:
    friend class OpenAiTranscriptionServer;
    QByteArray _authorization;
};

// What the fake answers to one request.
struct TranscriptionAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Close the connection without an answer. Qt's network access resends a request whose fresh connection
    // closes before any answer byte, so one drop may show up as two requests; cutOff is deterministic.
    bool drop = false;
    bool cutOff = false; // send the status line and half the body, then close the connection
    bool hold = false; // answer only when the test calls release(); see requestHeld

    static TranscriptionAnswer text(const QString& transcript); // 200 {"text": ...}
    static TranscriptionAnswer raw(int status, const QByteArray& body, const QByteArray& contentType = "application/json");
    // OpenAI's error shape: {"error":{"message":..,"type":..,"param":null,"code":..}}
    static TranscriptionAnswer error(int status, const QString& message, const QString& type = "invalid_request_error",
                                     const QString& code = {});
    static TranscriptionAnswer dropped();
    static TranscriptionAnswer cutOffAfterStatus(int status = 200);
    static TranscriptionAnswer held();
};

// A loopback stand-in for POST /v1/audio/transcriptions (HTTP/1.1 over QTcpServer, one request per
// connection). Every request is parsed and checked against the wire format (method, path, multipart form
// with a file part and the model/language/response_format/prompt fields, the Authorization header) and
// recorded. A request with a wrong key gets OpenAI's 401 and a malformed one its 400, as the real service
// would answer; a good one gets the next scripted answer (or the handler's, or the default answer).
class OpenAiTranscriptionServer : public QObject {
    Q_OBJECT
public:
    explicit OpenAiTranscriptionServer(QObject* parent = nullptr);
    ~OpenAiTranscriptionServer() override;

    bool listen(); // 127.0.0.1 on a port chosen by the system
    QUrl baseUrl() const; // http://127.0.0.1:<port>, the value for "openai_base_url"

    // Only this key is accepted; others get 401 invalid_api_key. Empty (default): any bearer token is accepted.
    void setAcceptedKey(const QString& key) { _acceptedKey = key; }
    // Answers to the next requests, in order.
    void enqueue(const TranscriptionAnswer& answer) { _script.push_back(answer); }
    void enqueue(const QList<TranscriptionAnswer>& answers);
    // Consulted when the script is empty; nullopt falls through to the default answer.
    void setHandler(std::function<std::optional<TranscriptionAnswer>(const TranscriptionRequest&)> handler) {
        _handler = std::move(handler);
    }
    void setDefaultAnswer(const TranscriptionAnswer& answer) { _default = answer; }

    const QList<TranscriptionRequest>& requests() const { return _requests; }
    int requestCount() const { return int(_requests.size()); }
    // Held requests whose client is still connected.
    int heldCount() const;
    // Answers the oldest held request; false when none is held (or its client went away).
    bool release(const TranscriptionAnswer& answer);
    // Connections the client closed before an answer was written.
    int abandonedCount() const { return _abandoned; }

signals:
    void requestReceived(int index);
    void requestHeld(int index);
    void connectionAbandoned();

private:
    void _onConnection();
    void _onReadable(QTcpSocket* socket);
    void _handle(QTcpSocket* socket, const QByteArray& head, const QByteArray& body);
    static void _write(QTcpSocket* socket, const TranscriptionAnswer& answer);
    static void _parseForm(TranscriptionRequest& req, const QByteArray& body);

    QTcpServer _server;
    QString _acceptedKey;
    std::deque<TranscriptionAnswer> _script;
    std::function<std::optional<TranscriptionAnswer>(const TranscriptionRequest&)> _handler;
    TranscriptionAnswer _default = TranscriptionAnswer::text("Hello from the fake.");
    QList<TranscriptionRequest> _requests;
    QMap<QTcpSocket*, QByteArray> _buffers;
    std::deque<QPointer<QTcpSocket>> _held;
    QMap<QTcpSocket*, bool> _answered;
    int _abandoned = 0;
};

} // namespace quorlin::test
