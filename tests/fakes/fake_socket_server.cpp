/*
 * Publishes a plain TCP listener and keeps a QWebSocketServer on a second port that clients reach
 * only through it. _onNewTcp handles each connection as the queued plan or the outage flag says;
 * accepted ones go to _inspect, which peeks the request head, records its URL and Authorization
 * header, and then answers a non-GET request, rejects through checkRequest, or relays bytes both
 * ways to the WebSocket server, where onClient and clientConnected receive the upgraded socket.
 * The file also holds event-pumping helpers, a synthetic PCM and WAV generator and the HTTP
 * response writer these paths share.
 */
#include "fake_socket_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QtEndian>
#include <QWebSocket>
#include <QWebSocketServer>

namespace quorlin::test {

FakeSocketServer::FakeSocketServer(QObject* parent)
    : QObject(parent), _ws(new QWebSocketServer("fake", QWebSocketServer::NonSecureMode, this)) {
    // Only _tcp's port is published, so every client passes through _onNewTcp before any
    // handshake.
    _tcp.listen(QHostAddress::LocalHost, 0);
    _ws->listen(QHostAddress::LocalHost, 0);
    QObject::connect(&_tcp, &QTcpServer::newConnection, this, &FakeSocketServer::_onNewTcp);
    QObject::connect(_ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* s = _ws->nextPendingConnection()) {
            // Reparenting keeps the socket owned by this server; once it disconnects, deleteLater
            // removes it and its QPointer in _clients becomes null.
            s->setParent(this);
            // Counts completed upgrades only, while _attempts counts every TCP connection, refused
            // ones included.
            ++_accepted;
            _clients.append(s);
            QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
            onClient(s);
            emit clientConnected(s);
        }
    });
}

// Aborts without close frames so that no client socket outlives the server.
FakeSocketServer::~FakeSocketServer() {
    for (const auto& c : _clients)
        if (c) c->abort();
}

QString FakeSocketServer::baseUrl() const { return "http://127.0.0.1:" + QString::number(_tcp.serverPort()); }
quint16 FakeSocketServer::port() const { return _tcp.serverPort(); }

int FakeSocketServer::openClients() const {
    int n = 0;
    for (const auto& c : _clients)
        if (c && c->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

void FakeSocketServer::closeClients(int code, const QString& reason) {
    for (const auto& c : _clients)
        if (c) c->close(QWebSocketProtocol::CloseCode(code), reason);
}

void FakeSocketServer::dropClients() {
    for (const auto& c : _clients)
        if (c) c->abort();
}

FakeSocketServer::Rejection FakeSocketServer::checkRequest(const QUrl&, const QHash<QByteArray, QByteArray>&) {
    return {};
}

FakeSocketServer::Rejection FakeSocketServer::answerPlainRequest(const QByteArray&, const QUrl&,
                                                                 const QHash<QByteArray, QByteArray>&,
                                                                 const QByteArray&) {
    return {404, "Not Found", {}, {}};
}

void pumpEvents(int rounds) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool pumpUntil(const std::function<bool()>& done, int maxRealMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Returns false only when more than maxRealMs has passed and done() still fails; done() is
        // checked before the first round.
        if (t.elapsed() > maxRealMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QByteArray syntheticSpeechPcm(qint64 totalMs, const QList<FakeSpeechBurst>& bursts, int sampleRate) {
    // Example: 1000 ms at 16000 Hz gives 16000 samples, 32000 bytes of 16-bit little-endian mono
    // PCM.
    const qint64 samples = totalMs * sampleRate / 1000;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    // The fixed seed gives the same noise floor on every run.
    quint32 noise = 12345;
    for (qint64 i = 0; i < samples; ++i) {
        noise = noise * 1103515245u + 12345u;
        const int floor = int((noise >> 16) % 61) - 30; // -30..30: quiet but alive
        qToLittleEndian<qint16>(qint16(floor), pcm.data() + 2 * i);
    }
    for (const FakeSpeechBurst& b : bursts) {
        const qint64 from = b.startMs * sampleRate / 1000;
        // The end is clamped to the buffer, so a burst running past totalMs is cut short, and one
        // starting past it writes nothing.
        const qint64 to = std::min(samples, (b.startMs + b.lengthMs) * sampleRate / 1000);
        // At 16000 Hz half is 16 samples, so the sign flips every 16 samples and a period is 32
        // samples: 16000 / 32 = 500. The max keeps half at 1 or more for rates below 1000 Hz.
        const qint64 half = std::max(1, sampleRate / 1000); // a 500 Hz square wave
        for (qint64 i = from; i < to; ++i) {
            const bool high = ((i - from) / half) % 2 == 0;
            qToLittleEndian<qint16>(qint16(high ? b.amplitude : -b.amplitude), pcm.data() + 2 * i);
        }
    }
    return pcm;
}

bool writeSyntheticSpeechWav(const QString& path, qint64 totalMs, const QList<FakeSpeechBurst>& bursts,
                             int sampleRate) {
    const QByteArray pcm = syntheticSpeechPcm(totalMs, bursts, sampleRate);
    // Canonical 44-byte header: RIFF size is 36 plus the data bytes; a 16-byte fmt chunk with PCM
    // format 1, one channel, the rate, a byte rate of rate * 2 and a block align of 2 for 16-bit
    // mono; then the data chunk size.
    QByteArray header(44, '\0');
    char* h = header.data();
    memcpy(h, "RIFF", 4);
    qToLittleEndian<quint32>(quint32(36 + pcm.size()), h + 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(1, h + 22);
    qToLittleEndian<quint32>(quint32(sampleRate), h + 24);
    qToLittleEndian<quint32>(quint32(sampleRate * 2), h + 28);
    qToLittleEndian<quint16>(2, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    memcpy(h + 36, "data", 4);
    qToLittleEndian<quint32>(quint32(pcm.size()), h + 40);
    QFile f(path);
    // True only when the file opens and every header and sample byte is written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(header + pcm) == header.size() + pcm.size();
}

void writeHttpRejection(QTcpSocket* socket, int status, const QByteArray& reason,
                        const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(out);
    socket->disconnectFromHost(); // after the bytes are written
}

void FakeSocketServer::_onNewTcp() {
    while (QTcpSocket* socket = _tcp.nextPendingConnection()) {
        ++_attempts;
        // A planned action is taken even during an outage, which then overrides it with a 503.
        FakeConnectAction action = _plan.isEmpty() ? FakeConnectAction::accept : _plan.takeFirst();
        if (_outage) action = FakeConnectAction::refuse503;
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        switch (action) {
        case FakeConnectAction::silent:
            // Input is read and thrown away, so the client sees an open connection that never
            // answers.
            _silent.append(socket);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            break;
        case FakeConnectAction::garbage:
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write(QByteArray("\x89\x00\xff\xfe garbage \x01\x02\r\n\r\n", 20));
                socket->disconnectFromHost();
            });
            break;
        case FakeConnectAction::refuse503:
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                // Waits for the complete request head, so the 503 is not written while the client
                // is still sending it.
                if (!socket->peek(65536).contains("\r\n\r\n")) return;
                socket->readAll();
                writeHttpRejection(socket, 503, "Service Unavailable", {}, "unavailable");
            });
            break;
        case FakeConnectAction::accept:
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _inspect(socket); });
            break;
        }
    }
}

// Reads the upgrade request without consuming it; a request that passes goes to the WebSocket server,
// which then reads it again from the socket's buffer.
void FakeSocketServer::_inspect(QTcpSocket* socket) {
    // peek leaves the bytes in the socket, so the relay can still forward the upgrade request.
    const QByteArray head = socket->peek(65536);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) return;
    // The head is complete, so this handler is dropped; each path below installs its own handlers
    // or closes the connection.
    QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    QHash<QByteArray, QByteArray> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    if (requestLine.value(0) != "GET") {
        // A plain request: answered once its whole body is in.
        const qint64 length = headers.value("content-length").toLongLong();
        // peek caps head at 65536 bytes, so the socket's buffered size is also checked; while the
        // body is still short, _inspect is connected again and reruns on the next readyRead.
        if (head.size() < end + 4 + length) {
            if (socket->bytesAvailable() < end + 4 + length) {
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _inspect(socket); });
                return;
            }
        }
        // Reads exactly this request; its body starts after the 4-byte blank line.
        const QByteArray all = socket->read(end + 4 + length);
        const QUrl url("http://127.0.0.1" + QString::fromLatin1(requestLine.value(1)));
        _urls.append(url);
        _authHeaders.append(headers.value("authorization"));
        const Rejection r = answerPlainRequest(requestLine.value(0), url, headers, all.mid(end + 4));
        writeHttpRejection(socket, r.status, r.reason, r.headers, r.body);
        return;
    }
    const QUrl url("ws://127.0.0.1" + QString::fromLatin1(requestLine.value(1)));
    _urls.append(url);
    _authHeaders.append(headers.value("authorization"));
    const Rejection r = checkRequest(url, headers);
    if (r.status != 0) {
        // Drops the peeked request before writing the rejection.
        socket->readAll();
        writeHttpRejection(socket, r.status, r.reason, r.headers, r.body);
        return;
    }
    // Relay the connection to the WebSocket server's own port, so that Qt's server sees an ordinary client.
    auto* inner = new QTcpSocket(socket);
    // inner is a child of the client socket and is deleted with it. On connect it first forwards
    // everything the client already sent, including the upgrade request that was only peeked.
    QObject::connect(inner, &QTcpSocket::connected, socket, [socket, inner] { inner->write(socket->readAll()); });
    QObject::connect(socket, &QTcpSocket::readyRead, inner, [socket, inner] {
        // Bytes that arrive before inner connects stay in the client socket until the connected
        // handler sends them.
        if (inner->state() == QAbstractSocket::ConnectedState) inner->write(socket->readAll());
    });
    QObject::connect(inner, &QTcpSocket::readyRead, socket, [socket, inner] { socket->write(inner->readAll()); });
    // A disconnect on either side closes the other, so the relay never leaves a half-open
    // connection.
    QObject::connect(inner, &QTcpSocket::disconnected, socket, [socket] { socket->disconnectFromHost(); });
    QObject::connect(socket, &QTcpSocket::disconnected, inner, [inner] { inner->disconnectFromHost(); });
    inner->connectToHost(QHostAddress::LocalHost, _ws->serverPort());
}

} // namespace quorlin::test
