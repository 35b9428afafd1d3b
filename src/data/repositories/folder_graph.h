#pragma once

#include "data/rows/folder_membership_row.h"
#include "data/rows/folder_row.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Pure functions over the folder tree. The tree arrives from other devices, so it may contain cycles,
// self-placements, duplicate memberships and memberships whose ends are missing or tombstoned: every function
// here terminates, visits each folder once and never throws on such input.
namespace quorlin {

// Manual order: new members go 1024 above the top member; renormalised orders use index * 1024.
inline constexpr double kFolderPositionStep = 1024.0;
// Bulk updates bind at most this many ids per statement.
inline constexpr int kFolderUpdateBatch = 400;

// One placement of a folder inside another: (child folder id, parent folder id).
struct FolderEdge {
    QString childId;
    QString parentId;
    bool operator==(const FolderEdge&) const = default;
};
using FolderEdges = QList<FolderEdge>;

// What a folder holds: live member folders and live member recordings.
struct FolderCounts {
    int folders = 0;
    int items = 0;
    int total() const { return folders + items; }
    bool operator==(const FolderCounts&) const = default;
};
using FolderCountMap = QHash<QString, FolderCounts>;

// The folder edges of the live folder-in-folder memberships (tombstoned and recording memberships skipped).
FolderEdges folderEdgesOf(const QList<FolderMembershipRow>& memberships);

double positionAtTop(std::optional<double> smallestPosition);

// True when the moved folder is the parent itself or the parent lies below the moved folder.
bool wouldCreateCycle(const QString& parentId, const FolderEdges& edges, const QString& movedFolderId);

// Every folder below `folderId`; the folder itself only when a cycle leads back to it.
QSet<QString> descendantFolderIds(const FolderEdges& edges, const QString& folderId);

// The live folders that no chain of edges from a top-level folder reaches (held only by a cycle). Edges with
// an end that is not a live folder are ignored.
QSet<QString> unreachableFolderIds(const FolderEdges& edges, const QSet<QString>& liveFolderIds);

// Per live folder: its distinct live member folders and distinct live member recordings. Every live folder
// has an entry (0, 0 when empty). A member that appears twice in one folder counts once.
FolderCountMap childCountsByFolder(const QSet<QString>& liveFolderIds, const QSet<QString>& liveRecordingIds,
                                   const QList<FolderMembershipRow>& memberships);

// "Empty", "1 folder", "3 items", "2 folders · 3 items".
QString describeFolderContents(const FolderCounts& counts);

// Recording ids in the folder and all folders below it, each once, in the order of `memberships`.
QStringList folderSubtreeRecordingIds(const QList<FolderMembershipRow>& memberships, const QString& folderId);

// The same recordings in display order: a folder's recordings by ascending position, then each sub-folder
// by ascending position, depth first. Each folder is entered once.
QStringList orderedSubtreeRecordingIds(const QList<FolderMembershipRow>& memberships,
                                       const QString& folderId);

// The folder and everything below it: the targets the folder cannot be moved into.
QSet<QString> disabledIdsForFolderMove(const FolderEdges& edges, const QString& folderId);

// Items in the stored order (unknown and repeated ids skipped), then the remaining items in incoming order.
template <typename T>
QList<T> applyRootOrder(const QStringList& storedOrder, const std::function<QString(const T&)>& idOf,
                        const QList<T>& items) {
    if (storedOrder.isEmpty())
        return items;
    QHash<QString, qsizetype> indexById;
    indexById.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        indexById.insert(idOf(items[i]), i);
    QList<T> out;
    out.reserve(items.size());
    QList<bool> taken(items.size(), false);
    for (const QString& id : storedOrder) {
        const auto it = indexById.constFind(id);
        if (it == indexById.constEnd() || taken[*it])
            continue;
        taken[*it] = true;
        out.append(items[*it]);
    }
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!taken[i])
            out.append(items[i]);
    return out;
}

// The top level of the tree: live folders that are not placed in a live folder, plus folders reachable only
// through a cycle (so they never vanish), sorted by lower-cased name and then by the stored root order.
QList<FolderRow> rootFolderList(const QList<FolderRow>& liveFolders,
                                const QList<FolderMembershipRow>& placements, const QStringList& storedOrder);

} // namespace quorlin
