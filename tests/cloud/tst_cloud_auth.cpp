/*
 * Tests the OAuth sign-in, refresh and sign-out client against a local fake provider, with manual
 * time and a scripted browser. Each test builds its own fake server, clock, token store and
 * browser in init(), and points every provider URL in the config at the fake, so no real endpoint
 * is reached. Async calls are awaited in one of three ways: through run(), which moves the manual
 * clock over each recorded coroutine wait; through runSync(); or through a hand-built coroutine
 * polled with QTRY macros, which leaves time still. Tests that need a signed-in state either
 * perform a full interactive round trip or seed a stored token directly.
 */
#include "cloud_test_rig.h"
#include "core/app_config.h"
#include "data/cloud/cloud_auth.h"
#include "data/cloud/cloud_errors.h"
#include "data/diagnostics/error_log.h"
#include "data/settings/protected_store.h"
#include "fakes/oauth_provider_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QTcpSocket>

using namespace quorlin;
using namespace quorlin::test;

class TestCloudAuth : public QObject {
    Q_OBJECT
    std::unique_ptr<OAuthProviderServer> _idp;
    std::unique_ptr<ManualTime> _time;
    // Wraps _time. Being declared after it, it is destroyed first when the fixture goes away.
    std::unique_ptr<WaitRecorder> _scheduler;
    std::unique_ptr<InMemoryProtectedStore> _store;
    // Built on _store and declared after it. Tests read _store directly to see the raw stored
    // entries.
    std::unique_ptr<SecureTokenStore> _tokens;
    std::unique_ptr<QNetworkAccessManager> _nam;
    std::unique_ptr<PlayingBrowser> _browser;

    // Points every login and API base URL at the fake and uses the fake's client id for both
    // providers. The nonexistent path makes load() find no file, so only the values set here
    // differ from the defaults.
    AppConfig config() const {
        const QString base = _idp->baseUrl();
        AppConfig c = AppConfig::load("/nonexistent", {});
        for (const char* key : {"microsoft_login_url", "graph_base_url", "google_accounts_url",
                                "google_oauth_url", "google_apis_url"})
            c.set(key, base);
        c.set("microsoft_client_id", _idp->clientId);
        c.set("google_client_id", _idp->clientId);
        return c;
    }
    // Any name other than "google" gives the Microsoft settings. Each call reads a fresh config,
    // so changes made to an earlier config do not carry over.
    std::unique_ptr<OAuthBase> makeAuth(const QString& which) {
        const AppConfig c = config();
        return std::make_unique<OAuthBase>(which == "google" ? googleSettings(c) : microsoftSettings(c),
                                           *_tokens, *_nam, *_time, *_scheduler, *_browser);
    }
    // A token stored as an earlier sign-in would have left it.
    void seedToken(const QString& providerId, qint64 secondsLeft, const QString& refresh) {
        // The expiry is relative to the manual clock. A negative secondsLeft seeds a token that
        // has already expired, for example -3600 for one an hour old.
        StoredToken t{"at-old", refresh, _time->now().addSecs(secondsLeft), "ada@example.test"};
        runSync(_tokens->save(providerId, t));
    }
    std::optional<StoredToken> stored(const QString& providerId) {
        return runSync(_tokens->load(providerId));
    }
    // Returns only once the task has finished, and yields a null pointer on success.
    std::exception_ptr run(QCoro::Task<> task) { return drive(std::move(task), *_time, *_scheduler); }

private slots:
    void initTestCase() { isolateHome(); }

    void init() {
        _idp = std::make_unique<OAuthProviderServer>();
        QVERIFY(_idp->listen());
        // A fixed start time: the clock only moves when advance() is called, so expiries can be
        // compared exactly with now() plus a lifetime.
        _time = std::make_unique<ManualTime>(QDateTime(QDate(2026, 12, 13), QTime(22, 49)));
        _scheduler = std::make_unique<WaitRecorder>(*_time);
        _store = std::make_unique<InMemoryProtectedStore>();
        _tokens = std::make_unique<SecureTokenStore>(*_store);
        _nam = std::make_unique<QNetworkAccessManager>();
        _browser = std::make_unique<PlayingBrowser>();
    }

    // One row per provider, listing the query parameter names in the exact order the client must
    // emit them. Google adds access_type and prompt.
    void authorizationRequest_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QStringList>("params");
        QTest::addColumn<QString>("scope");
        QTest::newRow("microsoft")
            << "microsoft" << QStringList{"response_type", "client_id",      "redirect_uri",         "scope",
                                          "state",         "code_challenge", "code_challenge_method"}
            << "https://graph.microsoft.com/Notes.ReadWrite https://graph.microsoft.com/User.Read "
               "https://graph.microsoft.com/Files.Read offline_access";
        QTest::newRow("google")
            << "google"
            << QStringList{"response_type", "client_id",      "redirect_uri",          "scope",
                           "state",         "code_challenge", "code_challenge_method", "access_type",
                           "prompt"}
            << "https://www.googleapis.com/auth/documents https://www.googleapis.com/auth/userinfo.email "
               "openid";
    }
    // The URL the browser gets: parameters in order, the provider's extras, a loopback redirect, PKCE S256.
    void authorizationRequest() {
        QFETCH(QString, provider);
        QFETCH(QStringList, params);
        QFETCH(QString, scope);
        // The browser is left in follow mode, so this performs a full, successful round trip. Only
        // the first opened URL is inspected.
        auto auth = makeAuth(provider);
        QVERIFY(!run(discard(auth->signInInteractively())));
        QCOMPARE(_browser->opened.size(), 1);
        const QUrl url = _browser->opened.first();
        QStringList names;
        // queryItems() keeps the order of the URL, so this comparison also checks the order of the
        // parameters, not just whether they are present.
        for (const auto& item : QUrlQuery(url).queryItems()) names << item.first;
        QCOMPARE(names, params);
        QCOMPARE(PlayingBrowser::param(url, "scope"), scope);
        QCOMPARE(PlayingBrowser::param(url, "code_challenge_method"), QString("S256"));
        const QUrl redirect(PlayingBrowser::param(url, "redirect_uri"));
        QCOMPARE(redirect.scheme(), QString("http"));
        QCOMPARE(redirect.host(), QString("127.0.0.1"));
        QVERIFY(redirect.port() > 0);
        const QString state = PlayingBrowser::param(url, "state");
        // The state is 24 alphanumeric characters, with no base64 punctuation.
        QVERIFY(QRegularExpression("^[A-Za-z0-9]{24}$").match(state).hasMatch());
        if (provider == "google") {
            QCOMPARE(PlayingBrowser::param(url, "access_type"), QString("offline"));
            QCOMPARE(PlayingBrowser::param(url, "prompt"), QString("consent"));
        }
        // The verifier behind the challenge: 64 characters of base64url.
        const QString verifier = OAuthBase::makeCodeVerifier();
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{64}$").match(verifier).hasMatch());
        // A 32-byte SHA-256 digest in base64url without padding is 43 characters long, as S256
        // requires.
        QCOMPARE(OAuthBase::codeChallenge(verifier).size(), 43);
        // Two fresh states must differ, so state is not a constant.
        QVERIFY(OAuthBase::makeState() != OAuthBase::makeState());
    }

    // A row with an empty expectedError expects success. The other rows each break exactly one
    // step: the state sent back, the provider's consent, or the PKCE challenge.
    void signIn_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("forgedState");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("swapChallenge");
        QTest::addColumn<QString>("expectedError"); // empty: success
        QTest::newRow("good round trip, Microsoft") << "microsoft"
                                                    << ""
                                                    << "" << false << "";
        QTest::newRow("good round trip, Google") << "google"
                                                 << ""
                                                 << "" << false << "";
        QTest::newRow("wrong state") << "microsoft"
                                     << "Zz9forgedStateValue12345"
                                     << "" << false << "State mismatch — possible CSRF or stale callback";
        QTest::newRow("provider refuses")
            << "google"
            << ""
            << "access_denied" << false << "OAuth provider returned error: access_denied The user refused.";
        // The challenge the provider saw is not the client's: its verifier no longer matches.
        QTest::newRow("wrong verifier") << "microsoft"
                                        << ""
                                        << "" << true << "Token exchange failed (400): ";
    }
    void signIn() {
        QFETCH(QString, provider);
        QFETCH(QString, forgedState);
        QFETCH(QString, refusal);
        QFETCH(bool, swapChallenge);
        QFETCH(QString, expectedError);
        // The fake returns this state on the callback in place of the one the client sent.
        if (!forgedState.isEmpty()) _idp->replaceState = forgedState;
        if (!refusal.isEmpty()) _idp->refuseWith = refusal;
        // Replaces the challenge with one made from an unrelated verifier before the browser loads
        // the page. The provider accepts it, but the token exchange with the client's real
        // verifier is then refused with 400.
        if (swapChallenge)
            _browser->rewrite = [](QUrl url) {
                QUrlQuery q(url);
                q.removeQueryItem("code_challenge");
                q.addQueryItem("code_challenge", OAuthBase::codeChallenge(OAuthBase::makeCodeVerifier()));
                url.setQuery(q);
                return url;
            };
        auto auth = makeAuth(provider);
        QSignalSpy changed(auth.get(), &OAuthBase::accountChanged);
        std::optional<StoredToken> token;
        // run() waits for the task, but the browser's last page load can finish later. That is why
        // the page check that follows is polled.
        const auto error = run(into(auth->signInInteractively(), token));
        // The browser was answered by the listener, which is closed now.
        QTRY_VERIFY(!_browser->lastPage.isEmpty());
        QCOMPARE(_browser->lastStatus, 200);
        QVERIFY(_browser->lastPage.contains("return to Quorlin"));
        // A refused connection to the redirect port shows that the loopback listener has been
        // closed after the callback.
        QTcpSocket probe;
        probe.connectToHost(
            QHostAddress::LocalHost,
            quint16(QUrl(PlayingBrowser::param(_browser->opened.first(), "redirect_uri")).port()));
        QVERIFY(!probe.waitForConnected(2000));
        QVERIFY(!auth->signInPending());
        if (expectedError.isEmpty()) {
            QVERIFY2(!error, qPrintable(describeException(error)));
            QVERIFY(token);
            QCOMPARE(stored(provider), token);
            QCOMPARE(token->accountEmail, QString("ada@example.test"));
            QVERIFY(token->refreshToken);
            // One hour on the manual clock. Since the clock does not drift on its own, the
            // equality is exact.
            QCOMPARE(token->expiresAt, _time->now().addSecs(3600));
            QCOMPARE(runSync(auth->currentAccountEmail()), std::optional<QString>("ada@example.test"));
            // Exactly one accountChanged signal for one successful sign-in.
            QCOMPARE(changed.size(), 1);
            // The token is handed out without a refresh, and never shows in the log.
            QCOMPARE(runSync(auth->getAccessToken()), token->accessToken);
            // Scans every log entry so that neither the access token nor the refresh token ever
            // reaches the log.
            for (const LogEntry& e : ErrorLog::instance().entries())
                QVERIFY(!e.format().contains(token->accessToken) &&
                        !e.format().contains(*token->refreshToken));
        } else {
            const auto e = errorOf<CloudAuthException>(error);
            QVERIFY2(e, qPrintable(describeException(error)));
            // The check is a prefix match because the tail of the message carries text from the
            // provider's answer, as in the wrong-verifier row.
            QVERIFY2(e->message().startsWith(expectedError), qPrintable(e->message()));
            QVERIFY(!stored(provider));
            QCOMPARE(changed.size(), 0);
            if (swapChallenge)
                QVERIFY(e->message().contains("501481"));
            else
                QCOMPARE(_idp->tokenRequests("authorization_code"),
                         0); // a bad callback never spends the code
        }
    }

    // The fake really checks the verifier, so the good round trip above proves the client sent the right one.
    void fakeRefusesAMissingVerifier() {
        // Hold mode means the client's own browser call goes nowhere. The test drives the
        // authorize page by hand.
        _browser->mode = PlayingBrowser::Mode::hold;
        auto auth = makeAuth("microsoft");
        QNetworkAccessManager nam;
        QNetworkRequest page(
            auth->authorizationUrl("http://127.0.0.1:9/cb", "s", OAuthBase::codeChallenge("verifier")));
        page.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* authorize = nam.get(page);
        QTRY_VERIFY(authorize->isFinished());
        const QString code =
            QUrlQuery(authorize->header(QNetworkRequest::LocationHeader).toUrl()).queryItemValue("code");
        QVERIFY(!code.isEmpty());
        QNetworkRequest post(QUrl(_idp->baseUrl() + "/common/oauth2/v2.0/token"));
        post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        // This token request deliberately leaves out code_verifier. The fake must answer 400 and
        // name the missing field, which proves it checks the verifier.
        QNetworkReply* token =
            nam.post(post, "grant_type=authorization_code&client_id=test-client-id&code=" + code.toLatin1() +
                               "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb");
        QTRY_VERIFY(token->isFinished());
        QCOMPARE(token->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
        QVERIFY(token->readAll().contains("code_verifier"));
        // These replies come from a local manager and are never deleteLater'd, so they are deleted
        // by hand.
        delete authorize;
        delete token;
    }

    // The user closed the browser: after five minutes the listener closes and the message says what happened.
    void browserClosedTimesOut() {
        _browser->mode = PlayingBrowser::Mode::hold;
        auto auth = makeAuth("google");
        std::exception_ptr error;
        bool done = false;
        // This is a hand-run coroutine rather than run(), because run() would advance the clock
        // over the timeout wait by itself. Here time only moves when the test says so.
        auto body = [&]() -> QCoro::Task<> {
            try {
                co_await auth->signInInteractively();
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        auto running = body();
        QTRY_COMPARE(_browser->opened.size(), 1);
        QVERIFY(auth->signInPending());
        const quint16 port =
            quint16(QUrl(PlayingBrowser::param(_browser->opened.first(), "redirect_uri")).port());
        // One second before the timeout the sign-in must still be waiting. processEvents() lets
        // any timer that is already due fire.
        _time->advance(OAuthBase::kSignInTimeoutMs - 1000);
        QCoreApplication::processEvents();
        QVERIFY(!done);
        // The final second reaches the timeout exactly, and the sign-in then fails with the
        // user-facing message.
        _time->advance(1000);
        QTRY_VERIFY(done);
        const auto e = errorOf<CloudAuthException>(error);
        QVERIFY(e);
        QCOMPARE(e->userText(),
                 QString("Sign-in cancelled or failed: the browser did not come back within 5 minutes"));
        QVERIFY(!auth->signInPending());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        // After the timeout the listener port is closed too, and nothing has been stored.
        QVERIFY(!probe.waitForConnected(2000));
        QVERIFY(!stored("google"));
    }

    void noBrowserOrNoClientId() {
        // In fail mode open() records the URL and then returns false, so the sign-in fails right
        // after the page is opened.
        _browser->mode = PlayingBrowser::Mode::fail;
        auto auth = makeAuth("microsoft");
        auto e = errorOf<CloudAuthException>(run(discard(auth->signInInteractively())));
        QVERIFY(e);
        QCOMPARE(e->userText(), QString("Sign-in cancelled or failed: no web browser could be opened"));
        QVERIFY(!auth->signInPending());

        AppConfig c = config();
        // An empty client id makes the sign-in fail before any browser call, with a message that
        // names the missing key.
        c.set("google_client_id", "");
        OAuthBase unconfigured(googleSettings(c), *_tokens, *_nam, *_time, *_scheduler, *_browser);
        e = errorOf<CloudAuthException>(run(discard(unconfigured.signInInteractively())));
        QVERIFY(e);
        QCOMPARE(e->message(),
                 QString("Google sign-in is not set up in this installation (google_client_id is not "
                         "configured; see docs/CONFIG.md)"));
        // The single entry comes from the failed-browser attempt above.
        QCOMPARE(_browser->opened.size(), 1); // the unconfigured one never opened a page
    }

    // A second sign-in replaces one still waiting; sign-ins of different providers run side by side.
    void twoSignInsAtOnce() {
        // Hold mode lets both Microsoft sign-ins exist at once. Pages are followed by hand later
        // in the test.
        _browser->mode = PlayingBrowser::Mode::hold;
        auto microsoft = makeAuth("microsoft");
        auto google = makeAuth("google");
        std::exception_ptr first, second, other;
        int finished = 0;
        // Each coroutine writes its own error slot and bumps a shared counter when it ends, either
        // way.
        auto start = [&](OAuthBase& auth, std::exception_ptr& out) -> QCoro::Task<> {
            try {
                co_await auth.signInInteractively();
            } catch (...) {
                out = std::current_exception();
            }
            ++finished;
        };
        auto a = start(*microsoft, first);
        QTRY_COMPARE(_browser->opened.size(), 1);
        // The second Microsoft sign-in starts only after the first has opened its page, so it
        // replaces a sign-in that is really waiting.
        auto b = start(*microsoft, second);
        auto c = start(*google, other);
        QTRY_COMPARE(_browser->opened.size(), 3);
        // Only the replaced sign-in ends here. The other two are still waiting on their browsers.
        QTRY_COMPARE(finished, 1);
        const auto e = errorOf<CloudAuthException>(first);
        QVERIFY(e);
        QCOMPARE(e->userText(), QString("Sign-in cancelled or failed: a newer sign-in was started"));
        // The replaced sign-in's page leads nowhere now; the newer ones complete.
        _browser->follow(_browser->opened[0]);
        _browser->follow(_browser->opened[2]);
        _browser->follow(_browser->opened[1]);
        QTRY_COMPARE(finished, 3);
        QVERIFY2(!second, qPrintable(describeException(second)));
        QVERIFY2(!other, qPrintable(describeException(other)));
        QVERIFY(stored("microsoft") && stored("google"));
        // Each provider gets its own stored token.
        QVERIFY(stored("microsoft")->accessToken != stored("google")->accessToken);
    }

    // The rows bracket the refresh margin. With 59 s left the token is refreshed, with 61 s it is
    // handed out as is, and one that expired an hour ago is always refreshed.
    void refreshNearExpiry_data() {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("59 s left") << 59 << true;
        QTest::newRow("61 s left") << 61 << false;
        QTest::newRow("expired an hour ago") << -3600 << true;
    }
    void refreshNearExpiry() {
        QFETCH(int, secondsLeft);
        QFETCH(bool, refreshes);
        // The refresh token is minted by the fake so that the fake will accept it.
        const QString rt = _idp->mintRefreshToken();
        seedToken("microsoft", secondsLeft, rt);
        auto auth = makeAuth("microsoft");
        const QString access = runSync(auth->getAccessToken());
        // The fake's count shows whether a refresh happened, independent of which token came back.
        QCOMPARE(_idp->tokenRequests("refresh_token"), refreshes ? 1 : 0);
        if (!refreshes) {
            QCOMPARE(access, QString("at-old"));
            return;
        }
        QVERIFY(access != "at-old");
        const auto token = stored("microsoft");
        QCOMPARE(token->accessToken, access);
        // The fake rotates refresh tokens by default, so the stored one must be the new one.
        QVERIFY(token->refreshToken != rt); // rotated
        QCOMPARE(token->expiresAt, _time->now().addSecs(3600));
        QCOMPARE(token->accountEmail, QString("ada@example.test"));
    }

    // An answer without refresh_token keeps the old one; one without expires_in lasts an hour.
    void refreshKeepsWhatTheAnswerLeavesOut() {
        // The fake's answer now carries no new refresh token, and expiresIn of -1 makes it leave
        // out expires_in.
        _idp->rotateRefreshTokens = false;
        _idp->expiresIn = -1;
        const QString rt = _idp->mintRefreshToken();
        // With 10 s left the token is inside the refresh margin, so getAccessToken() refreshes.
        seedToken("google", 10, rt);
        auto auth = makeAuth("google");
        runSync(auth->getAccessToken());
        QCOMPARE(stored("google").value_or(StoredToken{}).refreshToken, std::optional<QString>(rt));
        QCOMPARE(stored("google")->expiresAt, _time->now().addSecs(3600));
    }

    // A refresh token the provider refuses (invalid_grant) will never work again: signed out.
    void refreshRejectedSignsOut() {
        // The fake never issued this refresh token and refuses it with invalid_grant. Zero seconds
        // left forces the refresh.
        seedToken("microsoft", 0, "rt-the-provider-forgot");
        auto auth = makeAuth("microsoft");
        QSignalSpy changed(auth.get(), &OAuthBase::accountChanged);
        const auto e = errorOf<CloudAuthException>(run(discard(auth->getAccessToken())));
        QVERIFY(e);
        QVERIFY2(e->message().startsWith("Refresh failed (400): ") && e->message().contains("invalid_grant"),
                 qPrintable(e->message()));
        QVERIFY(!stored("microsoft"));
        QCOMPARE(runSync(auth->currentAccountEmail()), std::nullopt);
        // Removing the stored token counts as an account change.
        QCOMPARE(changed.size(), 1);
        const auto again = errorOf<CloudAuthException>(run(discard(auth->getAccessToken())));
        // Once the token is removed, later calls fail at once without contacting the provider.
        QCOMPARE(again->message(), QString("Not signed in to microsoft"));
    }

    // An outage or a broken connection is not a verdict on the refresh token: it stays for the next try.
    void refreshFailureKeepsTheToken() {
        const QString rt = _idp->mintRefreshToken();
        seedToken("google", 0, rt);
        auto auth = makeAuth("google");
        // Makes the fake answer the next token request with 503.
        _idp->failNextToken = 503;
        auto e = errorOf<CloudAuthException>(run(discard(auth->getAccessToken())));
        QVERIFY(e);
        QVERIFY2(e->message().startsWith("Refresh failed (503): "), qPrintable(e->message()));
        QCOMPARE(stored("google").value_or(StoredToken{}).refreshToken, std::optional<QString>(rt));

        AppConfig c = config();
        // Port 1 on loopback makes the refresh fail at the connection. The resulting error wraps
        // the network failure as its cause.
        c.set("google_oauth_url", "http://127.0.0.1:1");
        OAuthBase unreachable(googleSettings(c), *_tokens, *_nam, *_time, *_scheduler, *_browser);
        e = errorOf<CloudAuthException>(run(discard(unreachable.getAccessToken())));
        QVERIFY(e);
        QCOMPARE(e->message(), QString("Token refresh failed"));
        QVERIFY(e->cause());
        QCOMPARE(stored("google").value_or(StoredToken{}).refreshToken, std::optional<QString>(rt));
        // The first auth still points at the fake, which now answers normally, so the kept refresh
        // token works.
        QVERIFY(!runSync(auth->getAccessToken()).isEmpty()); // the next try refreshes
    }

    void expiredWithoutRefreshToken() {
        // Expired five seconds ago with no refresh token, so a refresh cannot even be attempted.
        StoredToken t{"at-old", std::nullopt, _time->now().addSecs(-5), ""};
        runSync(_tokens->save("google", t));
        auto auth = makeAuth("google");
        const auto e = errorOf<CloudAuthException>(run(discard(auth->getAccessToken())));
        QCOMPARE(e->message(), QString("Token expired with no refresh token"));
        // The error leaves the token stored, and the user stays signed in.
        QVERIFY(stored("google")); // still signed in: the user decides
    }

    // Two callers finding the token expired share one refresh: the provider rotates refresh tokens, so a
    // second refresh with the old one would be refused and sign the user out.
    void concurrentCallersShareOneRefresh() {
        seedToken("microsoft", 0, _idp->mintRefreshToken());
        auto auth = makeAuth("microsoft");
        QStringList tokens;
        std::exception_ptr error;
        int finished = 0;
        auto call = [&]() -> QCoro::Task<> {
            try {
                const QString token = co_await auth->getAccessToken();
                tokens << token;
            } catch (...) {
                error = std::current_exception();
            }
            ++finished;
        };
        // Both coroutines start before either can finish the refresh, so the second caller finds a
        // refresh already under way.
        auto a = call();
        auto b = call();
        QTRY_COMPARE(finished, 2);
        QVERIFY2(!error, qPrintable(describeException(error)));
        QCOMPARE(tokens.size(), 2);
        QCOMPARE(tokens[0], tokens[1]);
        // Only one refresh request reached the fake, and both callers got the same token from it.
        QCOMPARE(_idp->tokenRequests("refresh_token"), 1);
    }

    void unreadableStoredTokenSignsOut() {
        // Writes a raw value that is not valid JSON under the key the token store uses for
        // Microsoft.
        runSync(_store->write(SecureTokenStore::keyFor("microsoft"), "{not json"));
        auto auth = makeAuth("microsoft");
        QCOMPARE(runSync(auth->currentAccountEmail()), std::nullopt);
        // Reading the account drops the unreadable entry from the store entirely.
        QCOMPARE(runSync(_store->read(SecureTokenStore::keyFor("microsoft"))), std::nullopt);
    }

    void storedForm() {
        // The expiry has milliseconds so the stored form can be seen to keep them.
        const StoredToken t{"a", std::nullopt, QDateTime(QDate(2026, 12, 13), QTime(22, 49, 5, 120)), ""};
        const QByteArray json = t.toJson();
        // The expiry is written as ISO text with milliseconds and no zone suffix. An absent
        // refresh token is written as an explicit null.
        QVERIFY(json.contains("\"expires_at\":\"2026-12-13T22:49:05.120\""));
        QVERIFY(json.contains("\"refresh_token\":null"));
        QCOMPARE(StoredToken::fromJson(json), t);
        // JSON without account_email still parses, and the email comes back empty.
        QCOMPARE(StoredToken::fromJson("{\"access_token\":\"a\",\"expires_at\":\"2026-12-13T22:49:05.120\"}")
                     ->accountEmail,
                 QString());
    }

    void accountEmailLookup_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QJsonObject>("profile");
        QTest::addColumn<QString>("email");
        // For Microsoft, mail wins over userPrincipalName. If mail is null the client falls back
        // to userPrincipalName, and with neither field the email is empty.
        QTest::newRow("mail") << "microsoft"
                              << QJsonObject{{"mail", "m@x.test"}, {"userPrincipalName", "u@x.test"}}
                              << "m@x.test";
        QTest::newRow("personal account: mail null")
            << "microsoft" << QJsonObject{{"mail", QJsonValue::Null}, {"userPrincipalName", "u@x.test"}}
            << "u@x.test";
        QTest::newRow("neither") << "microsoft" << QJsonObject{{"id", "1"}} << "";
        // For Google only email is read. A mail field is ignored.
        QTest::newRow("google") << "google" << QJsonObject{{"email", "g@x.test"}, {"mail", "no@x.test"}}
                                << "g@x.test";
    }
    void accountEmailLookup() {
        QFETCH(QString, provider);
        QFETCH(QJsonObject, profile);
        QFETCH(QString, email);
        _idp->profile = profile;
        auto auth = makeAuth(provider);
        std::optional<StoredToken> token;
        QVERIFY(!run(into(auth->signInInteractively(), token)));
        QCOMPARE(token->accountEmail, email);
        // The fake does not know this token and answers 401. The lookup returns an empty string
        // instead of throwing.
        QCOMPARE(runSync(auth->fetchAccountEmail("at-unknown")), QString()); // 401: empty, no error
    }

    // Sign-out deletes the token at once; Google's is revoked too, Microsoft has no revocation to call.
    void signOut_data() {
        // The expected count of POSTs to /revoke on the fake.
        QTest::addColumn<QString>("provider");
        QTest::addColumn<int>("revocations");
        QTest::newRow("google") << "google" << 1;
        QTest::newRow("microsoft") << "microsoft" << 0;
    }
    void signOut() {
        QFETCH(QString, provider);
        QFETCH(int, revocations);
        auto auth = makeAuth(provider);
        std::optional<StoredToken> token;
        QVERIFY(!run(into(auth->signInInteractively(), token)));
        runSync(auth->signOut());
        QVERIFY(!stored(provider));
        QCOMPARE(_idp->requestCount("POST", "/revoke"), revocations);
        // The revoked token is the refresh token from the sign-in.
        if (revocations) QCOMPARE(_idp->revokedTokens(), QStringList{*token->refreshToken});
        // A failed revocation still signs out on this device.
        QVERIFY(!run(discard(auth->signInInteractively())));
        // revokeAll() is called on the fake before the second sign-out. The stored token must
        // still be deleted, whatever the revocation outcome.
        _idp->revokeAll();
        runSync(auth->signOut());
        QVERIFY(!stored(provider));
    }
};

// Runs the tests with a QCoreApplication, and no GUI, for the network and timer event loop.
QTEST_GUILESS_MAIN(TestCloudAuth)
#include "tst_cloud_auth.moc"
