#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

namespace quorlin::test {

// One HTTP request as a fake saw it.
struct FakeHttpRequest {
    QByteArray method;
    QUrl url;                              // path decoded by QUrl, query kept
    QByteArray target;                     // the request line's target as sent
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    QUrlQuery query() const { return QUrlQuery(url); }
};

struct FakeHttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    static FakeHttpAnswer json(int status, const QByteArray& body) {
        return {status, body, "application/json", {}};
    }
};

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for fakes: one request per connection,
// answered with "Connection: close". Subclasses answer each complete request.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;
    bool listen();
    QString baseUrl() const; // http://127.0.0.1:<port>
    const QList<FakeHttpRequest>& requests() const { return _requests; }
    int requestCount(const QByteArray& method, const QString& pathPrefix) const;

signals:
    void requestReceived(int index);

protected:
    virtual FakeHttpAnswer answer(const FakeHttpRequest& request) = 0;

private:
    void _onReadable(QTcpSocket* socket);
    QHash<QTcpSocket*, QByteArray> _buffers; // before the server: its sockets leave this when they go
    QTcpServer _server;
    QList<FakeHttpRequest> _requests;
};

} // namespace quorlin::test
