// The plugin's entry point: the program resolves this one C symbol after loading the library.
#include "ffmpeg_codecs.h"

namespace quorlin::media {
namespace {
class FfmpegCodecs final : public Codecs {
public:
    std::unique_ptr<AacEncoder> newAacEncoder() override { return newFfmpegAacEncoder(); }
    std::unique_ptr<Resampler> newResampler(int inRate, int inChannels, SampleFormat inFormat, int outRate,
                                            QString* error) override {
        return newFfmpegResampler(inRate, inChannels, inFormat, outRate, error);
    }
};
} // namespace
} // namespace quorlin::media

extern "C" Q_DECL_EXPORT quorlin::media::Codecs* quorlinMediaCodecs(int apiVersion) {
    static quorlin::media::FfmpegCodecs codecs;
    return apiVersion == quorlin::media::kApiVersion ? &codecs : nullptr;
}
