#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace quorlin::test {

// What the fake does with the next connection attempt, before any WebSocket handshake.
enum class FakeConnectAction {
    accept,    // normal upgrade (the request is still checked: path and key)
    silent,    // accept the TCP connection and never answer (the client's connect time-out must end it)
    garbage,   // answer with bytes that are no HTTP response, then close
    refuse503, // answer the upgrade with a plain HTTP 503
};

// A WebSocket server on 127.0.0.1 (port chosen by the OS) that looks at each upgrade request before it is
// answered, so that subclasses can reject it with a plain HTTP status as the real services do. Everything
// runs on the test's event loop.
class FakeSocketServer : public QObject {
    Q_OBJECT
public:
    explicit FakeSocketServer(QObject* parent = nullptr);
    ~FakeSocketServer() override;

    // "http://127.0.0.1:<port>": what the client's configured host would be (the client makes it ws://).
    QString baseUrl() const;
    quint16 port() const;

    // Actions for the next connection attempts, in order; once used up, connections are accepted.
    void planConnects(const QList<FakeConnectAction>& actions) { _plan += actions; }
    // Refuses (503) every attempt until called again with false: a network outage.
    void setOutage(bool down) { _outage = down; }

    int connectAttempts() const { return _attempts; }
    int acceptedConnections() const { return _accepted; }
    int openClients() const;
    QList<QByteArray> authorizationHeaders() const { return _authHeaders; }
    QList<QUrl> requestUrls() const { return _urls; }

    // Closes every open client with a close frame (e.g. 1011) or drops the TCP connections without one.
    void closeClients(int code = 1011, const QString& reason = {});
    void dropClients();

signals:
    void clientConnected(QWebSocket* socket);

protected:
    struct Rejection {
        int status = 0; // 0: accept
        QByteArray reason;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    // Decides on a well-formed upgrade request. The default accepts everything.
    virtual Rejection checkRequest(const QUrl& url, const QHash<QByteArray, QByteArray>& headers);
    // Answers a request that is no upgrade (a POST with its whole body); the default is 404.
    virtual Rejection answerPlainRequest(const QByteArray& method, const QUrl& url,
                                         const QHash<QByteArray, QByteArray>& headers,
                                         const QByteArray& body);
    virtual void onClient(QWebSocket* socket) = 0;
    QList<QPointer<QWebSocket>> clients() const { return _clients; }

private:
    void _onNewTcp();
    void _inspect(QTcpSocket* socket);

    QTcpServer _tcp;
    QWebSocketServer* _ws;
    QList<FakeConnectAction> _plan;
    bool _outage = false;
    int _attempts = 0;
    int _accepted = 0;
    QList<QByteArray> _authHeaders;
    QList<QUrl> _urls;
    QList<QPointer<QWebSocket>> _clients;
    QList<QPointer<QTcpSocket>> _silent; // kept open, never answered
};

// Runs the event loop a few rounds without waiting: enough for a loopback message to travel one way.
void pumpEvents(int rounds = 4);
// Runs the event loop until `done` holds or `maxRealMs` of real time went by (loopback I/O only; no test
// logic may depend on real time). Returns done().
bool pumpUntil(const std::function<bool()>& done, int maxRealMs = 5000);

// Synthetic "speech" for the virtual microphone: loud square-wave bursts (one burst = one word for the
// fakes' recognisers; the peak equals the amplitude) over a quiet floor that still counts as a live
// microphone (small noise, never digital zero).
struct FakeSpeechBurst {
    qint64 startMs = 0;
    qint64 lengthMs = 400;
    int amplitude = 4000;
};
QByteArray syntheticSpeechPcm(qint64 totalMs, const QList<FakeSpeechBurst>& bursts, int sampleRate = 16000);
// Writes it as a canonical WAV file; false on failure.
bool writeSyntheticSpeechWav(const QString& path, qint64 totalMs, const QList<FakeSpeechBurst>& bursts,
                             int sampleRate = 16000);

// Writes a plain HTTP response (for rejected upgrades) and closes the connection once it is sent.
void writeHttpRejection(QTcpSocket* socket, int status, const QByteArray& reason,
                        const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body);

} // namespace quorlin::test
