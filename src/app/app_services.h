#pragma once

#include "core/app_config.h"
#include "core/clock.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "core/theme_mode.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "features/diagnostics/diagnostics_model.h"

#include <QObject>
#include <QQmlEngine>

#include <memory>

class QNetworkAccessManager;

namespace quorlin {

class BackendClient;

// Test doubles handed to AppServices instead of the real services.
struct ServiceOverrides {
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<ProtectedStore> protectedStore;
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
};

// The composition root. Owns every service, creates each on first use and hands dependencies in through
// constructors. Tests build services directly; screen tests build an AppServices with test doubles.
class AppServices : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(quorlin::Router* router READ router CONSTANT)
    Q_PROPERTY(quorlin::ThemeMode* theme READ theme CONSTANT)
    Q_PROPERTY(quorlin::DiagnosticsModel* diagnostics READ diagnostics CONSTANT)
public:
    explicit AppServices(AppConfig config, QObject* parent = nullptr);
    AppServices(AppConfig config, ServiceOverrides overrides, QObject* parent = nullptr);
    ~AppServices() override;

    // The instance QML sees as `App`; set by whoever loads the QML.
    static void setQmlInstance(AppServices* services);
    static AppServices* create(QQmlEngine*, QJSEngine*);

    const AppConfig& config() const { return _config; }
    Clock& clock();
    Scheduler& scheduler();
    PreferenceStore& preferences();
    ProtectedStore& protectedStore();
    QNetworkAccessManager& network();
    BackendClient& backend();
    Router* router();
    ThemeMode* theme();
    DiagnosticsModel* diagnostics();

private:
    AppConfig _config;
    Clock* _clock;
    Scheduler* _scheduler;
    std::unique_ptr<SystemClock> _systemClock;
    std::unique_ptr<QtScheduler> _qtScheduler;
    std::unique_ptr<PreferenceStore> _preferences;
    std::unique_ptr<ProtectedStore> _protectedStore;
    std::unique_ptr<QNetworkAccessManager> _network;
    std::unique_ptr<BackendClient> _backend;
    Router* _router = nullptr;
    ThemeMode* _theme = nullptr;
    DiagnosticsModel* _diagnostics = nullptr;
};

} // namespace quorlin
