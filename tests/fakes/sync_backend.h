#pragma once

#include "core/clock.h"
#include "fakes/pg_connection.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <memory>
#include <optional>

class QTcpSocket;

namespace quorlin::test {

// The backend's auth and REST interfaces on 127.0.0.1, storing into a real PostgreSQL: users in
// auth.users (bcrypt through pgcrypto), HS256 access tokens with a settable lifetime, single-use rotating
// refresh tokens, and the replicated tables under row-level security, so constraints, upserts and their
// errors come from PostgreSQL itself and reach the client in PostgREST's shapes and statuses.
// Requests are served one at a time in arrival order, each REST request in one transaction.
class SyncBackend : public QObject {
    Q_OBJECT
public:
    // What the backend does to a request instead of (or around) serving it.
    struct Fault {
        enum class Kind {
            reply,            // answer `status` with `body` (`contentType`) without serving
            cutBody,          // serve, then send the answer with a body shorter than announced and close
            hang,             // read the request and never answer (the client's time-out ends it)
            holdBeforeCommit, // serve up to the commit, then wait for release()
            holdAfterCommit,  // serve and commit, then wait for release() before answering
        };
        Kind kind = Kind::reply;
        int status = 500;
        QByteArray body;
        QByteArray contentType = "application/json";
    };
    struct Request {
        QByteArray method;
        QUrl url;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        int status = 0; // answered with
    };

    // `clock` dates tokens and checks their expiry (tests pass their ManualTime); nullptr means real time.
    explicit SyncBackend(const QString& conninfo, const Clock* clock = nullptr, QObject* parent = nullptr);
    ~SyncBackend() override;

    // Listens on 127.0.0.1 (port 0: chosen by the OS); creates the schema when the database has none.
    bool listen(quint16 port = 0);
    QString baseUrl() const;
    // The public client key the requests must carry in "apikey" (random per backend).
    QString publicKey() const { return _publicKey; }

    // A user who can sign in; returns the user id.
    QString addUser(const QString& email, const QString& password);
    void setTokenLifetimeSecs(int secs) { _tokenLifetime = secs; }
    // Every refresh token stops working (a session revoked on the server).
    void revokeAllSessions();

    // Faults for the requests whose path starts with `pathPrefix`: the first `skip` such requests are
    // served normally, then each fault of `faults` takes one request.
    void planFaults(const QString& pathPrefix, const QList<Fault>& faults, int skip = 0);
    void clearFaults() { _plans.clear(); }
    // Lets a held request go on: commit (or roll back when its client has gone) and answer.
    void release();
    bool isHolding() const { return bool(_held); }
    // The client of the held request has closed its connection (as seen by this event loop).
    bool heldClientGone() const;

    QList<Request> requests() const { return _log; }
    int requestCount(const QString& pathPrefix) const;
    void clearRequests() { _log.clear(); }

    // Direct SQL for assertions (as the superuser, no row security).
    PgRows query(const QString& sql, const QList<std::optional<QString>>& params = {});

signals:
    void held();
    void served(const quorlin::test::SyncBackend::Request& request);

private:
    struct Pending {
        QPointer<QTcpSocket> socket;
        Request request;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    struct Plan {
        QString prefix;
        int skip = 0;
        QList<Fault> faults;
    };
    struct Held {
        Pending pending;
        Reply reply;
        bool inTransaction = false;
        bool cut = false;
    };

    void _onNewConnection();
    void _read(QTcpSocket* socket);
    void _pump();
    void _serve(Pending pending);
    std::optional<Fault> _takeFault(const QString& path);
    void _send(QTcpSocket* socket, const Reply& reply, bool cut = false);
    void _finish(Pending& pending, const Reply& reply, bool cut);

    Reply _auth(const Request& request);
    Reply _tokenAnswer(const QString& userId, const QString& email, const QString& sessionId);
    // Returns the answer; `commitLater` is set when the transaction is still open for a hold.
    Reply _rest(const Request& request, bool keepOpen, bool& inTransaction);
    std::optional<Reply> _checkApiKey(const Request& request) const;
    std::optional<QString> _verifyJwt(const Request& request, Reply& failure) const; // the user id
    QByteArray _signJwt(const QJsonObject& claims) const;
    qint64 _nowSecs() const;

    std::unique_ptr<PgConnection> _db;
    const Clock* _clock;
    SystemClock _systemClock;
    QTcpServer _server;
    QByteArray _jwtSecret;
    QString _publicKey;
    int _tokenLifetime = 3600;
    QHash<QTcpSocket*, QByteArray> _buffers;
    QList<Pending> _queue;
    std::optional<Held> _held;
    QList<Plan> _plans;
    QList<Request> _log;
};

} // namespace quorlin::test
