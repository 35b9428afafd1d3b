#pragma once

#include "data/database/app_database.h"
#include "data/database/watched_query.h"
#include "data/repositories/recording_repository.h"
#include "data/rows/recording.h"
#include "data/search/search_query.h"

#include <QCoroTask>

#include <memory>

namespace quorlin {

// Which live recordings a search looks through: a library list's scope (tasks never; notes, meetings), and
// optionally one project and one folder with its sub-folders.
struct SearchFilter {
    LibraryListScope scope = LibraryListScope::all; // `project` is read as `all` plus projectId
    QString projectId;
    QString folderId;
    int limit = 20; // best matches first
};

// One result: the recording, its title and a piece of its transcript around the matches, with the matched
// words between search::kMatchOpen and search::kMatchClose (render with search::markedToHtml).
struct SearchHit {
    Recording recording;
    QString markedTitle;
    QString markedSnippet;
    double score = 0; // bm25, lower is better
    bool operator==(const SearchHit&) const = default;
};
inline const QString& listKey(const SearchHit& hit) {
    return hit.recording.id;
}

// Full-text search over the live recordings' titles and transcripts (the SearchIndex). Ranked by bm25 with a
// match in the title weighing ten times one in the transcript, then newest first. Runs on the background
// reader, and the watched form re-runs after any change to recordings, projects, folder memberships or the
// index (a drain step that indexed rows), so results follow the library like every list.
class RecordingSearch {
public:
    static constexpr double kTitleWeight = 10.0;
    static constexpr int kSnippetTokens = 24;

    explicit RecordingSearch(AppDatabase& db) : _db(db) {}

    using HitsQuery = WatchedQuery<QList<SearchHit>>;
    // `query` must be searchable (search::MatchQuery::searchable()).
    std::unique_ptr<HitsQuery> watch(const search::MatchQuery& query, const SearchFilter& filter);
    QCoro::Task<QList<SearchHit>> find(search::MatchQuery query, SearchFilter filter);

    // The statement and its parameters (the MATCH expression is always a bound parameter).
    static QString sql(const SearchFilter& filter);
    static QVariantList params(const search::MatchQuery& query, const SearchFilter& filter);
    static QList<SearchHit> toHits(const SqlRows& rows);
    // A failure text that means the index itself is damaged (the caller asks SearchIndex::repair()).
    static bool isDamage(const QString& error);
    // Checks the index and rebuilds it when damaged (after a search failed with isDamage()).
    void repairIndex();

private:
    AppDatabase& _db;
};

} // namespace quorlin
