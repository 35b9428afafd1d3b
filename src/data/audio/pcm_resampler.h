#pragma once

#include "data/audio/media_codecs.h"

#include <QByteArray>

#include <memory>

namespace quorlin {

using PcmSampleFormat = media::SampleFormat;

// Converts interleaved audio of any rate, channel count and sample format to 16-bit mono PCM at
// `outRate`. Audio already in that shape passes through untouched, without loading the audio plugin;
// anything else goes through FFmpeg's swresample in the plugin. Throws AudioCaptureError when the format
// cannot be converted or the plugin is missing.
class PcmResampler {
public:
    PcmResampler(int inRate, int inChannels, PcmSampleFormat inFormat, int outRate);
    ~PcmResampler();
    PcmResampler(const PcmResampler&) = delete;
    PcmResampler& operator=(const PcmResampler&) = delete;

    bool isPassThrough() const { return _impl == nullptr; }
    // Feeds whole input frames (a partial trailing frame is kept for the next call).
    QByteArray convert(const char* data, qsizetype bytes);
    QByteArray convert(const QByteArray& in) { return convert(in.constData(), in.size()); }
    QByteArray flush(); // the samples still held by the filter at the end of the input

private:
    std::unique_ptr<media::Resampler> _impl;
    QByteArray _partial; // pass-through: an odd byte waiting for its pair
};

} // namespace quorlin
