#include "data/backend/backend_client.h"

#include "data/settings/protected_store.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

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
    if (o.value("access_token").toString().isEmpty() || o.value("user_id").toString().isEmpty())
        return std::nullopt;
    return BackendSession{o.value("access_token").toString(), o.value("refresh_token").toString(),
                          qint64(o.value("expires_at").toDouble()), o.value("user_id").toString(),
                          o.value("email").toString()};
}

BackendClient::BackendClient(AppConfig config, ProtectedStore& secrets, QObject* parent)
    : QObject(parent), _config(std::move(config)), _secrets(secrets) {}

QCoro::Task<> BackendClient::initialize() {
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
    if (stored) _session = BackendSession::fromJson(stored->toUtf8());
    _available = true;
    if (_session) emit sessionChanged();
}

QCoro::Task<bool> BackendClient::whenReady() {
    if (!_initialized) co_await qCoro(this, &BackendClient::initializedChanged);
    co_return _available;
}

QCoro::Task<> BackendClient::storeSession(std::optional<BackendSession> session) {
    _session = std::move(session);
    if (_session)
        co_await _secrets.write(kSessionKey, QString::fromUtf8(_session->toJson()));
    else
        co_await _secrets.remove(kSessionKey);
    emit sessionChanged();
}

} // namespace quorlin
