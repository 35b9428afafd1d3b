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

// Holds a plain pointer (the Watch keeps the state alive): g++ 12 destroys an awaiter temporary of a co_await
// expression twice, which released a captured shared_ptr once too often.
struct FirstEventAwaiter {
    FirstEvent* state;
    bool await_ready() const noexcept { return state->fired; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

// What a wait listens to: the connections and the time-out, undone once the first event came. Made in plain
// functions, outside the coroutines, which keeps lambdas with captures out of coroutine bodies (g++ 12
// mishandles those).
struct Watch {
    std::shared_ptr<FirstEvent> state = std::make_shared<FirstEvent>();
    QList<QMetaObject::Connection> links;
    TimerHandle timer;

    void undo() {
        timer.cancel();
        for (const auto& link : std::exchange(links, {}))
            QObject::disconnect(link);
    }
};

std::unique_ptr<Watch> watchHandshake(QWebSocket* socket, Scheduler& scheduler, qint64 timeoutMs) {
    auto watch = std::make_unique<Watch>();
    auto state = watch->state;
    watch->links << QObject::connect(socket, &QWebSocket::connected, socket, [state] { state->fire({}); });
    watch->links << QObject::connect(socket, &QWebSocket::disconnected, socket, [state, socket] {
        state->fire("closed during the handshake (code " + QString::number(int(socket->closeCode())) + ")");
    });
    watch->links << QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                                     socket, [state, socket](QAbstractSocket::SocketError) {
                                         state->fire(socket->errorString());
                                     });
    watch->links << QObject::connect(socket, &QObject::destroyed, [state] { state->fire("socket destroyed"); });
    watch->timer = scheduler.singleShot(timeoutMs, nullptr, [state, timeoutMs] {
        state->fire("no answer within " + QString::number(timeoutMs / 1000) + " s");
    });
    return watch;
}

std::unique_ptr<Watch> watchClose(QWebSocket* socket, Scheduler& scheduler, qint64 timeoutMs) {
    auto watch = std::make_unique<Watch>();
    auto state = watch->state;
    watch->links << QObject::connect(socket, &QWebSocket::disconnected, socket, [state] { state->fire({}); });
    watch->links << QObject::connect(socket, &QObject::destroyed, [state] { state->fire({}); });
    watch->timer = scheduler.singleShot(timeoutMs, nullptr, [state] { state->fire("timeout"); });
    return watch;
}

} // namespace

QCoro::Task<> openStreamingSocket(QWebSocket* socket, QNetworkRequest request, Scheduler& scheduler,
                                  qint64 timeoutMs) {
    QPointer<QWebSocket> guard(socket);
    std::unique_ptr<Watch> watch = watchHandshake(socket, scheduler, timeoutMs);
    socket->open(request);
    co_await FirstEventAwaiter{watch->state.get()};
    watch->undo();
    if (!guard) throw StreamingSocketError("socket destroyed");
    const QString failure = watch->state->failure;
    if (!failure.isEmpty() || !streamingSocketOpen(socket)) {
        socket->abort();
        throw StreamingSocketError(failure.isEmpty() ? QString::fromLatin1("not connected") : failure);
    }
}

QCoro::Task<> waitSocketClosed(QWebSocket* socket, Scheduler& scheduler, qint64 timeoutMs) {
    if (!socket || socket->state() == QAbstractSocket::UnconnectedState) co_return;
    std::unique_ptr<Watch> watch = watchClose(socket, scheduler, timeoutMs);
    co_await FirstEventAwaiter{watch->state.get()};
    watch->undo();
}

} // namespace quorlin
