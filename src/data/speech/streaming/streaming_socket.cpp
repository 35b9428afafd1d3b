#include "data/speech/streaming/streaming_socket.h"

#include "core/scheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QWebSocket>

#include <coroutine>
#include <memory>

namespace quorlin {

QUrl streamingSocketUrl(const QString& baseUrl, const QString& path) {
    QUrl url(baseUrl.trimmed());
    const QString scheme = url.scheme().toLower();
    if (scheme == "https" || scheme == "wss")
        url.setScheme("wss");
    else if (scheme == "http" || scheme == "ws")
        url.setScheme("ws");
    QString prefix = url.path();
    while (prefix.endsWith('/'))
        prefix.chop(1);
    url.setPath(prefix + path);
    return url;
}

bool streamingSocketOpen(const QWebSocket* socket) {
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

namespace {

// The first of several events resumes the waiting coroutine, from the event loop (never from inside the
// socket's own signal, where the waiter might delete the socket).
struct FirstEvent {
    std::coroutine_handle<> waiter;
    bool fired = false;
    QString failure; // empty: success

    void fire(const QString& why) {
        if (fired) return;
        fired = true;
        failure = why;
        if (!waiter) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [h = std::exchange(waiter, {})] { h.resume(); }, Qt::QueuedConnection);
    }
};

struct FirstEventAwaiter {
    std::shared_ptr<FirstEvent> state;
    bool await_ready() const noexcept { return state->fired; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> openStreamingSocket(QWebSocket* socket, QNetworkRequest request, Scheduler& scheduler,
                                  qint64 timeoutMs) {
    auto state = std::make_shared<FirstEvent>();
    QPointer<QWebSocket> guard(socket);
    QList<QMetaObject::Connection> links;
    links << QObject::connect(socket, &QWebSocket::connected, socket, [state] { state->fire({}); });
    links << QObject::connect(socket, &QWebSocket::disconnected, socket, [state, socket] {
        state->fire("closed during the handshake (code " + QString::number(int(socket->closeCode())) + ")");
    });
    links << QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                              [state, socket](QAbstractSocket::SocketError) { state->fire(socket->errorString()); });
    links << QObject::connect(socket, &QObject::destroyed, [state] { state->fire("socket destroyed"); });
    TimerHandle timer = scheduler.singleShot(timeoutMs, nullptr, [state, timeoutMs] {
        state->fire("no answer within " + QString::number(timeoutMs / 1000) + " s");
    });
    socket->open(request);
    co_await FirstEventAwaiter{state};
    timer.cancel();
    for (const auto& link : links)
        QObject::disconnect(link);
    if (!guard) throw StreamingSocketError("socket destroyed");
    if (!state->failure.isEmpty() || !streamingSocketOpen(socket)) {
        socket->abort();
        throw StreamingSocketError(state->failure.isEmpty() ? QStringLiteral("not connected") : state->failure);
    }
}

QCoro::Task<> waitSocketClosed(QWebSocket* socket, Scheduler& scheduler, qint64 timeoutMs) {
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState) co_return;
    auto state = std::make_shared<FirstEvent>();
    const auto closed = QObject::connect(socket, &QWebSocket::disconnected, socket, [state] { state->fire({}); });
    const auto gone = QObject::connect(socket, &QObject::destroyed, [state] { state->fire({}); });
    TimerHandle timer = scheduler.singleShot(timeoutMs, nullptr, [state] { state->fire("timeout"); });
    co_await FirstEventAwaiter{state};
    timer.cancel();
    QObject::disconnect(closed);
    QObject::disconnect(gone);
}

} // namespace quorlin
