/*
 * Each frame is judged against the floor left by the previous frames and only then updates it, so
 * a frame never raises its own threshold.
 */
#include "data/speech/ondevice/adaptive_speech_gate.h"

#include <algorithm>

namespace quorlin {

double AdaptiveSpeechGate::threshold() const {
    return std::max(kRatio * _floor, kMinThreshold);
}

bool AdaptiveSpeechGate::isSpeech(double level, double frameMs) {
    const bool speech = level > threshold();
    if (level >= _floor)
        _floor = std::min(level, _floor + frameMs / 1000.0 * kRisePerSecond);
    else
        _floor += (level - _floor) * kFallFactor;
    return speech;
}

} // namespace quorlin
