#pragma once

#include <QtGlobal>

#include <chrono>

namespace quorlin {

// What OpenAI's transcription endpoint accepts in one request, for 16 kHz mono 16-bit PCM (32000 bytes/s).
struct WhisperLimits {
    static constexpr qint64 maxUploadBytes = 25165824;           // 24 MiB
    static constexpr qint64 maxPcmBytes = maxUploadBytes - 44;   // one piece of a split
    static constexpr qint64 maxPcmDurationMs = maxPcmBytes / 32; // 786430
    static constexpr double maxPcmDurationMinutes = maxPcmDurationMs / 60000.0;

    // The chunk length to use for `minutes`: rounded to the millisecond, at most maxPcmDurationMs.
    static std::chrono::milliseconds effectiveChunkDuration(double minutes);
};

} // namespace quorlin
