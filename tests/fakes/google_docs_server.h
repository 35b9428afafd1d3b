#pragma once

#include "fakes/fake_http_server.h"

#include <QMap>

#include <deque>

namespace quorlin::test {

// Google Docs API v1 documents.get and documents.batchUpdate on loopback. A document's body is its text
// (UTF-16, ending in the body's final "\n"); indices follow the API: the body starts with a section break
// ending at index 1, so the text runs from index 1 to endIndex, and an insert at endOfSegmentLocation goes
// before the final newline. Requests of one batchUpdate apply atomically. Errors use Google's shape
// {"error":{"code":..,"message":..,"status":..}}: 401 UNAUTHENTICATED for an unknown token, 404 NOT_FOUND,
// 400 INVALID_ARGUMENT (empty insert, bad index), and scripted 403/429/5xx.
class GoogleDocsServer : public FakeHttpServer {
    Q_OBJECT
public:
    using FakeHttpServer::FakeHttpServer;

    QString acceptedToken; // empty: any bearer token
    void addDocument(const QString& id, const QString& text = QStringLiteral("\n"));
    QString documentText(const QString& id) const { return _docs.value(id); }
    void failNext(int status, int times = 1);

protected:
    FakeHttpAnswer answer(const FakeHttpRequest& request) override;

private:
    static FakeHttpAnswer _error(int status, const QString& message);
    QMap<QString, QString> _docs;
    std::deque<int> _failures;
    int _revision = 0;
};

} // namespace quorlin::test
