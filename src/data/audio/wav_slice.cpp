/*
 * Cuts time windows out of recorded WAV files and checks files for silence. sliceWavNow maps times
 * to byte offsets at the header's rate, or at 16 kHz, reads the samples and writes a new canonical
 * file through QSaveFile. sliceWav runs that work on a worker thread and rethrows its error in the
 * coroutine. sliceWindowFor places a unit by the length of audio written or by wall-clock times.
 * isSilentWavFileNow scans the samples block by block, and isSilentWavFile runs it off the calling
 * thread.
 */
#include "data/audio/wav_slice.h"

#include "data/audio/audio_errors.h"
#include "data/audio/pcm_silence.h"
#include "data/audio/wav_encoder.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <algorithm>

namespace quorlin {

using std::chrono::milliseconds;

std::optional<QString> sliceWavNow(milliseconds from, milliseconds to, const QString& source,
                                   const QString& destination) {
    const QFileInfo info(source);
    if (!info.exists())
        return std::nullopt;
    // The data length assumes a 44-byte header whatever the file holds, so a file of 44 bytes or
    // less yields nothing.
    const qint64 dataBytes = info.size() - kWavHeaderBytes;
    if (dataBytes <= 0)
        return std::nullopt;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw AudioFileError("Cannot open " + source + ": " + in.errorString());
    // The session audio of a 24 kHz recorder must be cut at its own rate; anything without a canonical
    // header is taken as 16 kHz audio after a 44-byte header.
    const int rate = canonicalWavSampleRate(in.read(kWavHeaderBytes));
    const qint64 sampleRate = rate > 0 ? rate : kDefaultPcmSampleRate;
    const qint64 bytesPerSecond = sampleRate * 2;
    const auto offsetOf = [&](milliseconds t) {
        // Example: 1500 ms at 16000 Hz is 1500 × 32000 / 1000 = 48000 bytes. The offset is clamped
        // to [0, dataBytes] and rounded down to even, so a cut never splits a sample.
        const qint64 raw = t.count() * bytesPerSecond / 1000;
        return std::clamp<qint64>(raw, 0, dataBytes) & ~qint64(1);
    };
    const qint64 start = offsetOf(from);
    const qint64 n = offsetOf(to) - start;
    // A quarter second is 8000 bytes at 16 kHz. A window whose end lies before its start gives a
    // negative n and also yields nothing.
    if (n < bytesPerSecond / 4)
        return std::nullopt;

    if (!in.seek(kWavHeaderBytes + start))
        throw AudioFileError("Cannot read " + source + ": " + in.errorString());
    const QByteArray pcm = in.read(n);
    if (pcm.isEmpty())
        return std::nullopt;

    QSaveFile out(destination);
    // QSaveFile replaces the destination only on commit, so a failed write leaves any earlier file
    // at that path as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(pcm16ToWav(pcm, int(sampleRate))) < 0 || !out.commit())
        throw AudioFileError("Cannot write the audio slice " + destination + ": " + out.errorString());
    return destination;
}

QCoro::Task<std::optional<QString>> sliceWav(milliseconds from, milliseconds to, QString source,
                                             QString destination) {
    using Outcome = std::pair<std::optional<QString>, QString>; // result, or an error message
    // The worker turns an AudioFileError into its message. That message is rethrown after
    // co_await, so the caller sees the same exception type as from sliceWavNow.
    auto job = [from, to, source, destination]() -> Outcome {
        try {
            return {sliceWavNow(from, to, source, destination), QString()};
        } catch (const AudioFileError& e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    };
    const Outcome outcome = co_await QtConcurrent::run(std::move(job));
    if (!outcome.second.isNull())
        throw AudioFileError(outcome.second);
    co_return outcome.first;
}

std::pair<milliseconds, milliseconds> sliceWindowFor(std::optional<milliseconds> audioEnd,
                                                     const QDateTime& unitEnd, const QDateTime& audioStart,
                                                     const QDateTime& unitStart) {
    const milliseconds length(unitStart.msecsTo(unitEnd));
    if (audioEnd && audioEnd->count() > 0)
        return {std::max(*audioEnd - length, milliseconds(0)), *audioEnd};
    // Offsets here are relative to audioStart and can be negative when the unit began before the
    // audio; sliceWavNow clamps them to the data.
    return {milliseconds(audioStart.msecsTo(unitStart)), milliseconds(audioStart.msecsTo(unitEnd))};
}

bool isSilentWavFileNow(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() <= kWavHeaderBytes)
        return false;
    if (canonicalWavSampleRate(f.read(kWavHeaderBytes)) == 0)
        return false;
    // isSilentPcm needs 400 loud samples; count across blocks so long files need not sit in memory.
    constexpr qint64 kBlock = 1 << 20;
    int loud = 0;
    // When a block has an odd length its last byte is carried to the front of the next block, so a
    // sample split across two reads is decoded whole.
    char carry = 0;
    bool hasCarry = false;
    while (true) {
        QByteArray block = f.read(kBlock);
        if (block.isEmpty())
            break;
        if (hasCarry)
            block.prepend(carry);
        hasCarry = block.size() % 2 != 0;
        if (hasCarry)
            carry = block.back();
        const qsizetype n = block.size() / 2;
        for (qsizetype i = 0; i < n; ++i) {
            const int s = qFromLittleEndian<qint16>(block.constData() + 2 * i);
            // A sample counts as loud above magnitude 1200, and the 400th loud sample ends the
            // scan with "not silent".
            if ((s < 0 ? -s : s) > 1200 && ++loud >= 400)
                return false;
        }
    }
    return true; // fewer than 400 loud samples, whatever the length (a short file is silent as well)
}

QCoro::Task<bool> isSilentWavFile(QString path) {
    auto job = [path] { return isSilentWavFileNow(path); };
    co_return co_await QtConcurrent::run(std::move(job));
}

} // namespace quorlin
