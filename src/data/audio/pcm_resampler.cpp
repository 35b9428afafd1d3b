#include "data/audio/pcm_resampler.h"

#include "data/audio/audio_errors.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace quorlin {

PcmResampler::PcmResampler(int inRate, int inChannels, AVSampleFormat inFormat, int outRate)
    : _inRate(inRate), _outRate(outRate), _inFrameBytes(av_get_bytes_per_sample(inFormat) * inChannels) {
    if (inRate <= 0 || inChannels <= 0 || _inFrameBytes <= 0 || av_sample_fmt_is_planar(inFormat))
        throw AudioCaptureError(QStringLiteral("Unsupported audio format"));
    if (inRate == outRate && inChannels == 1 && inFormat == AV_SAMPLE_FMT_S16)
        return;
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, 1);
    const int rc = swr_alloc_set_opts2(&_ctx, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, inFormat,
                                       inRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (rc < 0 || !_ctx || swr_init(_ctx) < 0) {
        swr_free(&_ctx);
        throw AudioCaptureError(QStringLiteral("Cannot set up audio conversion"));
    }
}

PcmResampler::~PcmResampler() {
    swr_free(&_ctx);
}

QByteArray PcmResampler::convert(const char* data, qsizetype bytes) {
    if (!_ctx) {
        // Pass-through still keeps sample alignment across calls.
        if (_partial.isEmpty() && bytes % 2 == 0)
            return QByteArray(data, bytes);
        _partial.append(data, bytes);
        const qsizetype whole = _partial.size() & ~qsizetype(1);
        QByteArray out = _partial.left(whole);
        _partial.remove(0, whole);
        return out;
    }
    const char* in = data;
    qsizetype inBytes = bytes;
    QByteArray joined;
    if (!_partial.isEmpty()) {
        joined = _partial + QByteArray::fromRawData(data, bytes);
        _partial.clear();
        in = joined.constData();
        inBytes = joined.size();
    }
    const int frames = int(inBytes / _inFrameBytes);
    if (inBytes % _inFrameBytes)
        _partial = QByteArray(in + qsizetype(frames) * _inFrameBytes, inBytes % _inFrameBytes);
    if (frames == 0)
        return {};
    const int capacity = swr_get_out_samples(_ctx, frames);
    QByteArray out(qsizetype(capacity) * 2, Qt::Uninitialized);
    auto* outPtr = reinterpret_cast<uint8_t*>(out.data());
    auto* inPtr = reinterpret_cast<const uint8_t*>(in);
    const int got = swr_convert(_ctx, &outPtr, capacity, &inPtr, frames);
    out.resize(qsizetype(std::max(got, 0)) * 2);
    return out;
}

QByteArray PcmResampler::flush() {
    _partial.clear();
    if (!_ctx)
        return {};
    const int capacity = swr_get_out_samples(_ctx, 0);
    if (capacity <= 0)
        return {};
    QByteArray out(qsizetype(capacity) * 2, Qt::Uninitialized);
    auto* outPtr = reinterpret_cast<uint8_t*>(out.data());
    const int got = swr_convert(_ctx, &outPtr, capacity, nullptr, 0);
    out.resize(qsizetype(std::max(got, 0)) * 2);
    return out;
}

} // namespace quorlin
