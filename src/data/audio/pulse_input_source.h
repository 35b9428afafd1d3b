#pragma once

#include "data/audio/audio_input_source.h"
#include "data/audio/capture_watchdog.h"

#include <memory>

namespace quorlin {

class Clock;
class Scheduler;

// A microphone of the PulseAudio server (or PipeWire's PulseAudio service), recorded through libpulse. Qt
// 6.4's QAudioSource opens a record stream the server may move at will: when the chosen microphone goes away
// the server moves the capture to another one before anyone notices, and a microphone that is also the
// default follows a later change of default. This source decides instead:
// - a chosen microphone is opened so that the server may not move it ("don't move"): when it goes away the
//   server ends the stream, failed() follows at once and nothing from another microphone is delivered;
// - with no microphone chosen (or the chosen one no longer present at start) the capture goes to the
//   server's default and follows it when the user picks another default (or the default goes away);
//   each change is told once through switched().
// libpulse runs its own thread; frames and events reach this object on its thread, in order.
class PulseInputSource final : public AudioInputSource {
    Q_OBJECT
public:
    // libpulse is present (a sound server may or may not be running).
    static bool isSupported();

    // `deviceId` empty: the server's default input, followed.
    PulseInputSource(QByteArray deviceId, int sampleRate, Clock& clock, Scheduler& scheduler,
                     QObject* parent = nullptr);
    ~PulseInputSource() override;

    void start() override;
    void stop() override;
    QString description() const override { return _description; }
    QByteArray deviceName() const { return _deviceName; } // the source recorded from now
    bool followsDefault() const { return _follow; }

    struct Core; // what libpulse's thread shares with this object

private:
    Q_INVOKABLE void _drain(); // takes what libpulse's thread queued
    void _lost(const QString& message);

    QByteArray _deviceId;
    int _sampleRate;
    QByteArray _deviceName;
    QString _description;
    bool _follow = false;
    std::unique_ptr<Core> _core;
    CaptureWatchdog _watchdog;
    bool _running = false;
};

} // namespace quorlin
