#pragma once

#include "core/clock.h"
#include "data/database/app_database.h"
#include "data/repositories/folder_graph.h"
#include "data/rows/folder_membership_row.h"
#include "data/rows/folder_row.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <stdexcept>

namespace quorlin {

// The user's folder tree: folders and the memberships that place recordings and folders inside folders.
// Rows are replicated, so nothing is ever deleted: removals set `deleted_at`, every change stamps
// `updated_at`. Local moves never create a cycle; trees that arrive with cycles are still handled (see
// folder_graph.h).
class FolderRepository {
public:
    static constexpr auto kLoopMessage = "Placing this folder there would create a loop — not allowed.";
    static constexpr auto kManualSort = "manual";
    static constexpr auto kNoRecordingMessage = "This recording no longer exists or is in the Trash.";
    static constexpr auto kNoFolderMessage = "This folder no longer exists.";

    // What fileIntoReporting did.
    struct Filing {
        QString membershipId;
        bool added = false; // false when the member was already there and nothing changed
    };

    using WatchedFolders = WatchedQuery<QList<FolderRow>>;
    using WatchedMemberships = WatchedQuery<QList<FolderMembershipRow>>;

    FolderRepository(AppDatabase& db, const Clock& clock);

    // Inserts a folder with the trimmed name (ValidationException when empty or over 80 characters) and, with
    // a parent, files it there. Returns the new id.
    QCoro::Task<QString> createFolder(QString name, std::optional<QString> parentFolderId = std::nullopt);
    QCoro::Task<> renameFolder(QString folderId, QString name);
    // Moves the contents to the folder's first live parent (or unfiles them when it has none), removes the
    // folder from its parents and tombstones it; all rows share one timestamp.
    QCoro::Task<> deleteFolder(QString folderId);

    // Files a recording (or a folder) at the top of `parentFolderId`; returns the membership id. Filing what
    // is already there returns the existing membership. Throws std::invalid_argument with kLoopMessage when
    // a folder would end up inside itself, kNoFolderMessage when the parent (or the member folder) is not a
    // live folder, and kNoRecordingMessage when the member is not a live recording; nothing is written then.
    QCoro::Task<QString> fileInto(QString parentFolderId, QString memberId, bool memberIsFolder = false);
    // As fileInto, and says whether a membership was added.
    QCoro::Task<Filing> fileIntoReporting(QString parentFolderId, QString memberId,
                                          bool memberIsFolder = false);
    QCoro::Task<> transferMembership(QString membershipId, QString targetFolderId);
    QCoro::Task<> removeFromFolder(QString membershipId);
    QCoro::Task<QList<FolderMembershipRow>> placementsOf(QString memberId, bool memberIsFolder = false);
    // True when the recording is also filed in another live folder.
    QCoro::Task<bool> isMemberElsewhere(QString folderId, QString recordingId);

    // Places the moved membership between two neighbours of a manual folder (either may be absent).
    QCoro::Task<> reorderBetween(std::optional<QString> followingId, std::optional<QString> precedingId,
                                 QString movedId);
    QCoro::Task<> moveWithinFolder(QString membershipId, double position);
    QCoro::Task<> renormalizeFolder(QString folderId);
    QCoro::Task<> adoptOrder(QString folderId, QStringList membershipIds);
    // Back to newest first.
    QCoro::Task<> setSortMode(QString folderId);
    // Sets auto-listen on the folder and every folder below it, and puts (or takes) every recording of that
    // tree on (off) the listening list.
    QCoro::Task<> setFolderListenSubtree(QString folderId, bool listen);

    std::unique_ptr<WatchedFolders>
    watchFolders(WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background);
    std::unique_ptr<WatchedMemberships>
    watchChildren(const QString& folderId, WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background);
    std::unique_ptr<WatchedMemberships>
    watchFolderPlacements(WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background);
    std::unique_ptr<WatchedMemberships>
    watchAllLiveMemberships(WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background);
    std::unique_ptr<WatchedMemberships>
    watchPlacementsOf(const QString& recordingId,
                      WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background);

    // Synchronous reads shared by the operations above (and by callers that already run on the loop).
    QList<FolderMembershipRow> liveMemberships();
    FolderEdges liveFolderEdges();
    // The folder with this id unless it is missing or deleted.
    std::optional<FolderRow> liveFolder(const QString& folderId);

private:
    std::optional<FolderMembershipRow> _liveMembership(const QString& id);
    Filing _fileInto(const QString& parentFolderId, const QString& memberId, bool memberIsFolder);
    std::optional<double> _smallestPosition(const QString& folderId);
    void _renormalize(const QString& folderId, const QDateTime& now);
    void _tombstoneMembership(const QString& id, const QDateTime& now);

    AppDatabase& _db;
    const Clock& _clock;
};

} // namespace quorlin
