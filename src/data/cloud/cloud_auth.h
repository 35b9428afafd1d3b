#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "data/cloud/loopback_redirect.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace quorlin {

class AppConfig;
class BrowserOpener;
class ProtectedStore;

// The tokens of one signed-in cloud account.
struct StoredToken {
    QString accessToken;
    std::optional<QString> refreshToken;
    QDateTime expiresAt;  // local time
    QString accountEmail; // "" when unknown

    // True from one minute before expiresAt on.
    bool isExpired(const QDateTime& now) const { return now > expiresAt.addSecs(-60); }

    QByteArray toJson() const;
    static std::optional<StoredToken> fromJson(const QByteArray& json);
    bool operator==(const StoredToken&) const = default;
};

// Tokens in the protected store only, under "cloud_token:<provider id>".
class SecureTokenStore {
public:
    explicit SecureTokenStore(ProtectedStore& store) : _store(store) {}
    // Nothing when absent; an unreadable value is deleted and reads as nothing.
    QCoro::Task<std::optional<StoredToken>> load(QString providerId);
    QCoro::Task<> save(QString providerId, StoredToken token);
    QCoro::Task<> clear(QString providerId);
    static QString keyFor(const QString& providerId) { return "cloud_token:" + providerId; }

private:
    ProtectedStore& _store;
};

// Everything that tells one identity provider from another. Built from the configuration (see
// microsoftSettings/googleSettings): no address or client id is compiled in.
struct OAuthProviderSettings {
    QString id;          // "microsoft", "google": storage key suffix and log word
    QString displayName; // "Microsoft", "Google"
    QUrl authorizeUrl;
    QUrl tokenUrl;
    QUrl revokeUrl;          // empty: the provider has no revocation a public client can call
    QUrl accountUrl;         // the e-mail lookup
    QStringList emailFields; // answer fields tried in order
    QString clientId;
    QString clientSecret; // sent only when configured (Google's desktop clients need one)
    QString redirectPath; // path of the loopback redirect
    QStringList scopes;
    QList<QPair<QString, QString>> extraAuthorizeParams;
    QStringList missingSettings; // configuration keys the provider needs and does not have
};

OAuthProviderSettings microsoftSettings(const AppConfig& config);
OAuthProviderSettings googleSettings(const AppConfig& config);

// Interactive sign-in with the authorization-code flow and PKCE (S256) in the system browser, the code
// coming back on a loopback redirect; then a valid access token on demand, refreshed shortly before it
// expires, the account's e-mail, and sign-out. The access token is never kept in memory: every call reads
// the protected store. All failures raise CloudAuthException (fetchAccountEmail degrades to "").
//
// One sign-in per provider at a time: a second one cancels the first (its listener closes, it fails), so a
// user who closed the browser tab and presses "Sign in" again gets a fresh page. Callers that find the token
// expired at the same moment share one refresh: providers rotate refresh tokens, and a second refresh with
// the old one would be refused.
class OAuthBase : public QObject {
    Q_OBJECT
public:
    OAuthBase(OAuthProviderSettings settings, SecureTokenStore& tokens, QNetworkAccessManager& network,
              const Clock& clock, Scheduler& scheduler, BrowserOpener& browser, QObject* parent = nullptr);
    ~OAuthBase() override;

    const OAuthProviderSettings& settings() const { return _settings; }
    QString providerId() const { return _settings.id; }

    QCoro::Task<StoredToken> signInInteractively();
    QCoro::Task<QString> getAccessToken();
    QCoro::Task<std::optional<QString>> currentAccountEmail();
    // Deletes the stored token, then revokes it where the provider allows; a failed revocation is logged.
    QCoro::Task<> signOut();
    QCoro::Task<QString> fetchAccountEmail(QString accessToken);

    bool signInPending() const { return _pending != nullptr; }
    void cancelSignIn(); // the waiting sign-in fails with "Sign-in cancelled or failed"

    static constexpr qint64 kSignInTimeoutMs = 5 * 60 * 1000;
    static constexpr qint64 kRequestTimeoutMs = 30 * 1000;

    // PKCE and state, exposed for tests of their form.
    static QString makeCodeVerifier();
    static QString codeChallenge(const QString& verifier);
    static QString makeState();
    QUrl authorizationUrl(const QString& redirectUri, const QString& state, const QString& challenge) const;

signals:
    void accountChanged(); // signed in, signed out, or a refresh was refused
    void signInPendingChanged();
    void _refreshFinished(QPrivateSignal);

private:
    QCoro::Task<StoredToken> _exchangeCode(QString code, QString redirectUri, QString verifier);
    QCoro::Task<QString> _refresh(StoredToken token);
    QByteArray _form(const QList<QPair<QString, QString>>& fields) const;

    OAuthProviderSettings _settings;
    SecureTokenStore& _tokens;
    QNetworkAccessManager& _network;
    const Clock& _clock;
    Scheduler& _scheduler;
    BrowserOpener& _browser;
    QPointer<LoopbackRedirectListener> _pending;
    bool _refreshing = false;
};

} // namespace quorlin
