#pragma once

#include "core/app_config.h"
#include "core/clock.h"
#include "core/scheduler.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <optional>

class QNetworkAccessManager;

namespace quorlin {

class ProtectedStore;

struct BackendSession {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // Unix seconds
    QString userId;
    QString email;

    QByteArray toJson() const;
    static std::optional<BackendSession> fromJson(const QByteArray& json);
};

struct BackendReply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

// The hosted backend's client: its configuration, the sign-in session (restored at start, kept in the
// protected store, refreshed before it expires) and authenticated REST requests.
// initialize() runs once at start-up without anyone waiting for it; the sync engine and the audio fetcher
// wait for it through whenReady(). A failed initialisation leaves the app running without sync.
//
// Session lifetime: access tokens live about an hour. The client refreshes the session when the token
// expires within kRefreshMarginSecs (a timer set for that moment, and a check before every request), and once
// more when a request is answered 401. Refresh tokens are single-use: every refresh stores the rotated one at
// once, and refreshes never run in parallel (a second caller waits for the one in flight). A refresh the
// server rejects ends the session here too (signed out); the local database is not touched.
class BackendClient : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSessionKey = "backend_session";
    static constexpr qint64 kRefreshMarginSecs = 120;
    static constexpr qint64 kRequestTimeoutMs = 30000;

    BackendClient(AppConfig config, ProtectedStore& secrets, QNetworkAccessManager& network, const Clock& clock,
                  Scheduler& scheduler, QObject* parent = nullptr);
    ~BackendClient() override;

    // Throws when the configuration lacks the backend address or key, or the stored session is unreadable.
    QCoro::Task<> initialize();
    // Completes when initialize() has finished, successfully or not; true when the backend is usable.
    QCoro::Task<bool> whenReady();

    bool isInitialized() const { return _initialized; }
    bool isAvailable() const { return _available; }
    std::optional<BackendSession> currentSession() const { return _session; }
    QString baseUrl() const;
    QString publicKey() const { return _config.supabaseAnonKey(); }

    // Password sign-in. Returns the new session (stored), or nullopt when the answer carries none.
    // Throws BackendAuthException (the server's message) or BackendUnavailableException.
    QCoro::Task<std::optional<BackendSession>> signInWithPassword(QString email, QString password);
    // Ends the session on the server (best effort) and here; the local session is gone whatever the server said.
    QCoro::Task<> signOut();
    // Renews the session with its refresh token. True when renewed; false when it could not be (no session, the
    // server unreachable: the session is kept; the refresh token rejected: signed out).
    QCoro::Task<bool> refreshSession();
    // The session's access token, renewed first when it expires within the margin. Throws NotSignedInException.
    QCoro::Task<QString> freshAccessToken();

    // An authenticated request to the REST interface, `<base>/rest/v1/<table>?<query>`. A 401 renews the
    // session once and sends the request once more. Returns every answer that is the service's own (2xx, and
    // 4xx with its JSON error body); throws NotSignedInException, BackendUnavailableException (transport,
    // time-out, 429, 5xx, a 401 after renewal, an unreadable or cut-off reply).
    QCoro::Task<BackendReply> rest(QByteArray method, QString table, QUrlQuery query, QByteArray body,
                                   QList<QPair<QByteArray, QByteArray>> headers = {});

    QCoro::Task<> storeSession(std::optional<BackendSession> session);
    int refreshCount() const { return _refreshes; }
    // A refresh is in flight. Requests resume into this object: destroy it only when none is (at exit the
    // event loop has already stopped, so nothing resumes).
    bool isRefreshing() const { return _refreshing; }

signals:
    void initializedChanged();
    void sessionChanged();
    void refreshFinished();

private:
    struct Answer {
        bool answered = false;
        bool timedOut = false;
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        QString error;
    };
    QCoro::Task<Answer> _send(QByteArray method, QString path, QByteArray body,
                              QList<QPair<QByteArray, QByteArray>> headers, QString bearer);
    QCoro::Task<bool> _doRefresh();
    std::optional<BackendSession> _sessionFromAnswer(const QByteArray& body) const;
    void _scheduleRefresh();
    // Renew this long before expiry: the margin, or half the token's lifetime when that is shorter.
    qint64 _refreshMarginSecs() const;

    AppConfig _config;
    ProtectedStore& _secrets;
    QNetworkAccessManager& _network;
    const Clock& _clock;
    Scheduler& _scheduler;
    bool _initialized = false;
    bool _available = false;
    bool _refreshing = false;
    bool _lastRefreshOk = false;
    int _refreshes = 0;
    std::optional<BackendSession> _session;
    qint64 _lifetimeSecs = 3600; // of the current access token, as the server issued it
    TimerHandle _refreshTimer;
};

// The user-facing text of an auth server's error body, whichever of its three shapes it has; empty when none.
QString authErrorMessage(const QByteArray& body, QString* code = nullptr);

} // namespace quorlin
