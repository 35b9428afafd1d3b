/*
 * Factory functions for the FFmpeg-backed AAC encoder and resampler, shared by the plugin's
 * sources.
 */
#pragma once

#include "data/audio/media_codecs.h"

namespace quorlin::media {

std::unique_ptr<AacEncoder> newFfmpegAacEncoder();
std::unique_ptr<Resampler> newFfmpegResampler(int inRate, int inChannels, SampleFormat inFormat, int outRate,
                                              QString* error);

} // namespace quorlin::media
