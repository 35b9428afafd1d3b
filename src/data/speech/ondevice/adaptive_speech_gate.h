#pragma once

namespace quorlin {

// Tells speech from background by energy against a noise floor that follows the background: it falls fast
// when the level drops and rises slowly (at most 0.004 per second), so a steady sound is heard as speech
// at first and fades into the background after a few seconds.
class AdaptiveSpeechGate {
public:
    static constexpr double kRatio = 2.2;
    static constexpr double kMinThreshold = 0.01;
    static constexpr double kFallFactor = 0.35;
    static constexpr double kRisePerSecond = 0.004;
    static constexpr double kInitialFloor = 0.004;

    // `level` is the frame's mean absolute sample value (pcmAvgAbs01), 0..1; `frameMs` its duration.
    bool isSpeech(double level, double frameMs);
    double noiseFloor() const { return _floor; }
    double threshold() const;

private:
    double _floor = kInitialFloor;
};

} // namespace quorlin
