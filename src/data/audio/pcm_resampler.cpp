/*
 * Chooses at construction between pass-through, for input already 16-bit mono at the output rate,
 * and a plugin resampler for everything else; convert() then forwards to that resampler or
 * re-pairs bytes so every returned buffer holds whole samples.
 */
#include "data/audio/pcm_resampler.h"

#include "data/audio/audio_errors.h"

namespace quorlin {

namespace {
int bytesPerSample(PcmSampleFormat f) {
    switch (f) {
    case PcmSampleFormat::UInt8: return 1;
    case PcmSampleFormat::Int16: return 2;
    case PcmSampleFormat::Int32:
    case PcmSampleFormat::Float: return 4;
    }
    return 0;
}
} // namespace

PcmResampler::PcmResampler(int inRate, int inChannels, PcmSampleFormat inFormat, int outRate) {
    if (inRate <= 0 || inChannels <= 0 || outRate <= 0 || bytesPerSample(inFormat) <= 0)
        throw AudioCaptureError(QStringLiteral("Unsupported audio format"));
    if (inRate == outRate && inChannels == 1 && inFormat == PcmSampleFormat::Int16)
        return;
    QString error;
    try {
        _impl = media::codecs().newResampler(inRate, inChannels, inFormat, outRate, &error);
    } catch (const media::MediaPluginMissing& e) {
        throw AudioCaptureError(QString::fromStdString(e.what()));
    }
    if (!_impl)
        throw AudioCaptureError(error);
}

PcmResampler::~PcmResampler() = default;

QByteArray PcmResampler::convert(const char* data, qsizetype bytes) {
    if (_impl)
        return _impl->convert(data, bytes);
    // Pass-through still keeps sample alignment across calls.
    if (_partial.isEmpty() && bytes % 2 == 0)
        return QByteArray(data, bytes);
    _partial.append(data, bytes);
    // Example: one held byte plus 5 new bytes gives 6, so whole is 6 and nothing is kept; 3 bytes
    // alone give whole 2, with one byte kept.
    const qsizetype whole = _partial.size() & ~qsizetype(1);
    QByteArray out = _partial.left(whole);
    _partial.remove(0, whole);
    return out;
}

QByteArray PcmResampler::flush() {
    // A lone byte left at the end is dropped, never padded into a sample.
    _partial.clear();
    return _impl ? _impl->flush() : QByteArray();
}

} // namespace quorlin
