#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "data/rows/recording.h"
#include "data/speech/settings/stt_settings.h"
#include "data/transcript/task_capture.h"
#include "session/session_trace.h"
#include "session/ports/recorder_factory.h"
#include "session/ports/recording_ports.h"
#include "session/recording_side_states.h"
#include "session/session_units.h"
#include "session/transcript_editor.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorlin {

class MicPermission;
class ProjectRepository;
class RecordingRepository;
class SelectedProjectNotifier;
class SttSettingsNotifier;
struct RecordingSession;

// What the recording controller is built from. Everything is owned elsewhere (the registry, or a test) and
// outlives the controller; empty port slots get their null implementations.
struct RecordingControllerDeps {
    const Clock* clock = nullptr;
    Scheduler* scheduler = nullptr;
    SttSettingsNotifier* stt = nullptr;
    MicPermission* micPermission = nullptr;
    RecordingRepository* recordings = nullptr;
    ProjectRepository* projects = nullptr;
    SelectedProjectNotifier* selectedProject = nullptr;
    SessionUnitsNotifier* units = nullptr;
    TranscriptEditor* editor = nullptr;
    // Every engine's recorder, the on-device one included (the phone engines, and the fallback when a cloud
    // recorder cannot start). Empty: no recording starts.
    RecorderFactory recorderFactory;
    RecordingPorts ports;
    SessionTrace trace = formatLogTrace(); // CTRL, ROUTE, COMMAND, WHISPER, SPEAKERS lines
};

// The single owner of the recording in progress. Start opens a session on the chosen engine (or on the
// on-device engine when a cloud engine cannot start), stop releases the microphone at once and finishes
// the session in the background, so the next recording can start while the last one is still being saved.
// Text chunks of the engines are split into notes, tasks and meetings, each written as its own recording
// while the microphone stays open; the latest session owns the live note box (the transcript editor) and the
// units list, and late callbacks of older sessions never touch them.
//
// All work runs on the GUI thread; every detached coroutine catches and logs with the "RecordingController"
// tag. From QML it is `App.recording`.
class RecordingController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by App")
    Q_PROPERTY(int phase READ phaseValue NOTIFY stateChanged)
    // "idle", "requestingPermission", "recording", "transcribing", "saving"
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool recording READ isRecording NOTIFY stateChanged)
    Q_PROPERTY(qint64 elapsedMs READ elapsedMs NOTIFY stateChanged)
    Q_PROPERTY(QString liveTranscript READ liveTranscript NOTIFY stateChanged)
    // The last user-facing problem; survives the stop, cleared at the next start. "" for none.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(quorlin::RecordingSideStates* sideStates READ sideStates CONSTANT)
    Q_PROPERTY(quorlin::TranscriptEditor* editor READ editor CONSTANT)
    Q_PROPERTY(quorlin::SessionUnitsNotifier* units READ units CONSTANT)
public:
    // "Busy" means any phase but idle. The controller itself only enters idle, requestingPermission and
    // recording; the other two exist for screens that show them.
    enum class Phase { idle, requestingPermission, recording, transcribing, saving };
    Q_ENUM(Phase)
    enum class UnitAction { newDictation, newTask, newMeeting };
    Q_ENUM(UnitAction)

    struct State {
        Phase phase = Phase::idle;
        qint64 elapsedMs = 0;
        QString liveTranscript;
        std::optional<QString> errorMessage;
        bool operator==(const State&) const = default;
    };

    static constexpr qint64 kTickMs = 200;
    static constexpr qint64 kSyncPauseWaitMs = 600;
    static constexpr qint64 kSettingsWaitMs = 2000;
    static constexpr auto kTag = "RecordingController";

    static constexpr auto kPermissionDenied = "Microphone permission denied";
    static constexpr auto kCouldNotStart = "Could not start recording";
    static constexpr auto kClipFailed =
        "Couldn\u2019t transcribe this recording \u2014 check your connection and try again.";
    static constexpr auto kLiveCaptionsUnavailable =
        "Live captions unavailable \u2014 recording continues, saved when you tap Stop.";

    explicit RecordingController(RecordingControllerDeps deps, QObject* parent = nullptr);
    ~RecordingController() override;

    const State& state() const { return _state; }
    Phase phase() const { return _state.phase; }
    int phaseValue() const { return int(_state.phase); }
    QString phaseName() const;
    bool busy() const { return _state.phase != Phase::idle; }
    bool isRecording() const { return _state.phase == Phase::recording; }
    qint64 elapsedMs() const { return _state.elapsedMs; }
    QString liveTranscript() const { return _state.liveTranscript; }
    QString errorMessage() const { return _state.errorMessage.value_or(QString()); }
    RecordingSideStates* sideStates() { return &_side; }
    TranscriptEditor* editor() { return &_editor; }
    SessionUnitsNotifier* units() { return &_units; }

    // ---- from QML (started detached; failures are logged) ----
    // Starts a session unless one is recording.
    Q_INVOKABLE void beginRecording();
    // Stops while recording, else starts.
    Q_INVOKABLE void startOrStop();
    // Stops while recording, else nothing.
    Q_INVOKABLE void endRecording();
    // Starts (if needed) with dictation paused: the microphone listens for spoken commands only.
    Q_INVOKABLE void beginCommandListening();
    // The create chips: a new note, task or meeting, as if the marker had been spoken. Starts a session first
    // when none is recording.
    Q_INVOKABLE void triggerUnitAction(quorlin::RecordingController::UnitAction action);
    Q_INVOKABLE void triggerUnitActionNamed(const QString& name); // "newDictation", "newTask", "newMeeting"
    // Command listening on / off for the current session (pause and resume refuse while a task or meeting is
    // open; toggle does not).
    Q_INVOKABLE void pauseDictationCapture();
    Q_INVOKABLE void resumeDictation();
    Q_INVOKABLE void toggleDictationCapture();
    // A note's inline editor took focus during a recording: dictated parts go to it (the live box's open note
    // is closed first). The JavaScript function is called with each part.
    Q_INVOKABLE void setLiveAppendSink(const QString& owner, const QJSValue& sink);
    void setLiveAppendSink(const QString& owner, std::function<void(const QString&)> sink);
    Q_INVOKABLE void clearLiveAppendSink(const QString& owner);
    Q_INVOKABLE void claimLiveNoteFocus();
    // A note's text was edited and saved: give it a new AI title.
    Q_INVOKABLE void retitleNote(const QString& rowId, const QString& text);

    // ---- awaitable forms (tests, other services) ----
    QCoro::Task<> beginRecordingAsync();
    QCoro::Task<> startOrStopAsync();
    QCoro::Task<> endRecordingAsync();
    QCoro::Task<> beginCommandListeningAsync();
    QCoro::Task<> triggerUnitActionAsync(UnitAction action);
    QCoro::Task<> retitleNoteAsync(QString rowId, QString text);

    // Completes when every stopped recording has finished in the background (rows written, notice published).
    QCoro::Task<> whenFinished();
    int finishingCount() const { return _finishing; }
    // False while the running session's engine is still recognising captured audio (see SpeechRecorder).
    bool recognitionCaughtUp() const { return !_recorder || _recorder->caughtUp(); }
    // Stopped recordings still finishing plus the row writes, slices and titles they started.
    int backgroundWork() const { return _finishing + _inFlight; }

    // Releases everything without waiting: recorders cancelled, ticker and streams stopped.
    void dispose();

signals:
    void stateChanged();
    // Emitted whenever a background finish ends (successful or not).
    void finishedInBackground();
    // Edits of stored notes that wait for their delayed save are wanted now: blank notes are about to be
    // cleaned up. Whoever delays a save writes it before returning.
    void editsFlushRequested();

private:
    friend struct RecordingSession;
    using SessionPtr = std::shared_ptr<RecordingSession>;
    // A row being written; it settles with the row, or nothing when the write failed.
    using PendingRow = QFuture<std::optional<Recording>>;

    // ---- lifecycle (recording_controller.cpp) ----
    void _setState(State next);
    QCoro::Task<> _start(bool commandListening);
    QCoro::Task<> _startInner(bool commandListening);
    // Starts the recorder of `engine` (a phone engine: the on-device recorder) for the session.
    QCoro::Task<> _startCloud(SessionPtr session, SttEngine engine);
    QCoro::Task<> _stop();
    QCoro::Task<> _finishRecording(SessionPtr session, std::shared_ptr<SpeechRecorder> recorder,
                                   CloudRecorderKind kind, bool started, QDateTime startedAt);
    QCoro::Task<> _deliverToDocument(std::optional<Recording> row, Project project, QString polished,
                                     bool superseded);
    void _finishStarted();
    void _finishEnded();
    QCoro::Task<> _awaitSyncPause();
    QCoro::Task<QString> _resolveProjectId();
    // The session's fixed project, else the one resolved now. (No co_await inside a conditional expression:
    // g++ 12 destroys its temporary twice.)
    QCoro::Task<QString> _projectIdFor(SessionPtr session);
    QCoro::Task<std::optional<Project>> _findProject(QString projectId);
    QCoro::Task<> _waitSettingsLoaded();
    QString _formatSavedMessage(const QString& name, const std::optional<Project>& project) const;
    void _tick();
    void _onEditorChanged();
    void _onCaptureEvent(const SessionPtr& session, CaptureEvent event);
    void _syncDictationNotification();
    void _setCommandListening(bool on);
    RecorderCallbacks _callbacksFor(const SessionPtr& session, CloudRecorderKind kind);
    QCoro::Task<std::optional<QString>> _onSegAudio(SessionPtr session, QString path, qint64 durationMs);
    QCoro::Task<> _onSegTranscript(QString rowId, QString text);
    void _requestSendToAssistant(const SessionPtr& session);
    void _requestPlayListening();
    QCoro::Task<> _sendToAssistant(QString text);
    QCoro::Task<> _playListening();
    bool _isActive(const RecordingSession* s) const;
    bool _ownsEditor(const RecordingSession* s) const;
    void _snapStack();
    void _trace(const QString& category, const QString& event, const TraceFields& fields = {}) const;

    // ---- chunk pipeline and note rows (dictation_routing.cpp) ----
    void _appendChunk(const SessionPtr& session, const QString& chunk);
    void _appendChunkPart(const SessionPtr& session, const QString& chunk);
    void _appendDictationText(const SessionPtr& session, const QString& text);
    void _appendDictationPart(const SessionPtr& session, const QString& part);
    std::optional<int> _closeDictation(const SessionPtr& session, bool close, bool forCursorMove = false);
    std::optional<int> _postBlankNote(const SessionPtr& session);
    // Where a unit's audio lies in the session audio: by its words when the recorder says how far its final text
    // reaches, else by how much audio was written at the close.
    struct UnitAudio {
        std::optional<qint64> audioEndMs;
        std::optional<std::pair<qint64, qint64>> textWindow;
        // The speaker turns heard up to the close: the recorder may be gone by the time the slice is cut.
        QList<SpeakerTurn> turns;
    };
    UnitAudio _unitAudioFrom(const SessionPtr& session, qint64 fromMs,
                             std::optional<qint64> toMs = std::nullopt) const;
    QCoro::Task<> _persistUnitRow(SessionPtr session, QDateTime end, QString kind, QDateTime start,
                                  QString text, std::optional<int> unitId, UnitAudio audio);
    struct Slice {
        std::optional<QString> path;
        qint64 fromMs = 0;
        qint64 toMs = 0;
    };
    // Cuts <prefix>_<start in µs, base 36>.wav beside the session audio for the unit's window.
    QCoro::Task<Slice> _sliceSessionAudio(SessionPtr session, QString prefix, QDateTime start, QDateTime end,
                                          UnitAudio audio);
    void _writeSpeakerSidecarForSlice(const QList<SpeakerTurn>& turns, const QString& slicePath, qint64 fromMs,
                                      qint64 toMs);
    QCoro::Task<> _titleDictationRecording(QString rowId, QString text);
    QCoro::Task<> _cleanupBlankNotes(QList<QPair<QString, int>> notes);
    // ---- after the stop (recording_controller_after_stop.cpp) ----
    void _keepSinkForLateWords(const SessionPtr& session);
    bool _routeLatePart(const SessionPtr& session, const QString& part);
    QCoro::Task<> _appendToStoredNote(QString rowId, QString part);
    void _clearLiveBoxAfterFinish(const SessionPtr& session);
    QCoro::Task<> _finishThenCleanUp(QCoro::Task<> finish, QList<QPair<QString, int>> blanks);

    void _requestCloseDictationForCursorMove();
    void _closeForCursorMoveNow();
    void _unbindSink();
    void _bindSink(const QString& owner, std::function<bool(const QString&)> sink);

    // ---- meetings and tasks (meeting_task_capture.cpp) ----
    void _dispatchTasks(const SessionPtr& session);
    void _createMeetingRow(const SessionPtr& session, const QDateTime& start);
    QCoro::Task<> _finalizeMeetingRecording(SessionPtr session, std::optional<PendingRow> pendingRow,
                                            QDateTime startedAt, QDateTime endedAt, QString text,
                                            UnitAudio audio, std::optional<int> unitId);
    QCoro::Task<> _titleMeetingRecording(QString rowId, QDateTime startedAt, QString text);
    QCoro::Task<> _deleteOrphanMeetingRow(PendingRow pendingRow);
    void _maybeAutoFlipToMeeting(const SessionPtr& session);
    QCoro::Task<> _closeCapturesAtFinish(SessionPtr session);

    // Runs a coroutine detached; an escaping error is logged with `what`.
    void _detach(QCoro::Task<> task, const QString& what);

    const Clock& _clock;
    Scheduler& _scheduler;
    SttSettingsNotifier& _stt;
    MicPermission& _micPermission;
    RecordingRepository& _recordings;
    ProjectRepository& _projects;
    SelectedProjectNotifier& _selectedProject;
    SessionUnitsNotifier& _units;
    TranscriptEditor& _editor;
    RecorderFactory _recorderFactory;
    RecordingPorts _ports;
    SessionTrace _traceSink;
    RecordingSideStates _side;

    State _state;
    SessionPtr _active;
    SessionPtr _editorSession;
    int _sessionCounter = 0;
    bool _starting = false;
    // The running recorder (at most one) and its kind.
    std::shared_ptr<SpeechRecorder> _recorder;
    CloudRecorderKind _recorderKind = CloudRecorderKind::deepgram;
    bool _recorderStarted = false;
    QDateTime _startedAt;
    TimerHandle _ticker;
    bool _commandListeningAtStart = false;
    std::optional<bool> _lastPushedCommandListening;
    std::function<bool(const QString&)> _sink; // false: the note's editor is gone
    std::optional<QString> _sinkOwner;
    bool _closeForCursorMovePending = false;
    QList<QPair<QString, int>> _blankNotes;
    QSet<QString> _slicesBeingCut;
    bool _sendInFlight = false;
    bool _playInFlight = false;
    int _finishing = 0;
    int _inFlight = 0; // detached row writes, titles, slices, cleanups
    bool _disposed = false;
};

using RecordingPhase = RecordingController::Phase;
using UnitAction = RecordingController::UnitAction;
using RecordingState = RecordingController::State;

} // namespace quorlin
