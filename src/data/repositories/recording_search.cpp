/*
 * Builds and runs the full-text search over live recordings. sql() composes the statement from the
 * filter, numbering the filter's parameters from ?3 in the same order that params() appends their
 * values, so the two must change together. watch() re-runs the statement whenever one of the
 * watched tables changes, and find() runs it once on the background reader. Both turn the result
 * into hits with toHits, which pairs each decoded recording with the highlight, snippet and score
 * columns of its raw row. isDamage and repairIndex let a caller recover after a search fails on a
 * damaged index.
 */
#include "data/repositories/recording_search.h"

#include "data/rows/recording_row.h"

#include <QCoroFuture>

namespace quorlin {

namespace {

// Synced rows may carry NULL in the kind and the duration; the scope reads them as the library lists do.
const QString kNotTask = QStringLiteral("COALESCE(r.kind, '') != 'task'");
// A row counts as a meeting when its kind is "meeting", or when its kind is neither "dictation"
// nor "task" (NULL reads as '') and it lasts at least 120000 ms. For example, kind NULL with
// 150000 ms is a meeting, but "dictation" with 600000 ms is not.
const QString kMeeting = QStringLiteral(
    "(COALESCE(r.kind, '') = 'meeting' OR (COALESCE(r.kind, '') NOT IN ('dictation', 'task') "
    "AND COALESCE(r.duration_ms, 0) >= 120000))");
// The folder and every folder below it (UNION stops at a cycle a sync may have made).
const QString kInFolder = QStringLiteral(
    " AND r.id IN (WITH RECURSIVE sub(id) AS (SELECT ?%1 UNION SELECT m.member_id FROM folder_memberships m "
    "JOIN sub ON m.folder_id = sub.id WHERE m.member_is_folder = 1 AND m.deleted_at IS NULL) "
    "SELECT f.member_id FROM folder_memberships f WHERE f.folder_id IN sub AND f.member_is_folder = 0 "
    "AND f.deleted_at IS NULL)");

// Any change in these tables re-runs a watched search. Folder memberships matter through the
// folder filter, and the index table matters because newly indexed rows change the hits.
const QSet<QString> kWatchedTables{QStringLiteral("recordings"), QStringLiteral("projects"),
                                   QStringLiteral("folder_memberships"), QStringLiteral("recording_search")};

} // namespace

// Each call makes a new searcher holding only a reference to this repository's database, so it
// must not outlive that database.
RecordingSearch RecordingRepository::search() const {
    return RecordingSearch(_db);
}

void RecordingSearch::repairIndex() {
    _db.searchIndex().repair();
}

// Example: with both a project and a folder set, the project clause takes ?3 and the folder clause
// ?4, matching params() appending projectId and then folderId. With only a folder set, the folder
// takes ?3. Scope project adds no clause of its own; only projectId narrows the rows.
QString RecordingSearch::sql(const SearchFilter& filter) {
    int next = 3; // ?1 the MATCH expression, ?2 the limit, then the filters' values in params() order
    QString where = QStringLiteral("recording_search MATCH ?1 AND r.deleted_at IS NULL AND ") + kNotTask;
    if (filter.scope == LibraryListScope::notes) where += QStringLiteral(" AND NOT ") + kMeeting;
    if (filter.scope == LibraryListScope::meetings) where += QStringLiteral(" AND ") + kMeeting;
    if (!filter.projectId.isEmpty()) where += QStringLiteral(" AND r.project_id = ?%1").arg(next++);
    // kInFolder brings its own leading AND; its %1 is only the parameter number.
    if (!filter.folderId.isEmpty()) where += kInFolder.arg(next++);
    // Ranking reads only the index and the filter's columns; the snippets (a tokenizing pass over each
    // transcript) are made for the page of best matches alone.
    return QStringLiteral(
               "WITH top AS MATERIALIZED (SELECT recording_search.rowid AS rid, "
               "bm25(recording_search, %1, 1.0) AS score, r.created_at AS created, r.id AS rec_id "
               "FROM recording_search JOIN ps_data__recordings r ON r.rowid = recording_search.rowid "
               "JOIN projects p ON p.id = r.project_id WHERE %2 "
               "ORDER BY score, created DESC, rec_id LIMIT ?2) "
               "SELECT r.*, p.name AS project_name, top.score AS hit_score, "
               "highlight(recording_search, 0, char(2), char(3)) AS hit_title, "
               "snippet(recording_search, 1, char(2), char(3), '…', %3) AS hit_snippet "
               "FROM top JOIN recording_search ON recording_search.rowid = top.rid "
               "JOIN recordings r ON r.id = top.rec_id JOIN projects p ON p.id = r.project_id "
               "WHERE recording_search MATCH ?1 ORDER BY top.score, top.created DESC, top.rec_id")
        .arg(kTitleWeight, 0, 'f', 1)
        .arg(where)
        .arg(kSnippetTokens);
}

// The limit is raised to at least 1, so a filter limit of 0 or below returns one row, not none.
QVariantList RecordingSearch::params(const search::MatchQuery& query, const SearchFilter& filter) {
    QVariantList values{query.expression, qMax(1, filter.limit)};
    if (!filter.projectId.isEmpty()) values << filter.projectId;
    if (!filter.folderId.isEmpty()) values << filter.folderId;
    return values;
}

QList<SearchHit> RecordingSearch::toHits(const SqlRows& rows) {
    const QList<RecordingRow> parsed = RecordingRow::fromRows(rows);
    const int idColumn = rows.columnIndex(u"id");
    const int name = rows.columnIndex(u"project_name");
    const int score = rows.columnIndex(u"hit_score");
    const int title = rows.columnIndex(u"hit_title");
    const int snippet = rows.columnIndex(u"hit_snippet");
    QList<SearchHit> out;
    out.reserve(parsed.size());
    // Rows that do not decode are left out by fromRows: walk the raw rows alongside.
    qsizetype raw = 0;
    // The scan over raw rows only moves forward, so it relies on fromRows keeping the rows' order.
    // Raw rows it passes over are the ones fromRows dropped. If no raw row matches an id, the loop
    // stops and later hits are not returned.
    for (const RecordingRow& row : parsed) {
        while (raw < rows.size() && rows.at(raw).value(idColumn).toString() != row.id) ++raw;
        if (raw >= rows.size()) break;
        const SqlRow r = rows.at(raw++);
        out.append({Recording::fromRow(row, r.value(name).toString()), r.value(title).toString(),
                    r.value(snippet).toString(), r.value(score).toDouble()});
    }
    return out;
}

std::unique_ptr<RecordingSearch::HitsQuery> RecordingSearch::watch(const search::MatchQuery& query,
                                                                   const SearchFilter& filter) {
    return _db.watch<QList<SearchHit>>(sql(filter), params(query, filter), kWatchedTables, &RecordingSearch::toHits);
}

// A failed read throws with the reader's error text attached, which a caller can test with
// isDamage before asking for repairIndex.
QCoro::Task<QList<SearchHit>> RecordingSearch::find(search::MatchQuery query, SearchFilter filter) {
    const QString text = sql(filter);
    const QVariantList values = params(query, filter);
    auto outcome = co_await _db.readInBackground(text, values);
    if (!outcome.value) throw DatabaseException(QStringLiteral("The search could not be run."), outcome.error);
    co_return toHits(*outcome.value);
}

// This is a case-insensitive substring test: "malformed" or "corrupt" anywhere in the text counts
// as damage.
bool RecordingSearch::isDamage(const QString& error) {
    return error.contains(QLatin1String("malformed"), Qt::CaseInsensitive) ||
           error.contains(QLatin1String("corrupt"), Qt::CaseInsensitive);
}

} // namespace quorlin
