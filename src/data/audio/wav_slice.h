#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>

namespace quorlin {

// Copies the audio between `from` and `to` of a WAV file into a new canonical WAV file at `destination`
// (replaced if present). Offsets are computed at the source's own rate when its header is canonical, else
// at 16 kHz from byte 44. Yields nothing for a missing source, one without data, or a window shorter than
// a quarter second after clamping to the data; a window past the end ends at the data's end. Throws
// AudioFileError when reading or writing fails.
QCoro::Task<std::optional<QString>> sliceWav(std::chrono::milliseconds from, std::chrono::milliseconds to,
                                             QString source, QString destination);
std::optional<QString> sliceWavNow(std::chrono::milliseconds from, std::chrono::milliseconds to,
                                   const QString& source, const QString& destination);

// Where a unit lies in the session's audio file. With a positive `audioEnd` (how much audio the recorder
// has written) the unit is taken to end where the audio ends; otherwise the wall-clock times place it.
std::pair<std::chrono::milliseconds, std::chrono::milliseconds>
sliceWindowFor(std::optional<std::chrono::milliseconds> audioEnd, const QDateTime& unitEnd,
               const QDateTime& audioStart, const QDateTime& unitStart);

// True when a canonical WAV file holds more than its header and the samples after it are silent by
// isSilentPcm. Missing, short or non-canonical files are not judged silent. Reads in blocks and stops at
// the first sign of speech.
QCoro::Task<bool> isSilentWavFile(QString path);
bool isSilentWavFileNow(const QString& path);

} // namespace quorlin
