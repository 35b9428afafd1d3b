/*
 * Signs the user in to Microsoft or Google with the OAuth 2.0 authorization-code flow and PKCE,
 * catching the browser's redirect on a loopback listener, and keeps the resulting token per
 * provider as JSON in the protected store through SecureTokenStore. The provider settings
 * functions build an OAuthProviderSettings from configuration and list any missing keys; OAuthBase
 * refuses to start sign-in while that list is non-empty. signInInteractively() opens the browser,
 * checks the callback's state, exchanges the code and saves the token. getAccessToken() later
 * reloads it from the store and refreshes it when expired, with only one refresh running at a
 * time. signOut() clears the stored token first, then revokes it at the provider when a revocation
 * address is configured.
 */
#include "data/cloud/cloud_auth.h"

#include "core/app_config.h"
#include "core/async.h"
#include "data/cloud/browser_opener.h"
#include "data/cloud/cloud_errors.h"
#include "data/cloud/cloud_http.h"
#include "data/cloud/loopback_redirect.h"
#include "data/diagnostics/error_log.h"
#include "data/settings/protected_store.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <cmath>
#include <memory>

namespace quorlin {

namespace {
constexpr const char* kTag = "CloudAuth";

// URL-safe base64 without padding: 48 random bytes give 64 characters, and a 32-byte SHA-256
// digest gives 43.
QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Form encoding (application/x-www-form-urlencoded): everything but the unreserved characters is escaped.
QByteArray formValue(const QString& value) {
    // toPercentEncoding escapes a space as %20, so a scope list such as "openid email" becomes
    // openid%20email.
    return QUrl::toPercentEncoding(value);
}

// The configured base address of `key` followed by `path`; empty when the key is not configured (addresses are
// configuration only, see docs/CONFIG.md).
QUrl urlFrom(const AppConfig& config, const char* key, const QString& path, QStringList& missing) {
    // A blank key is recorded in missing instead of thrown, so every absent setting can be
    // reported at once; the empty URL stays in the settings.
    const QString base = config.value(key).trimmed();
    if (base.isEmpty()) {
        missing << QString::fromLatin1(key);
        return {};
    }
    return QUrl(joinUrl(base, path));
}
} // namespace

// ---- StoredToken ----

QByteArray StoredToken::toJson() const {
    QJsonObject o;
    o["access_token"] = accessToken;
    // A token without a refresh token is written as an explicit null, which fromJson accepts.
    o["refresh_token"] = refreshToken ? QJsonValue(*refreshToken) : QJsonValue(QJsonValue::Null);
    // The expiry is written in local time with no zone offset; fromJson parses it with
    // ISODateWithMs, which reads such a string back as local time.
    o["expires_at"] = expiresAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    o["account_email"] = accountEmail;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<StoredToken> StoredToken::fromJson(const QByteArray& json) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    // Any structural problem gives nullopt, and SecureTokenStore::load then treats the account as
    // signed out.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value("access_token").isString() || !o.value("expires_at").isString()) return std::nullopt;
    const QJsonValue refresh = o.value("refresh_token");
    // refresh_token may be a string, null or absent; any other JSON type rejects the whole record.
    if (!refresh.isString() && !refresh.isNull() && !refresh.isUndefined()) return std::nullopt;
    StoredToken t;
    t.accessToken = o.value("access_token").toString();
    if (refresh.isString()) t.refreshToken = refresh.toString();
    t.expiresAt = QDateTime::fromString(o.value("expires_at").toString(), Qt::ISODateWithMs);
    if (!t.expiresAt.isValid()) return std::nullopt;
    // A missing account_email reads as an empty string, not as a failure.
    t.accountEmail = o.value("account_email").toString();
    return t;
}

// ---- SecureTokenStore ----

QCoro::Task<std::optional<StoredToken>> SecureTokenStore::load(QString providerId) {
    const QString key = keyFor(providerId);
    const std::optional<QString> raw = co_await _store.read(key);
    // An empty stored value counts as no token, like an absent one; errors from the store read
    // itself reach the caller.
    if (!raw || raw->isEmpty()) co_return std::nullopt;
    std::optional<StoredToken> token = StoredToken::fromJson(raw->toUtf8());
    if (!token) {
        ErrorLog::instance().warn(kTag, "Stored token for " + providerId + " could not be read; signed out");
        // The unreadable record is removed, so later loads return nullopt without warning again.
        co_await _store.remove(key);
        co_return std::nullopt;
    }
    co_return token;
}

QCoro::Task<> SecureTokenStore::save(QString providerId, StoredToken token) {
    const QString json = QString::fromUtf8(token.toJson());
    co_await _store.write(keyFor(providerId), json);
}

QCoro::Task<> SecureTokenStore::clear(QString providerId) {
    co_await _store.remove(keyFor(providerId));
}

// ---- provider settings ----

OAuthProviderSettings microsoftSettings(const AppConfig& config) {
    // No client secret or revocation address is set here, so Microsoft exchanges send no
    // client_secret and signOut() skips revocation.
    OAuthProviderSettings s;
    s.id = QStringLiteral("microsoft");
    s.displayName = QStringLiteral("Microsoft");
    s.clientId = config.value("microsoft_client_id").trimmed();
    if (s.clientId.isEmpty()) s.missingSettings << QStringLiteral("microsoft_client_id");
    s.authorizeUrl = urlFrom(config, "microsoft_login_url", "/common/oauth2/v2.0/authorize", s.missingSettings);
    s.tokenUrl = urlFrom(config, "microsoft_login_url", "/common/oauth2/v2.0/token", s.missingSettings);
    s.accountUrl = urlFrom(config, "graph_base_url", "/me", s.missingSettings);
    // The authorize and token addresses share microsoft_login_url, so an unset key would otherwise
    // be listed twice.
    s.missingSettings.removeDuplicates();
    s.emailFields = {QStringLiteral("mail"), QStringLiteral("userPrincipalName")};
    s.redirectPath = QStringLiteral("/oauth/microsoft");
    const QString graph = QStringLiteral("https://graph.microsoft.com/"); // scope names, not an address
    s.scopes = {graph + "Notes.ReadWrite", graph + "User.Read", graph + "Files.Read",
                QStringLiteral("offline_access")};
    return s;
}

OAuthProviderSettings googleSettings(const AppConfig& config) {
    OAuthProviderSettings s;
    s.id = QStringLiteral("google");
    s.displayName = QStringLiteral("Google");
    s.clientId = config.value("google_client_id").trimmed();
    if (s.clientId.isEmpty()) s.missingSettings << QStringLiteral("google_client_id");
    // The client secret is optional: a blank one is not reported missing, only left out of the
    // token requests.
    s.clientSecret = config.value("google_client_secret").trimmed();
    s.authorizeUrl = urlFrom(config, "google_accounts_url", "/o/oauth2/v2/auth", s.missingSettings);
    s.tokenUrl = urlFrom(config, "google_oauth_url", "/token", s.missingSettings);
    s.revokeUrl = urlFrom(config, "google_oauth_url", "/revoke", s.missingSettings);
    s.accountUrl = urlFrom(config, "google_apis_url", "/oauth2/v3/userinfo", s.missingSettings);
    // google_oauth_url serves both the token and revoke addresses, so an unset key would otherwise
    // appear twice.
    s.missingSettings.removeDuplicates();
    s.emailFields = {QStringLiteral("email")};
    s.redirectPath = QStringLiteral("/oauth2redirect");
    const QString auth = QStringLiteral("https://www.googleapis.com/auth/"); // scope names, not an address
    s.scopes = {auth + "documents", auth + "userinfo.email", QStringLiteral("openid")};
    // Appended after the standard authorization parameters: offline access asks Google for a
    // refresh token, and prompt=consent shows the consent screen every time.
    s.extraAuthorizeParams = {{"access_type", "offline"}, {"prompt", "consent"}};
    return s;
}

// ---- OAuthBase ----

OAuthBase::OAuthBase(OAuthProviderSettings settings, SecureTokenStore& tokens, QNetworkAccessManager& network,
                     const Clock& clock, Scheduler& scheduler, BrowserOpener& browser, QObject* parent)
    : QObject(parent), _settings(std::move(settings)), _tokens(tokens), _network(network), _clock(clock),
      _scheduler(scheduler), _browser(browser) {}

OAuthBase::~OAuthBase() = default;

QString OAuthBase::makeCodeVerifier() {
    // 48 bytes are filled as 12 32-bit words from the system generator; encoded, the verifier is
    // 64 characters, inside PKCE's 43 to 128 range.
    QByteArray bytes(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return base64Url(bytes);
}

QString OAuthBase::codeChallenge(const QString& verifier) {
    // The S256 challenge: SHA-256 of the verifier's text, encoded URL-safe without padding, 43
    // characters long.
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QString OAuthBase::makeState() {
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString state;
    // 24 characters drawn from the 62 letters and digits; the callback must echo exactly this
    // value.
    for (int i = 0; i < 24; ++i) state += alphabet[int(QRandomGenerator::system()->bounded(62u))];
    return state;
}

QUrl OAuthBase::authorizationUrl(const QString& redirectUri, const QString& state,
                                 const QString& challenge) const {
    QList<QPair<QString, QString>> params = {
        {"response_type", "code"},
        {"client_id", _settings.clientId},
        {"redirect_uri", redirectUri},
        {"scope", _settings.scopes.join(' ')},
        {"state", state},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
    };
    params += _settings.extraAuthorizeParams;
    QUrl url = _settings.authorizeUrl;
    // The query comes from _form, so every name and value is already percent-encoded when QUrl
    // receives it.
    url.setQuery(QString::fromLatin1(_form(params)));
    return url;
}

QByteArray OAuthBase::_form(const QList<QPair<QString, QString>>& fields) const {
    QByteArray out;
    for (const auto& [name, value] : fields) {
        // Pairs are joined with '&' in the given order, name and value each encoded; an empty list
        // gives an empty body.
        if (!out.isEmpty()) out += '&';
        out += formValue(name) + '=' + formValue(value);
    }
    return out;
}

void OAuthBase::cancelSignIn() {
    // Only the listener of a sign-in still waiting is told; with none waiting this does nothing.
    if (_pending) _pending->cancel(QStringLiteral("sign-in was cancelled"));
}

QCoro::Task<StoredToken> OAuthBase::signInInteractively() {
    // The message names every missing setting, with " is" for one and " are" for several.
    if (!_settings.missingSettings.isEmpty())
        throw CloudAuthException(_settings.displayName + " sign-in is not set up in this installation (" +
                                 _settings.missingSettings.join(", ") + (_settings.missingSettings.size() == 1 ? " is" : " are") +
                                 " not configured; see docs/CONFIG.md)");
    // A newer sign-in replaces one still waiting for its browser.
    if (_pending) _pending->cancel(QStringLiteral("a newer sign-in was started"));

    const QString verifier = makeCodeVerifier();
    const QString challenge = codeChallenge(verifier);
    const QString state = makeState();

    // The listener is owned by this coroutine's frame; _pending only points at it while the
    // browser round trip is outstanding.
    auto listener = std::make_unique<LoopbackRedirectListener>(_settings.redirectPath);
    // When no loopback port can be opened, sign-in ends before any browser is opened.
    if (!listener->listen())
        throw CloudAuthException(QStringLiteral("Sign-in cancelled or failed"),
                                 QStringLiteral("no loopback port could be opened for the browser's answer"));
    const QString redirectUri = listener->redirectUri();
    const QUrl url = authorizationUrl(redirectUri, state, challenge);

    ErrorLog::instance().info(kTag, "Starting OAuth sign-in for " + _settings.id +
                                        " (scheme=" + redirectUri.section(':', 0, 0) +
                                        ", scopes=" + _settings.scopes.join(',') + ")");
    // Set before the browser opens so that cancelSignIn() or a newer sign-in can reach this
    // listener while it waits.
    _pending = listener.get();
    emit signInPendingChanged();
    QUrl callback;
    try {
        // A browser that cannot be opened is thrown inside the try, so it is logged and reported
        // like any failure while waiting, as CloudAuthException with the reason as detail.
        if (!_browser.open(url)) throw std::runtime_error("no web browser could be opened");
        callback = co_await listener->waitForCallback(_scheduler, kSignInTimeoutMs);
    } catch (const std::exception& e) {
        // Cleared only while it still points at this listener; a newer sign-in may already have
        // replaced it, and its pointer must stay.
        if (_pending == listener.get()) {
            _pending = nullptr;
            emit signInPendingChanged();
        }
        ErrorLog::instance().error(kTag, "Sign-in cancelled or failed for " + _settings.id,
                                   QString::fromUtf8(e.what()));
        throw CloudAuthException(QStringLiteral("Sign-in cancelled or failed"), QString::fromUtf8(e.what()));
    }
    if (_pending == listener.get()) {
        _pending = nullptr;
        emit signInPendingChanged();
    }
    ErrorLog::instance().info(kTag, "OAuth callback received for " + _settings.id + ", exchanging code…");

    const QUrlQuery query(callback);
    // The state is checked before the error, so a callback without this sign-in's state is
    // rejected whatever else it carries.
    if (query.queryItemValue("state", QUrl::FullyDecoded) != state)
        throw CloudAuthException(QStringLiteral("State mismatch — possible CSRF or stale callback"));
    if (query.hasQueryItem("error"))
        throw CloudAuthException(
            "OAuth provider returned error: " + query.queryItemValue("error", QUrl::FullyDecoded) + " " +
            query.queryItemValue("error_description", QUrl::FullyDecoded));
    const QString code = query.queryItemValue("code", QUrl::FullyDecoded);
    if (code.isEmpty()) throw CloudAuthException(QStringLiteral("No authorization code in callback"));

    // The token is saved before accountChanged() fires, so anything that reloads the account then
    // finds the new one.
    StoredToken token = co_await _exchangeCode(code, redirectUri, verifier);
    co_await _tokens.save(_settings.id, token);
    emit accountChanged();
    co_return token;
}

QCoro::Task<StoredToken> OAuthBase::_exchangeCode(QString code, QString redirectUri, QString verifier) {
    QList<QPair<QString, QString>> fields = {
        {"grant_type", "authorization_code"},
        {"client_id", _settings.clientId},
        {"code", code},
        {"redirect_uri", redirectUri},
        {"code_verifier", verifier},
        {"scope", _settings.scopes.join(' ')},
    };
    // client_secret is added only when configured; the scope list is sent again alongside the code
    // and verifier.
    if (!_settings.clientSecret.isEmpty()) fields.append({"client_secret", _settings.clientSecret});
    QNetworkRequest request(_settings.tokenUrl);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    HttpAnswer answer;
    try {
        // Transport failures arrive as CloudNetworkError and are rewrapped; a non-200 answer is
        // handled below with its body in the message.
        answer = co_await sendHttp(_network, _scheduler, request, "POST", _form(fields), kRequestTimeoutMs);
    } catch (const CloudNetworkError& e) {
        throw CloudAuthException(QStringLiteral("Token exchange failed"), QString::fromUtf8(e.what()));
    }
    if (answer.status != 200) {
        ErrorLog::instance().error(
            kTag, "Token exchange failed for " + _settings.id + " (" + QString::number(answer.status) + ")",
            QString::fromUtf8(answer.body));
        throw CloudAuthException("Token exchange failed (" + QString::number(answer.status) +
                                 "): " + QString::fromUtf8(answer.body));
    }
    ErrorLog::instance().info(kTag, "Token exchange OK for " + _settings.id);
    // A body that is not a JSON object parses to an empty object, which then fails the
    // access_token check.
    const QJsonObject o = QJsonDocument::fromJson(answer.body).object();
    const QString access = o.value("access_token").toString();
    if (access.isEmpty()) throw CloudAuthException(QStringLiteral("Token response missing access_token"));
    StoredToken token;
    token.accessToken = access;
    if (o.value("refresh_token").isString()) token.refreshToken = o.value("refresh_token").toString();
    // expires_in is rounded to whole seconds, e.g. 3599.6 gives 3600; when it is absent or not a
    // number, one hour is used.
    const qint64 lifetime =
        o.contains("expires_in") ? qint64(std::llround(o.value("expires_in").toDouble(3600))) : 3600;
    token.expiresAt = _clock.now().addSecs(lifetime);
    // fetchAccountEmail() does not throw, so a failed account lookup leaves the email empty and
    // sign-in still succeeds.
    token.accountEmail = co_await fetchAccountEmail(access);
    co_return token;
}

QCoro::Task<QString> OAuthBase::getAccessToken() {
    // The loop lets a caller who waited for another's refresh read the store again and pick up the
    // rotated token: when A and B both find the token expired, A claims the refresh, B waits on
    // _refreshFinished, then reloads and returns A's new access token.
    for (;;) {
        if (_refreshing) {
            // Another caller is refreshing: use its result rather than spend the same refresh token twice.
            co_await qCoro(this, &OAuthBase::_refreshFinished);
            continue;
        }
        const std::optional<StoredToken> token = co_await _tokens.load(_settings.id);
        if (!token) throw CloudAuthException("Not signed in to " + _settings.id);
        if (!token->isExpired(_clock.now())) {
            const QString access = token->accessToken;
            co_return access;
        }
        if (!token->refreshToken || token->refreshToken->isEmpty())
            throw CloudAuthException(QStringLiteral("Token expired with no refresh token"));
        // The store read above suspends, so the flag must be checked again before this caller
        // claims the refresh.
        if (_refreshing) continue; // another caller started one while the store was read
        _refreshing = true;
        try {
            const QString access = co_await _refresh(*token);
            // The flag is cleared and the signal emitted on success and on failure alike, so
            // waiting callers always wake; after an invalid_grant they find no token and get the
            // not-signed-in error.
            _refreshing = false;
            emit _refreshFinished(QPrivateSignal());
            co_return access;
        } catch (...) {
            _refreshing = false;
            emit _refreshFinished(QPrivateSignal());
            throw;
        }
    }
}

QCoro::Task<QString> OAuthBase::_refresh(StoredToken token) {
    try {
        QList<QPair<QString, QString>> fields = {
            {"grant_type", "refresh_token"},
            {"client_id", _settings.clientId},
            {"refresh_token", *token.refreshToken},
            {"scope", _settings.scopes.join(' ')},
        };
        if (!_settings.clientSecret.isEmpty()) fields.append({"client_secret", _settings.clientSecret});
        QNetworkRequest request(_settings.tokenUrl);
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        const HttpAnswer answer =
            co_await sendHttp(_network, _scheduler, request, "POST", _form(fields), kRequestTimeoutMs);
        if (answer.status != 200) {
            ErrorLog::instance().error(kTag,
                                       "Refresh token call failed for " + _settings.id + " (" +
                                           QString::number(answer.status) + ")",
                                       QString::fromUtf8(answer.body));
            // The provider refused the refresh token itself (expired, revoked, password changed): it will
            // never work again, so the account is signed out and the user is asked to sign in. Other
            // failures (5xx, throttling) keep the token for the next try.
            const QString error = QJsonDocument::fromJson(answer.body).object().value("error").toString();
            if (error == QLatin1String("invalid_grant")) {
                co_await _tokens.clear(_settings.id);
                ErrorLog::instance().warn(kTag, "Refresh token refused for " + _settings.id + "; signed out");
                emit accountChanged();
            }
            // Both kinds of failure throw; only invalid_grant also clears the stored token and
            // emits accountChanged().
            throw CloudAuthException("Refresh failed (" + QString::number(answer.status) +
                                     "): " + QString::fromUtf8(answer.body));
        }
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &err);
        // A malformed answer is thrown as std::runtime_error and rewrapped below as "Token refresh
        // failed".
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            throw std::runtime_error("refresh answer is not a JSON object");
        const QJsonObject o = doc.object();
        const QString access = o.value("access_token").toString();
        if (access.isEmpty())
            throw CloudAuthException(QStringLiteral("Refresh response missing access_token"));
        StoredToken next;
        next.accessToken = access;
        // A new refresh token in the answer replaces the old one; when the answer carries none,
        // the old one is kept.
        next.refreshToken = o.value("refresh_token").isString()
                                ? std::optional(o.value("refresh_token").toString())
                                : token.refreshToken;
        const qint64 lifetime =
            o.contains("expires_in") ? qint64(std::llround(o.value("expires_in").toDouble(3600))) : 3600;
        next.expiresAt = _clock.now().addSecs(lifetime);
        // The account email is carried over, not looked up again.
        next.accountEmail = token.accountEmail;
        co_await _tokens.save(_settings.id, next);
        co_return access;
    } catch (const CloudAuthException&) {
        throw;
    } catch (const std::exception& e) {
        throw CloudAuthException(QStringLiteral("Token refresh failed"), QString::fromUtf8(e.what()));
    }
}

QCoro::Task<std::optional<QString>> OAuthBase::currentAccountEmail() {
    const std::optional<StoredToken> token = co_await _tokens.load(_settings.id);
    // nullopt means signed out; an empty string means signed in, but the email could not be
    // fetched at sign-in.
    if (!token) co_return std::nullopt;
    const QString email = token->accountEmail;
    co_return email;
}

QCoro::Task<> OAuthBase::signOut() {
    const std::optional<StoredToken> token = co_await _tokens.load(_settings.id);
    // The token is cleared and accountChanged() emitted before any network call, so the local
    // sign-out holds whatever revocation does.
    co_await _tokens.clear(_settings.id);
    emit accountChanged();
    // Without a stored token or a configured revocation address there is nothing to revoke.
    if (!token || _settings.revokeUrl.isEmpty()) co_return;
    // Revoking the refresh token also ends the access tokens made from it (Google's revocation endpoint).
    const QString revoke = token->refreshToken.value_or(token->accessToken);
    try {
        QNetworkRequest request(_settings.revokeUrl);
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        const QByteArray form = _form({{"token", revoke}});
        const HttpAnswer answer =
            co_await sendHttp(_network, _scheduler, request, "POST", form, kRequestTimeoutMs);
        // Every outcome is only logged; the caller never sees a revocation failure.
        if (answer.ok())
            ErrorLog::instance().info(kTag, "Revoked the " + _settings.id + " token at sign-out");
        else
            ErrorLog::instance().warn(kTag,
                                      "Token revocation for " + _settings.id + " returned " +
                                          QString::number(answer.status) + "; signed out on this device",
                                      bodyHead(answer.body));
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(
            kTag, "Token revocation for " + _settings.id + " failed; signed out on this device",
            QString::fromUtf8(e.what()));
    }
}

QCoro::Task<QString> OAuthBase::fetchAccountEmail(QString accessToken) {
    try {
        QNetworkRequest request(_settings.accountUrl);
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        request.setRawHeader("Accept", "application/json");
        const HttpAnswer answer =
            co_await sendHttp(_network, _scheduler, request, "GET", QByteArray(), kRequestTimeoutMs);
        // Any status other than 200, or any thrown error, gives an empty email.
        if (answer.status != 200) co_return QString();
        const QJsonObject o = QJsonDocument::fromJson(answer.body).object();
        // Fields are tried in order and the first non-empty string wins; for Microsoft that is
        // mail, then userPrincipalName.
        for (const QString& field : _settings.emailFields) {
            const QString value = o.value(field).toString();
            if (!value.isEmpty()) co_return value;
        }
    } catch (...) {
    }
    co_return QString();
}

} // namespace quorlin
