#pragma once

#include "core/scheduler.h"

#include <functional>

namespace quorlin {

class Clock;

// Notices a microphone that went away without the audio layer saying so. With PulseAudio, Qt 6.4 sends no
// device-change signal and keeps the stream "active": the server moves the capture to another source (or
// a monitor: silence), or, with no source left, simply stops delivering. So the opened device is looked
// for in the device list every kPollMs, and a capture that delivers nothing for kSilentMs is given up.
class CaptureWatchdog {
public:
    static constexpr qint64 kPollMs = 250;
    static constexpr qint64 kSilentMs = 5000; // PulseAudio sources may deliver in blocks of up to 2 s

    enum class Loss { gone, silent };

    CaptureWatchdog(Clock& clock, Scheduler& scheduler, std::function<bool()> devicePresent,
                    std::function<void(Loss)> lost);
    ~CaptureWatchdog();
    CaptureWatchdog(const CaptureWatchdog&) = delete;
    CaptureWatchdog& operator=(const CaptureWatchdog&) = delete;

    void start();
    void fed(); // audio arrived
    // No report follows; safe to call from inside the `lost` callback.
    void stop();

private:
    void _check();

    Clock& _clock;
    Scheduler& _scheduler;
    std::function<bool()> _devicePresent;
    std::function<void(Loss)> _lost;
    TimerHandle _timer;
    qint64 _lastFedMs = 0;
};

} // namespace quorlin
