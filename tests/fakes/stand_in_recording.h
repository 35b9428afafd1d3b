/*
 * Mimics the recording controller's QML-visible surface so screens can run without recording.
 * Phase and error are plain public fields; setPhase and setError change them and emit
 * stateChanged. busy and recording are derived from phase. Every invokable only appends a tag to
 * calls, so a test can check which actions the screen took and in what order. The side states,
 * editor and units objects are real ones owned here and exposed as constant pointers.
 */
#pragma once

#include "session/recording_side_states.h"
#include "session/session_units.h"
#include "session/transcript_editor.h"

#include <QJSValue>
#include <QObject>
#include <QStringList>

namespace quorlin::test {

// What the home screen reads of the recording controller, with the phase and error set by the caller and
// every call recorded: screen tests and the frame-time benchmark drive the real screen without recording.
class StandInRecording : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY stateChanged)
    Q_PROPERTY(qint64 elapsedMs READ elapsedMs NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(quorlin::RecordingSideStates* sideStates READ sideStates CONSTANT)
    Q_PROPERTY(quorlin::TranscriptEditor* editor READ editor CONSTANT)
    Q_PROPERTY(quorlin::SessionUnitsNotifier* units READ units CONSTANT)
public:
    // Both owned objects are built with the caller's clock and an empty second argument.
    explicit StandInRecording(const Clock& clock) : editorObject(clock, {}), unitsObject(clock, {}) {}

    QString phase = "idle";
    QString error;
    QStringList calls;
    RecordingSideStates side;
    TranscriptEditor editorObject;
    SessionUnitsNotifier unitsObject;

    QString phaseName() const { return phase; }
    // Every phase except "idle" counts as busy; "recording" is both busy and recording.
    bool busy() const { return phase != "idle"; }
    bool recording() const { return phase == "recording"; }
    // Elapsed time is always 0.
    qint64 elapsedMs() const { return 0; }
    QString errorMessage() const { return error; }
    RecordingSideStates* sideStates() { return &side; }
    TranscriptEditor* editor() { return &editorObject; }
    SessionUnitsNotifier* units() { return &unitsObject; }
    // Assigning phase directly sends no stateChanged, so bindings only refresh through setPhase or
    // setError.
    void setPhase(const QString& p) {
        phase = p;
        emit stateChanged();
    }
    void setError(const QString& e) {
        error = e;
        emit stateChanged();
    }

    Q_INVOKABLE void startOrStop() { calls << "startOrStop"; }
    Q_INVOKABLE void endRecording() { calls << "endRecording"; }
    Q_INVOKABLE void beginCommandListening() { calls << "beginCommandListening"; }
    Q_INVOKABLE void resumeDictation() { calls << "resumeDictation"; }
    Q_INVOKABLE void pauseDictationCapture() { calls << "pauseDictationCapture"; }
    Q_INVOKABLE void toggleDictationCapture() { calls << "toggleDictationCapture"; }
    // Arguments are folded into the recorded entry, e.g. retitleNote("r1", "Hi") records
    // "retitle:r1:Hi". setLiveAppendSink records only the owner and ignores the callback.
    Q_INVOKABLE void triggerUnitActionNamed(const QString& name) { calls << "trigger:" + name; }
    Q_INVOKABLE void claimLiveNoteFocus() { calls << "claimLiveNoteFocus"; }
    Q_INVOKABLE void setLiveAppendSink(const QString& owner, const QJSValue&) { calls << "sink:" + owner; }
    Q_INVOKABLE void clearLiveAppendSink(const QString& owner) { calls << "unsink:" + owner; }
    Q_INVOKABLE void retitleNote(const QString& rowId, const QString& text) { calls << "retitle:" + rowId + ":" + text; }

signals:
    void stateChanged();
    void editsFlushRequested(); // the controller's ask for pending edits, before its blank note cleanup
};

} // namespace quorlin::test
