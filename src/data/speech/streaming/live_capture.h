#pragma once

#include "core/scheduler.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/speech_recorder.h"
#include "data/speech/streaming/streaming_latch.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorlin {

class AppAudioRecorder;
class Clock;
class PcmStream;
class StreamingWavWriter;

// The microphone half of a live cloud session: the session's WAV file, the PCM capture and its health.
// Every frame goes to the file first, then to the recorder. open() creates the file, opens the microphone
// and only then writes the session's row, so a start that fails leaves nothing behind. Once a second the
// capture checks itself: a file that stopped taking audio (a full disk) is reported once; frames without
// signal for 4 s report the microphone lost (and regained when signal is back); no frame for 8 s reopens the
// microphone with back-off until frames flow again; no frame for 3 minutes reports it dead, once.
class LiveCapture : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMicDeadMs = 180000;
    static constexpr qint64 kStopWaitMs = 1000; // for the frames the capture still holds at stop
    static constexpr qint64 kLevelEveryMs = 80;

    struct Options {
        QString documentsDir; // the WAV file goes to <documentsDir>/recordings
        QString filePrefix;   // "<prefix>_<time>.wav"
        int sampleRate = 16000;
        QString logTag;   // error log component
        QString traceTag; // trace component
    };
    // A frame after it went to the file, with the monotonic time it arrived.
    using FrameHandler = std::function<void(const QByteArray& pcm, qint64 nowMs)>;

    LiveCapture(Options options, const RecorderCallbacks& callbacks, AppAudioRecorder& mic, Clock& clock,
                Scheduler& scheduler, FrameHandler onFrame, QObject* parent = nullptr);
    ~LiveCapture() override;

    // Creates the WAV file, opens the microphone and writes the session's row (onSegAudio). Throws
    // AudioFileError or AudioCaptureError, with no file and no row left behind.
    QCoro::Task<> open(std::optional<InputDevice> device);
    // Starts delivering frames and the check once a second; `everySecond` runs after each check while the
    // capture runs (the recorder's own health checks).
    void run(std::function<void()> everySecond = {});
    // Releases the microphone and delivers the frames the capture still held (waiting 1 s at most); no frame
    // comes after it.
    QCoro::Task<> stop();
    // Releases the microphone at once, dropping what it still held.
    QCoro::Task<> cancel();
    QCoro::Task<> finalizeFile();

    QString audioPath() const { return _audioPath; }
    std::optional<QString> recordingId() const { return _recordingId; }
    qint64 recordedMs() const; // audio written to the file so far
    bool isStopping() const { return _stopping; }

private:
    void _subscribe(std::shared_ptr<PcmStream> stream);
    void _unsubscribe();
    QCoro::Task<> _readFrames(std::shared_ptr<PcmStream> stream, int generation, StreamingLatch ended);
    void _onFrame(const QByteArray& pcm);
    void _check();
    QCoro::Task<> _recoverMic();
    QCoro::Task<> _removeFile();
    void _trace(const QString& event, const TraceFields& fields = {}) const;

    Options _options;
    const RecorderCallbacks& _cb;
    AppAudioRecorder& _mic;
    Clock& _clock;
    Scheduler& _scheduler;
    FrameHandler _frameHandler;
    std::function<void()> _everySecond;

    std::unique_ptr<StreamingWavWriter> _wav;
    QString _audioPath;
    std::optional<QString> _recordingId;
    std::optional<InputDevice> _device;
    qint64 _lastFrame = 0, _lastRealFrame = 0, _lastSignal = 0, _lastLevel;
    qint64 _realFrames = 0;
    bool _stopping = false, _recovering = false, _micLostReported = false, _micDeadReported = false,
         _writeFailReported = false;
    int _subscription = 0;        // bumped to cancel the frame subscription
    StreamingLatch _captureEnded; // the subscribed capture delivered its last frame
    TimerHandle _checkTimer;
};

} // namespace quorlin
