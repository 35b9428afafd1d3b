/*
 * Finds session audio that earlier runs left unfinished and brings it back into the library.
 * listSessionAudio filters the recordings folder by file name and orders it by modification time.
 * recoverSessionAudio then walks that list, repairing each WAV header, reading the audio length
 * from the header's format fields and the file size, and either giving an existing row its length
 * or inserting a new row. The set of known paths, read once from the repository, grows with each
 * insert, so a path listed twice gets only one row. The project id is asked for only when the
 * first new row is needed, and kept once obtained.
 */
#include "app/session_audio_recovery.h"

#include "core/async.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>

#include <algorithm>

namespace quorlin {

namespace {

constexpr auto kTag = "SessionRecovery";

// Length of the audio after the header, from the canonical header's format fields; 0 when it is not one.
qint64 audioMsOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray header = f.read(44);
    // Offsets 22, 24 and 34 hold the channel count, sample rate and bits per sample of the
    // canonical 44-byte header. A shorter file, or one without the RIFF and WAVE tags, counts as
    // holding no audio.
    if (header.size() < 44 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE") return 0;
    const auto channels = qFromLittleEndian<quint16>(header.constData() + 22);
    const auto rate = qFromLittleEndian<quint32>(header.constData() + 24);
    const auto bits = qFromLittleEndian<quint16>(header.constData() + 34);
    // Example: 16000 Hz, 1 channel and 16 bits give 32000 bytes per second, so a file of 44 +
    // 64000 bytes holds 2000 ms.
    const qint64 bytesPerSecond = qint64(rate) * channels * (bits / 8);
    // A zero rate, a zero channel count or fewer than 8 bits makes the product zero, which would
    // divide by zero below.
    if (bytesPerSecond <= 0) return 0;
    return (f.size() - 44) * 1000 / bytesPerSecond;
}

} // namespace

bool isSessionAudioName(const QString& fileName) {
    // The pattern is built once and is case-sensitive. For example, seg_a-1.wav matches, but
    // seg_.wav, seg_a.WAV and note_a.wav do not.
    static const QRegularExpression pattern(
        QStringLiteral("^(ondevice|deepgram|realtime|seg)_[A-Za-z0-9_-]+\\.wav$"));
    return pattern.match(fileName).hasMatch();
}

QStringList listSessionAudio(const QString& recordingsDir) {
    QFileInfoList entries = QDir(recordingsDir).entryInfoList({QStringLiteral("*.wav")}, QDir::Files);
    // The sort runs before the name filter; ascending modification time puts the oldest file
    // first.
    std::sort(entries.begin(), entries.end(),
              [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
    QStringList files;
    for (const QFileInfo& info : entries)
        if (isSessionAudioName(info.fileName())) files.append(info.absoluteFilePath());
    return files;
}

QCoro::Task<SessionAudioRecovery> recoverSessionAudio(QStringList files, RecordingRepository& recordings,
                                                      std::function<QCoro::Task<QString>()> projectId) {
    SessionAudioRecovery done;
    if (files.isEmpty()) co_return done;
    QSet<QString> known;
    try {
        known = co_await recordings.knownAudioPaths();
    } catch (...) {
        // Without the list nothing can tell a row-less file: leave every file as it is.
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not read the recordings' audio paths"),
                                  describeException(std::current_exception()));
        co_return done;
    }
    std::optional<QString> project;
    for (const QString& path : std::as_const(files)) {
        try {
            // A repair is counted even when the later steps skip the file.
            const bool repaired = co_await repairWavHeaderSizes(path);
            if (repaired) ++done.headersRepaired;
            const qint64 durationMs = audioMsOf(path);
            // The path is checked both as listed and in canonical form, so a row stored under a
            // resolved path still matches.
            if (known.contains(path) || known.contains(QFileInfo(path).canonicalFilePath())) {
                // Its row was written when the recording began; the kill left it without a length.
                if (repaired && durationMs > 0) recordings.setUnknownDurationOf(path, durationMs);
                continue;
            }
            // A header-only or unreadable file gets no row.
            if (durationMs <= 0) continue;
            if (!project) {
                const QString id = co_await projectId();
                project = id;
            }
            NewRecordingOptions options;
            options.title = QStringLiteral("Recovered recording");
            // The file was last written when the recording ended.
            options.createdAt = QFileInfo(path).lastModified().addMSecs(-durationMs);
            const Recording row = recordings.insert(path, durationMs, *project, QString(), options);
            known.insert(path);
            ++done.rowsAdded;
            ErrorLog::instance().info(kTag, QStringLiteral("Recovered %1 (%2 s of audio) as recording %3")
                                                .arg(QFileInfo(path).fileName())
                                                .arg(durationMs / 1000)
                                                .arg(row.id));
        } catch (...) {
            // The failure is logged for this file only, and the loop goes on to the next file.
            ErrorLog::instance().warn(kTag,
                                      QStringLiteral("Could not recover %1").arg(QFileInfo(path).fileName()),
                                      describeException(std::current_exception()));
        }
    }
    co_return done;
}

} // namespace quorlin
