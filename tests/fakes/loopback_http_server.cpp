/*
 * Runs a minimal HTTP/1.1 server on loopback for tests. Each socket's bytes are buffered until the
 * header block and Content-Length bytes of body have arrived. The request is then recorded,
 * requestReceived is emitted, and the handler's answer is written before the connection closes. A
 * held answer parks the socket in _held until release() writes to it. A socket that disconnects
 * after sending a complete request but before any answer counts as abandoned.
 */
#include "fakes/loopback_http_server.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace quorlin::test {

namespace {
// A status without an entry here gets the generic phrase, so 201 is written as "HTTP/1.1 201
// Status".
QByteArray reasonFor(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 529: return "Overloaded";
    default: return "Status";
    }
}
} // namespace

QJsonObject HttpRequest::json() const {
    // Invalid JSON, or JSON that is not an object, yields an empty object.
    return QJsonDocument::fromJson(body).object();
}

HttpAnswer HttpAnswer::json(int status, const QJsonObject& body) {
    HttpAnswer a;
    a.status = status;
    a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return a;
}

HttpAnswer HttpAnswer::raw(int status, const QByteArray& body, const QByteArray& contentType) {
    HttpAnswer a;
    a.status = status;
    a.body = body;
    a.contentType = contentType;
    return a;
}

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent) {
    // Accepted sockets are children of _server, which the destructor relies on. When a socket
    // disconnects, its buffer is dropped. It counts as abandoned only if it had sent data, a full
    // request had been parsed, and nothing was written back.
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                if (_buffers.remove(socket) && socket->property("answered").toBool() == false &&
                    socket->property("complete").toBool())
                    ++_abandoned;
                socket->deleteLater();
            });
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The connections go first: closing one signals into this object, whose members are going away.
    for (QTcpSocket* socket : _server.findChildren<QTcpSocket*>()) {
        // Disconnecting first keeps the disconnected signal raised during deletion from reaching
        // the lambdas above.
        socket->disconnect(this);
        delete socket;
    }
}

bool LoopbackHttpServer::listen(const QHostAddress& address, quint16 port) {
    if (!address.isLoopback()) return false; // fakes never listen beyond this machine
    return _server.listen(address, port);
}

QUrl LoopbackHttpServer::baseUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(_server.serverAddress().toString());
    url.setPort(_server.serverPort());
    return url;
}

int LoopbackHttpServer::heldCount() const {
    int n = 0;
    for (const auto& s : _held)
        if (s && s->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

bool LoopbackHttpServer::release(const HttpAnswer& answer) {
    // Dead or deleted sockets are dropped while searching, so one call may shrink _held by several
    // entries.
    while (!_held.empty()) {
        QPointer<QTcpSocket> s = _held.front();
        _held.pop_front();
        if (s && s->state() == QAbstractSocket::ConnectedState) {
            _write(s, answer);
            return true;
        }
    }
    return false;
}

// Runs on every readyRead and re-parses the whole accumulated buffer each time. It returns early
// until the blank line and the full body are present. Header lines are split on '\n' and trimmed,
// which removes the '\r'. A missing Content-Length reads as 0. The path is the raw request target,
// query included.
void LoopbackHttpServer::_onReadable(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    HttpRequest req;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    req.method = requestLine.value(0);
    req.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qint64 length = req.header("content-length").toLongLong();
    if (buffer.size() - (headEnd + 4) < length) return;
    req.body = buffer.mid(headEnd + 4, length);
    socket->setProperty("complete", true);
    _requests << req;
    const int index = int(_requests.size()) - 1;
    // The signal fires before the handler runs; the index refers to requests().
    emit requestReceived(index);
    const HttpAnswer answer = _handler ? _handler(req) : HttpAnswer::raw(404, "not found");
    if (answer.hold) {
        // QPointer lets heldCount() and release() notice a socket that has since been deleted.
        _held.push_back(socket);
        emit requestHeld();
        return;
    }
    _write(socket, answer);
}

void LoopbackHttpServer::_write(QTcpSocket* socket, const HttpAnswer& answer) {
    // Marking the socket before writing means its later disconnect is not counted as abandoned.
    socket->setProperty("answered", true);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonFor(answer.status) + "\r\n";
    out += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "Connection: close\r\n";
    if (answer.chunks.isEmpty()) {
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
    } else {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        for (const QByteArray& chunk : answer.chunks)
            out += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        out += "0\r\n\r\n";
    }
    socket->write(out);
    // disconnectFromHost waits until the pending output has been written before closing.
    socket->disconnectFromHost();
}

} // namespace quorlin::test
