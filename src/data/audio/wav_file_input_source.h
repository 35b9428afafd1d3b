#pragma once

#include "core/scheduler.h"
#include "data/audio/audio_input_source.h"

#include <QFile>

#include <memory>

namespace quorlin {

class AppConfig;
class Clock;
class PcmResampler;

// The virtual microphone: a WAV file that stands in for the default input device (tests and demos).
struct VirtualMicSettings {
    QString file;      // "mic_file"; empty: no virtual microphone
    bool fast = false; // "mic_pace" = "fast": as fast as the reader reads; otherwise real time
    bool loop = false; // "mic_loop" = "1"/"true": start over at the end; otherwise the capture ends
    bool enabled() const { return !file.isEmpty(); }
    static VirtualMicSettings fromConfig(const AppConfig& config);
};

// Reads a 16-bit PCM WAV file (any rate and channel count; converted to mono at the wanted rate) and
// delivers it as a microphone would: in real time through the injected scheduler, 20 ms at a time, or one
// 100 ms frame per read in fast pace. Audio that needs no conversion is delivered bit for bit. A file that
// shrinks or becomes unreadable mid-capture is reported like an unplugged microphone.
class WavFileInputSource final : public AudioInputSource {
    Q_OBJECT
public:
    WavFileInputSource(VirtualMicSettings settings, int sampleRate, Clock& clock, Scheduler& scheduler,
                       QObject* parent = nullptr);
    ~WavFileInputSource() override;

    void start() override;
    void stop() override;
    void requestMore() override;
    QString description() const override;

    static constexpr int kTickMs = 20;
    static constexpr int kFastFrameMs = 100;

private:
    void _tick();
    // Reads up to `frames` input frames (looping if asked); false when the device counts as lost.
    bool _deliver(qint64 frames);
    void _end();

    VirtualMicSettings _settings;
    int _sampleRate;
    Clock& _clock;
    Scheduler& _scheduler;
    QFile _file;
    std::unique_ptr<PcmResampler> _resampler;
    qint64 _dataStart = 0;
    qint64 _dataBytes = 0;
    qint64 _readInData = 0; // bytes of the data chunk read in the current pass
    int _inRate = 0;
    int _frameBytes = 0;
    qint64 _startedMs = 0;
    qint64 _framesDelivered = 0;
    TimerHandle _timer;
    bool _running = false;
};

} // namespace quorlin
