/*
 * Setters for the small values the home screen watches during a recording. Each setter stores its
 * value and emits its own change signal only when the stored value really differs, so QML bindings
 * re-run only on real changes. Two setters normalise before they compare: the level is clamped to
 * 0..1 and the background count is floored at zero. The segment error's flag and message share one
 * setter and one signal. The QML device choice maps an empty id to no chosen device.
 */
#include "session/recording_side_states.h"

#include <algorithm>

namespace quorlin {

void RecordingSideStates::setCommandListening(bool value) {
    if (_commandListening == value) return;
    _commandListening = value;
    emit commandListeningChanged();
}

void RecordingSideStates::setFreshDictation(bool value) {
    if (_freshDictation == value) return;
    _freshDictation = value;
    emit freshDictationChanged();
}

// A request counter: writing the value it already holds emits nothing, so a caller that asks again
// must write a new value, e.g. 3 after 2.
void RecordingSideStates::setCursorToNewNote(int value) {
    if (_cursorToNewNote == value) return;
    _cursorToNewNote = value;
    emit cursorToNewNoteChanged();
}

void RecordingSideStates::setMicSignalSeen(bool value) {
    if (_micSignalSeen == value) return;
    _micSignalSeen = value;
    emit micSignalSeenChanged();
}

void RecordingSideStates::setMicLost(bool value) {
    if (_micLost == value) return;
    _micLost = value;
    emit micLostChanged();
}

void RecordingSideStates::setTranscribing(bool value) {
    if (_transcribing == value) return;
    _transcribing = value;
    emit transcribingChanged();
}

void RecordingSideStates::setRealtimeDraft(const QString& value) {
    if (_realtimeDraft == value) return;
    _realtimeDraft = value;
    emit realtimeDraftChanged();
}

void RecordingSideStates::setRealtimePending(int value) {
    if (_realtimePending == value) return;
    _realtimePending = value;
    emit realtimePendingChanged();
}

void RecordingSideStates::setSegmentClockBaseMs(qint64 value) {
    if (_segmentClockBaseMs == value) return;
    _segmentClockBaseMs = value;
    emit segmentClockBaseChanged();
}

void RecordingSideStates::setRecordingSavedNotice(const QString& value) {
    if (_recordingSavedNotice == value) return;
    _recordingSavedNotice = value;
    emit recordingSavedNoticeChanged();
}

// Same counter rule as cursorToNewNote: only a changed number reaches the root application as a
// request.
void RecordingSideStates::setPlayListeningRequest(int value) {
    if (_playListeningRequest == value) return;
    _playListeningRequest = value;
    emit playListeningRequestChanged();
}

void RecordingSideStates::setPendingAutoRecord(bool value) {
    if (_pendingAutoRecord == value) return;
    _pendingAutoRecord = value;
    emit pendingAutoRecordChanged();
}

void RecordingSideStates::setUnitStackSnap(int value) {
    if (_unitStackSnap == value) return;
    _unitStackSnap = value;
    emit unitStackSnapChanged();
}

void RecordingSideStates::setSnapSuppressedUnit(int value) {
    if (_snapSuppressedUnit == value) return;
    _snapSuppressedUnit = value;
    emit snapSuppressedUnitChanged();
}

void RecordingSideStates::setMicrophoneNotice(const QString& value) {
    if (_microphoneNotice == value) return;
    _microphoneNotice = value;
    emit microphoneNoticeChanged();
}

void RecordingSideStates::setAssistantSendNotice(const QString& value) {
    if (_assistantSendNotice == value) return;
    _assistantSendNotice = value;
    emit assistantSendNoticeChanged();
}

// An invalid date stands for no chunk yet; writing an equal date emits nothing.
void RecordingSideStates::setLastChunkAt(const QDateTime& value) {
    if (_lastChunkAt == value) return;
    _lastChunkAt = value;
    emit lastChunkAtChanged();
}

// Comparing optionals tells unset apart from false, so the first false after nullopt still emits
// and QML sees undefined turn into false.
void RecordingSideStates::setRealtimeLive(std::optional<bool> value) {
    if (_realtimeLive == value) return;
    _realtimeLive = value;
    emit realtimeLiveChanged();
}

void RecordingSideStates::setMicLevel(double level) {
    // Clamped before the comparison, so out-of-range levels collapse: 1.4 and then 1.2 both store
    // 1.0, and the second call emits nothing.
    const double clamped = std::clamp(level, 0.0, 1.0);
    if (_micLevel == clamped) return;
    _micLevel = clamped;
    emit micLevelChanged();
}

void RecordingSideStates::setTranscribingInBackground(int count) {
    // A negative count is stored as 0, e.g. -1 after 0 emits nothing.
    count = std::max(0, count);
    if (_transcribingInBackground == count) return;
    _transcribingInBackground = count;
    emit transcribingInBackgroundChanged();
}

// Keeps the current message and changes only the flag, through setSegmentError, so both properties
// share segmentErrorChanged.
void RecordingSideStates::setSegmentErrorIsAuth(bool isAuth) {
    setSegmentError(isAuth, _segmentErrorMessage);
}

void RecordingSideStates::setSegmentErrorMessage(const QString& message) {
    setSegmentError(_segmentErrorIsAuth, message);
}

// Emits once when either field differs. Setting both here sends one signal, where a flag call
// followed by a message call could send two.
void RecordingSideStates::setSegmentError(bool isAuth, const QString& message) {
    if (_segmentErrorIsAuth == isAuth && _segmentErrorMessage == message) return;
    _segmentErrorIsAuth = isAuth;
    _segmentErrorMessage = message;
    emit segmentErrorChanged();
}

// Back to no error: the flag is false and the message empty, which hasSegmentError reads as none.
void RecordingSideStates::clearSegmentError() {
    setSegmentError(false, {});
}

// Compares with the stored choice before moving the new one in, so picking the same device again
// emits nothing.
void RecordingSideStates::setSelectedInputDevice(std::optional<InputDevice> device) {
    if (_selectedInputDevice == device) return;
    _selectedInputDevice = std::move(device);
    emit selectedInputDeviceChanged();
}

// An empty id clears the choice whatever label comes with it, which leaves the system default; any
// other id is stored together with its label.
void RecordingSideStates::selectInputDevice(const QString& id, const QString& label) {
    if (id.isEmpty())
        setSelectedInputDevice(std::nullopt);
    else
        setSelectedInputDevice(InputDevice{id, label});
}

} // namespace quorlin
