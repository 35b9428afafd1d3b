/*
 * Maps recordings rows between query results, JSON and partial writes. fromRows looks up all
 * eighteen columns by name, so a query may select only some of them. When selected, id,
 * project_id, audio_path and created_at must hold a value, while the rest fall back to empty text,
 * 0, "[]" or an empty optional. RecordingsCompanion requires project_id and audio_path on insert
 * and fills client defaults for the other plain columns.
 */
#include "data/rows/recording_row.h"

#include "data/database/sqlite_connection.h"

namespace quorlin {

using namespace rowsupport;

// Each name's position in this list is its index into p in fromRows; for example "kind" is 14th
// and is read from p[13].
const QStringList& RecordingRow::columnNames() {
    static const QStringList names{"id",
                                   "project_id",
                                   "title",
                                   "audio_path",
                                   "audio_key",
                                   "transcript",
                                   "duration_ms",
                                   "created_at",
                                   "summary",
                                   "summary_key_ideas_json",
                                   "summary_actions_json",
                                   "summary_generated_at",
                                   "summary_model",
                                   "kind",
                                   "listen",
                                   "listen_excluded",
                                   "updated_at",
                                   "deleted_at"};
    return names;
}

QJsonObject RecordingRow::toJson() const {
    // The summary lists are written as their stored JSON text, not as arrays; dates become epoch
    // milliseconds or null.
    return QJsonObject{{"id", id},
                       {"projectId", projectId},
                       {"title", title},
                       {"audioPath", audioPath},
                       {"audioKey", audioKey},
                       {"transcript", transcript},
                       {"durationMs", durationMs},
                       {"createdAt", jsonDate(createdAt)},
                       {"summary", summary},
                       {"summaryKeyIdeasJson", summaryKeyIdeasJson},
                       {"summaryActionsJson", summaryActionsJson},
                       {"summaryGeneratedAt", jsonDate(summaryGeneratedAt)},
                       {"summaryModel", summaryModel},
                       {"kind", kind},
                       {"listen", jsonBool(listen)},
                       {"listenExcluded", jsonBool(listenExcluded)},
                       {"updatedAt", jsonDate(updatedAt)},
                       {"deletedAt", jsonDate(deletedAt)}};
}

QList<RecordingRow> RecordingRow::fromRows(const SqlRows& rows) {
    const QList<int> p = columnPositions(rows, columnNames());
    // Every cell goes through a rowsupport reader that checks for a missing value first. A column
    // absent from the query and a cell with no value therefore behave alike, except that the
    // required readers fail only on the latter.
    return decodeRows<RecordingRow>(rows, kTable, p[0], [&](const SqlRow& r) {
        RecordingRow row;
        row.id = requiredText(r, p[0], kTable, "id");
        row.projectId = requiredText(r, p[1], kTable, "project_id");
        row.title = text(r, p[2]);
        row.audioPath = requiredText(r, p[3], kTable, "audio_path");
        row.audioKey = text(r, p[4]);
        row.transcript = text(r, p[5]);
        row.durationMs = integer(r, p[6]);
        row.createdAt = requiredDateTime(r, p[7], kTable, "created_at");
        row.summary = text(r, p[8]);
        // Falls back to the same "[]" that the field defaults to and that withClientDefaults
        // writes.
        row.summaryKeyIdeasJson = text(r, p[9], QStringLiteral("[]"));
        row.summaryActionsJson = text(r, p[10], QStringLiteral("[]"));
        row.summaryGeneratedAt = optionalDateTime(r, p[11]);
        row.summaryModel = text(r, p[12]);
        row.kind = text(r, p[13]);
        // Left as an empty optional when no value is stored; Recording::fromRow later reads that
        // as false.
        row.listen = optionalBoolean(r, p[14]);
        row.listenExcluded = optionalBoolean(r, p[15]);
        row.updatedAt = optionalDateTime(r, p[16]);
        row.deletedAt = optionalDateTime(r, p[17]);
        return row;
    });
}

RecordingsCompanion RecordingsCompanion::insert(const QString& projectId, const QString& audioPath) {
    RecordingsCompanion c;
    c.projectId = projectId;
    c.audioPath = audioPath;
    return c;
}

RecordingsCompanion RecordingsCompanion::withClientDefaults(const QDateTime& now) const {
    RecordingsCompanion c = *this;
    // Never replaces a field the caller set; for example insert(p, a) with title set keeps that
    // title and gets a fresh id, duration 0 and created_at = now.
    if (!c.id.isSet()) c.id = generateId();
    if (!c.title.isSet()) c.title = QString();
    if (!c.audioKey.isSet()) c.audioKey = QString();
    if (!c.transcript.isSet()) c.transcript = QString();
    if (!c.durationMs.isSet()) c.durationMs = qint64(0);
    if (!c.createdAt.isSet()) c.createdAt = now;
    if (!c.summary.isSet()) c.summary = QString();
    // The same "[]" text that fromRows uses as its fallback, so a recording inserted without
    // summaries decodes to empty lists.
    if (!c.summaryKeyIdeasJson.isSet()) c.summaryKeyIdeasJson = QStringLiteral("[]");
    if (!c.summaryActionsJson.isSet()) c.summaryActionsJson = QStringLiteral("[]");
    if (!c.summaryModel.isSet()) c.summaryModel = QString();
    if (!c.kind.isSet()) c.kind = QString();
    return c;
}

void RecordingsCompanion::validateForInsert() const {
    requireSet(projectId.isSet(), "project_id");
    // Only checks that the two required fields are set, not their content; an empty string passes.
    requireSet(audioPath.isSet(), "audio_path");
}

QList<ColumnValue> RecordingsCompanion::columnValues() const {
    QList<ColumnValue> out;
    add(out, "id", id);
    add(out, "project_id", projectId);
    add(out, "title", title);
    add(out, "audio_path", audioPath);
    add(out, "audio_key", audioKey);
    add(out, "transcript", transcript);
    add(out, "duration_ms", durationMs);
    add(out, "created_at", createdAt);
    add(out, "summary", summary);
    add(out, "summary_key_ideas_json", summaryKeyIdeasJson);
    add(out, "summary_actions_json", summaryActionsJson);
    add(out, "summary_generated_at", summaryGeneratedAt);
    add(out, "summary_model", summaryModel);
    add(out, "kind", kind);
    add(out, "listen", listen);
    add(out, "listen_excluded", listenExcluded);
    add(out, "updated_at", updatedAt);
    add(out, "deleted_at", deletedAt);
    return out;
}

} // namespace quorlin
