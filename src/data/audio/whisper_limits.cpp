/*
 * Pins the derived duration limit at compile time and turns a chunk length in minutes into
 * milliseconds, capped at that limit.
 */
#include "data/audio/whisper_limits.h"

#include <algorithm>
#include <cmath>

namespace quorlin {

static_assert(WhisperLimits::maxPcmDurationMs == 786430);

std::chrono::milliseconds WhisperLimits::effectiveChunkDuration(double minutes) {
    const double ms = std::round(minutes * 60000.0); // halves away from zero
    // 15 minutes gives 900000 ms, which is capped to 786430.
    return std::chrono::milliseconds(qint64(std::min(ms, double(maxPcmDurationMs))));
}

} // namespace quorlin
