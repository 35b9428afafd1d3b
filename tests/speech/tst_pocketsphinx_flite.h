#pragma once

// Synthetic speech for the on-device engine: flite's "slt" voice, which PocketSphinx's US-English model
// recognises word for word. Used by tst_pocketsphinx and bench_engines.

#include "data/audio/pcm_resampler.h"
#include "data/audio/wav_encoder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QtEndian>

#include <optional>

namespace quorlin::test {

inline bool hasFlite() { return !QStandardPaths::findExecutable("flite").isEmpty(); }

// One utterance as 16 kHz mono 16-bit PCM; nothing when flite is missing or fails.
inline std::optional<QByteArray> fliteSpeech16k(const QString& text, const QString& workDir,
                                                const QString& voice = QStringLiteral("slt")) {
    if (!hasFlite()) return std::nullopt;
    const QString wav = QDir(workDir).filePath("flite-utterance.wav");
    if (QProcess::execute("flite", {"-voice", voice, "-t", text, "-o", wav}) != 0) return std::nullopt;
    QFile f(wav);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") return std::nullopt;
    int rate = 0, channels = 0;
    qsizetype pos = 12;
    while (pos + 8 <= bytes.size()) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + pos + 4);
        const QByteArray id = bytes.mid(pos, 4);
        if (id == "fmt " && size >= 16) {
            channels = qFromLittleEndian<quint16>(bytes.constData() + pos + 10);
            rate = int(qFromLittleEndian<quint32>(bytes.constData() + pos + 12));
        } else if (id == "data") {
            if (rate <= 0 || channels <= 0) return std::nullopt;
            const QByteArray pcm = bytes.mid(pos + 8, size);
            PcmResampler resampler(rate, channels, PcmSampleFormat::Int16, 16000);
            return resampler.convert(pcm) + resampler.flush();
        }
        pos += 8 + size + (size % 2);
    }
    return std::nullopt;
}

inline QByteArray silence16k(int ms) { return QByteArray(16 * ms * 2, '\0'); }

// The utterances one after another with `gapMs` of silence between them (and half a second at both
// ends), as a WAV file at `path`. False when flite is missing or fails.
inline bool writeFliteWav(const QString& path, const QStringList& utterances, int gapMs, const QString& workDir,
                          const QString& voice = QStringLiteral("slt")) {
    QByteArray pcm = silence16k(500);
    for (qsizetype i = 0; i < utterances.size(); ++i) {
        const auto speech = fliteSpeech16k(utterances[i], workDir, voice);
        if (!speech) return false;
        if (i > 0) pcm += silence16k(gapMs);
        pcm += *speech;
    }
    pcm += silence16k(500);
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(pcm16ToWav(pcm, 16000)) > 0;
}

} // namespace quorlin::test
