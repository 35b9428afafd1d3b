/*
 * Drives a recording through start, the live state while the microphone is open, stop, and a
 * background finish that writes the remaining notes and delivers the text. Public operations wrap
 * their coroutines in _detach, which counts them in _inFlight and emits finishedInBackground when
 * they end; whenFinished waits until both that count and _finishing reach zero. _start asks for
 * the microphone, creates a RecordingSession and starts a recorder through the factory, falling
 * back to the on-device engine when a cloud engine fails, then wires its callbacks to the session.
 * _stop hands the session and recorder to _finishRecording, so a new recording may start while the
 * old one finishes. State goes out through stateChanged, indicators through _side and outside
 * services through _ports.
 */
#include "session/recording_controller.h"

#include "core/async.h"
#include "data/audio/whisper_limits.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/permissions/mic_permission.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/repositories/selected_project_notifier.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "data/speech/streaming/streaming_latch.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/transcript_text_rules.h"
#include "session/recording_controller_errors.h"
#include "session/missing_key.h"
#include "session/recording_controller_session.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTimer>

#include <chrono>

namespace quorlin {

namespace {

// Awaits the task and calls settle whether it ended or threw; awaitAtMost uses this as its in-time
// path.
QCoro::Task<> settleWhenDone(QCoro::Task<> task, std::function<void()> settle) {
    try {
        co_await std::move(task);
    } catch (...) {
        // the caller only waits; a failure counts as done
    }
    settle();
}

// Waits for `task`, but at most `ms` on the scheduler. Yields whether it ended in time; its failure is
// ignored.
QCoro::Task<bool> awaitAtMost(QCoro::Task<> task, qint64 ms, Scheduler& scheduler, QObject* context) {
    // The promise is shared by the timer and the completion, so whichever comes first sets the
    // result and the isFinished check drops the other. Example: with ms 3000 and a task that ends
    // after 5000 ms, the timer settles false at 3000 and the task's later true is ignored.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    auto settle = [promise](bool inTime) {
        if (promise->future().isFinished()) return;
        promise->addResult(inTime);
        promise->finish();
    };
    TimerHandle timer = scheduler.singleShot(ms, context, [settle] { settle(false); });
    std::function<void()> done = [settle] { settle(true); };
    // This task is not awaited here; after a time-out, the task is simply no longer waited for.
    settleWhenDone(std::move(task), std::move(done));
    const bool inTime = co_await future;
    // Cancelling the timer after an in-time finish keeps it from firing later, although settle
    // would ignore it anyway.
    timer.cancel();
    co_return inTime;
}

// Opens at the next finishedInBackground. (QCoro 0.8's signal awaiter is queued and keeps a pointer to itself:
// two emissions in one turn of the event loop resume a destroyed awaiter.) Not a coroutine: g++ 12 mishandles
// capturing lambdas inside coroutine bodies.
StreamingLatch nextFinish(RecordingController* controller) {
    StreamingLatch latch;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(controller, &RecordingController::finishedInBackground, controller,
                                   [latch, connection]() mutable {
                                       // Disconnecting on the first emission opens the latch only
                                       // once and frees the lambda, along with the connection it
                                       // shares.
                                       QObject::disconnect(*connection);
                                       latch.open();
                                   });
    return latch;
}

// Ready-made results for segment callbacks that arrive after the controller is gone.
QCoro::Task<std::optional<QString>> noRow() {
    co_return std::nullopt;
}
QCoro::Task<> nothing() {
    co_return;
}

// Only these three count as cloud engines; every other engine takes the on-device path in
// _startCloud and needs no key.
bool isCloudEngine(SttEngine engine) {
    return engine == SttEngine::whisper || engine == SttEngine::realtime || engine == SttEngine::deepgram;
}

QString describeCurrent() {
    return describeException(std::current_exception());
}

// A failed drain is logged, never thrown, so the finish goes on to write the notes.
QCoro::Task<> drainLogged(std::shared_ptr<SpeechRecorder> recorder) {
    try {
        co_await recorder->drain();
    } catch (...) {
        ErrorLog::instance().warn(QString::fromUtf8(RecordingController::kTag),
                                  QStringLiteral("Recorder drain failed"), describeCurrent());
    }
}

} // namespace

// Each dependency in deps is dereferenced here, so all of those pointers must be set; the
// controller keeps references, so those objects must outlive it. Empty port slots get their null
// implementations.
RecordingController::RecordingController(RecordingControllerDeps deps, QObject* parent)
    : QObject(parent), _clock(*deps.clock), _scheduler(*deps.scheduler), _stt(*deps.stt),
      _micPermission(*deps.micPermission), _recordings(*deps.recordings), _projects(*deps.projects),
      _selectedProject(*deps.selectedProject), _units(*deps.units), _editor(*deps.editor),
      _recorderFactory(std::move(deps.recorderFactory)), _ports(deps.ports.withDefaults()),
      _traceSink(std::move(deps.trace)) {
    connect(&_editor, &TranscriptEditor::textChanged, this, &RecordingController::_onEditorChanged);
    connect(&_side, &RecordingSideStates::commandListeningChanged, this,
            &RecordingController::_syncDictationNotification);
    // The units list holds the scroll requests; the side states mirror them for the screen.
    connect(&_units, &SessionUnitsNotifier::unitStackSnapChanged, this,
            [this] { _side.setUnitStackSnap(_units.unitStackSnap()); });
    connect(&_units, &SessionUnitsNotifier::snapSuppressedUnitChanged, this,
            [this] { _side.setSnapSuppressedUnit(_units.snapSuppressedUnitOrNone()); });
    // Copies the current values once, because the connections above report only later changes.
    _side.setUnitStackSnap(_units.unitStackSnap());
    _side.setSnapSuppressedUnit(_units.snapSuppressedUnitOrNone());
}

RecordingController::~RecordingController() {
    // dispose returns early after its first run, so an explicit dispose before destruction makes
    // this call do nothing.
    dispose();
}

QString RecordingController::phaseName() const {
    switch (_state.phase) {
    case Phase::idle: return QStringLiteral("idle");
    case Phase::requestingPermission: return QStringLiteral("requestingPermission");
    case Phase::recording: return QStringLiteral("recording");
    case Phase::transcribing: return QStringLiteral("transcribing");
    case Phase::saving: return QStringLiteral("saving");
    }
    return {};
}

void RecordingController::_trace(const QString& category, const QString& event,
                                 const TraceFields& fields) const {
    // Tracing is optional; with no sink, the event is dropped.
    if (_traceSink) _traceSink(category, event, fields);
}

void RecordingController::_setState(State next) {
    // An unchanged state emits nothing, so listeners see one stateChanged per real change.
    if (next == _state) return;
    _state = std::move(next);
    emit stateChanged();
}

bool RecordingController::_isActive(const RecordingSession* s) const {
    // A null session never counts as active or as owning the editor, even while _active or
    // _editorSession is empty.
    return s && _active.get() == s;
}
bool RecordingController::_ownsEditor(const RecordingSession* s) const {
    return s && _editorSession.get() == s;
}

// Every detached task raises _inFlight first and lowers it after the task ends, whether the task
// succeeded or its failure was logged under `what`; the finishedInBackground emission lets
// whenFinished check its counters again.
void RecordingController::_detach(QCoro::Task<> task, const QString& what) {
    ++_inFlight;
    // A capture-free coroutine lambda takes self, the task and the label as parameters, so they
    // live in the coroutine frame instead of in a closure object that is gone once run has
    // returned.
    auto run = [](RecordingController* self, QCoro::Task<> t, QString label) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            ErrorLog::instance().warn(kTag, label, describeCurrent());
        }
        --self->_inFlight;
        emit self->finishedInBackground();
    };
    fireAndForget(run(this, std::move(task), what));
}

// ---- public operations ----

void RecordingController::beginRecording() {
    // Each public operation runs detached, so the caller returns at once and a failure is logged
    // with the given label.
    _detach(beginRecordingAsync(), QStringLiteral("Start failed"));
}
void RecordingController::startOrStop() {
    _detach(startOrStopAsync(), QStringLiteral("Start or stop failed"));
}
void RecordingController::endRecording() {
    _detach(endRecordingAsync(), QStringLiteral("Stop failed"));
}
void RecordingController::beginCommandListening() {
    _detach(beginCommandListeningAsync(), QStringLiteral("Start in command listening failed"));
}
void RecordingController::triggerUnitAction(UnitAction action) {
    _detach(triggerUnitActionAsync(action), QStringLiteral("Unit action failed"));
}
void RecordingController::triggerUnitActionNamed(const QString& name) {
    // An unknown name is ignored.
    if (name == QLatin1String("newDictation"))
        triggerUnitAction(UnitAction::newDictation);
    else if (name == QLatin1String("newTask"))
        triggerUnitAction(UnitAction::newTask);
    else if (name == QLatin1String("newMeeting"))
        triggerUnitAction(UnitAction::newMeeting);
}
void RecordingController::retitleNote(const QString& rowId, const QString& text) {
    _detach(retitleNoteAsync(rowId, text), QStringLiteral("Retitling a note failed"));
}

QCoro::Task<> RecordingController::beginRecordingAsync() {
    // A start while already recording does nothing; unlike startOrStop, this call never stops.
    if (_state.phase == Phase::recording) co_return;
    co_await _start(false);
}

QCoro::Task<> RecordingController::startOrStopAsync() {
    if (_state.phase == Phase::recording)
        co_await _stop();
    else
        co_await _start(false);
}

QCoro::Task<> RecordingController::endRecordingAsync() {
    if (_state.phase == Phase::recording) co_await _stop();
}

QCoro::Task<> RecordingController::beginCommandListeningAsync() {
    // Starts first when not recording; if that start was refused or failed, the phase is still not
    // recording and command listening stays off.
    if (_state.phase != Phase::recording) co_await _start(true);
    if (_state.phase != Phase::recording) co_return;
    _setCommandListening(true);
    _syncDictationNotification();
    _trace(QStringLiteral("CTRL"), QStringLiteral("begin_command_listening"));
}

void RecordingController::pauseDictationCapture() {
    // Only the active session that owns the editor can switch between dictating and listening for
    // commands, and only while no task or meeting unit is open.
    if (!_active || !_ownsEditor(_active.get())) return;
    if (_active->tasks.isOpen() || _active->meetings.isOpen()) return;
    _setCommandListening(true);
    _syncDictationNotification();
}

void RecordingController::resumeDictation() {
    // When not recording, resuming means starting a new recording through the detached
    // beginRecording.
    if (_state.phase != Phase::recording) {
        beginRecording();
        return;
    }
    if (!_active || !_ownsEditor(_active.get())) return;
    if (_active->tasks.isOpen() || _active->meetings.isOpen()) return;
    _setCommandListening(false);
    _syncDictationNotification();
    _trace(QStringLiteral("CTRL"), QStringLiteral("resume_dictation"));
}

void RecordingController::toggleDictationCapture() {
    if (!_active || !_ownsEditor(_active.get())) return;
    // Unlike pause and resume, the toggle does not check for an open task or meeting.
    _setCommandListening(!_side.commandListening());
    _syncDictationNotification();
}

QCoro::Task<> RecordingController::whenFinished() {
    // Each pass waits for the next finishedInBackground only, then checks both counters again,
    // because one finish can end while another is still running; with both at zero it returns at
    // once.
    while (_finishing > 0 || _inFlight > 0) {
        const StreamingLatch next = nextFinish(this);
        co_await next.wait();
    }
}

void RecordingController::dispose() {
    if (_disposed) return;
    _disposed = true;
    // Turns the wake lock off and reports the current number of running finishes before the
    // recorder is let go.
    _ports.platform->setWakeLock(false);
    _ports.platform->backgroundWorkChanged(_finishing);
    if (auto recorder = std::exchange(_recorder, {})) {
        auto cancel = [](std::shared_ptr<SpeechRecorder> r) -> QCoro::Task<> { co_await r->cancel(); };
        // This cancel is started without _detach, so it does not count in _inFlight and
        // whenFinished does not wait for it.
        fireAndForget(cancel(std::move(recorder)));
    }
    _ticker.cancel();
    // Stops editor changes from reaching this controller; other connections stay as they are.
    disconnect(&_editor, nullptr, this, nullptr);
}

// ---- start ----

void RecordingController::_setCommandListening(bool on) {
    _side.setCommandListening(on);
}

void RecordingController::_syncDictationNotification() {
    // Pushes only while recording and only when the value differs from the last push; _startInner
    // clears the last value, so the first sync of each recording always pushes.
    if (_state.phase != Phase::recording) return;
    const bool value = _side.commandListening();
    if (_lastPushedCommandListening == value) return;
    _lastPushedCommandListening = value;
    _ports.platform->showDictationNotification(value);
}

void RecordingController::_onCaptureEvent(const SessionPtr& session, CaptureEvent event) {
    // Events from a session that no longer owns the editor are ignored. Starting a session or
    // opening any unit means dictating; ending one means listening for commands.
    if (!_ownsEditor(session.get())) return;
    switch (event) {
    case CaptureEvent::sessionStart:
    case CaptureEvent::newDictation:
    case CaptureEvent::openTask:
    case CaptureEvent::openMeeting: _setCommandListening(false); break;
    case CaptureEvent::endDictation:
    case CaptureEvent::endTask:
    case CaptureEvent::endMeeting: _setCommandListening(true); break;
    }
    _syncDictationNotification();
}

QCoro::Task<> RecordingController::_awaitSyncPause() {
    QCoro::Task<> pause = _ports.syncPause->pauseForRecording();
    // The start goes on after at most kSyncPauseWaitMs, whether sync has paused or not.
    co_await awaitAtMost(std::move(pause), kSyncPauseWaitMs, _scheduler, this);
}

QCoro::Task<> RecordingController::_waitSettingsLoaded() {
    // Returns at once when the settings are loaded; otherwise it waits at most kSettingsWaitMs,
    // and the caller then reads whatever settings are there.
    if (_stt.isLoaded()) co_return;
    QCoro::Task<> loaded = _stt.loaded();
    co_await awaitAtMost(std::move(loaded), kSettingsWaitMs, _scheduler, this);
}

QCoro::Task<QString> RecordingController::_resolveProjectId() {
    // A selected, non-empty project id wins; otherwise the default project is ensured and its id
    // is used.
    if (auto selected = _selectedProject.selectedId(); selected && !selected->isEmpty()) co_return *selected;
    const Project project = co_await _projects.ensureDefaultProject();
    co_return project.id;
}

QCoro::Task<QString> RecordingController::_projectIdFor(SessionPtr session) {
    // A session keeps the project id its start resolved, so its rows stay in that project even
    // when the selection changes later.
    if (session->projectId) {
        // QCoro 0.8 moves out of an lvalue given to co_return: hand it a copy.
        const QString fixed = *session->projectId;
        co_return fixed;
    }
    const QString resolved = co_await _resolveProjectId();
    co_return resolved;
}

QCoro::Task<std::optional<Project>> RecordingController::_findProject(QString projectId) {
    if (projectId.isEmpty()) co_return std::nullopt;
    // The result is read straight away, without waiting for the query to settle.
    auto query = _projects.watchAllWithCounts(WatchedQueryBase::Mode::Inline);
    for (const Project& p : query->result())
        if (p.id == projectId) co_return p;
    co_return std::nullopt;
}

QCoro::Task<> RecordingController::_start(bool commandListening) {
    // A start already under way, a live session or the recording phase makes this a traced no-op;
    // _starting covers the stretch before _active is set.
    if (_starting || _active || _state.phase == Phase::recording) {
        _trace(QStringLiteral("CTRL"), QStringLiteral("start_ignored"),
               {{QStringLiteral("starting"), _starting}, {QStringLiteral("hasSession"), bool(_active)}});
        co_return;
    }
    _starting = true;
    State next = _state;
    next.phase = Phase::requestingPermission;
    _setState(next);
    // Every start attempt clears the unit filter.
    _units.setUnitFilter(std::nullopt);
    std::exception_ptr failure;
    try {
        co_await _awaitSyncPause();
        co_await _startInner(commandListening);
    } catch (...) {
        failure = std::current_exception();
    }
    // _starting is cleared whatever happened. Sync resumes here only when no session became
    // active; otherwise _stop resumes it.
    _starting = false;
    // A start that did not open the microphone lets sync go on.
    if (!_active) _ports.syncPause->resumeAfterRecording();
    // The failure is rethrown after this cleanup, so the detached wrapper logs it.
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> RecordingController::_startInner(bool commandListening) {
    State next = _state;
    next.phase = Phase::requestingPermission;
    next.errorMessage.reset();
    _setState(next);

    bool granted = false;
    try {
        // A permission request that throws counts as denied, after a warning.
        const bool answer = co_await _micPermission.ensureGranted();
        granted = answer;
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Asking for the microphone failed"),
                                  describeCurrent());
    }
    // A denial ends in idle with the permission message; no session or recorder is made.
    if (!granted) {
        State denied = _state;
        denied.phase = Phase::idle;
        denied.errorMessage = QString::fromUtf8(kPermissionDenied);
        _setState(denied);
        co_return;
    }

    // The session becomes active before its recorder starts, so callbacks that check for the
    // active session already match it.
    auto session = std::make_shared<RecordingSession>(++_sessionCounter, _clock);
    _active = session;
    // A recorder left from an earlier session is cancelled as a counted detached task before the
    // new one is made.
    if (_recorder) {
        ErrorLog::instance().warn(
            kTag,
            QStringLiteral("Stale recorder(s) alive at start \u2014 cancelling before the new session"));
        auto cancel = [](std::shared_ptr<SpeechRecorder> r) -> QCoro::Task<> { co_await r->cancel(); };
        _detach(cancel(std::exchange(_recorder, {})), QStringLiteral("Cancelling a stale recorder failed"));
    }

    bool failed = false;
    std::exception_ptr failure;
    try {
        // The engine is read from loaded settings only: before the first load the defaults name Deepgram,
        // which a fresh install without a key cannot use.
        co_await _waitSettingsLoaded();
        _startedAt = _clock.now();
        session->startedAt = _startedAt;
        const SttEngine engine = _stt.settings().engine;
        _recorderStarted = false;
        _commandListeningAtStart = commandListening;

        if (isCloudEngine(engine)) {
            std::exception_ptr cloudError;
            try {
                co_await _startCloud(session, engine);
            } catch (...) {
                cloudError = std::current_exception();
            }
            // On a cloud failure, the half-made recorder is dropped. Any error other than a device
            // or disk error, a missing key included, restarts the recording on the on-device
            // engine, and only a MissingKeyError leaves its notice in errorMessage.
            if (cloudError) {
                _recorder.reset();
                _recorderStarted = false;
                // The on-device engine needs the same microphone, and a recording that cannot be saved is
                // not started at all.
                if (recording_errors::isDeviceOrDiskError(cloudError)) std::rethrow_exception(cloudError);
                const QString err = describeException(cloudError);
                ErrorLog::instance().warn(
                    kTag,
                    QStringLiteral(
                        "The cloud engine could not start \u2014 recording on the on-device engine instead."),
                    err);
                _trace(QStringLiteral("WHISPER"), QStringLiteral("chunked_start"),
                       {{QStringLiteral("ok"), false},
                        {QStringLiteral("fallback"), QStringLiteral("recognizer")},
                        {QStringLiteral("err"), err}});
                // If the on-device start throws as well, the outer catch ends the whole start.
                co_await _startCloud(session, SttEngine::phoneOffline);
                if (const std::optional<QString> notice = recording_errors::missingKeyNoticeOf(cloudError)) {
                    State told = _state;
                    told.errorMessage = *notice;
                    _setState(told);
                }
            }
        } else {
            co_await _startCloud(session, engine);
        }

        // A project linked to a cloud document gets the recording live.
        const QString selected = _selectedProject.selectedIdText();
        // Uses the selection as it is now; an empty selection finds no project and opens no live
        // block.
        std::optional<Project> project = co_await _findProject(selected);
        if (project && project->cloudProvider != CloudProvider::none) {
            co_await _waitSettingsLoaded();
            const SttSettings settings = _stt.settings();
            LiveCloudStart start;
            start.sessionStart = session->startedAt;
            start.writeHeader = settings.oneNoteWriteHeader;
            if (settings.oneNoteSmartLabel || settings.oneNoteSnipTitles) {
                // The OpenAI key is fetched only when smart labels or snippet titles are on;
                // otherwise it stays empty.
                const QString openAiKey = co_await _stt.effectiveOpenAiKey();
                start.openAiKey = openAiKey;
            }
            start.project = *project;
            start.smartLabel = settings.oneNoteSmartLabel;
            start.snipTitles = settings.oneNoteSnipTitles;
            // The live block opens detached, so the recording does not wait for the document.
            _detach(_ports.liveCloud->begin(start), QStringLiteral("Opening the live cloud block failed"));
        }

        // The editor is reset and handed to this session; an older session that is still finishing
        // loses ownership, so its finish no longer writes from the editor.
        _editor.reset();
        _editorSession = session;
        _side.setFreshDictation(false);
        _setCommandListening(commandListening);

        _ticker.cancel();
        // The ticker is restarted at each start; each tick updates the elapsed time.
        _ticker = _scheduler.periodic(kTickMs, this, [this] { _tick(); });
        _ports.platform->setWakeLock(true);
        // Forgetting the last pushed value makes the sync below push to the notification even when
        // it matches the previous recording's value.
        _lastPushedCommandListening.reset();

        State recording = _state;
        recording.phase = Phase::recording;
        recording.elapsedMs = 0;
        recording.liveTranscript.clear();
        _setState(recording);
        _syncDictationNotification();
    } catch (...) {
        failed = true;
        failure = std::current_exception();
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not start recording"), describeCurrent());
    }
    // Cleanup runs only while this session is still the active one; if _active already points
    // elsewhere, that session is left alone.
    if (failed && _active == session) {
        _active.reset();
        // An older session that is still finishing keeps the editor it owns.
        if (_editorSession == session) _editorSession.reset();
        _ticker.cancel();
        _recorderStarted = false;
        // A recorder that started lets go of the microphone and its file (a later step of the start failed).
        if (auto recorder = std::exchange(_recorder, {})) {
            auto cancel = [](std::shared_ptr<SpeechRecorder> r) -> QCoro::Task<> { co_await r->cancel(); };
            _detach(cancel(std::move(recorder)),
                    QStringLiteral("Cancelling the recorder of a failed start failed"));
        }
        _ports.platform->setWakeLock(false);
        State idle = _state;
        idle.phase = Phase::idle;
        idle.elapsedMs = 0;
        idle.liveTranscript.clear();
        idle.errorMessage = recording_errors::startFailureMessage(failure, QString::fromUtf8(kCouldNotStart));
        _setState(idle);
    }
}

QCoro::Task<> RecordingController::_startCloud(SessionPtr session, SttEngine engine) {
    co_await _waitSettingsLoaded();
    const SttSettings settings = _stt.settings();
    session->stripPunctuation = settings.stripPunctuation;
    QString key = _stt.deepgramKey();
    // Deepgram uses its own key, and Whisper and realtime use the effective OpenAI key; the
    // on-device engine's key is never checked.
    if (engine != SttEngine::deepgram && isCloudEngine(engine)) {
        const QString openAiKey = co_await _stt.effectiveOpenAiKey();
        key = openAiKey;
    }
    // Without its key a cloud engine can only fail: the on-device engine records instead, and says why.
    if (isCloudEngine(engine) && key.trimmed().isEmpty()) throw recording_errors::MissingKeyError(engine);
    const QString projectId = co_await _resolveProjectId();
    session->projectId = projectId;

    CloudRecorderRequest request;
    request.key = key;
    request.whisperModel = settings.whisperModel;
    // Whisper is chunked only when a live cloud note mode is set; with none, the whole session is
    // one continuous clip.
    if (!isCloudEngine(engine))
        request.kind = CloudRecorderKind::onDevice;
    else if (engine == SttEngine::deepgram)
        request.kind = CloudRecorderKind::deepgram;
    else if (engine == SttEngine::realtime)
        request.kind = CloudRecorderKind::realtime;
    else if (settings.oneNoteMode == LiveOneNoteMode::none)
        request.kind = CloudRecorderKind::continuousWhisper;
    else
        request.kind = CloudRecorderKind::chunkedWhisper;

    const bool chunked = request.kind == CloudRecorderKind::chunkedWhisper;
    const bool streaming = request.kind == CloudRecorderKind::deepgram ||
                           request.kind == CloudRecorderKind::realtime ||
                           request.kind == CloudRecorderKind::onDevice;
    // Indicators are reset only for the kinds that report them live, chunked Whisper and the
    // streaming kinds; continuous Whisper leaves them as they were.
    if (chunked || streaming) {
        _side.setMicLost(false);
        _side.setMicSignalSeen(false);
        _side.setMicLevel(0.0);
        _side.setTranscribing(false);
        _side.clearSegmentError();
        _side.setLastChunkAt({});
    }
    if (streaming) {
        _side.setRealtimeDraft({});
        _side.setRealtimeLive(false);
        _side.setRealtimePending(0);
    }
    if (chunked) {
        _side.setSegmentClockBaseMs(0);
        // The chunk length comes from WhisperLimits for the configured minutes and goes into the
        // request as milliseconds; the log line shows it in whole seconds, so 60000 ms appears as
        // 60s.
        request.chunkInterval = std::chrono::duration_cast<std::chrono::milliseconds>(
            WhisperLimits::effectiveChunkDuration(settings.segmentMinutes));
    }

    if (request.kind == CloudRecorderKind::deepgram)
        FormatLog::instance().session(QStringLiteral("record start (deepgram)"));
    else if (request.kind == CloudRecorderKind::realtime)
        FormatLog::instance().session(QStringLiteral("record start (realtime)"));
    else if (request.kind == CloudRecorderKind::onDevice)
        FormatLog::instance().session(QStringLiteral("record start (on device)"));
    else if (chunked)
        FormatLog::instance().session(
            QStringLiteral("record start (whisper, chunked %1s)").arg(request.chunkInterval.count() / 1000));

    if (!_recorderFactory) throw std::runtime_error("No recorder is available for this engine.");
    // The callbacks are built before the recorder and are bound to this session and kind.
    MadeRecorder made = _recorderFactory(request, _callbacksFor(session, request.kind));
    std::shared_ptr<SpeechRecorder> recorder(std::move(made.recorder));
    if (!recorder) throw std::runtime_error("No recorder is available for this engine.");
    const std::optional<InputDevice> device = _side.selectedInputDevice();
    std::exception_ptr startError;
    try {
        co_await recorder->start(device);
    } catch (...) {
        startError = std::current_exception();
    }
    // A recorder that failed to start is cancelled as a detached task and its error is rethrown,
    // so _recorder never holds a recorder that did not start.
    if (startError) {
        // It may hold a half-open microphone or socket; let it clean up before it goes.
        auto cancel = [](std::shared_ptr<SpeechRecorder> r) -> QCoro::Task<> { co_await r->cancel(); };
        _detach(cancel(recorder), QStringLiteral("Cancelling a recorder that did not start failed"));
        std::rethrow_exception(startError);
    }
    // Only a started recorder becomes current. The session-audio accessors are copied only for
    // Deepgram and on-device, the kinds that keep one file for the session.
    _recorder = recorder;
    _recorderKind = request.kind;
    if (request.kind == CloudRecorderKind::deepgram || request.kind == CloudRecorderKind::onDevice) {
        session->sessionAudioPath = made.sessionAudioPath ? made.sessionAudioPath() : QString();
        session->recordedAudio = made.recordedAudioMs;
        session->transcribedAudio = made.transcribedAudioMs;
        session->speakerTurns = made.speakerTurns;
    }
    _recorderStarted = true;
}

// Every callback holds the controller through a QPointer and does nothing once the controller is
// gone. Text, late-text and segment callbacks hold the session strongly, so they still reach it
// after the stop. The indicator callbacks hold it weakly and act only while it is the active
// session, so an older recorder that is still finishing cannot change a newer recording's
// indicators.
RecorderCallbacks RecordingController::_callbacksFor(const SessionPtr& session, CloudRecorderKind kind) {
    RecorderCallbacks cb;
    QPointer<RecordingController> self = this;
    std::weak_ptr<RecordingSession> weak = session;
    // Late texts and segment rows still belong to their session after stop; the session lives as long as
    // its recorder's callbacks.
    SessionPtr strong = session;
    cb.appendChunk = [self, strong](const QString& text) {
        // Chunks are counted even after the controller is gone, so the chunk positions of late
        // pieces still line up with the anchors.
        strong->lateText.chunkReceived();
        if (self) self->_appendChunk(strong, text);
    };
    // Each late piece becomes one detached merge; mergeLatePiece keeps the merges of one session
    // in order.
    cb.onLateText = [self, strong](const LatePiece& piece) {
        if (self)
            self->_detach(mergeLatePiece(strong, piece, self->_recordings),
                          QStringLiteral("Merging text transcribed after the stop failed"));
    };
    cb.onSegAudio = [self, strong](const QString& path,
                                   qint64 durationMs) -> QCoro::Task<std::optional<QString>> {
        if (!self) return noRow();
        return self->_onSegAudio(strong, path, durationMs);
    };
    cb.onSegTranscript = [self](const QString& rowId, const QString& text) -> QCoro::Task<> {
        if (!self) return nothing();
        return self->_onSegTranscript(rowId, text);
    };
    auto activeOnly = [self, weak]() -> bool {
        auto s = weak.lock();
        return self && s && self->_isActive(s.get());
    };
    cb.onLevel = [self, activeOnly](double level) {
        if (!activeOnly()) return;
        self->_side.setMicLevel(level);
        // The first level above zero marks that the microphone has delivered a signal; the flag
        // then stays set for this recording.
        if (level > 0 && !self->_side.micSignalSeen()) self->_side.setMicSignalSeen(true);
    };
    cb.onMicLost = [self, activeOnly] {
        if (activeOnly()) self->_side.setMicLost(true);
    };
    cb.onMicRegained = [self, activeOnly] {
        if (activeOnly()) self->_side.setMicLost(false);
    };
    if (kind == CloudRecorderKind::chunkedWhisper) {
        cb.onSegErr = [self, activeOnly](const QString& message, bool isAuth) {
            if (activeOnly()) self->_side.setSegmentError(isAuth, message);
        };
        cb.onTranscribing = [self, activeOnly](bool busy) {
            if (activeOnly()) self->_side.setTranscribing(busy);
        };
    }
    if (kind == CloudRecorderKind::deepgram || kind == CloudRecorderKind::realtime ||
        kind == CloudRecorderKind::onDevice) {
        cb.onPartial = [self, activeOnly, strong](const QString& text) {
            if (!activeOnly()) return;
            // Each partial replaces the draft; when the session strips punctuation, the partial
            // loses its punctuation first.
            self->_side.setRealtimeDraft(strong->stripPunctuation ? stripPunctuation(text) : text);
        };
        cb.onLiveStatus = [self, activeOnly](bool live) {
            if (!activeOnly()) return;
            self->_side.setRealtimeLive(live);
            // Going live clears the segment error; losing the live connection shows the
            // captions-unavailable message.
            if (live)
                self->_side.clearSegmentError();
            else
                self->_side.setSegmentError(false, QString::fromUtf8(kLiveCaptionsUnavailable));
        };
        cb.onAudioWriteFailed = [self, activeOnly] {
            if (!activeOnly()) return;
            State withError = self->_state;
            withError.errorMessage = QString::fromUtf8(recording_errors::kAudioNoLongerSaved);
            self->_setState(withError);
        };
    }
    if (kind == CloudRecorderKind::realtime) {
        cb.onPendingSegments = [self, activeOnly](int count) {
            if (activeOnly()) self->_side.setRealtimePending(count);
        };
    }
    if (kind == CloudRecorderKind::deepgram || kind == CloudRecorderKind::onDevice) {
        // A dead microphone ends the recording on its own through endRecording, but only for the
        // active session.
        cb.onMicDead = [self, activeOnly] {
            if (!activeOnly()) return;
            self->_trace(QStringLiteral("CTRL"), QStringLiteral("auto_stop_mic_dead"));
            self->endRecording();
        };
    }
    if (kind == CloudRecorderKind::continuousWhisper) {
        // The continuous clip is transcribed after the stop, so the error belongs to the latest session
        // rather than to an active one; a newer recording's state is left alone.
        cb.onClipFailed = [self, weak] {
            auto s = weak.lock();
            if (!self || !s || !self->_ownsEditor(s.get())) return;
            State withError = self->_state;
            withError.errorMessage = QString::fromUtf8(kClipFailed);
            self->_setState(withError);
        };
    }
    return cb;
}

QCoro::Task<std::optional<QString>> RecordingController::_onSegAudio(SessionPtr session, QString path,
                                                                     qint64 durationMs) {
    // Segment numbers count up per session; the title pairs that number with the clock's current
    // hour and minute.
    const int n = ++session->segmentCount;
    const QString title =
        QStringLiteral("Segment %1 \u00b7 %2").arg(n).arg(_clock.now().toString(QStringLiteral("HH:mm")));
    try {
        const QString projectId = co_await _projectIdFor(session);
        NewRecordingOptions options;
        // A segment recorded while a meeting is open is stored as a meeting row; otherwise the
        // kind stays empty.
        options.kind = session->meetings.isOpen() ? QStringLiteral("meeting") : QString();
        options.title = title;
        const Recording row = _recordings.insert(path, durationMs, projectId, QString(), options);
        // The latest segment row is kept on the session; the finish later gives it its length and
        // delivers its text.
        session->lastSegmentRow = row;
        co_return row.id;
    } catch (...) {
        // A failed insert yields no row id instead of throwing into the recorder.
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not save segment recording"),
                                  describeCurrent());
    }
    co_return std::nullopt;
}

QCoro::Task<> RecordingController::_onSegTranscript(QString rowId, QString text) {
    try {
        // Task markers are stripped before the segment text is stored; a failure is logged, never
        // thrown.
        _recordings.updateTranscript(rowId, stripTaskMarkers(text));
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not save the segment transcript"),
                                  describeCurrent());
    }
    co_return;
}

void RecordingController::_tick() {
    State next = _state;
    // The elapsed time is measured from _startedAt and is never negative; without a valid start it
    // is 0.
    next.elapsedMs = _startedAt.isValid() ? std::max<qint64>(0, _startedAt.msecsTo(_clock.now())) : 0;
    _setState(next);
    _maybeAutoFlipToMeeting(_active);
}

void RecordingController::_onEditorChanged() {
    const QString text = _editor.text();
    // Unchanged text emits nothing and sends nothing to the live document, and the user-edit flag
    // is kept for the next real change.
    if (text == _state.liveTranscript) return;
    State next = _state;
    next.liveTranscript = text;
    _setState(next);
    const bool userEdit = _editor.consumeUserEditFlag();
    _ports.liveCloud->enqueueTranscript(text, userEdit);
}

// ---- stop and the background finish ----

QCoro::Task<> RecordingController::_stop() {
    if (!_active) co_return;
    // The session, recorder, kind, started flag and start time all leave the controller before the
    // first await, so a new recording can start while this one stops and finishes.
    SessionPtr session = std::exchange(_active, {});
    std::shared_ptr<SpeechRecorder> recorder = std::exchange(_recorder, {});
    const CloudRecorderKind kind = _recorderKind;
    const bool started = std::exchange(_recorderStarted, false);
    const QDateTime startedAt = std::exchange(_startedAt, QDateTime());
    _ticker.cancel();
    _ports.platform->setWakeLock(false);

    if (recorder) {
        try {
            // Only capture stops here; the last words are drained during the finish. A failure to
            // release the microphone is logged, and the stop goes on.
            co_await recorder->stopCapture();
        } catch (...) {
            ErrorLog::instance().warn(kTag, QStringLiteral("Releasing the mic on stop failed"),
                                      describeCurrent());
        }
    }

    _keepSinkForLateWords(session); // before the cards let go of it, as the recording ends
    State idle = _state;
    idle.phase = Phase::idle;
    idle.elapsedMs = 0;
    idle.liveTranscript.clear();
    _setState(idle);
    _setCommandListening(false);
    _side.setFreshDictation(false);

    // Blank notes gathered during the recording pass to this stop; the next recording starts with
    // none.
    const QList<QPair<QString, int>> blanks = std::exchange(_blankNotes, {});
    _ports.syncPause->resumeAfterRecording();

    // The finish is counted before it is created, so whenFinished and the platform hooks see it at
    // once.
    _finishStarted();
    // Without blank notes, the finish runs fire-and-forget and is tracked only by _finishing; with
    // them, it runs inside _detach so that the cleanup follows it.
    QCoro::Task<> finish = _finishRecording(session, recorder, kind, started, startedAt);
    // Blank notes are cleaned up once the finish has placed the late words and pending edits are saved.
    if (blanks.isEmpty())
        fireAndForget(std::move(finish));
    else
        _detach(_finishThenCleanUp(std::move(finish), blanks), QStringLiteral("Blank note cleanup failed"));
}

void RecordingController::_finishStarted() {
    // Each finish raises _finishing and the background-transcribing count and tells the platform
    // hooks; _finishEnded undoes all three.
    ++_finishing;
    _side.setTranscribingInBackground(_side.transcribingInBackground() + 1);
    _ports.platform->backgroundWorkChanged(_finishing);
}

void RecordingController::_finishEnded() {
    --_finishing;
    // The platform hooks hear the new count only while no recording is active.
    if (!_active) _ports.platform->backgroundWorkChanged(_finishing);
    _side.setTranscribingInBackground(_side.transcribingInBackground() - 1);
    // Wakes whenFinished so it checks its counters again.
    emit finishedInBackground();
}

QCoro::Task<> RecordingController::_finishRecording(SessionPtr session,
                                                    std::shared_ptr<SpeechRecorder> recorder,
                                                    CloudRecorderKind kind, bool started,
                                                    QDateTime startedAt) {
    // A recorder that never started means no cloud path: nothing is drained, and the finish
    // inserts a plain row instead of using a segment row.
    const bool cloud = started;
    try {
        if (cloud && recorder) {
            if (kind != CloudRecorderKind::realtime) {
                // The engine's last words come with its drain (Deepgram's flush at close, the on-device
                // decoder's last utterance, Whisper's last chunks): the last note waits for them, however
                // long they take. Each drain is bounded by its recorder's own time-outs.
                co_await drainLogged(recorder);
            } else {
                // Realtime waits only for settle. Its drain keeps running in the background,
                // unawaited and with any failure dropped, so the last note does not wait for it.
                try {
                    co_await recorder->settle();
                } catch (...) {
                }
                auto drain = [](std::shared_ptr<SpeechRecorder> r) -> QCoro::Task<> {
                    try {
                        co_await r->drain();
                    } catch (...) {
                    }
                };
                fireAndForget(drain(recorder));
            }
        }

        co_await _closeCapturesAtFinish(session);

        // Only a session that still owns the editor writes from it: open task and meeting units
        // are discarded, and a non-blank current section becomes the last dictation note, written
        // in the background. A newer recording's editor is left alone.
        const bool owns = _ownsEditor(session.get());
        if (owns) {
            _units.discardOpenTask();
            _units.discardOpenMeeting();
            const QString section = _editor.currentSection();
            if (!section.trimmed().isEmpty()) {
                const QDateTime end = _clock.now();
                const QDateTime start = _editor.sectionStart();
                const QString text = transcript_text::ecmaTrimmedEnd(section);
                const int unitId = _units.addClosedDictation(end, start, text);
                const UnitAudio audio = _unitAudioFrom(session, session->noteFromMs);
                _detach(
                    _persistUnitRow(session, end, QStringLiteral("dictation"), start, text, unitId, audio),
                    QStringLiteral("Writing the last note failed"));
            }
        }

        QString chosen = owns ? _editor.text() : QString();
        // The editor text wins; when it is blank or the editor is not owned, the session's own
        // transcript is used.
        if (chosen.trimmed().isEmpty()) chosen = session->transcript;
        if (owns) _clearLiveBoxAfterFinish(session);
        _trace(QStringLiteral("CTRL"), QStringLiteral("stop"),
               {{QStringLiteral("ownsEditor"), owns}, {QStringLiteral("chosen"), chosen.size()}});

        const qint64 durationMs =
            startedAt.isValid() ? std::max<qint64>(0, startedAt.msecsTo(_clock.now())) : 0;
        const QString projectId = co_await _projectIdFor(session);

        std::optional<Recording> row;
        QString polished;
        if (cloud) {
            // For a started recorder, the row is the latest segment row, if there is one, and the
            // text is polished here rather than read from a row.
            row = session->lastSegmentRow;
            polished = polishTranscript(chosen);
            // A session row written when the recording began gets its length now: the audio in its file
            // where the recorder says, else the time it recorded.
            if (row && row->durationMs == 0) {
                // Example: a row written at start with length 0 gets the recorder's audio length,
                // say 95000 ms, or without that accessor the wall-clock span from start to now; a
                // length of 0 is not written.
                const qint64 recordedMs = session->recordedAudio ? session->recordedAudio() : durationMs;
                if (recordedMs > 0) {
                    _recordings.setDuration(row->id, recordedMs);
                    row->durationMs = recordedMs;
                }
            }
        } else {
            // When the recorder never started, a new row is inserted with the session audio path
            // and the chosen text, and polished becomes that row's stored transcript.
            row = _recordings.insert(session->sessionAudioPath, durationMs, projectId, chosen);
            polished = row->transcript;
        }
        _trace(QStringLiteral("CTRL"), QStringLiteral("saved_polished"),
               {{QStringLiteral("polished"), polished.size()}});

        const QString rowProjectId = row ? row->projectId : projectId;
        const std::optional<Project> project = co_await _findProject(rowProjectId);
        if (project && project->cloudProvider != CloudProvider::none) {
            // The finish counts as superseded when another session holds the editor or the live
            // document has no target; a superseded finish without a row has nothing to fall back
            // on, so it is skipped.
            const bool superseded = !owns || !_ports.liveCloud->hasLiveTarget();
            if (!superseded || row)
                _detach(_deliverToDocument(row, *project, polished, superseded),
                        QStringLiteral("Delivering to the cloud document failed"));
        }

        // The notice names the row's project, or else the found project, or else a generic phrase.
        QString name = row && !row->projectName.isEmpty() ? row->projectName
                       : project                          ? project->name
                                                          : QStringLiteral("your project");
        _side.setRecordingSavedNotice(_formatSavedMessage(name, project));
    } catch (...) {
        // Any failure is logged as an error; the lines after the catch still run, so late merges
        // are released and the counters drop.
        ErrorLog::instance().error(kTag, QStringLiteral("Finishing a stopped recording failed"),
                                   describeCurrent());
    }
    session->lateText.finishClosed(); // every note row of the session is written or being written
    _finishEnded();
}

QCoro::Task<> RecordingController::_deliverToDocument(std::optional<Recording> row, Project project,
                                                      QString polished, bool superseded) {
    // A superseded recording uses the finalize meant for a live block that a later recording took
    // over.
    QCoro::Task<bool> finalizing =
        superseded ? _ports.liveCloud->finalizeSuperseded(polished) : _ports.liveCloud->finalize(polished);
    const bool delivered = co_await std::move(finalizing);
    // Delivery, or having no row, ends here; only undelivered text that has a row goes to the
    // retried batch queue, keyed by the row's id and creation time.
    if (delivered || !row) co_return;
    const QString message =
        superseded
            ? QStringLiteral("Superseded finalize did not deliver \u2014 falling back to the batch queue for "
                             "recording %1.")
                  .arg(row->id)
            : QStringLiteral(
                  "Live finalize did not deliver to OneNote \u2014 falling back to the batch queue "
                  "for recording %1.")
                  .arg(row->id);
    ErrorLog::instance().warn(kTag, message);
    co_await _ports.cloudQueue->enqueueAndDrain(row->createdAt, project, row->id, polished);
}

QString RecordingController::_formatSavedMessage(const QString& name,
                                                 const std::optional<Project>& project) const {
    // With no project, the name passed in is used; with one, the project's own name is used, plus
    // the provider's label for the two linked providers.
    if (!project) return QStringLiteral("Saved to ") + name;
    switch (project->cloudProvider) {
    case CloudProvider::oneNote: return QStringLiteral("Saved to %1 \u00b7 OneNote").arg(project->name);
    case CloudProvider::googleDocs:
        return QStringLiteral("Saved to %1 \u00b7 Google Docs").arg(project->name);
    case CloudProvider::none: break;
    }
    return QStringLiteral("Saved to ") + project->name;
}

// ---- voice commands ----

void RecordingController::_requestSendToAssistant(const SessionPtr& session) {
    // An empty text, or a send already under way, does nothing; _sendInFlight blocks repeats until
    // this send ends.
    const QString text = stripTaskMarkers(session->transcript).trimmed();
    if (_sendInFlight || text.isEmpty()) return;
    _sendInFlight = true;
    _trace(QStringLiteral("COMMAND"), QStringLiteral("send_to_claude"),
           {{QStringLiteral("len"), text.size()}});
    // The command arrives inside a text callback of the recording it stops.
    QTimer::singleShot(0, this, [this, text] {
        _detach(_sendToAssistant(text), QStringLiteral("Sending to the assistant failed"));
    });
}

QCoro::Task<> RecordingController::_sendToAssistant(QString text) {
    std::exception_ptr failure;
    try {
        // Ends the recording first and then sends; endRecordingAsync does nothing when not
        // recording, so the text is sent either way.
        co_await endRecordingAsync();
        const AssistantSendOutcome outcome = co_await _ports.assistant->send(text);
        _side.setAssistantSendNotice(outcome.message);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared before the failure is rethrown, so a failed send does not block the next
    // one.
    _sendInFlight = false;
    if (failure) std::rethrow_exception(failure);
}

void RecordingController::_requestPlayListening() {
    if (_playInFlight) return;
    _playInFlight = true;
    _trace(QStringLiteral("COMMAND"), QStringLiteral("play_listening"));
    QTimer::singleShot(
        0, this, [this] { _detach(_playListening(), QStringLiteral("Playing the listening list failed")); });
}

QCoro::Task<> RecordingController::_playListening() {
    std::exception_ptr failure;
    try {
        co_await endRecordingAsync();
        // Each request raises the counter, so the screen sees a repeated request as a new change.
        _side.setPlayListeningRequest(_side.playListeningRequest() + 1);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared before rethrowing, so a failure does not block the next request.
    _playInFlight = false;
    if (failure) std::rethrow_exception(failure);
}

void RecordingController::_snapStack() {
    // The units list holds the request; the side states mirror it through the connection made in
    // the constructor.
    _units.requestStackSnap();
}

} // namespace quorlin
