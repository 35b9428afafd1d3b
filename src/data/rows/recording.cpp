/*
 * Builds the Recording view from a RecordingRow and its project's name, decoding the JSON summary
 * lists and reading absent listen flags as false.
 */
#include "data/rows/recording.h"

#include "data/rows/recording_row.h"

namespace quorlin {

QString Recording::displayTitle() const {
    // The trim only decides whether to use the fallback; a nonblank title is returned with its
    // original spacing.
    return title.trimmed().isEmpty() ? QStringLiteral("Untitled recording") : title;
}

Recording Recording::fromRow(const RecordingRow& row, const QString& projectName) {
    Recording r;
    r.id = row.id;
    r.projectId = row.projectId;
    r.projectName = projectName;
    r.title = row.title;
    r.audioPath = row.audioPath;
    r.transcript = row.transcript;
    r.durationMs = row.durationMs;
    r.createdAt = row.createdAt;
    r.audioKey = row.audioKey;
    r.summary = row.summary;
    r.summaryKeyIdeas = decodeStringList(row.summaryKeyIdeasJson);
    r.summaryActions = decodeStringList(row.summaryActionsJson);
    r.summaryModel = row.summaryModel;
    r.kind = row.kind;
    r.listen = row.listen.value_or(false);
    r.listenExcluded = row.listenExcluded.value_or(false);
    return r;
}

} // namespace quorlin
