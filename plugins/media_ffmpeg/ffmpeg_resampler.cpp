/*
 * Converts interleaved audio of a given rate, channel count and sample format into 16-bit mono at
 * another rate through swresample. newFfmpegResampler builds and initialises the context,
 * returning null and setting the error text when that fails. FfmpegResampler::convert feeds only
 * whole input frames and keeps a trailing partial frame for the next call, and flush returns what
 * swresample still buffers.
 */
#include "ffmpeg_codecs.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace quorlin::media {

namespace {
AVSampleFormat toAv(SampleFormat f) {
    switch (f) {
    case SampleFormat::UInt8: return AV_SAMPLE_FMT_U8;
    case SampleFormat::Int16: return AV_SAMPLE_FMT_S16;
    case SampleFormat::Int32: return AV_SAMPLE_FMT_S32;
    case SampleFormat::Float: return AV_SAMPLE_FMT_FLT;
    }
    return AV_SAMPLE_FMT_NONE;
}

// swresample converting to 16-bit mono; whole input frames only, a partial trailing frame waits for the
// next call.
class FfmpegResampler final : public Resampler {
public:
    FfmpegResampler(SwrContext* ctx, int inFrameBytes) : _ctx(ctx), _inFrameBytes(inFrameBytes) {}
    ~FfmpegResampler() override { swr_free(&_ctx); }

    QByteArray convert(const char* data, qsizetype bytes) override {
        const char* in = data;
        qsizetype inBytes = bytes;
        QByteArray joined;
        if (!_partial.isEmpty()) {
            joined = _partial + QByteArray::fromRawData(data, bytes);
            _partial.clear();
            in = joined.constData();
            inBytes = joined.size();
        }
        // Example: stereo Int16 makes 4-byte frames, so 10 bytes give 2 frames and the last 2
        // bytes wait for the next call.
        const int frames = int(inBytes / _inFrameBytes);
        if (inBytes % _inFrameBytes)
            _partial = QByteArray(in + qsizetype(frames) * _inFrameBytes, inBytes % _inFrameBytes);
        if (frames == 0)
            return {};
        const int capacity = swr_get_out_samples(_ctx, frames);
        // Two bytes per output sample; the buffer is cut to what swr_convert produced, and to
        // empty if it returned an error.
        QByteArray out(qsizetype(capacity) * 2, Qt::Uninitialized);
        auto* outPtr = reinterpret_cast<uint8_t*>(out.data());
        auto* inPtr = reinterpret_cast<const uint8_t*>(in);
        const int got = swr_convert(_ctx, &outPtr, capacity, &inPtr, frames);
        out.resize(qsizetype(std::max(got, 0)) * 2);
        return out;
    }

    // Held bytes of an incomplete input frame are dropped, not converted.
    QByteArray flush() override {
        _partial.clear();
        const int capacity = swr_get_out_samples(_ctx, 0);
        if (capacity <= 0)
            return {};
        QByteArray out(qsizetype(capacity) * 2, Qt::Uninitialized);
        auto* outPtr = reinterpret_cast<uint8_t*>(out.data());
        const int got = swr_convert(_ctx, &outPtr, capacity, nullptr, 0);
        out.resize(qsizetype(std::max(got, 0)) * 2);
        return out;
    }

private:
    SwrContext* _ctx;
    int _inFrameBytes;
    QByteArray _partial;
};
} // namespace

std::unique_ptr<Resampler> newFfmpegResampler(int inRate, int inChannels, SampleFormat inFormat, int outRate,
                                              QString* error) {
    const AVSampleFormat format = toAv(inFormat);
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, 1);
    SwrContext* ctx = nullptr;
    const int rc = swr_alloc_set_opts2(&ctx, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, format, inRate, 0,
                                       nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !ctx || swr_init(ctx) < 0) {
        swr_free(&ctx);
        if (error)
            *error = QStringLiteral("Cannot set up audio conversion");
        return nullptr;
    }
    // Bytes per input frame are sample size times channels, e.g. 8 for stereo Float.
    return std::make_unique<FfmpegResampler>(ctx, av_get_bytes_per_sample(format) * inChannels);
}

} // namespace quorlin::media
