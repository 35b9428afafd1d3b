#include "data/repositories/folder_graph.h"

#include <algorithm>
#include <utility>

namespace quorlin {

namespace {

using ChildMap = QHash<QString, QStringList>;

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
            seen.insert(child);
            if (visit(child))
                return;
            stack.append(child);
        }
    }
}

bool isLive(const FolderMembershipRow& m) {
    return !m.deletedAt.has_value();
}

} // namespace

FolderEdges folderEdgesOf(const QList<FolderMembershipRow>& memberships) {
    FolderEdges edges;
    for (const auto& m : memberships)
        if (m.memberIsFolder && isLive(m))
            edges.append({m.memberId, m.folderId});
    return edges;
}

double positionAtTop(std::optional<double> smallestPosition) {
    return smallestPosition ? *smallestPosition - kFolderPositionStep : -kFolderPositionStep;
}

bool wouldCreateCycle(const QString& parentId, const FolderEdges& edges, const QString& movedFolderId) {
    if (parentId == movedFolderId)
        return true;
    bool found = false;
    walkBelow(childrenByParent(edges), movedFolderId,
              [&](const QString& id) { return found = (id == parentId); });
    return found;
}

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
        if (!liveFolderIds.contains(e.childId) || !liveFolderIds.contains(e.parentId))
            continue;
        valid.append(e);
        children.insert(e.childId);
    }
    const ChildMap map = childrenByParent(valid);
    QSet<QString> visited;
    QStringList stack;
    for (const QString& id : liveFolderIds)
        if (!children.contains(id))
            stack.append(id);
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
    QSet<QString> out;
    for (const QString& id : liveFolderIds)
        if (!visited.contains(id))
            out.insert(id);
    return out;
}

FolderCountMap childCountsByFolder(const QSet<QString>& liveFolderIds, const QSet<QString>& liveRecordingIds,
                                   const QList<FolderMembershipRow>& memberships) {
    // Folders are numbered and recordings identified by their entry in `liveRecordingIds`, so spotting a
    // duplicated membership (two devices filing the same item, or a deletion moving contents into a folder that
    // already held them) costs an integer lookup rather than more string hashing.
    QHash<QString, int> folderIndex;
    folderIndex.reserve(liveFolderIds.size());
    QStringList folderIds;
    folderIds.reserve(liveFolderIds.size());
    for (const QString& id : liveFolderIds) {
        folderIndex.insert(id, int(folderIds.size()));
        folderIds.append(id);
    }
    QList<FolderCounts> byIndex(folderIds.size());
    QSet<std::pair<int, quintptr>> seen;
    seen.reserve(memberships.size());
    for (const auto& m : memberships) {
        if (!isLive(m)) continue;
        const auto parent = folderIndex.constFind(m.folderId);
        if (parent == folderIndex.constEnd()) continue;
        quintptr member;
        if (m.memberIsFolder) {
            const auto child = folderIndex.constFind(m.memberId);
            if (child == folderIndex.constEnd()) continue;
            member = quintptr(*child);
        } else {
            const auto recording = liveRecordingIds.constFind(m.memberId);
            if (recording == liveRecordingIds.constEnd()) continue;
            member = quintptr(&*recording);
        }
        const qsizetype before = seen.size();
        seen.insert({*parent * 2 + (m.memberIsFolder ? 1 : 0), member});
        if (seen.size() == before) continue;
        FolderCounts& c = byIndex[*parent];
        ++(m.memberIsFolder ? c.folders : c.items);
    }
    FolderCountMap counts;
    counts.reserve(folderIds.size());
    for (qsizetype i = 0; i < folderIds.size(); ++i) counts.insert(folderIds[i], byIndex[i]);
    return counts;
}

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
    QSet<QString> subtree = descendantFolderIds(folderEdgesOf(memberships), folderId);
    subtree.insert(folderId);
    QStringList out;
    QSet<QString> seen;
    for (const auto& m : memberships) {
        if (m.memberIsFolder || !isLive(m) || !subtree.contains(m.folderId) || seen.contains(m.memberId))
            continue;
        seen.insert(m.memberId);
        out.append(m.memberId);
    }
    return out;
}

QStringList orderedSubtreeRecordingIds(const QList<FolderMembershipRow>& memberships,
                                       const QString& folderId) {
    // Per folder, its live memberships in display order (stable for equal positions).
    QHash<QString, QList<const FolderMembershipRow*>> byFolder;
    for (const auto& m : memberships)
        if (isLive(m))
            byFolder[m.folderId].append(&m);

    QStringList out;
    QSet<QString> seenIds;
    QSet<QString> entered;
    QStringList stack{folderId};
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        if (entered.contains(current))
            continue;
        entered.insert(current);
        const auto it = byFolder.find(current);
        if (it == byFolder.end()) continue;
        // Only the folders the walk enters are sorted.
        std::stable_sort(it->begin(), it->end(), [](const auto* a, const auto* b) { return a->position < b->position; });
        QStringList subFolders;
        for (const auto* m : *it) {
            if (m->memberIsFolder) {
                subFolders.append(m->memberId);
            } else if (!seenIds.contains(m->memberId)) {
                seenIds.insert(m->memberId);
                out.append(m->memberId);
            }
        }
        // Reversed onto the stack so the first sub-folder is walked first.
        for (auto sub = subFolders.crbegin(); sub != subFolders.crend(); ++sub)
            stack.append(*sub);
    }
    return out;
}

QSet<QString> disabledIdsForFolderMove(const FolderEdges& edges, const QString& folderId) {
    QSet<QString> out = descendantFolderIds(edges, folderId);
    out.insert(folderId);
    return out;
}

QList<FolderRow> rootFolderList(const QList<FolderRow>& liveFolders,
                                const QList<FolderMembershipRow>& placements,
                                const QStringList& storedOrder) {
    QSet<QString> liveIds;
    liveIds.reserve(liveFolders.size());
    for (const auto& f : liveFolders)
        if (!f.deletedAt)
            liveIds.insert(f.id);
    const FolderEdges edges = folderEdgesOf(placements);
    QSet<QString> placedInLive;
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
    for (const auto& f : liveFolders) {
        if (f.deletedAt || taken.contains(f.id))
            continue;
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
    return applyRootOrder<FolderRow>(
        storedOrder, [](const FolderRow& f) { return f.id; }, sorted);
}

} // namespace quorlin
