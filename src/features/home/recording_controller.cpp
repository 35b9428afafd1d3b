/*
 * Builds the recording controller from one dependency bundle, binding each service it needs as a
 * reference, and reports the current phase of its state as a text name.
 */
#include "features/home/recording_controller.h"

#include "data/diagnostics/error_log.h"
#include "features/home/session_units.h"
#include "features/home/transcript_editor.h"

namespace quorlin {

// Each pointer in deps is dereferenced here, so every one must be non-null, and the services must
// outlive the controller because only references are kept. The recorder factory and the trace sink
// are moved out of deps. The ports are stored as withDefaults() returns them, once, at
// construction.
RecordingController::RecordingController(RecordingControllerDeps deps, QObject* parent)
    : QObject(parent), _clock(*deps.clock), _scheduler(*deps.scheduler), _stt(*deps.stt),
      _micPermission(*deps.micPermission), _recognizer(*deps.platformSpeech), _recordings(*deps.recordings),
      _projects(*deps.projects), _selectedProject(*deps.selectedProject), _units(*deps.units),
      _editor(*deps.editor), _recorderFactory(std::move(deps.recorderFactory)),
      _ports(deps.ports.withDefaults()), _traceSink(std::move(deps.trace)) {}

RecordingController::~RecordingController() = default;

// The names match the Phase enumerators one for one; for example, Phase::transcribing gives
// "transcribing". A value outside the five listed cases, such as one cast from an integer, falls
// through to an empty string.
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

void RecordingController::beginRecording() {}
void RecordingController::startOrStop() {}
void RecordingController::endRecording() {}
void RecordingController::beginCommandListening() {}
void RecordingController::triggerUnitAction(UnitAction) {}
void RecordingController::triggerUnitActionNamed(const QString&) {}
void RecordingController::pauseDictationCapture() {}
void RecordingController::resumeDictation() {}
void RecordingController::toggleDictationCapture() {}
void RecordingController::setLiveAppendSink(const QString&, const QJSValue&) {}
void RecordingController::setLiveAppendSink(const QString&, std::function<void(const QString&)>) {}
void RecordingController::clearLiveAppendSink(const QString&) {}
void RecordingController::claimLiveNoteFocus() {}
void RecordingController::retitleNote(const QString&, const QString&) {}
QCoro::Task<> RecordingController::beginRecordingAsync() { co_return; }
QCoro::Task<> RecordingController::startOrStopAsync() { co_return; }
QCoro::Task<> RecordingController::endRecordingAsync() { co_return; }
QCoro::Task<> RecordingController::beginCommandListeningAsync() { co_return; }
QCoro::Task<> RecordingController::triggerUnitActionAsync(UnitAction) { co_return; }
QCoro::Task<> RecordingController::retitleNoteAsync(QString, QString) { co_return; }
QCoro::Task<> RecordingController::whenFinished() { co_return; }
void RecordingController::dispose() {}

} // namespace quorlin
