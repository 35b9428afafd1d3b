#pragma once

#include <QtGlobal>

#include <chrono>

namespace quorlin {

// The microphone watch shared by the recorders: true when more than `threshold` has passed between `lastMs`
// (the last frame, or the last frame with signal) and `nowMs`, both on the monotonic clock. The recorders
// check once a second, so a 4 s threshold fires between 4 and 5 s after the gap began.
constexpr bool micFrameGapLost(qint64 lastMs, qint64 nowMs,
                               std::chrono::milliseconds threshold = std::chrono::seconds(4)) {
    return nowMs - lastMs > threshold.count();
}

} // namespace quorlin
