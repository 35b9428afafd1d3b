/*
 * Builds and checks the 44-byte header of 16-bit mono PCM WAV files. wavHeader writes every field
 * little-endian at a fixed offset, and pcm16ToWav puts that header in front of an even-length
 * sample buffer. canonicalWavSampleRate reads a header back and accepts only the exact layout that
 * wavHeader writes.
 */
#include "data/audio/wav_encoder.h"

#include <QtEndian>

namespace quorlin {

namespace {
void putU32(char* at, quint32 v) {
    qToLittleEndian(v, at);
}
void putU16(char* at, quint16 v) {
    qToLittleEndian(v, at);
}
} // namespace

QByteArray wavHeader(quint32 dataBytes, int sampleRate) {
    QByteArray h(kWavHeaderBytes, '\0');
    char* p = h.data();
    memcpy(p, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes, which is 36 header bytes plus the
    // samples: 32000 data bytes give 32036.
    putU32(p + 4, dataBytes + 36);
    memcpy(p + 8, "WAVE", 4);
    memcpy(p + 12, "fmt ", 4);
    putU32(p + 16, 16);
    putU16(p + 20, 1);
    putU16(p + 22, 1);
    putU32(p + 24, quint32(sampleRate));
    // Byte rate is the rate times 2 bytes per mono 16-bit sample, so 16000 Hz gives 32000; the
    // block align of 2 below follows from the same size.
    putU32(p + 28, quint32(sampleRate) * 2);
    putU16(p + 32, 2);
    putU16(p + 34, 16);
    memcpy(p + 36, "data", 4);
    putU32(p + 40, dataBytes);
    return h;
}

QByteArray pcm16ToWav(const QByteArray& pcm, int sampleRate) {
    // Clearing the low bit rounds down to whole samples: 1001 bytes become 1000.
    const qsizetype n = pcm.size() & ~qsizetype(1);
    QByteArray out;
    out.reserve(kWavHeaderBytes + n);
    out.append(wavHeader(quint32(n), sampleRate));
    out.append(pcm.constData(), n);
    return out;
}

int canonicalWavSampleRate(const QByteArray& header) {
    if (header.size() < kWavHeaderBytes)
        return 0;
    const char* p = header.constData();
    if (memcmp(p, "RIFF", 4) || memcmp(p + 8, "WAVE", 4) || memcmp(p + 12, "fmt ", 4) ||
        memcmp(p + 36, "data", 4))
        return 0;
    const auto u16 = [p](int at) { return qFromLittleEndian<quint16>(p + at); };
    const auto u32 = [p](int at) { return qFromLittleEndian<quint32>(p + at); };
    const quint32 rate = u32(24);
    // A zero rate, a rate above 384000, or a byte rate other than twice the rate also rejects the
    // header, so 0 always means "not this layout".
    if (u32(16) != 16 || u16(20) != 1 || u16(22) != 1 || u16(34) != 16 || u16(32) != 2 || rate == 0 ||
        rate > 384000 || u32(28) != rate * 2)
        return 0;
    return int(rate);
}

} // namespace quorlin
