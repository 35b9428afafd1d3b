/*
 * Runs a one-shot HTTP listener on the loopback address for a browser sign-in redirect. listen
 * opens a port the system picks and redirectUri reports it. Each accepted socket's bytes build up
 * in its own buffer until a blank line ends the headers; _onReadable then checks the request line
 * and path, answers, and on a match passes the full URL to _finish. _finish runs once, closes the
 * server and emits finished, which waitForCallback awaits under a scheduler timer that cancels the
 * wait. answer sends only the fixed status lines and page given here.
 */
#include "data/cloud/loopback_redirect.h"

#include <QCoroSignal>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>

namespace quorlin {

namespace {
const QByteArray kDonePage =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quorlin</title></head>"
    "<body style=\"font-family:sans-serif;margin:3em\"><h2>Sign-in finished</h2>"
    "<p>You can close this tab and return to Quorlin.</p></body></html>";

void answer(QTcpSocket* socket, const QByteArray& statusLine, const QByteArray& body) {
    QByteArray out = "HTTP/1.1 " + statusLine + "\r\nContent-Type: text/html; charset=utf-8\r\n";
    // Connection: close plus an exact Content-Length lets the browser end the page at the last
    // byte without waiting for more.
    out +=
        "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size());
    out += "\r\n\r\n" + body;
    socket->write(out);
    // The page must reach the browser even when the listener goes away at once (a failed sign-in ends it):
    // the socket leaves the server and deletes itself once the answer is out.
    socket->setParent(nullptr);
    // A ten-second backstop deletes the socket if it never reports being disconnected.
    QTimer::singleShot(10000, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}
} // namespace

LoopbackRedirectListener::LoopbackRedirectListener(QString path, QObject* parent)
    : QObject(parent), _path(std::move(path)) {
    connect(&_server, &QTcpServer::newConnection, this, &LoopbackRedirectListener::_onConnection);
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
    _server.close();
}

bool LoopbackRedirectListener::listen() {
    return _server.listen(QHostAddress::LocalHost, 0);
}

QString LoopbackRedirectListener::redirectUri() const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(_path);
}

void LoopbackRedirectListener::_onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // Each socket deletes itself when the peer goes away; its destroyed signal then drops its
        // buffer, so the map never keeps a key for a deleted socket.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { _buffers.remove(socket); });
        // The listener is the context object, so these lambdas are disconnected if the listener is
        // destroyed first.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
    }
}

void LoopbackRedirectListener::_onReadable(QTcpSocket* socket) {
    // operator[] creates an empty buffer on the first read from a socket.
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    // The size cap applies before the end of the headers is found, so a client that never sends a
    // blank line cannot grow the buffer past 16384 bytes.
    if (buffer.size() > kMaxRequestBytes) {
        answer(socket, "431 Request Header Fields Too Large", {});
        return;
    }
    // Only the header block is needed; a GET carries no body to wait for.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    // The request line is everything before the first CRLF, e.g. "GET /cb?code=x&state=y HTTP/1.1"
    // splits into three parts.
    const QList<QByteArray> line = buffer.left(buffer.indexOf("\r\n")).split(' ');
    buffer.clear();
    // After the first accepted callback, every later request gets 400 instead of a second finish.
    if (_done || line.size() != 3 || line[0] != "GET" || !line[1].startsWith('/')) {
        answer(socket, "400 Bad Request", {});
        return;
    }
    const QUrl url(redirectUri().section('/', 0, 2) + QString::fromLatin1(line[1]));
    // Only the path is compared, so a query never affects the match, and a favicon request gets
    // 404 while the wait goes on.
    if (url.path() != _path) {
        answer(socket, "404 Not Found", {});
        return;
    }
    // The page is written before _finish closes the server; answer has already detached the
    // socket, so closing does not cut the page off.
    answer(socket, "200 OK", kDonePage);
    _finish(url, {});
}

void LoopbackRedirectListener::cancel(const QString& reason) {
    _finish(std::nullopt, reason);
}

void LoopbackRedirectListener::_finish(std::optional<QUrl> url, QString failure) {
    // The first of success, cancel or timeout wins; any later call changes nothing.
    if (_done) return;
    _done = true;
    _url = std::move(url);
    _failure = std::move(failure);
    _server.close();
    emit finished();
}

QCoro::Task<QUrl> LoopbackRedirectListener::waitForCallback(Scheduler& scheduler, qint64 timeoutMs) {
    // The message wording follows the timeout: 120000 ms reads "2 minutes", 60000 reads "1
    // minute", and 30000 falls back to "in time".
    const qint64 minutes = timeoutMs / 60000;
    const QString late = minutes >= 1 ? QStringLiteral("the browser did not come back within %1 minute%2")
                                            .arg(minutes)
                                            .arg(minutes == 1 ? "" : "s")
                                      : QStringLiteral("the browser did not come back in time");
    // The timer can fire after the listener is gone; the QPointer turns that into a no-op.
    QPointer<LoopbackRedirectListener> self(this);
    TimerHandle limit = scheduler.singleShot(timeoutMs, this, [self, late] {
        if (self) self->cancel(late);
    });
    // When the wait already ended before this point, finished was emitted earlier and would never
    // come again, so the await is skipped.
    if (!_done) co_await qCoro(this, &LoopbackRedirectListener::finished);
    limit.cancel();
    // No URL means cancel() or the timer ended the wait; the stored reason becomes the exception
    // text.
    if (!_url) throw std::runtime_error(_failure.toStdString());
    co_return *_url;
}

} // namespace quorlin
