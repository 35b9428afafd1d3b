#pragma once

#include <QByteArray>

#include <optional>

namespace quorlin {

// Level and pause measures on 16-bit signed little-endian mono PCM. A trailing odd byte is ignored.

// Silent unless at least 400 samples exceed 1200 in magnitude; anything under 10 ms (320 bytes) is silent.
bool isSilentPcm(const QByteArray& pcm);

// The byte offset of the middle of the latest pause (>= 150 ms of samples at most 800 in magnitude) within
// the last 3 seconds of a 16 kHz buffer, or nothing (also for buffers under 0.3 s).
std::optional<qsizetype> findSilenceCutOffset(const QByteArray& pcm);

double pcmPeakLevel01(const QByteArray& pcm); // largest magnitude / 32768, in 0..1
double pcmAvgAbs01(const QByteArray& pcm);    // mean magnitude / 32768
bool pcmHasSignal(const QByteArray& pcm); // any sample above 6: tells a live microphone from digital zeros

// The same thresholds on raw sample pointers, for callers that hold views into a larger buffer.
bool isSilentPcm(const char* data, qsizetype bytes);
std::optional<qsizetype> findSilenceCutOffset(const char* data, qsizetype bytes);

} // namespace quorlin
