/*
 * A test backend that takes HTTP/1.1 requests on the loopback interface and answers them from a
 * real PostgreSQL connection. Raw bytes gather in a buffer for each socket until whole requests
 * can be cut out and queued, and _pump serves the queue one request at a time through _serve. For
 * each request, the planned faults are checked first. The request then goes to _auth (sign-in,
 * refresh and logout against the auth tables) or to _rest (insert, upsert, update or delete as
 * role authenticated inside one transaction). A hold fault parks the request in _held, which stops
 * the queue until release() commits or rolls back and answers it. Each finished request is logged
 * with its status and emitted through served.
 */
#include "fakes/sync_backend.h"

#include "data/database/replicated_schema.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrlQuery>

namespace quorlin::test {

namespace {

// Returns twice as many hex characters as random bytes drawn: 32 bytes give the 64-character JWT
// secret, and 16 bytes give 32 characters for the public key suffix and for refresh tokens.
QByteArray randomHex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toHex();
}

// Base64url without '=' padding, the encoding used for each segment of a compact JWT.
QByteArray b64url(const QByteArray& data) {
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Only a length difference returns early; otherwise every byte pair is XORed into diff, so the
// loop always runs to the end instead of stopping at the first mismatch.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

// Compact serialization used both for every reply body and for the jsonb parameters passed to SQL.
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Turns an empty PgError field into JSON null, so "details" and "hint" read null rather than ""
// when PostgreSQL gave none.
QJsonValue orNull(const QString& s) {
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

// PostgREST's status for a SQLSTATE (its documented table, the cases the connector can meet).
int statusForSqlState(const QString& code) {
    // Exact codes are tested before class prefixes. For example, 23505 gives 409, 40001 matches
    // the "40" prefix and gives 500, and 23514 matches nothing and gives 400.
    if (code == "23505" || code == "23503") return 409;
    if (code == "42501") return 403;
    if (code == "42P01") return 404;
    if (code == "25006") return 405;
    if (code.startsWith("08") || code.startsWith("53")) return 503;
    if (code.startsWith("40") || code.startsWith("57") || code.startsWith("XX")) return 500;
    return 400; // 23502, 23514, 22P02, 42703, P0001 and the other SQL errors
}

// The default text covers any status not listed, including the 0 that release() sets for a
// vanished client, which _send never writes anyway.
QString reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Text, and any value the switch does not return for, ends up as "text" after the switch.
QString sqlType(replicated::ColumnType t) {
    switch (t) {
    case replicated::ColumnType::Integer: return "bigint";
    case replicated::ColumnType::Real: return "double precision";
    case replicated::ColumnType::Text: break;
    }
    return "text";
}

// The backend's tables: the replicated columns, `id uuid` as primary key, `user_id` filled from the token,
// every data column nullable and no foreign keys (rows of one user may arrive in any order), one CHECK that
// a sane client never violates, and row-level security so that a user reaches only their own rows.
QString schemaSql() {
    // auth.uid() reads the transaction-local setting that _rest fills from the token's sub claim.
    // With missing_ok true and nullif, an unset or empty setting yields null, so row-level
    // security then matches no rows.
    QString sql = R"(
create extension if not exists pgcrypto;
create schema auth;
create table auth.users (id uuid primary key default gen_random_uuid(), email text unique not null,
  password_hash text not null);
create table auth.refresh_tokens (token_hash text primary key, user_id uuid not null references auth.users,
  session_id uuid not null, revoked boolean not null default false);
create function auth.uid() returns uuid language sql stable as
  $$ select nullif(current_setting('request.jwt.claim.sub', true), '')::uuid $$;
create role authenticated nologin;
grant usage on schema auth to authenticated;
grant execute on function auth.uid() to authenticated;
grant usage on schema public to authenticated;
)";
    for (const replicated::Table& t : replicated::tables()) {
        QStringList cols{"id uuid primary key"};
        for (const replicated::Column& c : t.columns) {
            // user_id defaults to auth.uid(), so inserts that omit it get the caller's id from the
            // setting, and the policy's with check then accepts them.
            if (c.name == "user_id")
                cols << "user_id uuid not null default auth.uid()";
            else
                cols << c.name + " " + sqlType(c.type);
        }
        // Only recordings gets this CHECK. A negative duration_ms fails with SQLSTATE 23514, which
        // the client receives as a 400.
        if (t.name == "recordings") cols << "constraint duration_not_negative check (duration_ms >= 0)";
        sql += QStringLiteral("create table public.%1 (%2);\n").arg(t.name, cols.join(", "));
        // Each table gets the same policy and grants. Rows of another user are invisible to
        // updates and deletes, and an insert carrying someone else's user_id fails the check.
        sql += QStringLiteral("alter table public.%1 enable row level security;\n"
                              "create policy own_rows on public.%1 for all to authenticated "
                              "using (user_id = auth.uid()) with check (user_id = auth.uid());\n"
                              "grant select, insert, update, delete on public.%1 to authenticated;\n")
                   .arg(t.name);
    }
    return sql;
}

} // namespace

// A null clock falls back to _systemClock. The JWT secret and public key are fresh random values,
// so a backend accepts only the keys and tokens that it issued itself.
SyncBackend::SyncBackend(const QString& conninfo, const Clock* clock, QObject* parent)
    : QObject(parent), _db(std::make_unique<PgConnection>(conninfo)), _clock(clock ? clock : &_systemClock),
      _jwtSecret(randomHex(32)), _publicKey(QString::fromLatin1("pk-" + randomHex(16))) {
    // The schema script runs only when no auth schema exists yet, since running it again would
    // fail at "create schema auth". A second backend on the same database therefore reuses the
    // existing tables and users.
    const PgRows existing = _db->exec("select 1 from pg_namespace where nspname = 'auth'");
    if (existing.rows.isEmpty()) _db->script(schemaSql());
    // The slot drains every pending connection, so several connections that arrive together are
    // all taken.
    connect(&_server, &QTcpServer::newConnection, this, &SyncBackend::_onNewConnection);
}

// A request held before commit leaves a transaction open on the shared connection; it is rolled
// back here, and errors are swallowed so the destructor cannot throw.
SyncBackend::~SyncBackend() {
    if (_held && _held->inTransaction) {
        try {
            _db->exec("rollback");
        } catch (...) {
        }
    }
}

bool SyncBackend::listen(quint16 port) {
    // Binds to loopback only; port 0 lets the OS choose, and baseUrl() then reports the port
    // actually bound.
    return _server.listen(QHostAddress::LocalHost, port);
}

QString SyncBackend::baseUrl() const {
    // serverPort() is only meaningful after a successful listen().
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

qint64 SyncBackend::_nowSecs() const {
    return _clock->nowSecs();
}

// The password is stored as a bcrypt hash with cost 4 computed by pgcrypto, and the new user's
// uuid is returned as text.
QString SyncBackend::addUser(const QString& email, const QString& password) {
    return *_db
                ->exec("insert into auth.users (email, password_hash) values ($1, crypt($2, gen_salt('bf', 4))) "
                       "returning id::text",
                       {email, password})
                .value();
}

// Affects every user's refresh tokens. Access tokens already issued stay valid until their exp,
// because _verifyJwt checks only the signature and expiry.
void SyncBackend::revokeAllSessions() {
    _db->exec("update auth.refresh_tokens set revoked = true");
}

PgRows SyncBackend::query(const QString& sql, const QList<std::optional<QString>>& params) {
    return _db->exec(sql, params);
}

// Plans are appended. For example, planFaults("/rest/v1/", {500 reply, hang}, 1) serves the first
// REST request normally, answers the second with 500, leaves the third hanging, and then the plan
// is gone.
void SyncBackend::planFaults(const QString& pathPrefix, const QList<Fault>& faults, int skip) {
    _plans << Plan{pathPrefix, skip, faults};
}

// Counts every logged request whose path has the prefix, including faulted ones; a held request is
// counted only after release() logs it.
int SyncBackend::requestCount(const QString& pathPrefix) const {
    int n = 0;
    for (const Request& r : _log) n += r.url.path().startsWith(pathPrefix) ? 1 : 0;
    return n;
}

// The first plan in insertion order whose prefix matches decides alone. A skip it uses up returns
// no fault, even if a later plan also matches the path.
std::optional<SyncBackend::Fault> SyncBackend::_takeFault(const QString& path) {
    for (int i = 0; i < _plans.size(); ++i) {
        Plan& plan = _plans[i];
        if (!path.startsWith(plan.prefix)) continue;
        if (plan.skip > 0) {
            --plan.skip;
            return std::nullopt;
        }
        const Fault fault = plan.faults.takeFirst();
        // A plan is dropped once its last fault is taken, so later requests fall through to the
        // next matching plan or are served normally.
        if (plan.faults.isEmpty()) _plans.removeAt(i);
        return fault;
    }
    return std::nullopt;
}

// ---- HTTP ----

void SyncBackend::_onNewConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // Sockets are parented to the backend so they go away with it. deleteLater on disconnect
        // nulls the QPointer held in Pending, which _send and heldClientGone rely on.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

// Cuts as many complete requests out of the buffer as it holds, so pipelined requests queue in
// order. A partial request stays in the buffer and is parsed again from the start when more data
// arrives.
void SyncBackend::_read(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) break;
        // Lines are split on '\n' and trimmed, which also strips the '\r' of each CRLF. Header
        // names are stored lower-cased, and a line without a colon is ignored.
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        Request request;
        request.method = requestLine.value(0);
        for (int i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length reads as 0, so such a request has an empty body.
        const qsizetype length = request.headers.value("content-length").toLongLong();
        // Waits until the whole body has arrived. For example, with headerEnd 100 and length 20,
        // the buffer needs 124 bytes.
        if (buffer.size() < headerEnd + 4 + length) break;
        request.body = buffer.mid(headerEnd + 4, length);
        request.url = QUrl::fromEncoded(requestLine.value(1));
        buffer.remove(0, headerEnd + 4 + length);
        _queue << Pending{socket, request};
    }
    _pump();
}

// While a request is held, nothing else is served; later requests wait in _queue in arrival order
// until release().
void SyncBackend::_pump() {
    while (!_held && !_queue.isEmpty()) _serve(_queue.takeFirst());
}

void SyncBackend::_send(QTcpSocket* socket, const Reply& reply, bool cut) {
    // A closed or deleted socket gets nothing, which also drops the status-0 reply for a vanished
    // held client.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status).toLatin1() +
                     "\r\n";
    // Content-Type is left out only for a 204 with an empty body.
    if (!reply.body.isEmpty() || reply.status != 204) out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    if (cut) {
        // The answer announces more than it sends, then the connection closes: a reply cut off on the way.
        out += "Content-Length: " + QByteArray::number(reply.body.size() + 100) + "\r\n\r\n";
        socket->write(out + reply.body);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }
    // A 204 carries neither Content-Length nor body, even if reply.body is set.
    if (reply.status != 204) out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "\r\n";
    socket->write(out + (reply.status == 204 ? QByteArray() : reply.body));
}

void SyncBackend::_finish(Pending& pending, const Reply& reply, bool cut) {
    // The status is stored before logging, so requests() shows what each request was answered
    // with; served fires after the bytes are queued.
    pending.request.status = reply.status;
    _log << pending.request;
    _send(pending.socket, reply, cut);
    emit served(pending.request);
}

void SyncBackend::_serve(Pending pending) {
    const Request& request = pending.request;
    const QString path = request.url.path();
    const std::optional<Fault> fault = _takeFault(path);
    // A reply fault answers without touching the database, and the request is logged with the
    // fault's status.
    if (fault && fault->kind == Fault::Kind::reply) {
        Reply r{fault->status, fault->body, fault->contentType, {}};
        _finish(pending, r, false);
        return;
    }
    // A hang is logged with status 0 and never emits served; the socket stays open until the
    // client gives up.
    if (fault && fault->kind == Fault::Kind::hang) {
        pending.request.status = 0;
        _log << pending.request;
        return; // the socket stays open and silent
    }
    // cutBody and holdAfterCommit serve the request normally. holdBeforeCommit asks _rest to leave
    // its transaction open, and it has no effect on auth paths, where inTransaction stays false.
    const bool holdBefore = fault && fault->kind == Fault::Kind::holdBeforeCommit;
    const bool holdAfter = fault && fault->kind == Fault::Kind::holdAfterCommit;
    const bool cut = fault && fault->kind == Fault::Kind::cutBody;

    Reply reply;
    bool inTransaction = false;
    if (path.startsWith("/auth/v1/"))
        reply = _auth(request);
    else if (path.startsWith("/rest/v1/"))
        reply = _rest(request, holdBefore, inTransaction);
    else
        reply = Reply{404, json({{"message", "no Route matched with those values"}}), "application/json", {}};

    // Only one request can be held, because _pump serves nothing while _held is set. The held
    // signal lets a test act, for example by closing the client, before calling release().
    if (holdBefore || holdAfter) {
        _held = Held{pending, reply, inTransaction, cut};
        emit held();
        return;
    }
    _finish(pending, reply, cut);
}

bool SyncBackend::heldClientGone() const {
    // A null QPointer means the socket was already deleted after its disconnect.
    return _held && (!_held->pending.socket || _held->pending.socket->state() != QAbstractSocket::ConnectedState);
}

void SyncBackend::release() {
    if (!_held) return;
    // _held is cleared before answering so that _pump at the end can serve the requests queued
    // meanwhile.
    Held held = std::move(*_held);
    _held.reset();
    if (held.inTransaction) {
        // A client that went away while its request waited never sees an answer: its transaction is undone.
        const bool clientGone = !held.pending.socket ||
                                held.pending.socket->state() != QAbstractSocket::ConnectedState;
        if (clientGone) {
            // The open transaction is undone and the reply becomes status 0. _send drops it, so
            // only the log records the request.
            _db->exec("rollback");
            held.reply = Reply{0, {}, {}, {}};
        } else {
            try {
                // A commit failure replaces the prepared success with a PostgREST-shaped error;
                // for example, a deferred constraint surfacing as 23505 becomes a 409.
                _db->exec("commit");
            } catch (const PgError& e) {
                held.reply = Reply{statusForSqlState(e.code),
                                   json({{"code", e.code}, {"message", e.message}, {"details", orNull(e.details)},
                                         {"hint", orNull(e.hint)}}),
                                   "application/json",
                                   {}};
            }
        }
    }
    // Without an open transaction (holdAfterCommit or an auth request), the reply prepared in
    // _serve is sent unchanged, cut if the fault was cutBody.
    _finish(held.pending, held.reply, held.cut);
    _pump();
}

// ---- auth ----

std::optional<SyncBackend::Reply> SyncBackend::_checkApiKey(const Request& request) const {
    // Both _auth and _rest run this first. A missing header gives a 401 with a hint, and a wrong
    // key gives a plain 401.
    const QByteArray key = request.headers.value("apikey");
    if (key.isEmpty())
        return Reply{401,
                     json({{"message", "No API key found in request"},
                           {"hint", "No `apikey` request header or url param was found."}}),
                     "application/json",
                     {}};
    if (!sameBytes(key, _publicKey.toUtf8()))
        return Reply{401, json({{"message", "Invalid API key"}}), "application/json", {}};
    return std::nullopt;
}

QByteArray SyncBackend::_signJwt(const QJsonObject& claims) const {
    // Produces the compact form head.payload.signature, where the signature is HMAC-SHA256 with
    // the backend's secret over the first two segments joined by a dot.
    const QByteArray head = b64url(json({{"alg", "HS256"}, {"typ", "JWT"}}));
    const QByteArray body = b64url(json(claims));
    const QByteArray signature =
        QMessageAuthenticationCode::hash(head + '.' + body, _jwtSecret, QCryptographicHash::Sha256);
    return head + '.' + body + '.' + b64url(signature);
}

std::optional<QString> SyncBackend::_verifyJwt(const Request& request, Reply& failure) const {
    // Each failure fills `failure` with a PostgREST 401 carrying a WWW-Authenticate header and
    // returns no user.
    const auto fail = [&failure](const QString& code, const QString& message) {
        failure = Reply{401,
                        json({{"code", code}, {"details", QJsonValue::Null}, {"hint", QJsonValue::Null},
                              {"message", message}}),
                        "application/json",
                        {{"WWW-Authenticate", "Bearer error=\"invalid_token\""}}};
        return std::nullopt;
    };
    const QByteArray auth = request.headers.value("authorization");
    // The checks run in order: Bearer scheme, three segments, signature, then expiry. mid(7)
    // removes "Bearer ".
    if (!auth.startsWith("Bearer ")) return fail("PGRST302", "Anonymous access is disabled");
    const QList<QByteArray> parts = auth.mid(7).trimmed().split('.');
    if (parts.size() != 3)
        return fail("PGRST301", QStringLiteral("JWSError (CompactDecodeError Invalid number of parts: Expected 3 "
                                               "parts; got %1)")
                                    .arg(parts.size()));
    const QByteArray expected =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], _jwtSecret, QCryptographicHash::Sha256);
    const QByteArray given =
        QByteArray::fromBase64(parts[2], QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // A signature of the wrong length fails here as well, through the size check in sameBytes.
    if (!sameBytes(expected, given)) return fail("PGRST301", "JWSError JWSInvalidSignature");
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
    // A token expires when its exp equals the current second. With lifetime 3600 issued at t, it
    // works up to t+3599. A missing exp reads as 0, so such a token is always expired.
    if (qint64(claims.value("exp").toDouble()) <= _nowSecs()) return fail("PGRST303", "JWT expired");
    return claims.value("sub").toString();
}

SyncBackend::Reply SyncBackend::_tokenAnswer(const QString& userId, const QString& email, const QString& sessionId) {
    const qint64 now = _nowSecs();
    // Only the SHA-256 hex digest of the refresh token is stored; the raw token reaches the client
    // alone and is found again by hashing it.
    const QString refresh = QString::fromLatin1(randomHex(16));
    _db->exec("insert into auth.refresh_tokens (token_hash, user_id, session_id) "
              "values (encode(digest($1, 'sha256'), 'hex'), $2, $3)",
              {refresh, userId, sessionId});
    // iat and exp come from the injected clock, so a test's manual time decides when access tokens
    // expire.
    const QJsonObject claims{{"sub", userId},           {"aud", "authenticated"}, {"role", "authenticated"},
                             {"email", email},          {"iat", double(now)},     {"exp", double(now + _tokenLifetime)},
                             {"session_id", sessionId}};
    const QJsonObject user{{"id", userId}, {"aud", "authenticated"}, {"role", "authenticated"}, {"email", email}};
    return Reply{200,
                 json({{"access_token", QString::fromLatin1(_signJwt(claims))},
                       {"token_type", "bearer"},
                       {"expires_in", _tokenLifetime},
                       {"expires_at", double(now + _tokenLifetime)},
                       {"refresh_token", refresh},
                       {"user", user}}),
                 "application/json",
                 {}};
}

// grant_type comes from the query string and the credentials from the JSON body. Any PgError in
// these branches becomes a 500 with error_code unexpected_failure.
SyncBackend::Reply SyncBackend::_auth(const Request& request) {
    if (auto bad = _checkApiKey(request)) return *bad;
    const auto authError = [](int status, const QString& code, const QString& message) {
        return Reply{status, json({{"code", status}, {"error_code", code}, {"msg", message}}), "application/json", {}};
    };
    const QString path = request.url.path();
    const QString grant = QUrlQuery(request.url).queryItemValue("grant_type");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    try {
        if (path == "/auth/v1/token" && request.method == "POST" && grant == "password") {
            const QString email = body.value("email").toString();
            const QString password = body.value("password").toString();
            if (email.isEmpty() || password.isEmpty())
                return authError(400, "validation_failed", "missing email or phone");
            // Email matches case-insensitively. crypt() with the stored hash as salt reproduces
            // that hash only for the right password, and a wrong password and an unknown email
            // give the same 400.
            const PgRows user = _db->exec("select id::text, email from auth.users where lower(email) = lower($1) "
                                          "and password_hash = crypt($2, password_hash)",
                                          {email, password});
            if (user.rows.isEmpty()) return authError(400, "invalid_credentials", "Invalid login credentials");
            // Each password sign-in starts a new session id, which the refresh tokens derived from
            // it keep.
            const QString session = *_db->exec("select gen_random_uuid()::text").value();
            return _tokenAnswer(*user.value(0, 0), *user.value(0, 1), session);
        }
        if (path == "/auth/v1/token" && request.method == "POST" && grant == "refresh_token") {
            const QString token = body.value("refresh_token").toString();
            const PgRows found = _db->exec("select t.user_id::text, t.session_id::text, t.revoked, u.email "
                                           "from auth.refresh_tokens t join auth.users u on u.id = t.user_id "
                                           "where t.token_hash = encode(digest($1, 'sha256'), 'hex')",
                                           {token});
            if (found.rows.isEmpty())
                return authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
            // PostgreSQL returns booleans as text "t"/"f". A token revoked by rotation, logout or
            // revokeAllSessions is reported as already used.
            if (found.value(0, 2) == QStringLiteral("t"))
                return authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
            // Rotation: the presented token is revoked before the new pair is issued, so each
            // refresh token works once.
            _db->exec("update auth.refresh_tokens set revoked = true where token_hash = encode(digest($1, "
                      "'sha256'), 'hex')",
                      {token});
            return _tokenAnswer(*found.value(0, 0), *found.value(0, 3), *found.value(0, 1));
        }
        if (path == "/auth/v1/logout" && request.method == "POST") {
            Reply failure;
            const auto user = _verifyJwt(request, failure);
            if (!user) return authError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
            // Revokes every refresh token of the user, across all sessions, not only the session
            // named in the token.
            _db->exec("update auth.refresh_tokens set revoked = true where user_id = $1::uuid", {*user});
            return Reply{204, {}, {}, {}};
        }
    } catch (const PgError& e) {
        return authError(500, "unexpected_failure", e.message);
    }
    return Reply{404, json({{"code", 404}, {"error_code", "not_found"}, {"msg", "Not Found"}}), "application/json", {}};
}

// ---- REST ----

SyncBackend::Reply SyncBackend::_rest(const Request& request, bool keepOpen, bool& inTransaction) {
    // Runs in order: API key, JWT, table lookup, id filter, SQL build, then execution in a
    // transaction. Only the execution step can leave inTransaction true.
    inTransaction = false;
    if (auto bad = _checkApiKey(request)) return *bad;
    const auto pgrst = [](int status, const QString& code, const QString& message,
                          const QString& details = {}, const QString& hint = {}) {
        return Reply{status,
                     json({{"code", code}, {"details", orNull(details)}, {"hint", orNull(hint)}, {"message", message}}),
                     "application/json",
                     {}};
    };
    Reply failure;
    const std::optional<QString> user = _verifyJwt(request, failure);
    if (!user) return failure;

    // For example, /rest/v1/recordings gives "recordings"; a name not in replicated::tables() gets
    // a 404 PGRST205.
    const QString tableName = request.url.path().mid(QStringLiteral("/rest/v1/").size());
    const replicated::Table* table = replicated::findTable(tableName);
    if (!table)
        return pgrst(404, "PGRST205",
                     QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(tableName));
    const auto known = [table](const QString& c) { return c == "id" || table->hasColumn(c); };
    const QString t = "public." + _db->identifier(tableName);

    // The id filter: id=eq.<v> or id=in.(<a>,<b>,...), values optionally double-quoted.
    const QUrlQuery query(request.url);
    QJsonArray ids;
    bool haveFilter = false;
    // Only id filters are accepted; columns and select are skipped, and any other key is a 42703.
    // Several id items accumulate into one id list.
    for (const auto& [key, rawValue] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == "columns" || key == "select") continue;
        if (key != "id")
            return pgrst(400, "42703", QStringLiteral("column %1.%2 does not exist").arg(tableName, key));
        QString value = rawValue;
        const auto unquote = [](QString v) {
            v = v.trimmed();
            // Trims, then removes one surrounding pair of double quotes, so "\"abc\"" becomes abc.
            return v.size() >= 2 && v.startsWith('"') && v.endsWith('"') ? v.mid(1, v.size() - 2) : v;
        };
        if (value.startsWith("eq.")) {
            ids.append(unquote(value.mid(3)));
        } else if (value.startsWith("in.(") && value.endsWith(')')) {
            // mid(4, size-5) drops "in.(" and ")". For example, in.(a,"b") gives the ids a and b.
            for (const QString& v : value.mid(4, value.size() - 5).split(',')) ids.append(unquote(v));
        } else {
            return pgrst(400, "PGRST100",
                         QStringLiteral("\"failed to parse filter (%1)\" (line 1, column 1)").arg(value));
        }
        haveFilter = true;
    }

    QString sql;
    QList<std::optional<QString>> params;
    int okStatus = 204;
    if (request.method == "POST") {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || (!doc.isArray() && !doc.isObject()))
            return pgrst(400, "PGRST102", "Empty or invalid json");
        // A single object is treated as a one-row array.
        const QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
        QStringList columns;
        if (query.hasQueryItem("columns")) {
            for (QString c : query.queryItemValue("columns", QUrl::FullyDecoded).split(',')) {
                c = c.trimmed();
                if (c.startsWith('"') && c.endsWith('"')) c = c.mid(1, c.size() - 2);
                if (!c.isEmpty()) columns << c;
            }
        } else {
            // keys() is sorted, so comparing lists compares key sets regardless of key order in
            // each object.
            columns = rows.isEmpty() ? QStringList{} : rows.first().toObject().keys();
            for (const QJsonValue& r : rows)
                if (r.toObject().keys() != columns) return pgrst(400, "PGRST102", "All object keys must match");
        }
        for (const QString& c : columns)
            if (!known(c))
                return pgrst(400, "PGRST204",
                             QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                 .arg(c, tableName));
        // An empty row list or column list answers 201 without touching the database.
        if (rows.isEmpty() || columns.isEmpty()) return Reply{201, {}, "application/json", {}};
        QStringList quoted, updates;
        for (const QString& c : columns) {
            quoted << _db->identifier(c);
            // id is never in the update list, so a merge never rewrites a primary key; with only
            // id given, a conflict does nothing.
            if (c != "id") updates << _db->identifier(c) + " = excluded." + _db->identifier(c);
        }
        // Without resolution=merge-duplicates, a duplicate id fails with 23505, which is answered
        // as 409.
        const bool merge = request.headers.value("prefer").contains("resolution=merge-duplicates");
        // jsonb_populate_recordset maps each object onto the table's row type, and only the listed
        // columns are inserted, so user_id, when not listed, takes its default auth.uid().
        sql = QStringLiteral("insert into %1 (%2) select %2 from jsonb_populate_recordset(null::%1, $1::jsonb)")
                  .arg(t, quoted.join(", "));
        if (merge)
            sql += updates.isEmpty() ? QStringLiteral(" on conflict (id) do nothing")
                                     : QStringLiteral(" on conflict (id) do update set ") + updates.join(", ");
        params << QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
        okStatus = 201;
    } else if (request.method == "PATCH" || request.method == "DELETE") {
        // PATCH and DELETE without an id filter are refused before any SQL runs.
        if (!haveFilter)
            return pgrst(400, "21000", "DELETE and UPDATE require a WHERE clause");
        params << QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
        // Each id is cast to uuid inside the statement, so a malformed id fails with 22P02 and
        // becomes a 400.
        const QString where = "t.id = any(array(select jsonb_array_elements_text($1::jsonb)::uuid))";
        if (request.method == "DELETE") {
            sql = QStringLiteral("delete from %1 as t where %2").arg(t, where);
        } else {
            const QJsonObject values = QJsonDocument::fromJson(request.body).object();
            QStringList sets;
            for (const QString& c : values.keys()) {
                if (!known(c))
                    return pgrst(400, "PGRST204",
                                 QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                                     .arg(c, tableName));
                // Each body key becomes col = r.col, read from the body decoded into the row type
                // as $2.
                sets << _db->identifier(c) + " = r." + _db->identifier(c);
            }
            // An empty body answers 204 without touching the database.
            if (sets.isEmpty()) return Reply{204, {}, {}, {}};
            sql = QStringLiteral("update %1 as t set %2 from jsonb_populate_record(null::%1, $2::jsonb) as r where %3")
                      .arg(t, sets.join(", "), where);
            params << QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
        }
    } else {
        return pgrst(405, "PGRST117", QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(request.method)));
    }

    try {
        _db->exec("begin");
        inTransaction = true;
        // set local and set_config with true last only for this transaction, so the role and
        // auth.uid() revert at commit or rollback.
        _db->exec("set local role authenticated");
        _db->exec("select set_config('request.jwt.claim.sub', $1, true)", {*user});
        _db->exec(sql, params);
        // With keepOpen, the transaction stays open and inTransaction stays true so that release()
        // can commit or roll it back.
        if (!keepOpen) {
            _db->exec("commit");
            inTransaction = false;
        }
    } catch (const PgError& e) {
        // Rollback is needed to leave the failed transaction on the shared connection, and its own
        // errors are ignored. The error code, message, details and hint reach the client in
        // PostgREST's shape.
        if (inTransaction) {
            try {
                _db->exec("rollback");
            } catch (...) {
            }
        }
        inTransaction = false;
        return pgrst(statusForSqlState(e.code), e.code, e.message, e.details, e.hint);
    }
    // Success carries no body: 201 for POST, 204 for PATCH and DELETE.
    return Reply{okStatus, {}, "application/json", {}};
}

} // namespace quorlin::test
