#pragma once

#include "core/scheduler.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

namespace quorlin {

// The redirect end of a desktop sign-in (RFC 8252 §7.3): an HTTP listener on 127.0.0.1 with a port the
// system picks. It waits for the one request to its path (the browser following the provider's redirect),
// answers it with a short page that tells the user to go back to the app, and closes. Requests to other
// paths (a browser's favicon) get 404 and do not end the wait. The answer page never repeats anything from
// the request.
class LoopbackRedirectListener : public QObject {
    Q_OBJECT
public:
    explicit LoopbackRedirectListener(QString path, QObject* parent = nullptr);
    ~LoopbackRedirectListener() override;

    bool listen();               // false when no loopback port could be opened
    QString redirectUri() const; // "http://127.0.0.1:<port><path>"
    bool isListening() const { return _server.isListening(); }

    // The full callback URL of the request. Throws std::runtime_error with the reason when the wait ends
    // otherwise: `timeoutMs` passed on the scheduler, or cancel() was called. The listener is closed either
    // way.
    QCoro::Task<QUrl> waitForCallback(Scheduler& scheduler, qint64 timeoutMs);
    void cancel(const QString& reason);

    static constexpr int kMaxRequestBytes = 16384;

signals:
    void finished();

private:
    void _onConnection();
    void _onReadable(QTcpSocket* socket);
    void _finish(std::optional<QUrl> url, QString failure);

    QString _path;
    QHash<QTcpSocket*, QByteArray> _buffers; // before the server: its sockets leave this when they go
    QTcpServer _server;
    bool _done = false;
    std::optional<QUrl> _url;
    QString _failure;
};

} // namespace quorlin
