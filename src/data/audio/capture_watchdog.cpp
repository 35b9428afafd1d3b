/*
 * Polls on a periodic timer for whether the opened device is still listed and whether audio
 * arrived recently, and reports the first loss found, once; start() arms it, fed() resets the
 * silence clock, stop() disarms it.
 */
#include "data/audio/capture_watchdog.h"

#include "core/clock.h"

#include <optional>

namespace quorlin {

CaptureWatchdog::CaptureWatchdog(Clock& clock, Scheduler& scheduler, std::function<bool()> devicePresent,
                                 std::function<void(Loss)> lost)
    : _clock(clock), _scheduler(scheduler), _devicePresent(std::move(devicePresent)), _lost(std::move(lost)) {
}

CaptureWatchdog::~CaptureWatchdog() {
    stop();
}

void CaptureWatchdog::start() {
    // Restarting cancels any earlier timer and starts the silence count from now.
    stop();
    _lastFedMs = _clock.monotonicMs();
    _timer = _scheduler.periodic(kPollMs, nullptr, [this] { _check(); });
}

void CaptureWatchdog::fed() {
    _lastFedMs = _clock.monotonicMs();
}

void CaptureWatchdog::stop() {
    _timer.cancel();
}

void CaptureWatchdog::_check() {
    std::optional<Loss> loss;
    // A missing device is reported as gone even when the capture has also been silent.
    if (!_devicePresent())
        loss = Loss::gone;
    else if (_clock.monotonicMs() - _lastFedMs >= kSilentMs)
        loss = Loss::silent;
    if (!loss) return;
    stop();
    _lost(*loss); // may destroy the source that owns us: touch nothing after this
}

} // namespace quorlin
