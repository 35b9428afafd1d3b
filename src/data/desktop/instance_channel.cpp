/*
 * Lets the first launch of the app listen on a local socket and later launches hand it requests
 * instead of running on. A later launch calls handOff, which checks through localPeerUid that the
 * listener runs as the same user, then writes the greeting, the encoded requests and an end line,
 * and waits for one answer line. On the running side, _accept checks each peer the same way and
 * _read buffers its bytes until the end line arrives. _read then answers ok and emits requested
 * for each decodable request; any breach goes through _refuse.
 */
#include "data/desktop/instance_channel.h"

#include "data/diagnostics/error_log.h"

#include <QDir>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>
#include <unistd.h>

namespace quorlin {

namespace {
constexpr auto kTag = "InstanceChannel";
const QByteArray kGreetingWord = "QUORLIN-INSTANCE";
const QByteArray kEnd = "end";
const QByteArray kOk = "ok";
constexpr int kPeerTimeoutMs = 5000;
} // namespace

// SO_PEERCRED asks the kernel for the peer's credentials; a negative descriptor, a failed call or
// a reply of the wrong size give -1, which never equals a real uid.
qint64 localPeerUid(qintptr socketDescriptor) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (socketDescriptor < 0 ||
        getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return -1;
    return qint64(cred.uid);
}

namespace instance_protocol {

QByteArray greeting() {
    return kGreetingWord + ' ' + QByteArray::number(kVersion) + '\n';
}

QByteArray encode(const InstanceRequest& request) {
    QByteArray line = request.command.toUtf8();
    // Percent-encoding escapes spaces and newlines in the argument, so a line holds one literal
    // space at most and ends at its only newline: {"open", "a b"} becomes "open a%20b\n".
    if (!request.argument.isEmpty()) line += ' ' + QUrl::toPercentEncoding(request.argument);
    return line + '\n';
}

std::optional<InstanceRequest> decode(const QByteArray& line) {
    // A command is a lower-case letter followed by up to 31 lower-case letters, digits or hyphens;
    // an empty line gives an empty command and fails the match.
    static const QRegularExpression word(QStringLiteral("^[a-z][a-z0-9-]{0,31}$"));
    const qsizetype space = line.indexOf(' ');
    const QString command = QString::fromLatin1(space < 0 ? line : line.left(space));
    if (!word.match(command).hasMatch()) return std::nullopt;
    InstanceRequest request{command, {}};
    // Everything after the first space is the argument; a line without a space keeps the empty
    // one.
    if (space >= 0) request.argument = QUrl::fromPercentEncoding(line.mid(space + 1));
    return request;
}

} // namespace instance_protocol

QString InstanceChannel::defaultName() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("quorlin-%1.instance").arg(qulonglong(getuid())));
}

InstanceChannel::Handoff InstanceChannel::handOff(const QString& name, const QList<InstanceRequest>& requests,
                                                  int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) {
        const auto error = socket.error();
        // No socket file, or one a killed run left behind.
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError)
            return Handoff::noneRunning;
        return Handoff::unanswered;
    }
    // The peer check comes before any write, so requests never reach a listener run by another
    // user.
    if (localPeerUid(socket.socketDescriptor()) != qint64(getuid())) {
        ErrorLog::instance().warn(kTag,
                                  QStringLiteral("The program listening as the running app is another "
                                                 "user's: nothing was sent to it"),
                                  name);
        return Handoff::unanswered;
    }
    QByteArray out = instance_protocol::greeting();
    for (const InstanceRequest& r : requests) out += instance_protocol::encode(r);
    out += kEnd + '\n';
    socket.write(out);
    if (!socket.waitForBytesWritten(timeoutMs)) return Handoff::unanswered;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) return Handoff::unanswered;
        answer += socket.readAll();
        if (answer.size() > instance_protocol::kMaxLine) return Handoff::unanswered;
    }
    // Only the first line counts, trimmed; a server that closes without answering fails the wait
    // above instead.
    return answer.left(answer.indexOf('\n')).trimmed() == kOk ? Handoff::delivered : Handoff::unanswered;
}

InstanceChannel::InstanceChannel(QString name, QObject* parent)
    : QObject(parent), _name(std::move(name)), _uid(getuid()) {
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&_server, &QLocalServer::newConnection, this, &InstanceChannel::_accept);
}

InstanceChannel::~InstanceChannel() {
    _server.close();
}

bool InstanceChannel::listen() {
    // A first failure is taken as a leftover socket file. removeServer deletes it, and the second
    // listen gives the result, with errorString explaining a false.
    if (_server.listen(_name)) return true;
    // The file a killed run left: nobody answers on it (handOff said so), so it can go.
    QLocalServer::removeServer(_name);
    return _server.listen(_name);
}

void InstanceChannel::_accept() {
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (localPeerUid(socket->socketDescriptor()) != qint64(_uid)) {
            _refuse(socket, QStringLiteral("a program of another user"));
            continue;
        }
        // A peer that says nothing is let go.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        connect(idle, &QTimer::timeout, socket,
                [this, socket] { _refuse(socket, QStringLiteral("no request")); });
        idle->start(kPeerTimeoutMs);
        // _read also runs at once, because bytes may have arrived before this connection existed.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        _read(socket);
    }
}

void InstanceChannel::_refuse(QLocalSocket* socket, const QString& why) {
    ErrorLog::instance().warn(kTag, QStringLiteral("Turned away a connection from another launch: ") + why);
    emit refused(why);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void InstanceChannel::_read(QLocalSocket* socket) {
    // Nothing is acted on before the whole message is in: the greeting, the requests and `end`.
    QByteArray buffered = socket->property("quorlinBuffer").toByteArray() + socket->readAll();
    // The cap allows kMaxLine bytes for the greeting, 32 requests and the end line: 8192 × 34 =
    // 278,528 bytes.
    if (buffered.size() > instance_protocol::kMaxLine * (instance_protocol::kMaxRequests + 2)) {
        _refuse(socket, QStringLiteral("too much data"));
        return;
    }
    QList<QByteArray> lines = buffered.split('\n');
    const QByteArray partial = lines.takeLast();
    if (partial.size() > instance_protocol::kMaxLine) {
        _refuse(socket, QStringLiteral("a line too long"));
        return;
    }
    // The whole buffer, partial line included, stays on the socket, so each readyRead re-parses it
    // from the greeting.
    socket->setProperty("quorlinBuffer", buffered);
    if (lines.isEmpty()) return;
    if (lines.first() != instance_protocol::greeting().chopped(1)) {
        _refuse(socket, QStringLiteral("an unknown greeting"));
        return;
    }
    const qsizetype end = lines.indexOf(kEnd);
    if (end < 0) {
        if (lines.size() > instance_protocol::kMaxRequests + 1)
            _refuse(socket, QStringLiteral("too many requests"));
        return;
    }
    // end = 33 means 32 requests and passes; end = 34 means 33 and is refused.
    if (end > instance_protocol::kMaxRequests + 1) {
        _refuse(socket, QStringLiteral("too many requests"));
        return;
    }
    // The message is complete here, so later readyRead signals must not reach _read. The idle
    // timers from _accept stop so they cannot refuse a socket being answered.
    socket->disconnect(this);
    for (const QObject* child : socket->children())
        if (auto* timer = qobject_cast<QTimer*>(const_cast<QObject*>(child))) timer->stop();
    QList<InstanceRequest> requests;
    for (qsizetype i = 1; i < end; ++i) {
        // Only the trailing partial line was measured before, so each complete request line is
        // checked here.
        if (lines[i].size() > instance_protocol::kMaxLine) {
            _refuse(socket, QStringLiteral("a line too long"));
            return;
        }
        if (auto request = instance_protocol::decode(lines[i])) requests.append(*request);
    }
    // ok is written before any requested signal is emitted.
    socket->write(kOk + '\n');
    socket->disconnectFromServer();
    for (const InstanceRequest& r : std::as_const(requests)) emit requested(r);
}

} // namespace quorlin
