#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace quorlin {

// A recognizer that keeps listening for a whole recording. Signals carry running snapshots of the whole
// text (voice commands already turned into markers) and user-facing error messages, on the GUI thread.
class SpeechTranscriber : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SpeechTranscriber() override = default;

    // Whether the recognizer is available (asked once; later calls answer the remembered result).
    virtual QCoro::Task<bool> initialize() = 0;
    // Begins a recording: resets the text and starts listening.
    virtual QCoro::Task<> start(bool onDevice) = 0;
    // Ends the recording and yields its final text.
    virtual QCoro::Task<QString> stop() = 0;
    // Stops and closes both streams: nothing is emitted afterwards.
    virtual void dispose() = 0;
    // The recording's audio, when the engine keeps it: a WAV file ("" for none), known from audioFileOpened
    // on, how much audio it has taken so far and how far into it the text of the transcript stream reaches
    // (ms of audio, not of wall time). Final once stop() has returned.
    virtual QString audioPath() const { return {}; }
    virtual qint64 recordedAudioMs() const { return 0; }
    virtual qint64 transcribedAudioMs() const { return 0; }

signals:
    void transcriptStream(const QString& text);
    void errorStream(const QString& message);
    void streamsClosed();
    // The recording's audio file was opened (once per recording, possibly after start() returned).
    void audioFileOpened(const QString& path);
    // The recording's audio is no longer saved (a full disk); the text goes on. Once per recording.
    void audioWriteFailed();
};

} // namespace quorlin
