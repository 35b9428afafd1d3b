#include "app/app_services.h"

#include "core/async.h"
#include "core/router.h"
#include "core/theme_mode.h"
#include "data/audio/audio_recorder.h"
#include "data/backend/backend_client.h"
#include "data/database/app_database.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "features/diagnostics/diagnostics_model.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/root_folder_order_notifier.h"
#include "data/repositories/selected_project_notifier.h"
#include "data/diagnostics/error_log.h"
#include "data/permissions/mic_permission.h"
#include "features/folders/folder_state.h"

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
      _preferences(std::move(overrides.preferences)), _protectedStore(std::move(overrides.protectedStore)),
      _micPlatform(std::move(overrides.micPlatform)) {}

AppServices::~AppServices() {
    if (g_qmlInstance == this) g_qmlInstance = nullptr;
    // Watched queries go before the database they read.
    delete _folderSection;
    delete _folderState;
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
    if (!_preferences) _preferences = std::make_unique<PreferenceStore>(appDataFile("preferences.json"), &clock());
    return *_preferences;
}

ProtectedStore& AppServices::protectedStore() {
    if (!_protectedStore) {
        auto store = std::make_unique<KeychainProtectedStore>(
            "Quorlin", std::make_unique<PrivateFileProtectedStore>(appDataFile("private/secrets.json"), &clock()));
        fireAndForget(store->start()); // decide keychain or fallback now, not at the first sign-in
        _protectedStore = std::move(store);
    }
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

AppDatabase& AppServices::database() {
    if (!_database) _database = std::make_unique<AppDatabase>(openSyncDatabase(_config.documentsDir()), clock());
    return *_database;
}

RecordingRepository& AppServices::recordings() {
    if (!_recordings)
        _recordings = std::make_unique<RecordingRepository>(database(), clock(),
                                                            QDir(_config.documentsDir()).filePath("recordings"));
    return *_recordings;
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

ProjectRepository& AppServices::projects() {
    if (!_projects) _projects = std::make_unique<ProjectRepository>(database());
    return *_projects;
}

FolderRepository& AppServices::folders() {
    if (!_folders) _folders = std::make_unique<FolderRepository>(database(), clock());
    return *_folders;
}

SelectedProjectNotifier* AppServices::selectedProject() {
    if (!_selectedProject) _selectedProject = new SelectedProjectNotifier(preferences(), this);
    return _selectedProject;
}

RootFolderOrderNotifier* AppServices::rootFolderOrder() {
    if (!_rootFolderOrder) _rootFolderOrder = new RootFolderOrderNotifier(preferences(), this);
    return _rootFolderOrder;
}

FolderState* AppServices::folderState() {
    if (!_folderState) _folderState = new FolderState(folders(), database(), *rootFolderOrder(), FolderState::Mode::Background, this);
    return _folderState;
}

FolderSectionModel* AppServices::folderSection() {
    if (_folderSection) return _folderSection;
    try {
        _folderSection = new FolderSectionModel(folders(), *folderState(), database(), clock(), this);
    } catch (const std::exception& e) {
        // Read by QML, so nothing may escape; the database error is shown where the library is opened.
        ErrorLog::instance().error("FolderSection", "Could not open the library", QString::fromUtf8(e.what()));
    }
    return _folderSection;
}

AppAudioRecorder& AppServices::audioRecorder() {
    if (!_audioRecorder)
        _audioRecorder =
            std::make_unique<AppAudioRecorder>(AudioRecorderOptions::fromConfig(_config), clock(), scheduler());
    return *_audioRecorder;
}

MicPermission& AppServices::micPermission() {
    if (!_micPermission)
        _micPermission = _micPlatform ? std::make_unique<MicPermission>(std::move(_micPlatform))
                                      : std::make_unique<MicPermission>();
    return *_micPermission;
}

} // namespace quorlin
