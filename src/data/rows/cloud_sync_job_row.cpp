/*
 * Maps cloud sync job rows between SQL result rows, JSON and insert values. columnNames fixes the
 * order in which fromRows looks up column positions. The companion gathers what an insert sets:
 * insert() fills the required snapshot fields, withClientDefaults adds an id and creation time,
 * validateForInsert checks the required fields, and columnValues lists name and value pairs for
 * the statement.
 */
#include "data/rows/cloud_sync_job_row.h"

#include "data/database/sqlite_connection.h"

namespace quorlin {

using namespace rowsupport;

// fromRows reads p[n] by position in this list, so inserting a name here shifts every index after
// it.
const QStringList& CloudSyncJobRow::columnNames() {
    static const QStringList names{"id",
                                   "recording_id",
                                   "project_id",
                                   "transcript_snapshot",
                                   "project_name_snapshot",
                                   "recording_created_at",
                                   "attempts",
                                   "next_attempt_at",
                                   "last_error",
                                   "status",
                                   "created_at",
                                   "synced_at"};
    return names;
}

// Keys are camelCase rather than column names, and every date goes through jsonDate.
QJsonObject CloudSyncJobRow::toJson() const {
    return QJsonObject{{"id", id},
                       {"recordingId", recordingId},
                       {"projectId", projectId},
                       {"transcriptSnapshot", transcriptSnapshot},
                       {"projectNameSnapshot", projectNameSnapshot},
                       {"recordingCreatedAt", jsonDate(recordingCreatedAt)},
                       {"attempts", attempts},
                       {"nextAttemptAt", jsonDate(nextAttemptAt)},
                       {"lastError", lastError},
                       {"status", status},
                       {"createdAt", jsonDate(createdAt)},
                       {"syncedAt", jsonDate(syncedAt)}};
}

// columnPositions finds where each listed column sits in this result set. Text and date columns
// without fallbacks go through the required helpers, which receive the table and column name.
QList<CloudSyncJobRow> CloudSyncJobRow::fromRows(const SqlRows& rows) {
    const QList<int> p = columnPositions(rows, columnNames());
    return decodeRows<CloudSyncJobRow>(rows, kTable, p[0], [&](const SqlRow& r) {
        CloudSyncJobRow row;
        row.id = requiredText(r, p[0], kTable, "id");
        row.recordingId = requiredText(r, p[1], kTable, "recording_id");
        row.projectId = requiredText(r, p[2], kTable, "project_id");
        row.transcriptSnapshot = requiredText(r, p[3], kTable, "transcript_snapshot");
        row.projectNameSnapshot = requiredText(r, p[4], kTable, "project_name_snapshot");
        row.recordingCreatedAt = requiredDateTime(r, p[5], kTable, "recording_created_at");
        row.attempts = integer(r, p[6]);
        // next_attempt_at and synced_at may be absent, unlike the two required dates.
        row.nextAttemptAt = optionalDateTime(r, p[7]);
        row.lastError = text(r, p[8]);
        // A missing status reads as "pending".
        row.status = text(r, p[9], QStringLiteral("pending"));
        row.createdAt = requiredDateTime(r, p[10], kTable, "created_at");
        row.syncedAt = optionalDateTime(r, p[11]);
        return row;
    });
}

// Sets only the five values validateForInsert demands. The id, created_at and the retry fields
// stay unset here.
CloudSyncJobsCompanion CloudSyncJobsCompanion::insert(const QString& recordingId, const QString& projectId,
                                                      const QString& transcriptSnapshot,
                                                      const QString& projectNameSnapshot,
                                                      const QDateTime& recordingCreatedAt) {
    CloudSyncJobsCompanion c;
    c.recordingId = recordingId;
    c.projectId = projectId;
    c.transcriptSnapshot = transcriptSnapshot;
    c.projectNameSnapshot = projectNameSnapshot;
    c.recordingCreatedAt = recordingCreatedAt;
    return c;
}

// Works on a copy and keeps any id or createdAt already set. For example, a companion with an id
// keeps it and only gains createdAt = now.
CloudSyncJobsCompanion CloudSyncJobsCompanion::withClientDefaults(const QDateTime& now) const {
    CloudSyncJobsCompanion c = *this;
    if (!c.id.isSet()) c.id = generateId();
    if (!c.createdAt.isSet()) c.createdAt = now;
    return c;
}

// id and created_at are not checked, so this can pass before or after withClientDefaults.
void CloudSyncJobsCompanion::validateForInsert() const {
    requireSet(recordingId.isSet(), "recording_id");
    requireSet(projectId.isSet(), "project_id");
    requireSet(transcriptSnapshot.isSet(), "transcript_snapshot");
    requireSet(projectNameSnapshot.isSet(), "project_name_snapshot");
    requireSet(recordingCreatedAt.isSet(), "recording_created_at");
}

// Lists every field under its column name, in the same order as columnNames.
QList<ColumnValue> CloudSyncJobsCompanion::columnValues() const {
    QList<ColumnValue> out;
    add(out, "id", id);
    add(out, "recording_id", recordingId);
    add(out, "project_id", projectId);
    add(out, "transcript_snapshot", transcriptSnapshot);
    add(out, "project_name_snapshot", projectNameSnapshot);
    add(out, "recording_created_at", recordingCreatedAt);
    add(out, "attempts", attempts);
    add(out, "next_attempt_at", nextAttemptAt);
    add(out, "last_error", lastError);
    add(out, "status", status);
    add(out, "created_at", createdAt);
    add(out, "synced_at", syncedAt);
    return out;
}

} // namespace quorlin
