/*
 * Encodes 16-bit mono PCM into AAC-LC inside an .m4a file, optionally fragmented. State owns every
 * FFmpeg object. openFile builds the container, encoder, stream, resampler (S16 at the input rate
 * to planar float at the output rate) and FIFO, then writes the header. writePcm resamples
 * incoming bytes into the FIFO and encodes each whole encoder frame it holds, and finishFile
 * flushes resampler, FIFO and encoder before writing the index. Failures are thrown as
 * EncodeFailure and turned into message text by FfmpegAacEncoder, where an empty string means
 * success.
 */
#include "ffmpeg_codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <vector>

namespace quorlin::media {

namespace {
// Fills a buffer of the library's maximum error-string size with the text for an FFmpeg error
// code.
QString avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// Thrown inside this file only; the interface returns it as text.
struct EncodeFailure {
    QString message;
};

struct State {
    QString path;
    AVFormatContext* oc = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int inputRate = 0;
    // Counts output-rate samples sent to the encoder so far; it is each frame's timestamp in the
    // codec's 1/outputRate time base and what samplesWritten reports.
    qint64 pts = 0;
    bool headerWritten = false;
    bool finished = false;
    QByteArray partial; // an odd trailing byte waiting for its pair

    // Runs after success or after a failure at any step, so each pointer may still be null; the
    // FFmpeg free functions used here accept null, and the FIFO is checked. The trailer is written
    // only when a header exists and finishFile has not run, e.g. when the object is dropped
    // mid-recording.
    ~State() {
        if (oc && headerWritten && !finished)
            av_write_trailer(oc); // keeps what was encoded playable
        if (oc && oc->pb)
            avio_closep(&oc->pb);
        avformat_free_context(oc);
        avcodec_free_context(&codec);
        swr_free(&swr);
        if (fifo)
            av_audio_fifo_free(fifo);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }

    // Always throws; the message names the file, the failing step and the library's text for the
    // code.
    [[noreturn]] void fail(const QString& what, int code) const {
        throw EncodeFailure{"Cannot encode " + path + ": " + what + " (" + avError(code) + ")"};
    }

    // Pulls every packet the encoder has ready: EAGAIN means it wants more input and EOF comes
    // after the flush. Timestamps are rescaled because the muxer may change the stream time base
    // when the header is written.
    void drainPackets() {
        while (true) {
            const int rc = avcodec_receive_packet(codec, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return;
            if (rc < 0)
                fail("encoder", rc);
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int wrc = av_interleaved_write_frame(oc, packet);
            if (wrc < 0)
                fail("write", wrc);
        }
    }

    // Sends full frames only, unless final, when the short remainder goes too. With a frame size
    // of 1024 and 2500 samples queued: non-final sends two frames and keeps 452; final then sends
    // one frame of 452.
    void encodeFromFifo(bool final) {
        const int frameSize = codec->frame_size;
        while (av_audio_fifo_size(fifo) >= frameSize || (final && av_audio_fifo_size(fifo) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo));
            // A fresh buffer per frame: av_frame_get_buffer needs a frame without buffers, and the
            // encoder may still hold a reference to the previous one.
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = codec->sample_fmt;
            frame->sample_rate = codec->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
            int rc = av_frame_get_buffer(frame, 0);
            if (rc < 0)
                fail("frame", rc);
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) < n)
                fail("fifo", AVERROR(EIO));
            frame->pts = pts;
            pts += n;
            rc = avcodec_send_frame(codec, frame);
            if (rc < 0)
                fail("encoder", rc);
            drainPackets();
        }
    }

    // With in null and samples 0 this drains what the resampler still buffers. The output is one
    // plane of mono float, so a float vector sized by swr_get_out_samples holds the worst case.
    void convertIntoFifo(const uint8_t* in, int samples) {
        const int capacity = swr_get_out_samples(swr, samples);
        if (capacity <= 0)
            return;
        std::vector<float> out(static_cast<size_t>(capacity));
        auto* outPtr = reinterpret_cast<uint8_t*>(out.data());
        const int got = swr_convert(swr, &outPtr, capacity, in ? &in : nullptr, samples);
        if (got < 0)
            fail("resample", got);
        if (got > 0) {
            void* planes[1] = {out.data()};
            if (av_audio_fifo_write(fifo, planes, got) < got)
                fail("fifo", AVERROR(ENOMEM));
        }
    }
};

// Order matters: stream parameters are copied after avcodec_open2 so they carry the encoder's
// global header, and the file is opened only once everything in memory exists. Each failure
// throws, leaving cleanup to the State destructor.
void openFile(State& s, const QString& path, int inputRate, int outputRate, int bitRate, int fragmentMs) {
    s.path = path;
    s.inputRate = inputRate;
    const QByteArray file = path.toUtf8();
    int rc = avformat_alloc_output_context2(&s.oc, nullptr, "ipod", file.constData()); // the ".m4a" muxer
    if (rc < 0 || !s.oc)
        s.fail("container", rc);
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac)
        s.fail("no AAC encoder", AVERROR_ENCODER_NOT_FOUND);
    s.codec = avcodec_alloc_context3(aac);
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP; // the native encoder takes nothing else
    s.codec->sample_rate = outputRate;
    av_channel_layout_default(&s.codec->ch_layout, 1);
    s.codec->bit_rate = bitRate;
    s.codec->profile = FF_PROFILE_AAC_LOW;
    s.codec->time_base = AVRational{1, outputRate};
    // Containers with this flag take the codec configuration once in the stream header rather than
    // in each packet.
    if (s.oc->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(s.codec, aac, nullptr);
    if (rc < 0)
        s.fail("encoder setup", rc);

    s.stream = avformat_new_stream(s.oc, nullptr);
    if (!s.stream)
        s.fail("stream", AVERROR(ENOMEM));
    s.stream->time_base = s.codec->time_base;
    rc = avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    if (rc < 0)
        s.fail("stream parameters", rc);

    AVChannelLayout mono;
    av_channel_layout_default(&mono, 1);
    rc = swr_alloc_set_opts2(&s.swr, &mono, AV_SAMPLE_FMT_FLTP, outputRate, &mono, AV_SAMPLE_FMT_S16,
                             inputRate, 0, nullptr);
    av_channel_layout_uninit(&mono);
    if (rc < 0 || swr_init(s.swr) < 0)
        s.fail("resampler", rc < 0 ? rc : AVERROR(EINVAL));
    // Four frames to start with; av_audio_fifo_write grows the FIFO when a write needs more room.
    s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, s.codec->frame_size * 4);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.fifo || !s.frame || !s.packet)
        s.fail("memory", AVERROR(ENOMEM));

    rc = avio_open(&s.oc->pb, file.constData(), AVIO_FLAG_WRITE);
    if (rc < 0)
        s.fail("create file", rc);
    // Hand every packet to the file at once: a full disk shows at the next write, not 32 kB (16 s) later,
    // and a crash loses no more than one packet.
    s.oc->flush_packets = 1;
    AVDictionary* muxerOptions = nullptr;
    if (fragmentMs > 0) {
        // empty_moov: the index up front holds no samples; default_base_moof: each fragment addresses its
        // own data, so a fragment reads without the ones before it. frag_keyframe has no effect on audio:
        // frag_duration (microseconds) cuts the fragments.
        av_dict_set(&muxerOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set_int(&muxerOptions, "frag_duration", qint64(fragmentMs) * 1000, 0);
    }
    // The muxer removes each option it consumes; anything left was not recognised, so the file
    // would silently not be fragmented, and that is reported as a failure.
    rc = avformat_write_header(s.oc, &muxerOptions);
    const bool optionsLeft = av_dict_count(muxerOptions) > 0;
    av_dict_free(&muxerOptions);
    if (rc < 0)
        s.fail("header", rc);
    if (optionsLeft)
        s.fail("fragment options not accepted", AVERROR(EINVAL));
    s.headerWritten = true;
}

// Samples are 2 bytes, so an odd trailing byte waits in partial. Example: 5 bytes give 2 samples
// and keep 1 byte; a following call of 3 bytes joins to 4 bytes, 2 samples, nothing kept. Without
// a held byte and with an even count, the caller's buffer is used directly.
void writePcm(State& s, const char* pcm, qsizetype bytes) {
    if (bytes <= 0)
        return;
    const char* in = pcm;
    QByteArray joined;
    if (!s.partial.isEmpty() || bytes % 2) {
        joined = s.partial + QByteArray::fromRawData(pcm, bytes);
        s.partial = joined.size() % 2 ? joined.right(1) : QByteArray();
        in = joined.constData();
        bytes = joined.size() & ~qsizetype(1);
    }
    s.convertIntoFifo(reinterpret_cast<const uint8_t*>(in), int(bytes / 2));
    s.encodeFromFifo(false);
}

// Order: resampler tail, the short last FIFO frame, a null frame to flush the encoder, its last
// packets, then the trailer. finished is set before the trailer result is checked so the
// destructor never writes it a second time.
void finishFile(State& s) {
    s.convertIntoFifo(nullptr, 0); // what the resampler still holds
    s.encodeFromFifo(true);
    int rc = avcodec_send_frame(s.codec, nullptr);
    if (rc < 0 && rc != AVERROR_EOF)
        s.fail("encoder flush", rc);
    s.drainPackets();
    rc = av_write_trailer(s.oc);
    s.finished = true;
    if (rc < 0)
        s.fail("index", rc);
    rc = avio_closep(&s.oc->pb);
    if (rc < 0)
        s.fail("close", rc);
}

// open replaces any earlier State, and destroying the old one writes its trailer if it was
// unfinished. write and finish do nothing and return empty text before open or after finish.
class FfmpegAacEncoder final : public AacEncoder {
public:
    QString open(const QString& path, int inputRate, int outputRate, int bitRate, int fragmentMs) override {
        _s = std::make_unique<State>();
        return guarded([&] { openFile(*_s, path, inputRate, outputRate, bitRate, fragmentMs); });
    }
    QString write(const char* pcm, qsizetype bytes) override {
        if (!_s || _s->finished)
            return {};
        return guarded([&] { writePcm(*_s, pcm, bytes); });
    }
    QString finish() override {
        if (!_s || _s->finished)
            return {};
        return guarded([&] { finishFile(*_s); });
    }
    qint64 samplesWritten() const override { return _s ? _s->pts : 0; }

private:
    template <typename F>
    static QString guarded(F&& step) {
        try {
            step();
            return {};
        } catch (const EncodeFailure& failure) {
            return failure.message;
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }
    std::unique_ptr<State> _s;
};
} // namespace

std::unique_ptr<AacEncoder> newFfmpegAacEncoder() {
    return std::make_unique<FfmpegAacEncoder>();
}

} // namespace quorlin::media
