/*
 * Makes an AAC ".m4a" copy beside a canonical WAV recording. It checks the header and reuses an
 * existing copy that is not older than the WAV. Otherwise it streams the samples in ten-second
 * blocks into AacFileEncoder, writing to a ".part" file, and renames that file to the target.
 * Failures are logged and yield nothing; ensureCloudM4a runs the same work on a worker thread.
 */
#include "data/audio/wav_transcoder.h"

#include "data/audio/aac_file_encoder.h"
#include "data/audio/wav_encoder.h"
#include "data/diagnostics/error_log.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace quorlin {

std::optional<QString> ensureCloudM4aNow(const QString& wavPath) {
    const QFileInfo wav(wavPath);
    if (!wav.exists() || wav.suffix().compare("wav", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    QFile in(wavPath);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const int rate = canonicalWavSampleRate(in.read(kWavHeaderBytes));
    if (rate == 0 || in.size() <= kWavHeaderBytes)
        return std::nullopt;

    const QString target = wav.dir().filePath(wav.completeBaseName() + ".m4a");
    const QFileInfo existing(target);
    // A non-empty copy modified at or after the WAV is reused, so a WAV written again later gets a
    // new copy.
    if (existing.exists() && existing.size() > 0 && existing.lastModified() >= wav.lastModified())
        return target;

    // Encode beside the target and rename at the end, so a crash never leaves a half file under its name.
    const QString partial = target + ".part";
    try {
        AacFileEncoder encoder;
        encoder.open(partial, rate);
        // The header's sizes may never have been patched (a recording cut short): the file length counts.
        while (true) {
            // Ten seconds per block is the rate × 2 bytes × 10, for example 320000 bytes at 16
            // kHz. Reading continues from just after the header.
            const QByteArray block = in.read(qint64(rate) * 2 * 10);
            if (block.isEmpty())
                break;
            encoder.write(block.constData(), block.size());
        }
        encoder.finish();
    } catch (const std::exception& e) {
        QFile::remove(partial);
        ErrorLog::instance().warn("WavTranscoder", "Could not make an AAC copy of " + wav.fileName(),
                                  QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    // QFile::rename does not overwrite an existing file, so the old copy is removed first.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        ErrorLog::instance().warn("WavTranscoder", "Could not store the AAC copy of " + wav.fileName());
        return std::nullopt;
    }
    return target;
}

QCoro::Task<std::optional<QString>> ensureCloudM4a(QString wavPath) {
    auto job = [wavPath] { return ensureCloudM4aNow(wavPath); };
    co_return co_await QtConcurrent::run(std::move(job));
}

} // namespace quorlin
