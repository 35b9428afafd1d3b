#pragma once

#include "fakes/fake_http_server.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>

#include <optional>

namespace quorlin::test {

// A loopback identity provider speaking both the Microsoft identity platform's and Google's paths:
//   GET  /common/oauth2/v2.0/authorize, /o/oauth2/v2/auth   the sign-in page: answers 302 to redirect_uri
//        with code and state (or error and error_description when told to refuse)
//   POST /common/oauth2/v2.0/token, /token                  authorization_code (the PKCE S256 verifier is
//        checked against the challenge of the authorize request, codes are single-use and tied to their
//        redirect_uri) and refresh_token grants; errors in the OAuth shape
//        {"error":..,"error_description":..}
//   POST /revoke                                            Google's token revocation
//   GET  /me, /oauth2/v3/userinfo                           the account lookups, for a valid access token
class OAuthProviderServer : public FakeHttpServer {
    Q_OBJECT
public:
    using FakeHttpServer::FakeHttpServer;

    QString clientId = QStringLiteral("test-client-id");
    int expiresIn = 3600; // lifetime of issued access tokens; < 0 leaves expires_in out
    bool rotateRefreshTokens = true;
    bool issueRefreshToken = true;
    QJsonObject profile{{"mail", "ada@example.test"},
                        {"userPrincipalName", "ada@example.test"},
                        {"email", "ada@example.test"}};
    // The sign-in page refuses with this OAuth error instead of issuing a code.
    std::optional<QString> refuseWith;
    // The next token request gets this status (an outage), with OAuth's error shape.
    std::optional<int> failNextToken;
    // The redirect carries this state instead of the one sent (a forged or stale callback).
    std::optional<QString> replaceState;

    // Makes a refresh token the provider knows (as if from an earlier sign-in).
    QString mintRefreshToken();
    void revokeAll() { _refreshTokens.clear(); }

    QStringList revokedTokens() const { return _revoked; }
    int tokenRequests(const QString& grantType) const;
    QList<QUrlQuery> authorizeRequests() const;

protected:
    FakeHttpAnswer answer(const FakeHttpRequest& request) override;

private:
    FakeHttpAnswer _authorize(const FakeHttpRequest& request);
    FakeHttpAnswer _token(const FakeHttpRequest& request);
    FakeHttpAnswer _issue(const QString& scope);
    static FakeHttpAnswer _error(int status, const QString& error, const QString& description);

    struct Grant {
        QString challenge;
        QString redirectUri;
        QString scope;
    };
    QMap<QString, Grant> _codes;
    QSet<QString> _refreshTokens;
    QSet<QString> _accessTokens;
    QStringList _revoked;
    int _counter = 0;
};

} // namespace quorlin::test
