#pragma once

#include "core/scheduler.h"
#include "data/speech/speech_recorder.h"

#include <QObject>
#include <QString>

#include <deque>
#include <optional>

namespace quorlin {

class Clock;
class Transcriber;

// The `whisper` engine as one compressed file: records the microphone to an AAC file (16 kHz mono,
// 16 kbit/s, crash-safe fragmented ".m4a", see AacFileEncoder), rolls over to a new file every 3 hours and
// transcribes each file once it is closed (at each roll and after stopCapture), one file at a time, in
// order. Each file becomes a recording through onSegAudio; its polished text goes to appendChunk. A file
// that cannot be transcribed keeps its audio and raises onClipFailed.
//
// One session per object. Runs on the GUI thread; may be destroyed while a transcription is in flight.
class ContinuousWhisperRecorder : public QObject, public SpeechRecorder {
    Q_OBJECT
public:
    static constexpr qint64 kRollEveryMs = 10800LL * 1000; // 3 hours

    struct Config {
        QString apiKey;
        QString model;
        qint64 maxFileMs = kRollEveryMs; // a new file begins after this long
    };
    static constexpr int kPromptCarryChars = 100;

    ContinuousWhisperRecorder(Config config, RecorderCallbacks callbacks, AppAudioRecorder& audio,
                              Transcriber& transcriber, Clock& clock, Scheduler& scheduler,
                              QObject* parent = nullptr);
    ~ContinuousWhisperRecorder() override;

    QCoro::Task<> start(std::optional<InputDevice> device = std::nullopt) override;
    QCoro::Task<> stopCapture() override;
    QCoro::Task<> drain() override;
    QCoro::Task<> cancel() override;

    int clipsQueued() const { return int(_queue.size()) + (_chainRunning ? 1 : 0); }

signals:
    void _chainIdle();
    void _rollDone();

private:
    struct Clip {
        QString path;
        qint64 durationMs = 0;
    };

    QCoro::Task<> _roll();
    QCoro::Task<> _waitForRoll();
    void _queueClip(const RecordingResult& result);
    QCoro::Task<> _runChain();
    QCoro::Task<> _transcribeClip(Clip clip);

    Config _config;
    RecorderCallbacks _callbacks;
    AppAudioRecorder& _audio;
    Transcriber& _transcriber;
    Clock& _clock;
    Scheduler& _scheduler;

    std::optional<InputDevice> _device;
    TimerHandle _rollTimer;
    bool _started = false;
    bool _stopped = false;
    bool _cancelled = false;
    bool _rolling = false;
    std::deque<Clip> _queue;
    bool _chainRunning = false;
    QString _prompt;
};

} // namespace quorlin
