#pragma once

#include "data/audio/audio_recorder.h"

#include <QDateTime>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <optional>

namespace quorlin {

// The small observable values around the recording in progress that the home screen watches beside the
// controller's phase: microphone level and loss, the streaming engines' draft text and live status, the
// note-routing flags, the saved notice after a stop and the requests the root application acts on. The
// recording controller writes most of them; the home screen writes the microphone choice and clears the
// auto-record request and the saved notice. Every setter publishes only a real change.
//
// "Nothing" is spelled for QML as: an invalid date (lastChunkAt), an empty text (segment error message,
// saved notice, assistant notice), an undefined value (realtimeLive), -1 (snapSuppressedUnit).
class RecordingSideStates : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the recording controller")
    // The microphone stays open but dictated words are not written (only spoken commands act).
    Q_PROPERTY(
        bool commandListening READ commandListening WRITE setCommandListening NOTIFY commandListeningChanged)
    // A new, still empty note waits for words.
    Q_PROPERTY(bool freshDictation READ freshDictation WRITE setFreshDictation NOTIFY freshDictationChanged)
    // Grows by one to ask the screen to put the caret into the new note.
    Q_PROPERTY(
        int cursorToNewNote READ cursorToNewNote WRITE setCursorToNewNote NOTIFY cursorToNewNoteChanged)
    Q_PROPERTY(double micLevel READ micLevel WRITE setMicLevel NOTIFY micLevelChanged) // 0..1
    Q_PROPERTY(bool micSignalSeen READ micSignalSeen WRITE setMicSignalSeen NOTIFY micSignalSeenChanged)
    Q_PROPERTY(bool micLost READ micLost WRITE setMicLost NOTIFY micLostChanged)
    // A chunk is waiting for or in transcription (chunked Whisper).
    Q_PROPERTY(bool transcribing READ transcribing WRITE setTranscribing NOTIFY transcribingChanged)
    // The last segment or live-caption problem; the message is "" when there is none.
    Q_PROPERTY(bool segmentErrorIsAuth READ segmentErrorIsAuth WRITE setSegmentErrorIsAuth NOTIFY
                   segmentErrorChanged)
    Q_PROPERTY(QString segmentErrorMessage READ segmentErrorMessage WRITE setSegmentErrorMessage NOTIFY
                   segmentErrorChanged)
    // Time of the last non-blank text chunk of the active recording; invalid when none.
    Q_PROPERTY(QDateTime lastChunkAt READ lastChunkAt WRITE setLastChunkAt NOTIFY lastChunkAtChanged)
    // Interim text of the streaming engines.
    Q_PROPERTY(QString realtimeDraft READ realtimeDraft WRITE setRealtimeDraft NOTIFY realtimeDraftChanged)
    // Live-caption status of the streaming engines: true, false, or undefined before any report.
    Q_PROPERTY(QVariant realtimeLive READ realtimeLiveVariant NOTIFY realtimeLiveChanged)
    Q_PROPERTY(
        int realtimePending READ realtimePending WRITE setRealtimePending NOTIFY realtimePendingChanged)
    Q_PROPERTY(qint64 segmentClockBaseMs READ segmentClockBaseMs WRITE setSegmentClockBaseMs NOTIFY
                   segmentClockBaseChanged)
    // Stopped recordings still finishing in the background.
    Q_PROPERTY(int transcribingInBackground READ transcribingInBackground WRITE setTranscribingInBackground
                   NOTIFY transcribingInBackgroundChanged)
    // "Saved to …" after a stop; "" when there is nothing to show.
    Q_PROPERTY(QString recordingSavedNotice READ recordingSavedNotice WRITE setRecordingSavedNotice NOTIFY
                   recordingSavedNoticeChanged)
    // Grows by one to ask the root application to play the listening list.
    Q_PROPERTY(int playListeningRequest READ playListeningRequest WRITE setPlayListeningRequest NOTIFY
                   playListeningRequestChanged)
    // The root application asks the home screen to start recording on open (it runs a countdown and clears
    // it).
    Q_PROPERTY(bool pendingAutoRecord READ pendingAutoRecord WRITE setPendingAutoRecord NOTIFY
                   pendingAutoRecordChanged)
    // The microphone chosen in the picker; "" id means the system default.
    Q_PROPERTY(QString selectedInputDeviceId READ selectedInputDeviceId NOTIFY selectedInputDeviceChanged)
    Q_PROPERTY(
        QString selectedInputDeviceLabel READ selectedInputDeviceLabel NOTIFY selectedInputDeviceChanged)
    // Mirrors of the units list's scroll requests (the units notifier holds them).
    Q_PROPERTY(int unitStackSnap READ unitStackSnap WRITE setUnitStackSnap NOTIFY unitStackSnapChanged)
    Q_PROPERTY(int snapSuppressedUnit READ snapSuppressedUnit WRITE setSnapSuppressedUnit NOTIFY
                   snapSuppressedUnitChanged)
    // The outcome of the last "send to the assistant" voice command; "" when there is nothing to show.
    Q_PROPERTY(QString assistantSendNotice READ assistantSendNotice WRITE setAssistantSendNotice NOTIFY
                   assistantSendNoticeChanged)
    // "Now recording from …": the system's default microphone changed while no microphone was chosen.
    Q_PROPERTY(QString microphoneNotice READ microphoneNotice WRITE setMicrophoneNotice NOTIFY
                   microphoneNoticeChanged)
public:
    using QObject::QObject;

    bool commandListening() const { return _commandListening; }
    void setCommandListening(bool on);
    bool freshDictation() const { return _freshDictation; }
    void setFreshDictation(bool on);
    int cursorToNewNote() const { return _cursorToNewNote; }
    void setCursorToNewNote(int value);
    double micLevel() const { return _micLevel; }
    void setMicLevel(double level);
    bool micSignalSeen() const { return _micSignalSeen; }
    void setMicSignalSeen(bool seen);
    bool micLost() const { return _micLost; }
    void setMicLost(bool lost);
    bool transcribing() const { return _transcribing; }
    void setTranscribing(bool busy);

    bool hasSegmentError() const { return !_segmentErrorMessage.isEmpty(); }
    bool segmentErrorIsAuth() const { return _segmentErrorIsAuth; }
    void setSegmentErrorIsAuth(bool isAuth);
    QString segmentErrorMessage() const { return _segmentErrorMessage; }
    void setSegmentErrorMessage(const QString& message);
    void setSegmentError(bool isAuth, const QString& message); // one change signal
    Q_INVOKABLE void clearSegmentError();

    QDateTime lastChunkAt() const { return _lastChunkAt; }
    void setLastChunkAt(const QDateTime& at);
    QString realtimeDraft() const { return _realtimeDraft; }
    void setRealtimeDraft(const QString& text);
    std::optional<bool> realtimeLive() const { return _realtimeLive; }
    QVariant realtimeLiveVariant() const { return _realtimeLive ? QVariant(*_realtimeLive) : QVariant(); }
    void setRealtimeLive(std::optional<bool> live);
    int realtimePending() const { return _realtimePending; }
    void setRealtimePending(int count);
    qint64 segmentClockBaseMs() const { return _segmentClockBaseMs; }
    void setSegmentClockBaseMs(qint64 ms);
    int transcribingInBackground() const { return _transcribingInBackground; }
    void setTranscribingInBackground(int count);
    QString recordingSavedNotice() const { return _recordingSavedNotice; }
    void setRecordingSavedNotice(const QString& notice);
    Q_INVOKABLE void clearRecordingSavedNotice() { setRecordingSavedNotice({}); }
    int playListeningRequest() const { return _playListeningRequest; }
    void setPlayListeningRequest(int value);
    bool pendingAutoRecord() const { return _pendingAutoRecord; }
    void setPendingAutoRecord(bool pending);

    std::optional<InputDevice> selectedInputDevice() const { return _selectedInputDevice; }
    void setSelectedInputDevice(std::optional<InputDevice> device);
    QString selectedInputDeviceId() const {
        return _selectedInputDevice ? _selectedInputDevice->id : QString();
    }
    QString selectedInputDeviceLabel() const {
        return _selectedInputDevice ? _selectedInputDevice->label : QString();
    }
    // From QML: an empty id chooses the system default.
    Q_INVOKABLE void selectInputDevice(const QString& id, const QString& label);

    int unitStackSnap() const { return _unitStackSnap; }
    void setUnitStackSnap(int value);
    int snapSuppressedUnit() const { return _snapSuppressedUnit; }
    void setSnapSuppressedUnit(int unitIdOrMinusOne);

    QString assistantSendNotice() const { return _assistantSendNotice; }
    void setAssistantSendNotice(const QString& notice);
    Q_INVOKABLE void clearAssistantSendNotice() { setAssistantSendNotice({}); }
    QString microphoneNotice() const { return _microphoneNotice; }
    void setMicrophoneNotice(const QString& notice);
    Q_INVOKABLE void clearMicrophoneNotice() { setMicrophoneNotice({}); }

signals:
    void commandListeningChanged();
    void freshDictationChanged();
    void cursorToNewNoteChanged();
    void micLevelChanged();
    void micSignalSeenChanged();
    void micLostChanged();
    void transcribingChanged();
    void segmentErrorChanged();
    void lastChunkAtChanged();
    void realtimeDraftChanged();
    void realtimeLiveChanged();
    void realtimePendingChanged();
    void segmentClockBaseChanged();
    void transcribingInBackgroundChanged();
    void recordingSavedNoticeChanged();
    void playListeningRequestChanged();
    void pendingAutoRecordChanged();
    void selectedInputDeviceChanged();
    void unitStackSnapChanged();
    void snapSuppressedUnitChanged();
    void assistantSendNoticeChanged();
    void microphoneNoticeChanged();

private:
    bool _commandListening = false;
    bool _freshDictation = false;
    int _cursorToNewNote = 0;
    double _micLevel = 0.0;
    bool _micSignalSeen = false;
    bool _micLost = false;
    bool _transcribing = false;
    bool _segmentErrorIsAuth = false;
    QString _segmentErrorMessage;
    QDateTime _lastChunkAt;
    QString _realtimeDraft;
    std::optional<bool> _realtimeLive;
    int _realtimePending = 0;
    qint64 _segmentClockBaseMs = 0;
    int _transcribingInBackground = 0;
    QString _recordingSavedNotice;
    int _playListeningRequest = 0;
    bool _pendingAutoRecord = false;
    std::optional<InputDevice> _selectedInputDevice;
    int _unitStackSnap = 0;
    int _snapSuppressedUnit = -1;
    QString _assistantSendNotice;
    QString _microphoneNotice;
};

} // namespace quorlin
