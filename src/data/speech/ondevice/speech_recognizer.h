#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace quorlin {

// What a listening session asks for. The desktop engine always recognises on the device, with partial
// results and its own sample rate; the fields say what the transcriber wants from any engine.
struct ListenRequest {
    bool onDevice = true;
    bool partialResults = true;
};

// The recognizer behind PlatformSpeechTranscriber: listening sessions that report partial and final
// results (the words of the best hypothesis), end by themselves after a pause with the status
// "notListening" ("done" when the audio itself ended), and report errors with a text and a permanence flag.
// Routine ends carry the texts "error_no_match" (a session heard no words), "error_speech_timeout",
// "error_no_speech", "error_client" and "error_busy". Signals arrive on the GUI thread.
class SpeechRecognizer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SpeechRecognizer() override = default;

    // Whether the recognizer can be used; throws OnDeviceSpeechError with a user-facing message when it
    // cannot be set up (model missing or broken).
    virtual QCoro::Task<bool> initialize() = 0;
    // Begins a listening session; nothing when one is running (isListening() turns true at once). Throws
    // with a user-facing message when the session cannot start (no microphone).
    virtual QCoro::Task<> listen(ListenRequest request) = 0;
    // Ends the session and releases the audio input. Audio already captured is still recognised: its final
    // result arrives before the task completes.
    virtual QCoro::Task<> stop() = 0;
    virtual bool isListening() const = 0;
    // The latest recording's audio as the recognizer heard it, when it keeps it: a 16 kHz WAV file ("" for
    // none), known from audioFileOpened on; the next first listen() starts a new file. Positions are in that
    // file's audio, so pauses between listening sessions do not shift them:
    // - recordedAudioMs: how much audio the recording has taken so far (still counting after a failed write);
    // - transcribedAudioMs: how far into it the recognizer had decoded when it reported its latest result,
    //   i.e. the audio the text reported so far reflects.
    // Both are final once stop() has returned.
    virtual QString audioPath() const { return {}; }
    virtual qint64 recordedAudioMs() const { return 0; }
    virtual qint64 transcribedAudioMs() const { return 0; }

signals:
    void result(const QString& words, bool isFinal);
    void status(const QString& status);
    void error(const QString& errorText, bool permanent);
    // The recording's audio file exists and takes audio from here on (once per recording, after listening
    // started).
    void audioFileOpened(const QString& path);
    // The recording's audio stopped being saved (a full disk, or no file could be created); recognition goes
    // on. Once per recording.
    void audioWriteFailed();
};

} // namespace quorlin
