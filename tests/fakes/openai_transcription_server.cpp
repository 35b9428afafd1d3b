/*
 * Runs a minimal HTTP/1.1 server on QTcpServer. The bytes of each connection collect in _buffers
 * until the head and Content-Length body bytes have arrived. _handle then parses the request line,
 * the headers and the multipart form into a TranscriptionRequest, records it, and picks an answer
 * in this order: 401 for a missing or wrong bearer, 404 for a wrong path, 400 for format problems,
 * then the script, the handler and the default. _answered marks sockets that got a reply, so a
 * disconnect before one counts as abandoned. Held sockets wait in _held until release.
 */
#include "fakes/openai_transcription_server.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>

namespace quorlin::test {

namespace {

// Any other form field name is recorded as an unknown-field problem, which leads to a 400.
const QStringList kKnownFields = {"model", "language", "response_format", "prompt", "temperature", "include[]",
                                  "timestamp_granularities[]", "chunking_strategy", "stream"};
const QStringList kResponseFormats = {"json", "text", "srt", "verbose_json", "vtt"};

// An unlisted status gets the phrase "Status"; the numeric code in the status line is still
// correct.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// The value of a header in `head` (case-insensitive name), or empty.
QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    const QList<QByteArray> lines = head.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) return line.mid(colon + 1).trimmed();
    }
    return {};
}

// A parameter of a header value such as `form-data; name="file"; filename="a.wav"`.
QByteArray headerParam(const QByteArray& value, const QByteArray& name) {
    // The parameter must follow the start of the value or a ';', so searching for name does not
    // match inside filename. For form-data; name="file"; filename="a.wav", name gives file and
    // filename gives a.wav.
    const QRegularExpression re(QStringLiteral("(?:^|;)\\s*%1=(\"([^\"]*)\"|[^;\\s]*)").arg(QString::fromLatin1(name)),
                                QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromUtf8(value));
    if (!m.hasMatch()) return {};
    // A quoted value returns the text inside the quotes, even when that is empty (name="" gives
    // empty). An unquoted one such as boundary=abc returns abc.
    return (m.capturedLength(2) > 0 || m.captured(1).startsWith('"') ? m.captured(2) : m.captured(1)).toUtf8();
}

} // namespace

TranscriptionAnswer TranscriptionAnswer::text(const QString& transcript) {
    QJsonObject o{{"text", transcript}};
    return raw(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TranscriptionAnswer TranscriptionAnswer::raw(int status, const QByteArray& body, const QByteArray& contentType) {
    TranscriptionAnswer a;
    a.status = status;
    a.body = body;
    a.contentType = contentType;
    return a;
}

TranscriptionAnswer TranscriptionAnswer::error(int status, const QString& message, const QString& type,
                                               const QString& code) {
    QJsonObject inner{{"message", message}, {"type", type}, {"param", QJsonValue::Null},
                      {"code", code.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(code)}};
    return raw(status, QJsonDocument(QJsonObject{{"error", inner}}).toJson(QJsonDocument::Compact));
}

TranscriptionAnswer TranscriptionAnswer::dropped() {
    TranscriptionAnswer a;
    a.drop = true;
    return a;
}

TranscriptionAnswer TranscriptionAnswer::cutOffAfterStatus(int status) {
    // _write sends only the first half of this body, under a Content-Length for the whole body.
    TranscriptionAnswer a = raw(status, R"({"text":"this answer never arrives whole"})");
    a.cutOff = true;
    return a;
}

TranscriptionAnswer TranscriptionAnswer::held() {
    TranscriptionAnswer a;
    a.hold = true;
    return a;
}

OpenAiTranscriptionServer::OpenAiTranscriptionServer(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &OpenAiTranscriptionServer::_onConnection);
}

OpenAiTranscriptionServer::~OpenAiTranscriptionServer() = default;

// Port 0 lets the system pick a port; baseUrl reads it back from serverPort.
bool OpenAiTranscriptionServer::listen() { return _server.listen(QHostAddress::LocalHost, 0); }

QUrl OpenAiTranscriptionServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()));
}

void OpenAiTranscriptionServer::enqueue(const QList<TranscriptionAnswer>& answers) {
    for (const auto& a : answers) _script.push_back(a);
}

int OpenAiTranscriptionServer::heldCount() const {
    int n = 0;
    // A QPointer becomes null once its socket is deleted, and disconnected sockets are not counted
    // either.
    for (const auto& s : _held)
        if (s && s->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

bool OpenAiTranscriptionServer::release(const TranscriptionAnswer& answer) {
    // Held entries whose client has left are popped and discarded for good, so release answers the
    // oldest socket that is still connected.
    while (!_held.empty()) {
        QPointer<QTcpSocket> socket = _held.front();
        _held.pop_front();
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) continue;
        // Marked before writing so that the later disconnect is not counted as abandoned.
        _answered[socket] = true;
        _write(socket, answer);
        return true;
    }
    return false;
}

void OpenAiTranscriptionServer::_onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // Parenting ties any socket that never disconnects to the server's lifetime.
        socket->setParent(this);
        _buffers.insert(socket, {});
        _answered.insert(socket, false);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Held sockets whose client gives up count as abandoned. Dropped ones do not, because
            // _handle marks them answered before aborting.
            if (!_answered.value(socket)) {
                ++_abandoned;
                emit connectionAbandoned();
            }
            _buffers.remove(socket);
            _answered.remove(socket);
            socket->deleteLater();
        });
    }
}

void OpenAiTranscriptionServer::_onReadable(QTcpSocket* socket) {
    // The buffer is removed once a request is complete, so later bytes on the same connection are
    // ignored: one request per connection.
    if (!_buffers.contains(socket)) return;
    QByteArray& buf = _buffers[socket];
    buf += socket->readAll();
    const qsizetype headEnd = buf.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    const QByteArray head = buf.left(headEnd);
    bool ok = false;
    // A missing or non-numeric Content-Length leaves ok false.
    const qint64 length = headerValue(head, "Content-Length").toLongLong(&ok);
    if (!ok) {
        // The client always knows the size of a form with a file; a chunked upload is not expected.
        TranscriptionRequest req;
        // This entry has only the problem set: the method and path stay empty, and requestReceived
        // is not emitted for it.
        req.problems << "no Content-Length";
        _requests.append(req);
        _buffers.remove(socket);
        _answered[socket] = true;
        _write(socket, TranscriptionAnswer::error(400, "Missing Content-Length."));
        return;
    }
    // Waits for length bytes after the blank line. With headEnd 100 and length 50, buf needs at
    // least 154 bytes; any extra bytes are ignored.
    if (buf.size() - (headEnd + 4) < length) return;
    const QByteArray body = buf.mid(headEnd + 4, length);
    _buffers.remove(socket);
    _handle(socket, head, body);
}

void OpenAiTranscriptionServer::_handle(QTcpSocket* socket, const QByteArray& head, const QByteArray& body) {
    TranscriptionRequest req;
    // "POST /v1/audio/transcriptions HTTP/1.1" splits into method, path and version; value() gives
    // empty bytes for missing parts.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    req.method = requestLine.value(0);
    req.path = requestLine.value(1);
    req._authorization = headerValue(head, "Authorization");
    req.contentType = headerValue(head, "Content-Type");
    if (req.method != "POST") req.problems << "method is " + QString::fromLatin1(req.method);
    if (req.path != "/v1/audio/transcriptions") req.problems << "path is " + QString::fromLatin1(req.path);
    _parseForm(req, body);

    // The index is the request's position in requests(). It is emitted before an answer is chosen,
    // so a connected slot sees the request before the reply is written.
    const int index = int(_requests.size());
    _requests.append(req);
    emit requestReceived(index);

    TranscriptionAnswer answer;
    // The size check requires a non-empty token after "Bearer ". The key is checked first, so a
    // bad key gets 401 even for a wrong path or a malformed form.
    const bool bearer = req._authorization.startsWith("Bearer ") && req._authorization.size() > 7;
    if (!bearer || (!_acceptedKey.isEmpty() && !req.bearerIs(_acceptedKey))) {
        answer = TranscriptionAnswer::error(401, "Incorrect API key provided.", "invalid_request_error",
                                            "invalid_api_key");
    } else if (req.path != "/v1/audio/transcriptions") {
        // Only a problem other than a blank prompt leads to 400, but the message joins every
        // problem, the blank prompt included.
        answer = TranscriptionAnswer::error(404, "Invalid URL.");
    } else if (std::any_of(req.problems.cbegin(), req.problems.cend(),
                           [](const QString& p) { return !p.startsWith(QLatin1String("blank prompt")); })) {
        // A blank prompt is our own client's contract, not something the service refuses.
        answer = TranscriptionAnswer::error(400, req.problems.join("; "));
    } else if (!_script.empty()) {
        answer = _script.front();
        _script.pop_front();
    } else if (auto fromHandler = _handler ? _handler(req) : std::nullopt) {
        answer = *fromHandler;
    } else {
        answer = _default;
    }

    // A held socket is not marked answered, so a client that disconnects while waiting counts as
    // abandoned.
    if (answer.hold) {
        _held.push_back(QPointer<QTcpSocket>(socket));
        emit requestHeld(index);
        return;
    }
    _answered[socket] = true;
    // Marked answered before the abort, so closing this way is not counted as abandoned.
    if (answer.drop) {
        socket->abort();
        return;
    }
    _write(socket, answer);
}

void OpenAiTranscriptionServer::_parseForm(TranscriptionRequest& req, const QByteArray& body) {
    // A body that is not multipart gets only this problem; the file and model checks below are
    // skipped.
    if (!req.contentType.startsWith("multipart/form-data")) {
        req.problems << "content type is " + QString::fromLatin1(req.contentType);
        return;
    }
    const QByteArray boundary = headerParam(req.contentType, "boundary");
    if (boundary.isEmpty()) {
        req.problems << "no multipart boundary";
        return;
    }
    // The body must begin with "--" plus the boundary, with no preamble.
    const QByteArray delim = "--" + boundary;
    const QByteArrayView all(body);
    if (!all.startsWith(delim)) {
        req.problems << "body does not start with the boundary";
        return;
    }
    // After each delimiter, "--" marks the closing boundary and "\r\n" starts a part. Anything
    // else stops the walk with closed still false.
    qsizetype pos = delim.size();
    bool closed = false;
    while (pos < all.size()) {
        if (all.sliced(pos).startsWith("--")) {
            closed = true;
            break;
        }
        if (!all.sliced(pos).startsWith("\r\n")) break;
        pos += 2;
        // A part ends at the next CRLF plus delimiter; that CRLF belongs to the delimiter, not to
        // the part's content.
        const qsizetype next = all.indexOf(QByteArray("\r\n" + delim), pos);
        if (next < 0) break;
        const QByteArrayView part = all.sliced(pos, next - pos);
        pos = next + 2 + delim.size();

        const qsizetype split = part.indexOf("\r\n\r\n");
        if (split < 0) {
            req.problems << "a part without headers";
            continue;
        }
        const QByteArray partHead = "\r\n" + part.first(split).toByteArray();
        const QByteArrayView content = part.sliced(split + 4);
        const QByteArray disposition = headerValue(partHead, "Content-Disposition");
        const QString name = QString::fromUtf8(headerParam(disposition, "name"));
        if (!disposition.startsWith("form-data") || name.isEmpty()) {
            req.problems << "a part without a form-data name";
            continue;
        }
        // A duplicate is flagged but still parsed. A later text field overwrites the earlier one
        // in fields, and a second file part replaces the first.
        if (req.fieldOrder.contains(name)) req.problems << "field " + name + " sent twice";
        req.fieldOrder << name;
        if (name == "file") {
            req.fileName = headerParam(disposition, "filename");
            req.fileContentType = headerValue(partHead, "Content-Type");
            req.fileSize = content.size();
            // At most 64 bytes; a shorter file is copied whole.
            req.fileHead = content.first(qMin<qsizetype>(64, content.size())).toByteArray();
            req.fileBytes = content.toByteArray();
            if (req.fileName.isEmpty()) req.problems << "file part without a filename";
        } else {
            if (!kKnownFields.contains(name)) req.problems << "unknown field " + name;
            req.fields.insert(name, QString::fromUtf8(content.toByteArray()));
        }
    }
    // These checks run even when the walk stopped early.
    if (!closed) req.problems << "multipart body is not closed by the final boundary";
    // fileSize stays -1 unless a file part was parsed.
    if (req.fileSize < 0) req.problems << "no file part";
    if (req.fields.value("model").isEmpty()) req.problems << "no model";
    if (req.fields.contains("response_format") && !kResponseFormats.contains(req.fields.value("response_format")))
        req.problems << "unknown response_format " + req.fields.value("response_format");
    // A prompt that is present but only whitespace is noted, and _handle does not turn that
    // problem alone into a 400.
    if (req.fields.contains("prompt") && req.fields.value("prompt").trimmed().isEmpty())
        req.problems << "blank prompt";
}

void OpenAiTranscriptionServer::_write(QTcpSocket* socket, const TranscriptionAnswer& answer) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    out += "Content-Type: " + answer.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    // Tells the client that each connection carries one request.
    out += "Connection: close\r\n\r\n";
    if (answer.cutOff) {
        // Integer division: a 41-byte body sends 20 bytes, while Content-Length still announces
        // 41.
        out += answer.body.left(answer.body.size() / 2);
        socket->write(out);
        // The flush pushes the partial bytes out before abort, which discards any data still
        // buffered.
        socket->flush();
        socket->abort();
        return;
    }
    out += answer.body;
    socket->write(out);
    // disconnectFromHost closes the connection only once the pending bytes have been written.
    socket->disconnectFromHost(); // after the bytes are written
}

} // namespace quorlin::test
