/*
 * Builds what the reader speaks, from recordings and folder memberships. Only recordings whose
 * transcript is not blank are kept. listeningQueue walks each playing folder's subtree in folder
 * order, then appends the remaining listened recordings newest first, with each id queued once.
 * folderQueue walks one folder's subtree without the listen flag, and addPlacements labels items
 * with a folder. speechPieces splits text at sentence ends and cuts overlong sentences with
 * cutPoint; both treat a line break, or . ! ? or an ellipsis before a space or the end, as a
 * boundary.
 */
#include "features/reader/reader_queue.h"

#include "data/repositories/folder_graph.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quorlin::readerqueue {

bool hasReadableText(const Recording& recording) {
    // A whitespace-only transcript counts as empty, so such a recording never enters a queue.
    return !recording.transcript.trimmed().isEmpty();
}

ReaderQueueItem itemFrom(const Recording& recording) {
    const QString title = recording.title.trimmed();
    return {recording.id, title.isEmpty() ? QString::fromUtf8(kUntitled) : title, recording.transcript.trimmed(),
            recording.audioPath, recording.audioKey};
}

QString utterance(const ReaderQueueItem& item) {
    const QString title = item.title.trimmed();
    const QString text = item.text.trimmed();
    if (title.isEmpty()) return text;
    if (text.isEmpty()) return title;
    // A period is added only when the title does not already end a sentence: "Notes" becomes
    // "Notes.\nbody", while "Done?" stays as it is.
    const bool ended = title.endsWith('.') || title.endsWith('!') || title.endsWith('?');
    return title + (ended ? QString() : QStringLiteral(".")) + '\n' + text;
}

namespace {

bool isBreakSpace(QChar c) {
    // Paragraph and line separators count as break spaces alongside ordinary whitespace.
    return c.isSpace() || c == QChar(0x2029) || c == QChar(0x2028);
}

bool isLineBreak(QChar c) {
    return c == '\n' || c == '\r' || c == QChar(0x2029) || c == QChar(0x2028);
}

// Where to cut `text` at or before `limit`: after the last sentence end or line break, else after the last
// comma or semicolon, else at the last space; `limit` itself when there is none.
qsizetype cutPoint(const QString& text, qsizetype from, qsizetype limit) {
    // Each candidate holds the index just after its mark, or the space's own index, and -1 while
    // none is found; only the last of each kind before limit survives, so pieces stay as long as
    // possible.
    qsizetype sentence = -1, clause = -1, space = -1;
    for (qsizetype i = from; i < limit; ++i) {
        const QChar c = text.at(i);
        // The end of the text counts as a following space; a mark with no space after it, as in
        // "3.5", is never a cut.
        const bool spaceAfter = i + 1 >= text.size() || isBreakSpace(text.at(i + 1));
        if (isLineBreak(c)) sentence = i + 1;
        else if ((c == '.' || c == '!' || c == '?' || c == QChar(0x2026)) && spaceAfter) sentence = i + 1;
        else if ((c == ',' || c == ';' || c == ':') && spaceAfter) clause = i + 1;
        else if (isBreakSpace(c)) space = i;
    }
    // A candidate must lie past from, since a cut at from would give an empty piece and no
    // progress; with no candidate, a long word is split at exactly limit.
    if (sentence > from) return sentence;
    if (clause > from) return clause;
    if (space > from) return space;
    return limit;
}

} // namespace

QStringList speechPieces(const QString& text, int maxChars) {
    QStringList out;
    const qsizetype n = text.size();
    qsizetype from = 0;
    while (from < n) {
        // One sentence (or line) at a time, unless it is longer than the limit.
        qsizetype end = from;
        while (end < n) {
            const QChar c = text.at(end);
            ++end;
            if (isLineBreak(c)) break;
            if ((c == '.' || c == '!' || c == '?' || c == QChar(0x2026)) && (end >= n || isBreakSpace(text.at(end))))
                break;
        }
        // For example, "Hi, there you go" with maxChars 10: the comma beats the later space,
        // giving "Hi,". From index 3 the cut is at the space at 9, giving "there". The 7
        // characters left fit, giving "you go".
        if (end - from > maxChars) end = cutPoint(text, from, from + maxChars);
        const QString piece = text.mid(from, end - from).trimmed();
        // Whitespace-only stretches are dropped, so no piece is empty; empty text yields an empty
        // list.
        if (!piece.isEmpty()) out << piece;
        from = end;
    }
    return out;
}

// Chooses the auto-listen folders whose subtrees form the listening list. Any folder inside
// another chosen folder is dropped, so no subtree is walked twice.
QList<FolderRow> playingFolders(const QList<FolderRow>& liveFolders, const QList<FolderMembershipRow>& memberships) {
    QList<FolderRow> candidates;
    for (const FolderRow& f : liveFolders)
        if (f.autoListen.value_or(false) && !f.deletedAt) candidates << f;
    // Lower-cased names compared code unit by code unit; ties keep a stable order by id.
    std::stable_sort(candidates.begin(), candidates.end(), [](const FolderRow& a, const FolderRow& b) {
        const QString la = a.name.toLower(), lb = b.name.toLower();
        if (la != lb) return la < lb;
        return a.id < b.id;
    });
    const FolderEdges edges = folderEdgesOf(memberships);
    QHash<QString, QSet<QString>> below;
    for (const FolderRow& f : candidates) below.insert(f.id, descendantFolderIds(edges, f.id));
    // below holds an entry for every candidate; heldBy(f, g) means g is another candidate whose
    // descendants include f.
    auto heldBy = [&](const FolderRow& f, const FolderRow& g) { return g.id != f.id && below[g.id].contains(f.id); };
    QList<FolderRow> out;
    QSet<QString> covered;
    for (const FolderRow& f : candidates) {
        bool held = false;
        for (const FolderRow& g : candidates)
            // Held by a playing folder it does not itself hold (a loop is settled below, by order).
            if (heldBy(f, g) && !heldBy(g, f)) held = true;
        if (held || covered.contains(f.id)) continue;
        out << f;
        covered += below[f.id];
    }
    return out;
}

QList<ReaderQueueItem> listeningQueue(const QList<FolderRow>& liveFolders,
                                      const QList<FolderMembershipRow>& memberships,
                                      const QList<Recording>& listened) {
    QHash<QString, const Recording*> byId;
    // Stores pointers into listened, which is only read in this function.
    for (const Recording& r : listened)
        if (r.listen && hasReadableText(r)) byId.insert(r.id, &r);

    QList<ReaderQueueItem> out;
    QSet<QString> queued;
    for (const FolderRow& folder : playingFolders(liveFolders, memberships))
        for (const QString& id : orderedSubtreeRecordingIds(memberships, folder.id)) {
            const Recording* r = byId.value(id);
            if (!r || queued.contains(id)) continue;
            queued.insert(id);
            out << itemFrom(*r);
        }

    QList<const Recording*> loose;
    for (const Recording& r : listened)
        if (byId.contains(r.id) && !queued.contains(r.id)) loose << &r;
    std::stable_sort(loose.begin(), loose.end(),
                     [](const Recording* a, const Recording* b) { return a->createdAt > b->createdAt; });
    for (const Recording* r : loose) {
        // Guards against duplicate ids in listened, since byId keeps only one pointer per id.
        if (queued.contains(r->id)) continue;
        queued.insert(r->id);
        out << itemFrom(*r);
    }
    return out;
}

QList<ReaderQueueItem> folderQueue(const QList<FolderMembershipRow>& memberships,
                                   const QList<Recording>& recordings, const QString& folderId) {
    QHash<QString, const Recording*> byId;
    for (const Recording& r : recordings)
        if (hasReadableText(r)) byId.insert(r.id, &r);
    QList<ReaderQueueItem> out;
    for (const QString& id : orderedSubtreeRecordingIds(memberships, folderId))
        if (const Recording* r = byId.value(id)) out << itemFrom(*r);
    return out;
}

} // namespace quorlin::readerqueue

namespace quorlin::readerqueue {

// Gives each item the folder of its first live membership, in memberships order; items with none
// get an empty id and name. Folder memberships, deleted memberships, and memberships in deleted or
// unknown folders are skipped without claiming the slot, so a later membership in a live folder
// can still win.
void addPlacements(QList<ReaderQueueItem>& items, const QList<FolderRow>& liveFolders,
                   const QList<FolderMembershipRow>& memberships) {
    QHash<QString, const FolderRow*> folders;
    for (const FolderRow& f : liveFolders)
        if (!f.deletedAt) folders.insert(f.id, &f);
    QHash<QString, const FolderRow*> firstPlacement;
    for (const FolderMembershipRow& m : memberships) {
        if (m.deletedAt || m.memberIsFolder || firstPlacement.contains(m.memberId)) continue;
        if (const FolderRow* f = folders.value(m.folderId)) firstPlacement.insert(m.memberId, f);
    }
    for (ReaderQueueItem& item : items) {
        const FolderRow* f = firstPlacement.value(item.id);
        item.folderId = f ? f->id : QString();
        item.folderName = f ? f->name : QString();
    }
}

} // namespace quorlin::readerqueue
