#pragma once

#include "core/app_config.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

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

// The hosted backend's client: its configuration, and the sign-in session restored at start.
// initialize() runs once at start-up without anyone waiting for it; the sync engine and the audio fetcher
// wait for it through whenReady(). A failed initialisation leaves the app running without sync.
class BackendClient : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSessionKey = "backend_session";

    BackendClient(AppConfig config, ProtectedStore& secrets, QObject* parent = nullptr);

    // Throws when the configuration lacks the backend address or key, or the stored session is unreadable.
    QCoro::Task<> initialize();
    // Completes when initialize() has finished, successfully or not; true when the backend is usable.
    QCoro::Task<bool> whenReady();

    bool isInitialized() const { return _initialized; }
    bool isAvailable() const { return _available; }
    std::optional<BackendSession> currentSession() const { return _session; }
    QString baseUrl() const { return _config.supabaseUrl(); }
    QString publicKey() const { return _config.supabaseAnonKey(); }

    QCoro::Task<> storeSession(std::optional<BackendSession> session);

signals:
    void initializedChanged();
    void sessionChanged();

private:
    AppConfig _config;
    ProtectedStore& _secrets;
    bool _initialized = false;
    bool _available = false;
    std::optional<BackendSession> _session;
};

} // namespace quorlin
