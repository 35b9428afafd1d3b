#pragma once

#include "data/repositories/project.h"

#include <QDateTime>
#include <QString>

namespace quorlin::librarytext {

// A duration as minutes ":" two-digit seconds ("1:05"), rounded down to the second.
QString minutesSeconds(qint64 durationMs);
// A Files row: project name " · " m:ss " · " "MMM d".
QString filesSubtitle(const QString& projectName, qint64 durationMs, const QDateTime& createdAt);
// A Notes or Meetings row: "Mar 4 · 9:05 – 9:07 AM · 2 min" (start, start plus duration, whole minutes; under a
// minute the seconds, "45s").
QString sessionSubtitle(const QDateTime& createdAt, qint64 durationMs);
// A project's row: m:ss " · " "MMM d".
QString projectRecordingSubtitle(qint64 durationMs, const QDateTime& createdAt);
// A Projects row: "1 recording" or "N recordings", then " · " and the provider when the project is linked.
QString projectSubtitle(int recordingCount, CloudProvider provider);
QString providerName(CloudProvider provider); // "OneNote", "Google Docs", "Local"

} // namespace quorlin::librarytext
