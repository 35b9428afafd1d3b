#pragma once

#include "data/audio/audio_recorder.h"
#include "data/speech/streaming/late_transcription.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace quorlin {

// What a recorder tells the recording controller. Every recorder fills the callbacks it has and ignores the
// rest; an empty std::function means "nobody listens". All calls arrive on the GUI thread, possibly after
// stopCapture() (late texts are still delivered; the controller compares its session before acting).
struct RecorderCallbacks {
    std::function<void(const QString& text)> appendChunk;  // each final piece of polished text, in order
    std::function<void(const QString& text)> onPartial;    // interim text of the stretch in progress; "" clears
    std::function<void(double level)> onLevel;             // peak level 0..1, at most once per 80 ms
    std::function<void(bool live)> onLiveStatus;           // a socket is connected / was lost
    std::function<void()> onMicLost;                       // frames carried no signal for more than 4 s
    std::function<void()> onMicRegained;                   // signal is back after onMicLost
    std::function<void()> onMicDead;                       // no frame at all for a long time (reported once)
    std::function<void(int count)> onPendingSegments;      // committed stretches still awaiting their text
    std::function<void(bool busy)> onTranscribing;         // at least one chunk waits for or is in transcription
    std::function<void(const QString& message, bool isAuth)> onSegErr; // a chunk could not be transcribed
    std::function<void()> onClipFailed;                    // a continuous clip could not be transcribed
    std::function<void()> onAudioWriteFailed;              // the session's audio file stopped taking audio (once)
    // After the stop: the text of audio the live engine never transcribed, read from the session's file. It
    // belongs after the first `gap.afterChunks` texts given to appendChunk.
    std::function<void(const LatePiece& piece)> onLateText;
    // Persist a piece of session audio as a recording; yields its id, or nothing when it was not stored.
    std::function<QCoro::Task<std::optional<QString>>(const QString& wavPath, qint64 durationMs)> onSegAudio;
    // Store the text of a recording that onSegAudio created.
    std::function<QCoro::Task<>(const QString& recordingId, const QString& text)> onSegTranscript;
};

// One recording session of a cloud engine (chunked or continuous Whisper, realtime, Deepgram). A recorder
// serves one session only. The controller stops with stopCapture(), settle(), drain(); it discards with
// cancel(). stopCapture() releases the microphone before it returns; drain() completes once every
// outstanding text went through appendChunk / onSegTranscript.
class SpeechRecorder {
public:
    virtual ~SpeechRecorder() = default;

    // Begins capture on the device (nothing = the default). Throws AudioCaptureError when no microphone opens.
    virtual QCoro::Task<> start(std::optional<InputDevice> device = std::nullopt) = 0;
    virtual QCoro::Task<> stopCapture() = 0;
    // Waits (boundedly) for texts the engine still owes; only the realtime engine has any.
    virtual QCoro::Task<> settle() { co_return; }
    virtual QCoro::Task<> drain() = 0;
    virtual QCoro::Task<> cancel() = 0;
    // Whether the engine has recognised every frame captured so far. Only an engine that recognises on this
    // machine can be behind: on a busy machine its words arrive late, and a caller that steps time waits.
    virtual bool caughtUp() const { return true; }
};

} // namespace quorlin
