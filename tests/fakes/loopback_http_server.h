#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>

class QTcpSocket;

namespace quorlin::test {

// One HTTP/1.1 request as a fake saw it. Header names are kept in lower case.
struct HttpRequest {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QJsonObject json() const; // the body as a JSON object (empty when it is not one)
};

// What a fake answers. `chunks`, when not empty, are sent one by one with chunked transfer encoding (a
// streamed answer); `hold` keeps the request open until the test releases it (a slow server).
struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    QList<QByteArray> chunks;
    bool hold = false;

    static HttpAnswer json(int status, const QJsonObject& body);
    static HttpAnswer raw(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
    static HttpAnswer held() {
        HttpAnswer a;
        a.hold = true;
        return a;
    }
};

// A small HTTP/1.1 server on a loopback address (one request per connection, Connection: close), the base of
// the assistant fakes. The handler sees every parsed request; requests and abandoned connections are counted.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;
    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // `address` must be a loopback address; port 0 lets the system choose.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const { return _server.serverPort(); }
    QUrl baseUrl() const;
    void setHandler(Handler handler) { _handler = std::move(handler); }

    const QList<HttpRequest>& requests() const { return _requests; }
    int requestCount() const { return int(_requests.size()); }
    int heldCount() const;
    // Answers the oldest held request still connected; false when there is none.
    bool release(const HttpAnswer& answer);
    int abandonedCount() const { return _abandoned; }

signals:
    void requestReceived(int index);
    void requestHeld();

private:
    void _onReadable(QTcpSocket* socket);
    static void _write(QTcpSocket* socket, const HttpAnswer& answer);

    QTcpServer _server;
    Handler _handler;
    QList<HttpRequest> _requests;
    QMap<QTcpSocket*, QByteArray> _buffers;
    std::deque<QPointer<QTcpSocket>> _held;
    int _abandoned = 0;
};

} // namespace quorlin::test
