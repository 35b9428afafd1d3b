#pragma once

#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <stdexcept>

class QWebSocket;

namespace quorlin {

class Scheduler;

// A streaming speech socket could not be opened (refused, rejected, timed out). The message is for logs.
class StreamingSocketError : public std::runtime_error {
public:
    explicit StreamingSocketError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The WebSocket address of a service path on a configured host: "https://h" and "wss://h" give
// "wss://h/<path>", "http://h" and "ws://h" give "ws://h/<path>" (loopback fakes). A path prefix of the
// host address is kept.
QUrl streamingSocketUrl(const QString& baseUrl, const QString& path);

// Opens the socket with the request and waits until it is connected. Throws StreamingSocketError when it
// fails, closes or stays unconnected for `timeoutMs` on the scheduler's clock. The socket is aborted on
// failure; it must outlive the wait (callers own it through a QObject parent).
QCoro::Task<> openStreamingSocket(QWebSocket* socket, QNetworkRequest request, Scheduler& scheduler,
                                  qint64 timeoutMs);

// Waits until the socket is unconnected, at most `timeoutMs`; never throws.
QCoro::Task<> waitSocketClosed(QWebSocket* socket, Scheduler& scheduler, qint64 timeoutMs);

// True while the socket can carry messages.
bool streamingSocketOpen(const QWebSocket* socket);

} // namespace quorlin
