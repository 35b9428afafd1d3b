/*
 * Measures 16-bit little-endian mono samples by magnitude against fixed thresholds: a loudness
 * test, a search for the latest long quiet run near the end of a buffer, peak and mean levels, and
 * a test for any signal above near-zero.
 */
#include "data/audio/pcm_silence.h"

#include <QtEndian>

#include <algorithm>
#include <cstdlib>

namespace quorlin {

namespace {
inline int sampleAt(const char* data, qsizetype i) {
    return qFromLittleEndian<qint16>(data + 2 * i);
}
inline int magnitude(int s) {
    return s < 0 ? -s : s;
} // -32768 gives 32768, as intended
} // namespace

bool isSilentPcm(const char* data, qsizetype bytes) {
    if (bytes < 320)
        return true;
    const qsizetype n = bytes / 2;
    int loud = 0;
    for (qsizetype i = 0; i < n; ++i) {
        // Returns at the 400th loud sample, so a loud buffer is decided without reading the rest.
        if (magnitude(sampleAt(data, i)) > 1200 && ++loud >= 400)
            return false;
    }
    return true;
}

bool isSilentPcm(const QByteArray& pcm) {
    return isSilentPcm(pcm.constData(), pcm.size());
}

std::optional<qsizetype> findSilenceCutOffset(const char* data, qsizetype bytes) {
    const qsizetype n = bytes / 2;
    if (n < 4800)
        return std::nullopt;
    constexpr qsizetype kMinRun = 2400;
    std::optional<qsizetype> mid;
    qsizetype runStart = -1;
    // Each quiet run of at least kMinRun samples overwrites mid, so the latest such run in the
    // window wins; a run still open at the end is closed by closeRun(n).
    const auto closeRun = [&](qsizetype end) {
        if (runStart >= 0 && end - runStart >= kMinRun)
            mid = runStart + (end - runStart) / 2;
        runStart = -1;
    };
    for (qsizetype i = std::max<qsizetype>(0, n - 48000); i < n; ++i) {
        if (magnitude(sampleAt(data, i)) <= 800) {
            if (runStart < 0)
                runStart = i;
        } else {
            closeRun(i);
        }
    }
    closeRun(n);
    // Example: a quiet run from sample 10000 to 14000 gives mid 12000 and byte offset 24000; an
    // offset of 0 is rejected, so a cut never falls at the very start.
    if (mid && 2 * *mid > 0 && 2 * *mid < bytes)
        return 2 * *mid;
    return std::nullopt;
}

std::optional<qsizetype> findSilenceCutOffset(const QByteArray& pcm) {
    return findSilenceCutOffset(pcm.constData(), pcm.size());
}

double pcmPeakLevel01(const QByteArray& pcm) {
    const qsizetype n = pcm.size() / 2;
    if (n == 0)
        return 0.0;
    int peak = 0;
    for (qsizetype i = 0; i < n; ++i)
        peak = std::max(peak, magnitude(sampleAt(pcm.constData(), i)));
    return std::clamp(peak / 32768.0, 0.0, 1.0);
}

double pcmAvgAbs01(const QByteArray& pcm) {
    const qsizetype n = pcm.size() / 2;
    if (n == 0)
        return 0.0;
    // A 64-bit sum: at up to 32768 per sample, an int could overflow after about 65536 samples.
    qint64 sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += magnitude(sampleAt(pcm.constData(), i));
    return double(sum) / double(n) / 32768.0;
}

bool pcmHasSignal(const QByteArray& pcm) {
    const qsizetype n = pcm.size() / 2;
    for (qsizetype i = 0; i < n; ++i)
        if (magnitude(sampleAt(pcm.constData(), i)) > 6)
            return true;
    return false;
}

} // namespace quorlin
