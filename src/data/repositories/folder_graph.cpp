/*
 * Pure graph computations over folder memberships that may come from other devices. They turn
 * membership rows into parent/child edges, walk below a folder, find folders held only by cycles,
 * count each folder's contents, list the recordings under a folder and build the root list. Walks
 * are iterative and keep a seen set, so cycles and self-placements end. The counting and subtree
 * functions number folders with FolderIdIndex and FolderKeySet so that repeated lookups compare
 * integers, and they prefetch the id characters of rows a few positions ahead. rootFolderList
 * chains folderEdgesOf, unreachableFolderIds and applyRootOrder.
 */
#include "data/repositories/folder_graph.h"

#include "data/repositories/folder_id_index.h"

#include <algorithm>
#include <utility>

namespace quorlin {

namespace {

using ChildMap = QHash<QString, QStringList>;

// Groups children under their parent id. A duplicated edge appends the same child twice, and
// walkBelow's seen set absorbs the repeat.
ChildMap childrenByParent(const FolderEdges& edges) {
    ChildMap map;
    map.reserve(edges.size());
    for (const FolderEdge& e : edges)
        map[e.parentId].append(e.childId);
    return map;
}

// Depth-first walk below `start` (iterative, so a deep chain cannot exhaust the stack). `visit` is called
// once per folder reached, `start` included only when a cycle leads back to it; returning true stops the
// walk.
template <typename Visit> void walkBelow(const ChildMap& children, const QString& start, Visit visit) {
    // Only children enter `seen`, never `start` itself, which is why `start` is reported only when
    // a cycle leads back to it.
    QSet<QString> seen;
    QStringList stack{start};
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        const auto it = children.constFind(current);
        if (it == children.constEnd())
            continue;
        for (const QString& child : *it) {
            if (seen.contains(child))
                continue;
            // The child is marked before `visit` runs, so a folder reachable by several paths is
            // reported once.
            seen.insert(child);
            if (visit(child))
                return;
            // A child is pushed only after `visit` declined to stop, so an early stop leaves
            // nothing half-walked.
            stack.append(child);
        }
    }
}

bool isLive(const FolderMembershipRow& m) {
    return !m.deletedAt.has_value();
}

// The number of rows or entries ahead of the current one whose id characters are prefetched.
constexpr qsizetype kPrefetchAhead = 8;
void prefetchIds(const FolderMembershipRow& m) {
    __builtin_prefetch(m.folderId.constData());
    __builtin_prefetch(m.memberId.constData());
}

// Numbers the ids in the set's iteration order. `ahead` starts kPrefetchAhead entries in front, so
// each id's characters are requested before insert copies them. The index keeps pointers to the
// set's strings, so it is usable only while `ids` lives unchanged.
FolderIdIndex indexOf(const QSet<QString>& ids) {
    FolderIdIndex index(ids.size());
    auto ahead = ids.cbegin();
    for (qsizetype i = 0; i < kPrefetchAhead && ahead != ids.cend(); ++i) ++ahead;
    for (const QString& id : ids) {
        if (ahead != ids.cend()) __builtin_prefetch((ahead++)->constData());
        index.insert(id);
    }
    return index;
}

// The folder and every folder below it through live placements, the folder itself numbered 0.
FolderIdIndex subtreeOf(const QList<FolderMembershipRow>& memberships, const QString& folderId) {
    // The first pass numbers every folder that appears in a live folder placement. `folderId` is
    // inserted first so it is number 0, and `children[n]` lists the numbers placed inside folder
    // n.
    FolderIdIndex graph;
    graph.insert(folderId);
    std::vector<std::vector<int>> children(1);
    for (const auto& m : memberships) {
        if (!m.memberIsFolder || !isLive(m)) continue;
        const int parent = graph.insert(m.folderId);
        const int child = graph.insert(m.memberId);
        // The list is resized after both inserts so that a newly numbered parent or child already
        // has a slot.
        children.resize(size_t(graph.size()));
        children[size_t(parent)].push_back(child);
    }
    FolderIdIndex out;
    out.insert(folderId);
    std::vector<bool> seen(size_t(graph.size()), false);
    // Marking 0 as seen keeps a cycle back to the folder from adding it twice. For A⊃B, B⊃C, C⊃A
    // and folder A, the numbers are A=0, B=1, C=2; the walk adds B and C and skips A.
    seen[0] = true;
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const int current = stack.back();
        stack.pop_back();
        for (int child : children[size_t(current)]) {
            if (seen[size_t(child)]) continue;
            seen[size_t(child)] = true;
            out.insert(graph.at(child));
            stack.push_back(child);
        }
    }
    return out;
}

} // namespace

// Each edge is built as {memberId, folderId}, matching FolderEdge's child-then-parent order.
FolderEdges folderEdgesOf(const QList<FolderMembershipRow>& memberships) {
    FolderEdges edges;
    for (const auto& m : memberships)
        if (m.memberIsFolder && isLive(m))
            edges.append({m.memberId, m.folderId});
    return edges;
}

// New members go one step above the current top. A smallest position of 0 gives -1024, and an
// empty folder also gives -1024.
double positionAtTop(std::optional<double> smallestPosition) {
    return smallestPosition ? *smallestPosition - kFolderPositionStep : -kFolderPositionStep;
}

// A folder placed into itself is caught before the walk. Otherwise the walk looks below the moved
// folder for the target parent.
bool wouldCreateCycle(const QString& parentId, const FolderEdges& edges, const QString& movedFolderId) {
    if (parentId == movedFolderId)
        return true;
    bool found = false;
    walkBelow(childrenByParent(edges), movedFolderId,
              [&](const QString& id) { return found = (id == parentId); });
    return found;
}

// The visitor always returns false, so the walk collects the whole subtree.
QSet<QString> descendantFolderIds(const FolderEdges& edges, const QString& folderId) {
    QSet<QString> out;
    walkBelow(childrenByParent(edges), folderId, [&](const QString& id) {
        out.insert(id);
        return false;
    });
    return out;
}

QSet<QString> unreachableFolderIds(const FolderEdges& edges, const QSet<QString>& liveFolderIds) {
    FolderEdges valid;
    QSet<QString> children;
    for (const FolderEdge& e : edges) {
        // Edges with a dead end are dropped before roots are chosen, so a folder placed only
        // inside a deleted folder counts as a root.
        if (!liveFolderIds.contains(e.childId) || !liveFolderIds.contains(e.parentId))
            continue;
        valid.append(e);
        children.insert(e.childId);
    }
    const ChildMap map = childrenByParent(valid);
    QSet<QString> visited;
    QStringList stack;
    // The roots are the live folders that are not the child of any remaining edge.
    for (const QString& id : liveFolderIds)
        if (!children.contains(id))
            stack.append(id);
    // Roots are marked visited before the walk, so a root that is also reached through another
    // edge is not pushed again.
    for (const QString& id : std::as_const(stack))
        visited.insert(id);
    while (!stack.isEmpty()) {
        const auto it = map.constFind(stack.takeLast());
        if (it == map.constEnd())
            continue;
        for (const QString& child : *it)
            if (!visited.contains(child)) {
                visited.insert(child);
                stack.append(child);
            }
    }
    // What is left is reachable only through cycles. With A⊃B and B⊃A and no other parent, neither
    // folder is a root and both are returned.
    QSet<QString> out;
    for (const QString& id : liveFolderIds)
        if (!visited.contains(id))
            out.insert(id);
    return out;
}

// Folder numbers come from indexOf over the live folders. Rows whose folder or member is not live
// are skipped. Member folders are deduplicated per (parent, child) pair and recordings per
// (parent, recording) pair.
FolderCountMap childCountsByFolder(const QSet<QString>& liveFolderIds, const QSet<QString>& liveRecordingIds,
                                   const QList<FolderMembershipRow>& memberships) {
    // Folders are numbered, and a recording is known by its entry in `liveRecordingIds` (looked up there rather
    // than indexed: the library may hold many more recordings than the tree files), so spotting a duplicated
    // membership (two devices filing the same item, or a deletion moving contents into a folder that already
    // held them) costs an integer lookup.
    const FolderIdIndex folders = indexOf(liveFolderIds);
    std::vector<FolderCounts> byIndex(size_t(folders.size()));
    // A folder pair is keyed as parent<<32 | child, which fits because both numbers are
    // non-negative ints.
    FolderKeySet seenFolders(memberships.size() / 8);
    FolderKeySet seenItems(memberships.size());
    // An item is the pair (folder number, address of its entry in `liveRecordingIds`) packed into 64 bits: user
    // space addresses have 47 bits, entries are 8-byte aligned, which leaves 20 bits for the folder.
    QSet<std::pair<int, quintptr>> seenItemsOfManyFolders;
    // Packing needs a 64-bit pointer and fewer than 2^20 folders: 64 bits minus the 44 bits of
    // address>>3 leaves 20 bits for the folder number.
    const bool packed = sizeof(quintptr) == 8 && folders.size() < (1 << 20);
    // Returns true the first time a (folder, recording) pair is met. The recording is identified
    // by the address of its entry in `liveRecordingIds`, which stays fixed because the set is not
    // changed during the loop. Addresses at or above 2^47, and indexes that cannot be packed, fall
    // back to a QSet of pairs.
    const auto firstTime = [&](int parent, const QString& entry) {
        const quintptr address = quintptr(&entry);
        if (packed && (address >> 47) == 0) return seenItems.insert(std::uint64_t(parent) << 44 | address >> 3);
        const qsizetype before = seenItemsOfManyFolders.size();
        seenItemsOfManyFolders.insert({parent, address});
        return seenItemsOfManyFolders.size() != before;
    };
    for (qsizetype i = 0; i < memberships.size(); ++i) {
        // The ids' characters live all over the heap: ask for those of a later row while this one is counted.
        if (i + kPrefetchAhead < memberships.size()) prefetchIds(memberships[i + kPrefetchAhead]);
        const auto& m = memberships[i];
        if (!isLive(m)) continue;
        const int parent = folders.find(m.folderId);
        // Memberships in a folder that is not live have no number and are ignored.
        if (parent < 0) continue;
        FolderCounts& c = byIndex[size_t(parent)];
        if (m.memberIsFolder) {
            const int child = folders.find(m.memberId);
            // A member folder that is not live is skipped, and so is a second membership of the
            // same child in the same parent.
            if (child < 0 || !seenFolders.insert(std::uint64_t(parent) << 32 | std::uint32_t(child))) continue;
            ++c.folders;
        } else {
            const auto recording = liveRecordingIds.constFind(m.memberId);
            if (recording == liveRecordingIds.constEnd()) continue;
            if (!firstTime(parent, *recording)) continue;
            ++c.items;
        }
    }
    // Every live folder gets an entry, with zero counts when nothing was counted for it.
    FolderCountMap counts;
    counts.reserve(folders.size());
    for (int i = 0; i < folders.size(); ++i) counts.insert(folders.at(i), byIndex[size_t(i)]);
    return counts;
}

// {2, 3} gives "2 folders · 3 items", {1, 0} gives "1 folder", and {0, 0} gives "Empty".
QString describeFolderContents(const FolderCounts& counts) {
    if (counts.folders == 0 && counts.items == 0)
        return QStringLiteral("Empty");
    QStringList parts;
    if (counts.folders != 0)
        parts << QStringLiteral("%1 %2").arg(counts.folders).arg(counts.folders == 1 ? "folder" : "folders");
    if (counts.items != 0)
        parts << QStringLiteral("%1 %2").arg(counts.items).arg(counts.items == 1 ? "item" : "items");
    return parts.join(QStringLiteral(" · "));
}

QStringList folderSubtreeRecordingIds(const QList<FolderMembershipRow>& memberships,
                                      const QString& folderId) {
    const FolderIdIndex subtree = subtreeOf(memberships, folderId);
    QStringList out;
    QSet<QString> seen;
    for (qsizetype i = 0; i < memberships.size(); ++i) {
        // Only folderId is prefetched, since it is the only id looked up for every row.
        if (i + kPrefetchAhead < memberships.size()) __builtin_prefetch(memberships[i + kPrefetchAhead].folderId.constData());
        const auto& m = memberships[i];
        // Membership of the subtree is tested through find. The first occurrence of a recording
        // wins, so the result follows the order of `memberships`.
        if (m.memberIsFolder || !isLive(m) || subtree.find(m.folderId) < 0 || seen.contains(m.memberId)) continue;
        seen.insert(m.memberId);
        out.append(m.memberId);
    }
    return out;
}

QStringList orderedSubtreeRecordingIds(const QList<FolderMembershipRow>& memberships,
                                       const QString& folderId) {
    // Per folder the walk can enter, its live memberships in display order (stable for equal positions).
    const FolderIdIndex subtree = subtreeOf(memberships, folderId);
    // Rows are grouped by subtree number, and rows in folders outside the subtree are dropped. The
    // pointers point into `memberships`, which must stay unchanged until the walk ends.
    std::vector<std::vector<const FolderMembershipRow*>> byFolder(size_t(subtree.size()));
    for (qsizetype i = 0; i < memberships.size(); ++i) {
        if (i + kPrefetchAhead < memberships.size()) __builtin_prefetch(memberships[i + kPrefetchAhead].folderId.constData());
        const auto& m = memberships[i];
        if (!isLive(m)) continue;
        const int folder = subtree.find(m.folderId);
        if (folder >= 0) byFolder[size_t(folder)].push_back(&m);
    }

    QStringList out;
    QSet<QString> seenIds;
    std::vector<bool> entered(size_t(subtree.size()), false);
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const int current = stack.back();
        stack.pop_back();
        // find gives -1 for an id missing from the subtree index. Such entries, and folders
        // already entered through another placement or a cycle, are skipped.
        if (current < 0 || entered[size_t(current)]) continue;
        entered[size_t(current)] = true;
        auto& members = byFolder[size_t(current)];
        // Only the folders the walk enters are sorted.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto* a, const auto* b) { return a->position < b->position; });
        // The sub-folders are collected in the sorted member order, so their relative order is
        // their position order.
        std::vector<int> subFolders;
        for (const auto* m : members) {
            if (m->memberIsFolder) {
                subFolders.push_back(subtree.find(m->memberId));
            } else if (!seenIds.contains(m->memberId)) {
                seenIds.insert(m->memberId);
                out.append(m->memberId);
            }
        }
        // Reversed onto the stack so the first sub-folder is walked first.
        stack.insert(stack.end(), subFolders.rbegin(), subFolders.rend());
    }
    return out;
}

QSet<QString> disabledIdsForFolderMove(const FolderEdges& edges, const QString& folderId) {
    QSet<QString> out = descendantFolderIds(edges, folderId);
    // The folder itself is added even without a cycle, since moving a folder into itself is always
    // refused.
    out.insert(folderId);
    return out;
}

QList<FolderRow> rootFolderList(const QList<FolderRow>& liveFolders,
                                const QList<FolderMembershipRow>& placements,
                                const QStringList& storedOrder) {
    QSet<QString> liveIds;
    liveIds.reserve(liveFolders.size());
    // Rows that carry a deletedAt are filtered again here, even though the input is named live.
    for (const auto& f : liveFolders)
        if (!f.deletedAt)
            liveIds.insert(f.id);
    const FolderEdges edges = folderEdgesOf(placements);
    QSet<QString> placedInLive;
    // Only placements inside a live parent hide a folder from the top level.
    for (const FolderEdge& e : edges)
        if (liveIds.contains(e.parentId))
            placedInLive.insert(e.childId);
    const QSet<QString> unreachable = unreachableFolderIds(edges, liveIds);

    struct Keyed {
        QString key;
        const FolderRow* row;
    };
    QList<Keyed> keep;
    QSet<QString> taken;
    // `taken` keeps the first row when the same id appears twice.
    for (const auto& f : liveFolders) {
        if (f.deletedAt || taken.contains(f.id))
            continue;
        // A folder that has a live parent stays off the top level unless it is reachable only
        // through a cycle, in which case it is kept so it never vanishes.
        if (placedInLive.contains(f.id) && !unreachable.contains(f.id))
            continue;
        taken.insert(f.id);
        keep.append({f.name.toLower(), &f});
    }
    // QString's operator< compares UTF-16 code units, so a prefix sorts first.
    std::stable_sort(keep.begin(), keep.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    QList<FolderRow> sorted;
    sorted.reserve(keep.size());
    for (const auto& k : keep)
        sorted.append(*k.row);
    // The stored order is applied last, so it overrides the name order, and folders missing from
    // it follow in alphabetical order.
    return applyRootOrder<FolderRow>(
        storedOrder, [](const FolderRow& f) { return f.id; }, sorted);
}

} // namespace quorlin
