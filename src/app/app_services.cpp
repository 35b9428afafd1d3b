#include "app/app_services.h"

#include "core/router.h"
#include "core/theme_mode.h"
#include "data/backend/backend_client.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "features/diagnostics/diagnostics_model.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QStandardPaths>

namespace quorlin {

namespace {
AppServices* g_qmlInstance = nullptr;

QString appDataFile(const QString& name) {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(name);
}
} // namespace

AppServices::AppServices(AppConfig config, QObject* parent) : AppServices(std::move(config), ServiceOverrides{}, parent) {}

AppServices::AppServices(AppConfig config, ServiceOverrides overrides, QObject* parent)
    : QObject(parent), _config(std::move(config)), _clock(overrides.clock), _scheduler(overrides.scheduler),
      _preferences(std::move(overrides.preferences)), _protectedStore(std::move(overrides.protectedStore)) {}

AppServices::~AppServices() {
    if (g_qmlInstance == this) g_qmlInstance = nullptr;
}

void AppServices::setQmlInstance(AppServices* services) { g_qmlInstance = services; }

AppServices* AppServices::create(QQmlEngine*, QJSEngine*) {
    Q_ASSERT_X(g_qmlInstance, "AppServices", "setQmlInstance() must run before QML is loaded");
    QJSEngine::setObjectOwnership(g_qmlInstance, QJSEngine::CppOwnership);
    return g_qmlInstance;
}

Clock& AppServices::clock() {
    if (!_clock) {
        _systemClock = std::make_unique<SystemClock>();
        _clock = _systemClock.get();
    }
    return *_clock;
}

Scheduler& AppServices::scheduler() {
    if (!_scheduler) {
        _qtScheduler = std::make_unique<QtScheduler>();
        _scheduler = _qtScheduler.get();
    }
    return *_scheduler;
}

PreferenceStore& AppServices::preferences() {
    if (!_preferences) _preferences = std::make_unique<PreferenceStore>(appDataFile("preferences.json"));
    return *_preferences;
}

ProtectedStore& AppServices::protectedStore() {
    if (!_protectedStore)
        _protectedStore = std::make_unique<KeychainProtectedStore>(
            "Quorlin", std::make_unique<PrivateFileProtectedStore>(appDataFile("private/secrets.json")));
    return *_protectedStore;
}

QNetworkAccessManager& AppServices::network() {
    if (!_network) _network = std::make_unique<QNetworkAccessManager>();
    return *_network;
}

BackendClient& AppServices::backend() {
    if (!_backend) _backend = std::make_unique<BackendClient>(_config, protectedStore());
    return *_backend;
}

Router* AppServices::router() {
    if (!_router) _router = new Router(this);
    return _router;
}

ThemeMode* AppServices::theme() {
    if (!_theme) _theme = new ThemeMode(_config.value("theme"), this);
    return _theme;
}

DiagnosticsModel* AppServices::diagnostics() {
    if (!_diagnostics) _diagnostics = new DiagnosticsModel(this);
    return _diagnostics;
}

} // namespace quorlin
