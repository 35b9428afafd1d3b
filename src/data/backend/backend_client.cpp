/*
 * Talks to the backend's auth and REST endpoints and keeps the signed-in session. BackendSession
 * round-trips through compact JSON kept in the protected store. initialize checks the configured
 * address and key, loads any stored session and wakes whenReady. _send issues one HTTP request
 * with the public key, an optional bearer token and a timeout; sign-in, sign-out, refresh and rest
 * all build on it. A single-shot timer refreshes the session before it expires. refreshSession
 * lets only one refresh run at a time, and freshAccessToken and rest also refresh on demand.
 */
#include "data/backend/backend_client.h"

#include "core/async.h"
#include "data/backend/backend_errors.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/secret_redactor.h"
#include "data/settings/protected_store.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <memory>
#include <stdexcept>

namespace quorlin {

QByteArray BackendSession::toJson() const {
    return QJsonDocument(QJsonObject{{"access_token", accessToken},
                                     {"refresh_token", refreshToken},
                                     {"expires_at", double(expiresAt)},
                                     {"user_id", userId},
                                     {"email", email}})
        .toJson(QJsonDocument::Compact);
}

std::optional<BackendSession> BackendSession::fromJson(const QByteArray& json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    // A session needs both an access token and a user id. Anything else, including JSON that does
    // not parse, counts as no session.
    if (o.value("access_token").toString().isEmpty() || o.value("user_id").toString().isEmpty())
        return std::nullopt;
    return BackendSession{o.value("access_token").toString(), o.value("refresh_token").toString(),
                          qint64(o.value("expires_at").toDouble()), o.value("user_id").toString(),
                          o.value("email").toString()};
}

QString authErrorMessage(const QByteArray& body, QString* code) {
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    // Three generations of the auth server's errors: {"code":"x","message"}, {"code":400,"error_code","msg"},
    // {"error","error_description"}.
    QString text = o.value("msg").toString();
    if (text.isEmpty()) text = o.value("message").toString();
    if (text.isEmpty()) text = o.value("error_description").toString();
    // The code is taken from error_code, then from code only when it is a string, then from error.
    if (code) {
        *code = o.value("error_code").toString();
        if (code->isEmpty() && o.value("code").isString()) *code = o.value("code").toString();
        if (code->isEmpty()) *code = o.value("error").toString();
    }
    return text;
}

namespace {
void rememberSecrets(const BackendSession& s) {
    // Both tokens go to SecretRedactor::add each time a session is loaded or stored.
    SecretRedactor::add(s.accessToken);
    SecretRedactor::add(s.refreshToken);
}
} // namespace

BackendClient::BackendClient(AppConfig config, ProtectedStore& secrets, QNetworkAccessManager& network,
                             const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), _config(std::move(config)), _secrets(secrets), _network(network), _clock(clock),
      _scheduler(scheduler) {}

BackendClient::~BackendClient() {
    _refreshTimer.cancel();
}

QString BackendClient::baseUrl() const {
    QString base = _config.supabaseUrl();
    while (base.endsWith('/')) base.chop(1);
    return base;
}

QCoro::Task<> BackendClient::initialize() {
    // MarkDone's destructor runs on every exit from initialize, including the throws below, so
    // whenReady callers always wake. _available stays false when the configuration is missing.
    struct MarkDone {
        BackendClient* self;
        ~MarkDone() {
            self->_initialized = true;
            emit self->initializedChanged();
        }
    } done{this};

    const QUrl url(_config.supabaseUrl());
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw std::runtime_error("backend address (supabase_url) is not configured");
    if (_config.supabaseAnonKey().isEmpty())
        throw std::runtime_error("backend public key (supabase_anon_key) is not configured");

    // The session holds tokens, so it lives in the protected store, not with the preferences.
    const auto stored = co_await _secrets.read(kSessionKey);
    // A stored value that does not parse leaves _session empty, and the client simply starts
    // signed out.
    if (stored) _session = BackendSession::fromJson(stored->toUtf8());
    _available = true;
    if (_session) {
        rememberSecrets(*_session);
        _scheduleRefresh();
        emit sessionChanged();
    }
}

QCoro::Task<bool> BackendClient::whenReady() {
    // Before initialize ends, this waits for initializedChanged; afterwards it returns at once.
    if (!_initialized) co_await qCoro(this, &BackendClient::initializedChanged);
    co_return _available;
}

QCoro::Task<> BackendClient::storeSession(std::optional<BackendSession> session) {
    // The session changes in memory before the store write, so code that runs during the write
    // already sees the new session. An empty session removes the stored key instead.
    _session = std::move(session);
    if (_session) {
        rememberSecrets(*_session);
        const QString json = QString::fromUtf8(_session->toJson());
        co_await _secrets.write(kSessionKey, json);
    } else {
        co_await _secrets.remove(kSessionKey);
    }
    _scheduleRefresh();
    emit sessionChanged();
}

qint64 BackendClient::_refreshMarginSecs() const {
    // The margin is kRefreshMarginSecs, but never more than half the last lifetime and never less
    // than 1 s. A 3600 s lifetime allows at most 1800 s.
    return std::min<qint64>(kRefreshMarginSecs, std::max<qint64>(1, _lifetimeSecs / 2));
}

void BackendClient::_scheduleRefresh() {
    _refreshTimer.cancel();
    if (!_session) return;
    // Example: expiry at 10000, a margin of 300 and now at 9000 give a timer in 700 s. A session
    // already past its refresh point fires after 1 s.
    const qint64 inSecs = std::max<qint64>(1, _session->expiresAt - _refreshMarginSecs() - _clock.nowSecs());
    _refreshTimer = _scheduler.singleShot(inSecs * 1000, this, [this] {
        fireAndForget([](BackendClient* self) -> QCoro::Task<> {
            const bool ok = co_await self->refreshSession();
            // The server was out of reach: try again in a while (a request meanwhile checks too).
            if (!ok && self->_session) {
                self->_refreshTimer.cancel();
                // A refresh that fails while a session remains tries scheduling again after 30 s.
                // A successful refresh has already rescheduled through storeSession.
                self->_refreshTimer = self->_scheduler.singleShot(30000, self, [self] { self->_scheduleRefresh(); });
            }
        }(this));
    });
}

QCoro::Task<BackendClient::Answer> BackendClient::_send(QByteArray method, QString path, QByteArray body,
                                                        QList<QPair<QByteArray, QByteArray>> headers,
                                                        QString bearer) {
    QNetworkRequest request(QUrl(baseUrl() + path));
    request.setRawHeader("apikey", publicKey().toUtf8());
    if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    // With the manual policy a redirect comes back as its own status rather than being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    // deleteLater: the reply may finish inside its own abort(), which resumes this coroutine mid-signal.
    const auto later = [](QNetworkReply* r) { r->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(later)> reply(_network.sendCustomRequest(request, method, body), later);
    QNetworkReply* raw = reply.get();
    // The flag is shared with the timer callback, so it can tell a timeout abort apart from any
    // other network error.
    auto timedOut = std::make_shared<bool>(false);
    TimerHandle limit = _scheduler.singleShot(kRequestTimeoutMs, raw, [raw, timedOut] {
        if (raw->isFinished()) return;
        *timedOut = true;
        raw->abort();
    });
    co_await raw;
    limit.cancel();

    Answer answer;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt numbers transport failures below 200: an answer whose connection broke in the body is one of them.
    const bool transportFailed = raw->error() != QNetworkReply::NoError && raw->error() < 200;
    if (*timedOut) {
        answer.timedOut = true;
        answer.error = QStringLiteral("no answer within %1 s").arg(kRequestTimeoutMs / 1000);
    } else if (!transportFailed && status.isValid() && status.toInt() > 0) {
        answer.answered = true;
        answer.status = status.toInt();
        answer.body = raw->readAll();
        answer.contentType = raw->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    } else {
        answer.error = raw->errorString();
    }
    co_return answer;
}

std::optional<BackendSession> BackendClient::_sessionFromAnswer(const QByteArray& body) const {
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QJsonObject user = o.value("user").toObject();
    BackendSession s;
    s.accessToken = o.value("access_token").toString();
    s.refreshToken = o.value("refresh_token").toString();
    s.expiresAt = qint64(o.value("expires_at").toDouble());
    // Without expires_at, expiry is now plus expires_in, which defaults to 3600 s.
    if (s.expiresAt <= 0) s.expiresAt = _clock.nowSecs() + qint64(o.value("expires_in").toDouble(3600));
    s.userId = user.value("id").toString();
    s.email = user.value("email").toString();
    if (s.accessToken.isEmpty() || s.userId.isEmpty()) return std::nullopt;
    return s;
}

QCoro::Task<std::optional<BackendSession>> BackendClient::signInWithPassword(QString email, QString password) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson(QJsonDocument::Compact);
    const Answer answer = co_await _send("POST", "/auth/v1/token?grant_type=password", body, {}, {});
    if (!answer.answered) throw BackendUnavailableException(("sign-in: " + answer.error).toStdString());
    if (answer.status >= 200 && answer.status < 300) {
        std::optional<BackendSession> session = _sessionFromAnswer(answer.body);
        if (session) {
            // The lifetime is remembered so the refresh margin scales with it.
            _lifetimeSecs = session->expiresAt - _clock.nowSecs();
            co_await storeSession(session);
        }
        co_return session;
    }
    QString code;
    const QString message = authErrorMessage(answer.body, &code);
    // Only a 4xx other than 429 that carries a readable message is a verdict on the credentials.
    // Everything else reports the service as unavailable.
    if (answer.status >= 400 && answer.status < 500 && answer.status != 429 && !message.isEmpty())
        throw BackendAuthException(message, code);
    throw BackendUnavailableException(QStringLiteral("sign-in: HTTP %1").arg(answer.status).toStdString());
}

QCoro::Task<> BackendClient::signOut() {
    // A copy is kept because storeSession clears _session, but the server logout still needs the
    // old access token.
    const std::optional<BackendSession> session = _session;
    // Local first: whatever the server says, this device is signed out.
    co_await storeSession(std::nullopt);
    if (!session) co_return;
    // scope=local ends this device's session only; the user's other devices stay signed in.
    const Answer answer = co_await _send("POST", "/auth/v1/logout?scope=local", {}, {}, session->accessToken);
    if (!answer.answered)
        throw BackendUnavailableException(("sign-out: " + answer.error).toStdString());
}

QCoro::Task<bool> BackendClient::refreshSession() {
    if (_refreshing) {
        // Refresh tokens are single-use: a second refresh would present a token the first already spent.
        co_await qCoro(this, &BackendClient::refreshFinished);
        co_return _lastRefreshOk;
    }
    _refreshing = true;
    bool ok = false;
    // Catching everything ensures _refreshing is reset and refreshFinished is emitted even when
    // the refresh throws, so waiting callers are never stranded.
    try {
        ok = co_await _doRefresh();
    } catch (...) {
        ok = false;
    }
    _refreshing = false;
    _lastRefreshOk = ok;
    emit refreshFinished();
    co_return ok;
}

QCoro::Task<bool> BackendClient::_doRefresh() {
    if (!_session || _session->refreshToken.isEmpty()) co_return false;
    // The spent token is remembered to check later whether the session was replaced while the
    // request was out.
    const QString spent = _session->refreshToken;
    const QByteArray body = QJsonDocument(QJsonObject{{"refresh_token", spent}}).toJson(QJsonDocument::Compact);
    const Answer answer = co_await _send("POST", "/auth/v1/token?grant_type=refresh_token", body, {}, {});
    if (!answer.answered) {
        ErrorLog::instance().warn("Supabase", QStringLiteral("Session refresh failed (will retry)"), answer.error);
        co_return false;
    }
    if (answer.status >= 200 && answer.status < 300) {
        std::optional<BackendSession> renewed = _sessionFromAnswer(answer.body);
        if (!renewed) co_return false;
        ++_refreshes;
        _lifetimeSecs = renewed->expiresAt - _clock.nowSecs();
        co_await storeSession(renewed);
        co_return true;
    }
    QString code;
    const QString message = authErrorMessage(answer.body, &code);
    if (answer.status >= 400 && answer.status < 500 && answer.status != 429 && answer.status != 408) {
        // The server no longer knows this session (revoked, expired, its refresh token already used): signed out.
        // Only the session goes; every local row and the upload queue stay.
        ErrorLog::instance().warn("Supabase", QStringLiteral("Session ended by the server — signed out"),
                                  code.isEmpty() ? message : code + ": " + message);
        // The session is cleared only if it still holds the spent token, so a session stored
        // meanwhile, such as a new sign-in, survives.
        if (_session && _session->refreshToken == spent) co_await storeSession(std::nullopt);
        co_return false;
    }
    ErrorLog::instance().warn("Supabase", QStringLiteral("Session refresh failed (will retry)"),
                              QStringLiteral("HTTP %1").arg(answer.status));
    co_return false;
}

QCoro::Task<QString> BackendClient::freshAccessToken() {
    if (!_session) throw NotSignedInException();
    // Example: 100 s left with a 300 s margin refreshes first.
    if (_session->expiresAt - _clock.nowSecs() <= _refreshMarginSecs()) {
        const bool renewed = co_await refreshSession();
        if (!_session) throw NotSignedInException();
        // Not renewed but still valid for a while: use it; expired: the request would only bounce.
        if (!renewed && _session->expiresAt <= _clock.nowSecs())
            throw BackendUnavailableException("session expired and could not be renewed");
    }
    const QString token = _session->accessToken;
    co_return token;
}

QCoro::Task<BackendReply> BackendClient::rest(QByteArray method, QString table, QUrlQuery query, QByteArray body,
                                              QList<QPair<QByteArray, QByteArray>> headers) {
    QString path = "/rest/v1/" + QString::fromUtf8(QUrl::toPercentEncoding(table));
    const QString q = query.toString(QUrl::FullyEncoded);
    if (!q.isEmpty()) path += "?" + q;

    Answer answer;
    // There are at most two attempts: a 401 on the first triggers one refresh and a retry. A
    // refresh that fails keeps the 401 answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString token = co_await freshAccessToken();
        answer = co_await _send(method, path, body, headers, token);
        if (!answer.answered) throw BackendUnavailableException(answer.error.toStdString());
        if (answer.status != 401 || attempt == 1) break;
        const bool renewed = co_await refreshSession();
        if (!_session) throw NotSignedInException();
        if (!renewed) break;
    }
    const int status = answer.status;
    if (status >= 200 && status < 300) co_return BackendReply{status, answer.body, answer.contentType};
    // A 401 that remains after the retry is reported as unavailable, not as a rejection of the
    // request.
    if (status == 401)
        throw BackendUnavailableException(QStringLiteral("HTTP 401 (session not accepted)").toStdString());
    if (status == 408 || status == 429 || status >= 500)
        throw BackendUnavailableException(QStringLiteral("HTTP %1").arg(status).toStdString());
    // A rejection is the service's own only with its JSON error body; a proxy's page is no verdict on the data.
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body);
    if (!doc.isObject() || (!doc.object().contains("code") && !doc.object().contains("message")))
        throw BackendUnavailableException(
            QStringLiteral("HTTP %1 without the service's error body").arg(status).toStdString());
    co_return BackendReply{status, answer.body, answer.contentType};
}

} // namespace quorlin
