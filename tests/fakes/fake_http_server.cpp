/*
 * Accepts loopback TCP connections, buffers each socket's bytes until a whole HTTP request with
 * its Content-Length body is in, then parses it into a FakeHttpRequest, records it, signals its
 * index and writes the subclass's answer. Every reply carries "Connection: close" and the socket
 * is then disconnected, so each connection holds one request. The socket's buffer entry is removed
 * when the socket is destroyed, which deleteLater does after its disconnect.
 */
#include "fakes/fake_http_server.h"

#include <QTcpSocket>

namespace quorlin::test {

namespace {
QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}
} // namespace

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Removes the buffer when the socket is deleted, so a later socket at the same address
            // starts with no stale bytes.
            connect(socket, &QObject::destroyed, this, [this, socket] { _buffers.remove(socket); });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
        }
    });
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen() {
    // Port 0 lets the system pick a free port; baseUrl reads it back, so it is only meaningful
    // after listen succeeds.
    return _server.listen(QHostAddress::LocalHost, 0);
}

QString FakeHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

int FakeHttpServer::requestCount(const QByteArray& method, const QString& pathPrefix) const {
    int n = 0;
    for (const auto& r : _requests)
        if (r.method == method && r.url.path().startsWith(pathPrefix)) ++n;
    return n;
}

void FakeHttpServer::_onReadable(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    // No blank line yet means the head is incomplete; the bytes stay buffered until the next
    // readyRead.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    FakeHttpRequest req;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = req.header("content-length").toLongLong();
    // A missing or non-numeric Content-Length counts as 0. Example: a head ending at index 40 with
    // Content-Length 5 needs at least 49 bytes (40, plus 4 for the blank line, plus 5).
    if (buffer.size() < headEnd + 4 + length) return;
    req.body = buffer.mid(headEnd + 4, length);
    buffer.clear();
    req.url = QUrl(baseUrl() + QString::fromLatin1(req.target));
    _requests.append(req);
    // The signal fires before answer() runs; its argument is the request's index in requests().
    emit requestReceived(int(_requests.size() - 1));
    const FakeHttpAnswer a = answer(req);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    if (!a.body.isEmpty() || a.status != 204) out += "Content-Type: " + a.contentType + "\r\n";
    for (const auto& [k, v] : a.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n" + a.body;
    socket->write(out);
    socket->disconnectFromHost();
}

} // namespace quorlin::test
