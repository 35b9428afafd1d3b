/*
 * Splits a WAV file too large for one transcription upload into pieces. Files within the upload
 * limit pass through unchanged. Larger files are memory-mapped, or read whole when mapping fails.
 * Their samples after the 44-byte header are walked in windows of maxPcmBytes, each cut where
 * findSilenceCutOffset says or at the window's end. Every piece is written to tempDir with a fresh
 * 16 kHz header. whisperSafeWavPaths runs this on a worker thread, and deleteSplitTempFiles
 * removes the pieces afterwards.
 */
#include "data/audio/whisper_audio_split.h"

#include "data/audio/audio_errors.h"
#include "data/audio/pcm_silence.h"
#include "data/audio/wav_encoder.h"
#include "data/audio/whisper_limits.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace quorlin {

QStringList whisperSafeWavPathsNow(const QString& path, const QString& tempDir) {
    const QFileInfo info(path);
    if (!info.exists() || info.size() <= WhisperLimits::maxUploadBytes)
        return {path};

    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw AudioFileError("Cannot read " + path + ": " + in.errorString());
    // Mapping instead of reading keeps the pieces as views on the page cache: no second copy in memory.
    QByteArray owned;
    const uchar* mapped = in.map(0, in.size());
    // bytes stays valid while the file is mapped or while owned holds the data; both live until
    // the pieces are written.
    const char* bytes = reinterpret_cast<const char*>(mapped);
    qint64 size = in.size();
    if (!mapped) {
        owned = in.readAll();
        if (owned.size() != size)
            throw AudioFileError("Cannot read " + path + ": " + in.errorString());
        bytes = owned.constData();
    }
    if (size <= kWavHeaderBytes)
        return {path};
    const char* pcm = bytes + kWavHeaderBytes;
    const qint64 pcmBytes = size - kWavHeaderBytes;

    QList<QPair<qint64, qint64>> pieces; // (start, length) in the PCM
    qint64 c = 0;
    // Only the part beyond one window gets cut: samples of 2.5 windows give two cut pieces plus a
    // remainder that fits in one request.
    while (pcmBytes - c > WhisperLimits::maxPcmBytes) {
        const qint64 window = WhisperLimits::maxPcmBytes;
        // When no pause is found, the piece is exactly one window long.
        const qint64 cut = findSilenceCutOffset(pcm + c, window).value_or(window);
        pieces.append({c, cut});
        c += cut;
    }
    if (pieces.isEmpty())
        return {path};
    pieces.append({c, pcmBytes - c});

    QStringList out;
    const QString base = info.completeBaseName();
    for (int i = 0; i < pieces.size(); ++i) {
        const QString piecePath = QDir(tempDir).filePath(base + "_part" + QString::number(i) + ".wav");
        // Plain writes: a piece is a throw-away copy for one upload, not worth an fsync.
        QFile f(piecePath);
        const auto [start, length] = pieces[i];
        // The header always carries the default 16 kHz rate, whatever the source header says.
        const QByteArray header = wavHeader(quint32(length));
        // Truncate overwrites a piece left behind by an earlier split of a file with the same base
        // name.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(header) != header.size() ||
            f.write(pcm + start, length) != length || !f.flush())
            throw AudioFileError("Cannot write the audio piece " + piecePath + ": " + f.errorString());
        out.append(piecePath);
    }
    return out;
}

QCoro::Task<QStringList> whisperSafeWavPaths(QString path, QString tempDir) {
    using Outcome = std::pair<QStringList, QString>;
    auto job = [path, tempDir]() -> Outcome {
        try {
            return {whisperSafeWavPathsNow(path, tempDir), QString()};
        } catch (const AudioFileError& e) {
            return {QStringList(), QString::fromUtf8(e.what())};
        }
    };
    const Outcome outcome = co_await QtConcurrent::run(std::move(job));
    if (!outcome.second.isNull())
        throw AudioFileError(outcome.second);
    co_return outcome.first;
}

QCoro::Task<> deleteSplitTempFiles(QStringList paths, QString source) {
    for (const QString& p : paths) {
        // In the unsplit case the list holds the source itself; skipping it keeps the recording.
        if (p == source)
            continue;
        if (QFile::exists(p))
            QFile::remove(p); // a failure leaves a temp file; the next one is still tried
    }
    co_return;
}

} // namespace quorlin
