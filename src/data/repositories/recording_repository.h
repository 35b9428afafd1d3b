#pragma once

#include "core/clock.h"
#include "data/database/app_database.h"
#include "data/database/watched_query.h"
#include "data/diagnostics/serial_worker.h"
#include "data/rows/recording.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>

#include <memory>
#include <optional>

namespace quorlin {

class RecordingSearch;

// Optional parts of a new recording.
struct NewRecordingOptions {
    QString kind; // "dictation", "task", "meeting" for session units
    std::optional<QString>
        title; // used (trimmed) when not blank; otherwise the title comes from the transcript
    std::optional<QDateTime> createdAt = std::nullopt; // when the recording began, if not now (a recovered recording)
};

// Optional parts of a transcript update; absent fields are left alone, except the title (see
// updateTranscript).
struct TranscriptUpdate {
    std::optional<QString> audioPath;
    std::optional<qint64> durationMs;
    std::optional<QString> title;
};

// What a summary run produced.
struct SummaryRecord {
    QString text;
    QStringList keyIdeas;
    QStringList actions;
    QString model;
};

// Where a page of the home screen's unit stack continues: the start (ms since the epoch) and id of the last
// unit of the page before. Units are ordered by start, newest first, then by id, descending.
struct UnitPageCursor {
    qint64 startMs = 0;
    QString id;
    bool operator==(const UnitPageCursor&) const = default;
};

// Which stored units a page or a count covers: the live rows of kind "dictation", "task" or "meeting" that
// have a transcript, or have audio and were created at or after `pendingCutoff`; without those in
// `quietIds` that have no transcript, those in `excludedIds`, with `after`, those not after it, and with
// `notAfter`, those after it.
struct StoredUnitsFilter {
    QDateTime pendingCutoff;
    std::optional<UnitPageCursor> after;
    std::optional<UnitPageCursor> notAfter;
    QSet<QString> quietIds;
    QSet<QString> excludedIds;
};

// One page of stored units, newest start first. Transcripts are cut to their first characters
// (`partialIds` names the rows whose text was cut); `more` tells whether rows follow the page.
struct StoredUnitsPage {
    QList<Recording> rows;
    QSet<QString> partialIds;
    std::optional<UnitPageCursor> last;
    bool more = false;
};

// Stored units by kind: dictation, task, meeting.
using UnitKindCounts = std::array<int, 3>;

// Stored unit rows with their transcripts cut to their first characters (`cutIds` names the rows whose text
// was cut), as the home screen's stack shows them.
struct StoredUnitRows {
    QList<Recording> rows;
    QSet<QString> cutIds;
    bool operator==(const StoredUnitRows&) const = default;
};

// What moving a recording to the trash found: it moved, it was in the trash already, or there is no such
// recording left to move (unknown, purged, or expired out of the trash).
enum class TrashMove { moved, alreadyInTrash, gone };

// Which live recordings a library list shows. Tasks are never listed. A meeting is a row of kind "meeting", or
// of any kind but "dictation" and "task" lasting at least two minutes; every other row is a note.
enum class LibraryListScope { all, notes, meetings, project };
struct LibraryListFilter {
    LibraryListScope scope = LibraryListScope::all;
    QString projectId; // for LibraryListScope::project
    bool oldestFirst = false;
    int limit = 0;     // the first rows only (a screen's first page); 0: all of them
    int textChars = 0; // transcripts cut after this many characters (what a card shows); 0: whole
};

// The only reader and writer of `recordings`. Every change after the insert stamps updated_at, so the row is
// replicated with its new state; nothing is ever deleted (the trash and purge work with deleted_at).
//
// Single-row writes run at once on the caller's thread; list queries and the trash's file work run off the
// event loop (background reader, file worker). Lists join each recording with its project and leave out
// recordings whose project row is missing, so a recording is only ever written into an existing project.
//
// Files: purge and sweep delete a recording's audio file, its speaker sidecar and (for a WAV) its AAC copy,
// and only after the statement that cleared the audio path has changed the row. Rows can change between a
// list being read and the file work (the user restores, sync brings a restore), so every such statement
// re-checks the trash state itself.
class RecordingRepository {
public:
    static constexpr qint64 kTrashRetentionSecs = 2'592'000; // 30 days
    static constexpr qint64 kPurgeBackdateSecs = 2'678'400; // 31 days: out of the trash and the sweep at once
    static constexpr int kDerivedTitleLength = 60;
    static constexpr auto kPlaceholderMeetingTitle = "Meeting · __:__"; // SQL LIKE
    static constexpr auto kMissingProjectMessage = "The project for this recording no longer exists.";
    static const QStringList& unitKinds(); // dictation, task, meeting

    // `audioDir`, when given, is the only folder whose files purge and sweep will delete: audio paths arrive
    // from other devices through sync and must never make this device delete files elsewhere.
    RecordingRepository(AppDatabase& db, const Clock& clock, QString audioDir = {});
    ~RecordingRepository();
    RecordingRepository(const RecordingRepository&) = delete;
    RecordingRepository& operator=(const RecordingRepository&) = delete;

    // ---- writes (database errors reach the caller as DatabaseException) ----
    // Polishes the transcript, stores a new live recording and returns it with its project's name. Throws
    // ValidationException(kMissingProjectMessage) when no project has that id: the recording would be in no
    // list.
    Recording insert(const QString& audioPath, qint64 durationMs, const QString& projectId,
                     const QString& transcript, const NewRecordingOptions& options = {});
    // Polishes and stores the transcript, and returns it as stored. The title becomes the given one or, when
    // none is given, the title derived from the new transcript (replacing any earlier title, a user's included).
    QString updateTranscript(const QString& id, const QString& transcript, const TranscriptUpdate& update = {});
    void attachAudio(const QString& audioPath, const QString& id);
    // Only the title: a title made from a text a while ago must not bring that text back.
    void setTitle(const QString& id, const QString& title);
    // A generated title, stored only while the row still carries the title it was made for: `expected` when
    // given (a meeting's placeholder), else a blank title or the one derived from the row's transcript. A
    // title the user typed meanwhile is never overwritten. Returns whether the title was stored.
    bool replaceGeneratedTitle(const QString& id, const QString& title, const std::optional<QString>& expected = {});
    // The live row's title as stored now (one indexed read), or nothing when there is no live row.
    std::optional<QString> currentTitle(const QString& id);
    // The length of a session row written when its recording began, once the recording has ended.
    void setDuration(const QString& id, qint64 durationMs);
    // The same for the rows of one audio file that still have no length (a recording the process did not live
    // to finish); returns how many rows it changed.
    qint64 setUnknownDurationOf(const QString& audioPath, qint64 durationMs);
    void saveSummary(const QString& id, const SummaryRecord& summary);
    void setListen(std::optional<bool> listen, const QString& id);
    // Throws ValidationException(kMissingProjectMessage) when no project has that id.
    void moveToProject(const QString& id, const QString& projectId);
    // Moves a live recording to the trash (the row keeps everything; deleted_at = now). Returns false, and
    // changes nothing, when there is no live recording with that id (unknown, or already in the trash).
    bool moveToTrash(const QString& id);
    // The same move, saying what it found.
    TrashMove moveToTrashReporting(const QString& id);
    // Back to live from the trash (or from expiry, perhaps without its audio by then).
    void restore(const QString& id);

    // ---- trash ----
    // Deletes a trashed (or expired) recording forever as far as the user can see: the row stays as a
    // tombstone for the other devices, with no words left in it (transcript, title and summary emptied), no
    // audio path and deleted_at back-dated past the retention; then its files are removed. A recording that is
    // live by then is left alone.
    QCoro::Task<> purgeNow(QString id);
    // Purges every entry of the trash list as it is now; returns how many were purged (entries restored
    // meanwhile are skipped).
    QCoro::Task<int> emptyTrash();
    // Removes the files of recordings trashed longer than the retention and empties their audio paths;
    // returns how many were swept.
    QCoro::Task<int> sweepTrash();

    // ---- watched queries (re-run after any change to recordings or projects, local or from sync) ----
    using ListQuery = WatchedQuery<QList<Recording>>;
    using SingleQuery = WatchedQuery<std::optional<Recording>>;
    using TrashQuery = WatchedQuery<QList<TrashedRecording>>;
    using CountQuery = WatchedQuery<int>;
    using IdsQuery = WatchedQuery<QSet<QString>>;
    std::unique_ptr<ListQuery> watchAll();                                // live, newest first
    std::unique_ptr<ListQuery> watchListening(); // live with the listen flag set, newest first
    std::unique_ptr<ListQuery> watchForProject(const QString& projectId); // live, newest first
    std::unique_ptr<SingleQuery> watchById(const QString& id);            // absent when missing or trashed
    // The live ones among `ids`, newest first: for a screen that shows a few recordings of a big library.
    std::unique_ptr<ListQuery> watchByIds(const QStringList& ids);
    std::unique_ptr<TrashQuery> watchTrashed(); // trashed within the retention, most recently trashed first
    // How many entries watchTrashed lists, without reading them.
    std::unique_ptr<CountQuery>
    watchTrashCount(WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background);
    // Ids of the recordings watchAll lists.
    std::unique_ptr<IdsQuery> watchLiveIds(WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background);

    // ---- one-off queries (run on the background reader) ----
    // Live recordings with audio but no transcript, oldest first.
    QCoro::Task<QList<Recording>> pendingTranscriptions();
    // Every audio path a row names, trashed and synced rows included (the start-up recovery of session files
    // gives a row only to a file no row names).
    QCoro::Task<QSet<QString>> knownAudioPaths();
    // Live meetings with a transcript whose title is still the placeholder, newest first.
    QCoro::Task<QList<Recording>> untitledMeetings();
    // Live session units created at or after `since` that have a transcript, or that have audio and were
    // created at or after `pendingCutoff`; oldest first.
    QCoro::Task<QList<Recording>> unitsSince(QDateTime since, QDateTime pendingCutoff);
    // A page of the units unitsSince lists (with since = the epoch), newest start first, at most `limit`
    // rows, transcripts cut after `textChars` characters: the home screen's stack reads a big library a page
    // at a time and shows at most the first lines of each unit.
    QCoro::Task<StoredUnitsPage> unitsPage(StoredUnitsFilter filter, int limit, int textChars);
    // How many units of each kind the filter covers, kept up to date.
    using UnitCountsQuery = WatchedQuery<UnitKindCounts>;
    std::unique_ptr<UnitCountsQuery> watchUnitCounts(const StoredUnitsFilter& filter);
    // The live ones among `ids`, newest first, transcripts cut after `textChars` characters: what the cards
    // of a few units show of their rows.
    using UnitRowsQuery = WatchedQuery<StoredUnitRows>;
    std::unique_ptr<UnitRowsQuery> watchUnitRowsByIds(const QStringList& ids, int textChars);
    // The stored units the filter covers, newest start first, transcripts cut after `textChars` characters.
    // With `filter.notAfter`, only those up to that cursor (newer, or the cursor's own row): the part of the
    // library a stack has read so far, to find rows that arrived in it (a restore, a row from sync).
    std::unique_ptr<UnitRowsQuery> watchStoredUnits(const StoredUnitsFilter& filter, int textChars);
    // A library screen's list: live recordings of the filter's scope in creation order (ties by id). Without a
    // limit it follows row changes, so a one-row write re-reads that row only, even in a list of 100,000; a
    // limited list (a first page) runs whole on every change.
    std::unique_ptr<ListQuery> watchLibraryList(const LibraryListFilter& filter);
    // Full-text search over the same rows (recording_search.h).
    RecordingSearch search() const;

private:
    static QString _deriveTitle(const QString& transcript);
    static QList<Recording> _toModels(const SqlRows& rows);
    static QList<TrashedRecording> _toTrashed(const SqlRows& rows);
    QCoro::Task<QList<Recording>> _readList(QString where, QVariantList params, QString orderBy);
    void _requireProject(const QString& projectId);
    // Tombstones a recording still in the trash; returns its former audio path when the row changed.
    std::optional<QString> _purgeRow(const QString& id);
    QCoro::Task<> _removeRecordingFiles(QString audioPath);
    qint64 _trashCutoffSecs() const;

    AppDatabase& _db;
    const Clock& _clock;
    QString _audioDir;
    SerialWorker _files; // file deletion, off the event loop and in order
};

} // namespace quorlin
