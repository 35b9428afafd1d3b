/*
 * Implements a fake OAuth 2.0 authorization server with PKCE, answering on both the
 * Microsoft-style and the Google-style paths. The authorize endpoint redirects with a single-use
 * code bound to the code challenge, redirect URI and scope. The token endpoint redeems such codes
 * or refresh tokens for new access tokens. Revoke drops tokens, and the profile endpoints accept
 * only access tokens still held. Public fields script refusals, state tampering, expiry,
 * refresh-token issue and rotation, and a one-time token failure. Codes and both kinds of token
 * share one counter.
 */
#include "fakes/oauth_provider_server.h"

#include <QCryptographicHash>
#include <QJsonDocument>

namespace quorlin::test {

namespace {
// QUrlQuery does not treat '+' as a space, so it is replaced before parsing. Percent escapes are
// decoded later, and "a+b%2Bc" reads as "a b+c".
QUrlQuery formOf(const QByteArray& body) {
    // application/x-www-form-urlencoded: "+" is a space.
    QByteArray b = body;
    b.replace('+', ' ');
    return QUrlQuery(QString::fromLatin1(b));
}
QString value(const QUrlQuery& q, const QString& key) {
    return q.queryItemValue(key, QUrl::FullyDecoded);
}
} // namespace

QString OAuthProviderServer::mintRefreshToken() {
    // Refresh tokens read "rt-N" and use the same counter as codes and access tokens, so their
    // numbers are unique across all three.
    const QString t = QStringLiteral("rt-%1").arg(++_counter);
    _refreshTokens.insert(t);
    return t;
}

// Counts every recorded POST to a path ending in "/token" that carries this grant_type, including
// requests that were refused or scripted to fail.
int OAuthProviderServer::tokenRequests(const QString& grantType) const {
    int n = 0;
    for (const auto& r : requests())
        if (r.method == "POST" && r.url.path().endsWith("/token") &&
            value(formOf(r.body), "grant_type") == grantType)
            ++n;
    return n;
}

// Returns the query of each recorded GET to either authorize path, in request order.
QList<QUrlQuery> OAuthProviderServer::authorizeRequests() const {
    QList<QUrlQuery> out;
    for (const auto& r : requests())
        if (r.method == "GET" && (r.url.path().endsWith("/authorize") || r.url.path().endsWith("/auth")))
            out << QUrlQuery(r.url);
    return out;
}

FakeHttpAnswer OAuthProviderServer::_error(int status, const QString& error, const QString& description) {
    const QJsonObject o{{"error", error}, {"error_description", description}};
    return FakeHttpAnswer::json(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

FakeHttpAnswer OAuthProviderServer::answer(const FakeHttpRequest& request) {
    const QString path = request.url.path();
    if (request.method == "GET" && (path == "/common/oauth2/v2.0/authorize" || path == "/o/oauth2/v2/auth"))
        return _authorize(request);
    if (request.method == "POST" && (path == "/common/oauth2/v2.0/token" || path == "/token")) {
        // The scripted status is spent on the next token request only, before the form is checked.
        if (failNextToken) {
            const int status = *failNextToken;
            failNextToken.reset();
            return _error(status, "temporarily_unavailable", "The service is temporarily unavailable.");
        }
        return _token(request);
    }
    if (request.method == "POST" && path == "/revoke") {
        const QString token = value(formOf(request.body), "token");
        // Accepts either kind of token still held. Revoking the same token a second time answers
        // 400.
        if (!_refreshTokens.remove(token) && !_accessTokens.remove(token))
            return _error(400, "invalid_token", "Token expired or revoked");
        _revoked << token;
        return FakeHttpAnswer::json(200, "{}");
    }
    if (request.method == "GET" && (path == "/me" || path == "/oauth2/v3/userinfo")) {
        const QByteArray auth = request.header("authorization");
        // Only an exact, still-held access token passes; a revoked one answers 401.
        if (!auth.startsWith("Bearer ") || !_accessTokens.contains(QString::fromLatin1(auth.mid(7))))
            return FakeHttpAnswer::json(401, "{\"error\":{\"code\":\"InvalidAuthenticationToken\","
                                             "\"message\":\"Access token is empty.\"}}");
        return FakeHttpAnswer::json(200, QJsonDocument(profile).toJson(QJsonDocument::Compact));
    }
    return FakeHttpAnswer::json(404, "{\"error\":\"not_found\"}");
}

FakeHttpAnswer OAuthProviderServer::_authorize(const FakeHttpRequest& request) {
    const QUrlQuery q(request.url);
    const QString redirect = value(q, "redirect_uri");
    // Validation errors answer with 400 JSON directly instead of redirecting to the client.
    if (value(q, "client_id") != clientId) return _error(400, "unauthorized_client", "Unknown client id");
    // 43 characters is the length of a 32-byte SHA-256 digest in unpadded base64url.
    if (value(q, "response_type") != "code" || value(q, "code_challenge_method") != "S256" ||
        value(q, "code_challenge").size() != 43 || redirect.isEmpty())
        return _error(400, "invalid_request", "Malformed authorization request");
    QUrl target(redirect);
    QUrlQuery back;
    // A scripted refusal redirects with an error and issues no code.
    if (refuseWith) {
        back.addQueryItem("error", *refuseWith);
        back.addQueryItem("error_description", "The user refused.");
    } else {
        const QString code = QStringLiteral("code-%1").arg(++_counter);
        _codes.insert(code, {value(q, "code_challenge"), redirect, value(q, "scope")});
        back.addQueryItem("code", code);
    }
    // The client's state is echoed back unless replaceState supplies another value.
    back.addQueryItem("state", replaceState.value_or(value(q, "state")));
    target.setQuery(back);
    // A 302 whose Location is the redirect URI with a fully encoded query.
    FakeHttpAnswer a{302, {}, "text/html", {{"Location", target.toString(QUrl::FullyEncoded).toUtf8()}}};
    return a;
}

FakeHttpAnswer OAuthProviderServer::_issue(const QString& scope) {
    const QString access = QStringLiteral("at-%1").arg(++_counter);
    _accessTokens.insert(access);
    QJsonObject o{{"token_type", "Bearer"}, {"scope", scope}, {"access_token", access}};
    // expires_in is left out when expiresIn is negative.
    if (expiresIn >= 0) o["expires_in"] = expiresIn;
    if (issueRefreshToken) o["refresh_token"] = mintRefreshToken();
    return FakeHttpAnswer::json(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

FakeHttpAnswer OAuthProviderServer::_token(const FakeHttpRequest& request) {
    if (!request.header("content-type").startsWith("application/x-www-form-urlencoded"))
        return _error(400, "invalid_request",
                      "AADSTS900144: The request body must contain the parameter 'grant_type'.");
    const QUrlQuery form = formOf(request.body);
    if (value(form, "client_id") != clientId) return _error(400, "unauthorized_client", "Unknown client id");
    const QString grant = value(form, "grant_type");
    if (grant == "authorization_code") {
        const QString code = value(form, "code");
        if (!_codes.contains(code))
            return _error(400, "invalid_grant",
                          "AADSTS54005: OAuth2 Authorization code was already redeemed or is unknown.");
        const Grant g = _codes.take(code); // single use, even when the rest is wrong
        if (value(form, "redirect_uri") != g.redirectUri)
            return _error(400, "invalid_grant",
                          "AADSTS70000: redirect_uri does not match the authorization request.");
        const QString verifier = value(form, "code_verifier");
        if (verifier.isEmpty())
            return _error(400, "invalid_request", "AADSTS50148: The code_verifier is missing.");
        // Recomputes the S256 challenge, the unpadded base64url SHA-256 of the verifier, and
        // compares it with the challenge stored at authorization.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (challenge != g.challenge)
            return _error(400, "invalid_grant",
                          "AADSTS501481: The Code_Verifier does not match the code_challenge.");
        return _issue(g.scope);
    }
    if (grant == "refresh_token") {
        const QString rt = value(form, "refresh_token");
        if (!_refreshTokens.contains(rt))
            return _error(400, "invalid_grant",
                          "AADSTS70008: The provided authorization code or refresh token has expired.");
        // With rotation, the old refresh token stops working and a new one is issued if
        // issueRefreshToken is set. Without rotation, no refresh token is returned and the old one
        // stays valid. issueRefreshToken is changed only for the _issue call and then restored.
        // The scope comes from this request, not from the original grant.
        if (rotateRefreshTokens) _refreshTokens.remove(rt);
        const bool issue = issueRefreshToken;
        issueRefreshToken = rotateRefreshTokens && issue;
        FakeHttpAnswer a = _issue(value(form, "scope"));
        issueRefreshToken = issue;
        if (!rotateRefreshTokens) _refreshTokens.insert(rt);
        return a;
    }
    // Every other grant_type, including a missing one, ends here.
    return _error(400, "unsupported_grant_type", "Unsupported grant type");
}

} // namespace quorlin::test
