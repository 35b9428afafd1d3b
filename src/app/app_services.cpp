/*
 * A lazy service container: each accessor builds its service on first call, pulling in the
 * services it needs through the other accessors, and keeps it for the object's lifetime. Overrides
 * given at construction (clock, scheduler, preferences, protected store, microphone platform,
 * speech engine) take the place of the defaults. QML reaches one registered instance through
 * create, which requires setQmlInstance to have run. Objects handed to QML are marked as C++-owned
 * so the engine never deletes them.
 */
#include "app/app_services.h"

#include "app/assistant_services.h"
#include "data/claude/claude_inbox_service.h"
#include "data/llm/ai_titles.h"
#include "app/desktop_platform_hooks.h"

#include "core/async.h"
#include "core/router.h"
#include "core/theme_mode.h"
#include "data/audio/audio_recorder.h"
#include "data/backend/backend_client.h"
#include "data/cloud/cloud_services.h"
#include "data/database/app_database.h"
#include "data/diagnostics/error_log.h"
#include "data/permissions/mic_permission.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/repositories/root_folder_order_notifier.h"
#include "data/repositories/selected_project_notifier.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/ondevice/sphinx_engine.h"
#include "data/speech/ondevice/user_vocabulary.h"
#include "data/speech/settings/key_handoff_io.h"
#include "data/speech/whisper/whisper_client.h"
#include "data/sync/sync_engine.h"
#include "features/folders/folder_state.h"
#include "features/reader/reader_stack.h"
#include "features/settings/appearance.h"
#include "features/settings/transcript_font_scale.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>

#include <type_traits>

namespace quorlin {

namespace {
// Set by setQmlInstance; the destructor clears it only while it still points at that object.
AppServices* g_qmlInstance = nullptr;

// A path under the platform's writable app data location; the directory is not created here.
QString appDataFile(const QString& name) {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(name);
}
} // namespace

AppServices::AppServices(AppConfig config, QObject* parent)
    : AppServices(std::move(config), ServiceOverrides{}, parent) {}

// Overrides left unset stay null, and the matching accessor then builds its default on first call.
AppServices::AppServices(AppConfig config, ServiceOverrides overrides, QObject* parent)
    : QObject(parent), _config(std::move(config)), _clock(overrides.clock), _scheduler(overrides.scheduler),
      _preferences(std::move(overrides.preferences)), _protectedStore(std::move(overrides.protectedStore)),
      _micPlatform(std::move(overrides.micPlatform)), _speechEngineOverride(std::move(overrides.speechEngine)) {}

AppServices::~AppServices() {
    if (g_qmlInstance == this) g_qmlInstance = nullptr;
}

// Builds once; later calls return the existing object and ignore their arguments, though the
// caller still evaluates them, so theme() calls preferences() each time.
template <typename T, typename... Args> T& AppServices::_make(std::unique_ptr<T>& slot, Args&&... args) {
    if (!slot) {
        slot = std::make_unique<T>(std::forward<Args>(args)...);
        // QML reads some of them through properties; it must never take them over.
        if constexpr (std::is_base_of_v<QObject, T>)
            QJSEngine::setObjectOwnership(slot.get(), QJSEngine::CppOwnership);
    }
    return *slot;
}

void AppServices::setQmlInstance(AppServices* services) {
    g_qmlInstance = services;
}

// Both engine arguments are unused: every engine gets the same registered instance.
AppServices* AppServices::create(QQmlEngine*, QJSEngine*) {
    Q_ASSERT_X(g_qmlInstance, "AppServices", "setQmlInstance() must run before QML is loaded");
    QJSEngine::setObjectOwnership(g_qmlInstance, QJSEngine::CppOwnership);
    return g_qmlInstance;
}

// Uses the injected clock when one was given, otherwise a SystemClock owned here; scheduler()
// follows the same pattern.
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
    if (!_preferences)
        _preferences = std::make_unique<PreferenceStore>(appDataFile("preferences.json"), &clock());
    return *_preferences;
}

// A keychain store with a private file as its fallback; start runs without being awaited.
ProtectedStore& AppServices::protectedStore() {
    if (!_protectedStore) {
        auto store = std::make_unique<KeychainProtectedStore>(
            "Quorlin",
            std::make_unique<PrivateFileProtectedStore>(appDataFile("private/secrets.json"), &clock()));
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
    if (!_backend)
        _backend = std::make_unique<BackendClient>(_config, protectedStore(), network(), clock(), scheduler());
    return *_backend;
}

// Opens the sync database in the configured documents directory.
AppDatabase& AppServices::database() {
    if (!_database)
        _database = std::make_unique<AppDatabase>(openSyncDatabase(_config.documentsDir()), clock());
    return *_database;
}

RecordingRepository& AppServices::recordings() {
    if (!_recordings)
        _recordings = std::make_unique<RecordingRepository>(
            database(), clock(), QDir(_config.documentsDir()).filePath("recordings"));
    return *_recordings;
}

Router* AppServices::router() {
    return &_make(_router);
}

ThemeMode* AppServices::theme() {
    // The startup mode comes from config and preferences and passes through forcedFor before the
    // theme object is built.
    return &_make(_theme, appearance::forcedFor(appearance::startupMode(_config, preferences())));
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
    return &_make(_selectedProject, preferences(), projects());
}

RootFolderOrderNotifier* AppServices::rootFolderOrder() {
    return &_make(_rootFolderOrder, preferences());
}

// The guard keeps folders(), recordings() and rootFolderOrder() from being evaluated again on
// later calls.
FolderState* AppServices::folderState() {
    if (!_folderState)
        _make(_folderState, folders(), recordings(), *rootFolderOrder(), FolderState::Mode::Background);
    return _folderState.get();
}

// The sources are callbacks, so the library builds each repository only when it first needs it;
// they capture this and must not run after AppServices is gone.
Library* AppServices::library() {
    if (!_library)
        _make(_library, Library::Sources{
                            [this]() -> RecordingRepository& { return recordings(); },
                            [this]() -> FolderRepository& { return folders(); },
                            [this]() -> FolderState& { return *folderState(); },
                            [this]() -> const Clock& { return clock(); },
                            [this]() -> ProjectRepository& { return projects(); },
                            [this]() -> PreferenceStore& { return preferences(); },
                        });
    return _library.get();
}

AppAudioRecorder& AppServices::audioRecorder() {
    if (!_audioRecorder)
        _audioRecorder = std::make_unique<AppAudioRecorder>(AudioRecorderOptions::fromConfig(_config),
                                                            clock(), scheduler());
    return *_audioRecorder;
}

// Shared because the recorder factory holds it too. The vocabulary callback holds a QPointer, so
// once AppServices is destroyed it returns an empty list instead of touching the database.
std::shared_ptr<SphinxEngine> AppServices::onDeviceSpeech() {
    if (!_onDeviceSpeech) {
        _onDeviceSpeech = std::make_shared<SphinxEngine>(SphinxEngine::optionsFromConfig(_config));
        // Read when the decoder loads (the first on-device recording), on this thread.
        _onDeviceSpeech->setUserWordsSource([services = QPointer<AppServices>(this)]() -> QStringList {
            return services ? libraryVocabulary(services->database()) : QStringList();
        });
    }
    return _onDeviceSpeech;
}

SttSettingsNotifier* AppServices::sttSettings() {
    if (!_sttSettings)
        _sttSettings = std::make_unique<SttSettingsNotifier>(preferences(), protectedStore(),
                                                             SttSettingsNotifier::defaultKeysFrom(_config),
                                                             defaultKeyHandoffPath());
    return _sttSettings.get();
}

WhisperClient& AppServices::whisperClient() {
    if (!_whisperClient)
        _whisperClient = std::make_unique<WhisperClient>(
            network(), scheduler(),
            WhisperClient::Config{QUrl(_config.value("openai_base_url")), _config.value("openai_billing_url"), {}});
    return *_whisperClient;
}

CloudServices& AppServices::cloud() {
    if (!_cloud) _cloud = std::make_unique<CloudServices>(_config, protectedStore(), network(), clock(), scheduler());
    return *_cloud;
}

// The platform override is moved in on the first call and is empty afterwards.
MicPermission& AppServices::micPermission() {
    if (!_micPermission)
        _micPermission = _micPlatform ? std::make_unique<MicPermission>(std::move(_micPlatform))
                                      : std::make_unique<MicPermission>();
    return *_micPermission;
}

// The editor and session units are built first because deps keep raw pointers to them. The request
// to play the listening list builds the reader only when that signal first fires.
RecordingController* AppServices::recording() {
    if (!_recording) {
        _make(_transcriptEditor, clock());
        _make(_sessionUnits, clock());
        RecordingControllerDeps deps;
        deps.clock = &clock();
        deps.scheduler = &scheduler();
        deps.stt = sttSettings();
        deps.micPermission = &micPermission();
        deps.recordings = &recordings();
        deps.projects = &projects();
        deps.selectedProject = selectedProject();
        deps.units = _sessionUnits.get();
        deps.editor = _transcriptEditor.get();
        // The computer stays awake while the microphone is open.
        deps.ports.platform = std::make_shared<DesktopPlatformHooks>();
        deps.ports.titles = assistants()->titles();
        deps.ports.assistant = assistants()->inbox();
        deps.recorderFactory = makeAppRecorderFactory(audioRecorder(), whisperClient(), clock(), scheduler(),
                                                      _config, onDeviceSpeech());
        _make(_recording, std::move(deps));
        // The system's default microphone changed under a recording that follows it: the home screen says so.
        RecordingSideStates* side = _recording->sideStates();
        // The connection's context is side, so it ends when the side states are destroyed.
        QObject::connect(&audioRecorder(), &AppAudioRecorder::microphoneSwitched, side,
                         [side](const QString& message) { side->setMicrophoneNotice(message); });
        // The spoken "play the listening list": the controller has ended the recording by then.
        QObject::connect(side, &RecordingSideStates::playListeningRequestChanged, this,
                         [this] { reader()->playListeningList(); });
    }
    return _recording.get();
}

AssistantServices* AppServices::assistants() {
    if (!_assistants)
        _make(_assistants, _config,
              AssistantServices::Sources{
                  [this]() -> QNetworkAccessManager& { return network(); },
                  [this]() -> Scheduler& { return scheduler(); },
                  [this]() -> const Clock& { return clock(); },
                  [this]() -> PreferenceStore& { return preferences(); },
                  [this]() -> ProtectedStore& { return protectedStore(); },
                  [this]() -> AppDatabase& { return database(); },
                  [this]() -> BackendClient& { return backend(); },
              });
    return _assistants.get();
}

// Builds the recording controller first because the reader needs it. The speech engine override is
// moved into this first reader; the recording flag is set once now and then follows stateChanged.
ReaderController* AppServices::reader() {
    if (!_reader) {
        RecordingController* controller = recording();
        _reader = std::make_unique<ReaderStack>(ReaderStack::Deps{
            scheduler(), preferences(), folders(), recordings(),
            [controller]() { return controller->endRecordingAsync(); }, _config.value("tts_engine"),
            QDBusConnection::sessionBus(), std::move(_speechEngineOverride)});
        ReaderController* reader = _reader->controller();
        reader->setRecordingActive(controller->isRecording());
        QObject::connect(controller, &RecordingController::stateChanged, reader,
                         [reader, controller] { reader->setRecordingActive(controller->isRecording()); });
    }
    return _reader->controller();
}

TranscriptFontScaleNotifier* AppServices::transcriptFontScale() {
    return &_make(_transcriptFontScale, preferences());
}

// The predicate is true while recording or asking for microphone permission. It uses
// recordingIfMade so checking never builds the controller, and the database is passed as a
// callback so it opens only when the engine asks for it.
SyncEngine* AppServices::syncEngine() {
    if (!_syncEngine) {
        const auto recording = [this] {
            const RecordingController* r = recordingIfMade();
            return r && (r->phase() == RecordingController::Phase::recording ||
                         r->phase() == RecordingController::Phase::requestingPermission);
        };
        _syncEngine = std::make_unique<SyncEngine>(
            backend(), [this]() -> SyncDatabase& { return database().syncDatabase(); }, clock(), scheduler(),
            _config.powersyncUrl(), recording);
        QJSEngine::setObjectOwnership(_syncEngine.get(), QJSEngine::CppOwnership);
    }
    return _syncEngine.get();
}

// The same object as syncEngine(), exposed as a plain QObject.
QObject* AppServices::syncObject() {
    return syncEngine();
}

} // namespace quorlin
