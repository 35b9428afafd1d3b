#pragma once

#include "app/assistant_services.h"
#include "core/app_config.h"
#include "core/clock.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "core/theme_mode.h"
#include "data/permissions/mic_permission.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "session/recording_controller.h"
#include "data/tts/speech_engine.h"
#include "features/reader/reader_controller.h"
#include "features/settings/transcript_font_scale.h"
#include "features/shared/library.h"

#include <QObject>
#include <QQmlEngine>

#include <memory>

class QNetworkAccessManager;

namespace quorlin {

class AppAudioRecorder;
class AppDatabase;
class SphinxEngine;
class BackendClient;
class SyncEngine;
class FolderRepository;
class FolderState;
class ProjectRepository;
class RootFolderOrderNotifier;
class SelectedProjectNotifier;
class RecordingRepository;
class WhisperClient;
class CloudServices;
class ReaderStack;
class SpeechEngine;

// Test doubles handed to AppServices instead of the real services.
struct ServiceOverrides {
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<ProtectedStore> protectedStore;
    Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    std::unique_ptr<MicPermissionPlatform> micPlatform;
    std::unique_ptr<SpeechEngine> speechEngine; // the read-aloud voice
};

// The composition root: services only. Owns every service, creates each on first use and hands dependencies
// in through constructors. Screens do not live here: a page declares its view model and hands it what it
// needs
// (`App.library` for the library's repositories). Tests build services directly; screen tests build an
// AppServices with test doubles.
class AppServices : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(quorlin::Router* router READ router CONSTANT)
    Q_PROPERTY(quorlin::ThemeMode* theme READ theme CONSTANT)
    // Handed to the library's view models; opens the database only when one of them first asks.
    Q_PROPERTY(quorlin::Library* library READ library CONSTANT)
    Q_PROPERTY(quorlin::SttSettingsNotifier* sttSettings READ sttSettings CONSTANT)
    Q_PROPERTY(quorlin::RecordingController* recording READ recording CONSTANT)
    Q_PROPERTY(quorlin::TranscriptFontScaleNotifier* transcriptFontScale READ transcriptFontScale CONSTANT)
    // The SyncEngine (library sync); typed as QObject here so that this header does not pull it in.
    Q_PROPERTY(QObject* sync READ syncObject CONSTANT)
    Q_PROPERTY(quorlin::AssistantServices* assistants READ assistants CONSTANT)
    Q_PROPERTY(quorlin::ReaderController* reader READ reader CONSTANT)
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
    // The library database in the documents folder, opened on first use. Throws DatabaseException with a
    // user-facing message when the file cannot be opened (it is then left untouched).
    AppDatabase& database();
    RecordingRepository& recordings();
    Router* router();
    ThemeMode* theme();
    // Library: projects, folders and their observable state (each opens the database on first use).
    ProjectRepository& projects();
    FolderRepository& folders();
    SelectedProjectNotifier* selectedProject();
    RootFolderOrderNotifier* rootFolderOrder();
    FolderState* folderState();
    Library* library();
    // Audio: the microphone gateway (recordings folder and virtual microphone from the configuration, on
    // the injected clock and scheduler) and the permission asked before a recording starts.
    AppAudioRecorder& audioRecorder();
    MicPermission& micPermission();
    // The on-device speech engine's decoder (PocketSphinx), shared by the on-device recordings, created on
    // first use; its model is loaded by the first on-device recording, not here.
    std::shared_ptr<SphinxEngine> onDeviceSpeech();
    // Speech-to-text settings (preferences, the protected store, the configured default keys); their load
    // starts when first asked for.
    SttSettingsNotifier* sttSettings();
    // OpenAI's transcription upload ("openai_base_url"), on the shared network access and scheduler.
    WhisperClient& whisperClient();
    // The recording in progress with its live note box and units list (opens the library on first use).
    RecordingController* recording();
    // How big the live transcript reads (a preference the Settings screen changes).
    TranscriptFontScaleNotifier* transcriptFontScale();
    // Cloud documents: the Microsoft and Google accounts (sign-in, tokens) and the OneNote and Google Docs
    // clients over them, made on first use.
    CloudServices& cloud();
    // The local language model (summaries, titles) and Claude (chat, inbox).
    AssistantServices* assistants();
    // Read-aloud (the listening list and folders, media keys); the voice is chosen when reading first starts.
    ReaderController* reader();
    // The same, only when something already made it (quitting asks whether a recording runs).
    RecordingController* recordingIfMade() const { return _recording.get(); }
    // Library sync: sign-in and the upload of local changes (opens the library once a user is signed in).
    SyncEngine* syncEngine();
    QObject* syncObject();

private:
    template <typename T, typename... Args> T& _make(std::unique_ptr<T>& slot, Args&&... args);

    AppConfig _config;
    Clock* _clock;
    Scheduler* _scheduler;
    // Every service is owned here the same way, declared after what it depends on, so that the members'
    // reverse destruction order takes each one down before its dependencies (watched queries before the
    // database, the recorder before the clock and scheduler).
    std::unique_ptr<SystemClock> _systemClock;
    std::unique_ptr<QtScheduler> _qtScheduler;
    std::unique_ptr<PreferenceStore> _preferences;
    std::unique_ptr<ProtectedStore> _protectedStore;
    std::unique_ptr<QNetworkAccessManager> _network;
    std::unique_ptr<BackendClient> _backend;
    std::unique_ptr<Router> _router;
    std::unique_ptr<ThemeMode> _theme;
    std::unique_ptr<AppDatabase> _database;
    std::unique_ptr<RecordingRepository> _recordings;
    std::unique_ptr<ProjectRepository> _projects;
    std::unique_ptr<FolderRepository> _folders;
    std::unique_ptr<SelectedProjectNotifier> _selectedProject;
    std::unique_ptr<RootFolderOrderNotifier> _rootFolderOrder;
    std::unique_ptr<FolderState> _folderState;
    std::unique_ptr<Library> _library;
    std::unique_ptr<MicPermissionPlatform> _micPlatform;
    std::unique_ptr<MicPermission> _micPermission;
    std::unique_ptr<AppAudioRecorder> _audioRecorder;
    std::shared_ptr<SphinxEngine> _onDeviceSpeech; // also held by the on-device recorders it serves
    std::unique_ptr<SttSettingsNotifier> _sttSettings;
    std::unique_ptr<AssistantServices> _assistants;
    std::unique_ptr<WhisperClient> _whisperClient;
    std::unique_ptr<TranscriptEditor> _transcriptEditor;
    std::unique_ptr<SessionUnitsNotifier> _sessionUnits;
    std::unique_ptr<RecordingController> _recording; // uses all of the above
    std::unique_ptr<TranscriptFontScaleNotifier> _transcriptFontScale;
    std::unique_ptr<SyncEngine> _syncEngine;
    std::unique_ptr<CloudServices> _cloud;
    std::unique_ptr<SpeechEngine> _speechEngineOverride;
    std::unique_ptr<ReaderStack> _reader;
};

} // namespace quorlin
