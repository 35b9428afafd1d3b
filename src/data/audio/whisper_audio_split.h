#pragma once

#include <QCoroTask>
#include <QDir>
#include <QString>
#include <QStringList>

namespace quorlin {

// The files to upload for one recording: the file itself when it fits in one request, otherwise its
// pieces as 16 kHz WAV files in `tempDir`, named <base>_part<i>.wav, each cut at a pause where one is found
// in its last 3 seconds. Throws AudioFileError when reading the file or writing a piece fails.
QCoro::Task<QStringList> whisperSafeWavPaths(QString path, QString tempDir = QDir::tempPath());
QStringList whisperSafeWavPathsNow(const QString& path, const QString& tempDir = QDir::tempPath());

// Deletes the pieces listed by whisperSafeWavPaths, never the source itself. Never fails.
QCoro::Task<> deleteSplitTempFiles(QStringList paths, QString source);

} // namespace quorlin
