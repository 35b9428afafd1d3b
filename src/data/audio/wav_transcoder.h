#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace quorlin {

// An AAC copy (16 kHz mono, 16 kbit/s, ".m4a") of a WAV recording, for cloud upload: <same folder>/<same
// name>.m4a. Made once and reused while it is newer than the WAV file. Yields nothing for a file that is
// missing, not a ".wav" file, or not a canonical 16-bit mono WAV, and when encoding fails (logged).
QCoro::Task<std::optional<QString>> ensureCloudM4a(QString wavPath);
std::optional<QString> ensureCloudM4aNow(const QString& wavPath);

} // namespace quorlin
