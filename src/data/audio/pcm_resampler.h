#pragma once

#include <QByteArray>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct SwrContext;

namespace quorlin {

// Converts interleaved audio of any rate, channel count and sample format to 16-bit mono PCM at
// `outRate` with FFmpeg's swresample. Audio already in that shape passes through untouched.
class PcmResampler {
public:
    PcmResampler(int inRate, int inChannels, AVSampleFormat inFormat, int outRate);
    ~PcmResampler();
    PcmResampler(const PcmResampler&) = delete;
    PcmResampler& operator=(const PcmResampler&) = delete;

    bool isPassThrough() const { return _ctx == nullptr; }
    // Feeds whole input frames (a partial trailing frame is kept for the next call).
    QByteArray convert(const char* data, qsizetype bytes);
    QByteArray convert(const QByteArray& in) { return convert(in.constData(), in.size()); }
    QByteArray flush(); // the samples still held by the filter at the end of the input

private:
    SwrContext* _ctx = nullptr;
    int _inRate;
    int _outRate;
    int _inFrameBytes;
    QByteArray _partial;
};

} // namespace quorlin
