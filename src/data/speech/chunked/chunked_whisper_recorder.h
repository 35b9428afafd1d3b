#pragma once

#include "core/scheduler.h"
#include "data/audio/whisper_limits.h"
#include "data/speech/chunked/mic_frame_gap.h"
#include "data/speech/speech_recorder.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace quorlin {

class Clock;
class PcmStream;
class SerialWorker;
class Transcriber;

// The `whisper` engine in chunks: streams 16 kHz PCM from the microphone, cuts it every chunk interval in
// the middle of a pause, saves each chunk as a WAV file (the audio of its own recording, through
// onSegAudio) and transcribes the chunks strictly one after another, delivering each chunk's polished text
// through appendChunk in chunk order while the user keeps talking.
//
// Microphone watch (every second): frames without signal for more than 4 s raise onMicLost (once, until the
// signal returns: onMicRegained); no frames at all for more than 8 s restart the capture on the default
// device, retrying after 2, 4, 6, 8, 10, 10, ... s until it opens or the session ends.
//
// Files: chunks go to <documents>/recordings/seg_<µs since epoch, base 36>_<seq>.wav and outlive the
// recorder. <documents>/recordings/chunks is a scratch folder emptied at start and on cancel. WAV files
// are written on a worker thread so that a long chunk never stalls the event loop.
//
// One session per object. Runs on the GUI thread; every callback arrives there. May be destroyed while a
// transcription is still in flight: the late work then ends without touching anything.
class ChunkedWhisperRecorder : public QObject, public SpeechRecorder {
    Q_OBJECT
public:
    struct Config {
        QString apiKey;
        QString model;
        std::chrono::milliseconds chunkInterval{std::chrono::minutes(1)};
        QString documentsDir; // chunk files go to <documentsDir>/recordings
        // A chunk is cut as soon as the buffer holds this much: one upload's worth of PCM.
        qint64 bufferLimitBytes = WhisperLimits::maxPcmBytes;
    };

    static constexpr qint64 kLevelEveryMs = 80;
    static constexpr qint64 kMicCheckMs = 1000;
    static constexpr std::chrono::seconds kMicSilentAfter{4}; // no signal: onMicLost
    static constexpr std::chrono::seconds kMicDeadAfter{8};   // no frames: restart the capture
    static constexpr qint64 kStopWaitMs = 2000;    // stopCapture waits this long for the last frames
    static constexpr qint64 kSilentSkipMs = 10000; // silent chunks this long are kept but not sent
    static constexpr qint64 kPromptFromMs = 8000;  // shorter chunks are sent without a prompt
    static constexpr int kCallsPerChunk = 3;
    static constexpr int kPromptCarryChars = 100;

    ChunkedWhisperRecorder(Config config, RecorderCallbacks callbacks, AppAudioRecorder& audio,
                           Transcriber& transcriber, Clock& clock, Scheduler& scheduler,
                           QObject* parent = nullptr);
    ~ChunkedWhisperRecorder() override;

    QCoro::Task<> start(std::optional<InputDevice> device = std::nullopt) override;
    QCoro::Task<> stopCapture() override;
    QCoro::Task<> drain() override;
    QCoro::Task<> cancel() override;

    // For tests and diagnostics.
    qsizetype bufferedBytes() const { return _buffer.size(); }
    int chunksInFlight() const { return _inFlight; }
    bool isRecovering() const { return _recovering; }
    bool isMicLostReported() const { return _micLostReported; }

signals:
    void _chainIdle(); // the chain ran dry
    void _streamEnd(); // the subscribed stream ended, or the wait for it was cut short

private:
    struct Chunk {
        int seq = 0;
        QByteArray pcm;
    };

    void _subscribe(std::shared_ptr<PcmStream> stream);
    void _unsubscribe();
    QCoro::Task<> _pump(std::shared_ptr<PcmStream> stream, quint64 generation);
    void _onFrame(const QByteArray& frame);
    void _onStreamError(const QString& message);

    void _cutAtPause();
    void _queueChunk(QByteArray pcm);
    QCoro::Task<> _runChain();
    QCoro::Task<> _transcribeChunk(Chunk chunk);
    void _stopTimers();

    void _micCheck();
    void _reportMicLost();
    void _beginRecovery();
    QCoro::Task<> _recover();

    QCoro::Task<> _waitForStreamEnd(qint64 ms);
    void _emptyScratch() const;
    QString _recordingsDir() const;

    Config _config;
    RecorderCallbacks _callbacks;
    AppAudioRecorder& _audio;
    Transcriber& _transcriber;
    Clock& _clock;
    Scheduler& _scheduler;
    std::unique_ptr<SerialWorker> _writer; // WAV files, one at a time

    QByteArray _buffer; // PCM not yet cut
    int _nextSeq = 0;
    int _inFlight = 0;
    std::deque<Chunk> _queue; // waiting for the chain
    bool _chainRunning = false;
    QString _prompt; // the tail of the last text that was not an echo

    qint64 _lastFrameMs = 0;
    qint64 _lastSignalMs = 0;
    std::optional<qint64> _lastLevelMs;

    bool _started = false;
    bool _stopped = false;
    bool _cancelled = false;
    bool _stopRequested = false;
    bool _recovering = false;
    bool _micLostReported = false;

    TimerHandle _chunkTimer;
    TimerHandle _micTimer;
    quint64 _generations = 0;
    quint64 _subscription = 0; // generation of the stream being read; 0 = none
    bool _streamEnded = true;  // the subscribed stream has delivered its end (or there is none)
};

} // namespace quorlin
