#pragma once

#include <QByteArray>

namespace quorlin {

constexpr int kWavHeaderBytes = 44;
constexpr int kDefaultPcmSampleRate = 16000;

// The canonical 44-byte header of a 16-bit mono PCM WAV file holding `dataBytes` bytes of samples.
QByteArray wavHeader(quint32 dataBytes, int sampleRate = kDefaultPcmSampleRate);

// Wraps 16-bit mono PCM in a canonical WAV file image. A trailing odd byte is not a sample and is dropped.
QByteArray pcm16ToWav(const QByteArray& pcm, int sampleRate = kDefaultPcmSampleRate);

// The sample rate of a canonical 16-bit mono PCM header (tags, fmt size 16, format 1, 1 channel, 16 bits,
// consistent byte rate), or 0 when `header` is anything else.
int canonicalWavSampleRate(const QByteArray& header);

} // namespace quorlin
