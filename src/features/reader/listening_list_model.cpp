/*
 * Builds the listening screen's flat list from three watched queries: folders, all live folder
 * memberships and recordings on the listening list. It rebuilds the whole list whenever any of
 * them changes, but only once all three have results. The set of collapsed folders is held here,
 * survives rebuilds and is flipped by toggleFolder. After the first build, the reader's state
 * changes drive _onReader. It opens any collapsed folders above the recording being read and emits
 * followRequested with that recording's row.
 */
#include "features/reader/listening_list_model.h"

#include "data/repositories/folder_graph.h"
#include "features/reader/reader_controller.h"
#include "features/reader/reader_queue.h"
#include "features/shared/card/recording_card.h"

#include <QTimer>

#include <algorithm>

namespace quorlin {

ListeningListModel::ListeningListModel(QObject* parent) : KeyedListModelOf(parent) {}

ListeningListModel::~ListeningListModel() = default;

void ListeningListModel::setLibrary(Library* library) {
    // The library attaches once. The closing _rebuild covers results that are already present when
    // the queries are created.
    if (_library || !library) return;
    _library = library;
    _folders = library->folders().watchFolders();
    _memberships = library->folders().watchAllLiveMemberships();
    _listened = library->recordings().watchListening();
    for (WatchedQueryBase* q : {static_cast<WatchedQueryBase*>(_folders.get()),
                                static_cast<WatchedQueryBase*>(_memberships.get()),
                                static_cast<WatchedQueryBase*>(_listened.get())})
        connect(q, &WatchedQueryBase::resultChanged, this, &ListeningListModel::_rebuild);
    emit libraryChanged();
    _rebuild();
}

void ListeningListModel::setReader(ReaderController* reader) {
    if (_reader == reader) return;
    // Only the old reader's connections to this model are dropped. The new reader is followed at
    // once.
    if (_reader) _reader->disconnect(this);
    _reader = reader;
    if (_reader) connect(_reader, &ReaderController::stateChanged, this, &ListeningListModel::_onReader);
    emit readerChanged();
    _onReader();
}

QString ListeningListModel::countLabel() const {
    // For example, 1 gives "1 item will play" and 0 gives "0 items will play".
    return _itemCount == 1 ? QStringLiteral("1 item will play") : QString::number(_itemCount) + " items will play";
}

QHash<int, QByteArray> ListeningListModel::_roles() const {
    return {{KindRole, "kind"},         {DepthRole, "depth"},           {IdRole, "itemId"},
            {TextRole, "text"},         {PlayableRole, "playable"},     {CollapsedRole, "collapsed"},
            {HasMembersRole, "hasMembers"}, {CardRole, "card"}};
}

QVariant ListeningListModel::_rowData(const ListeningRow& row, int role) const {
    switch (role) {
    case KindRole:
        // The kind goes to QML as a plain string.
        return row.kind == ListeningRow::Kind::section  ? QStringLiteral("section")
               : row.kind == ListeningRow::Kind::folder ? QStringLiteral("folder")
                                                        : QStringLiteral("recording");
    case DepthRole: return row.depth;
    case IdRole: return row.id;
    case TextRole: return row.text;
    case PlayableRole: return row.playable;
    case CollapsedRole: return row.collapsed;
    case HasMembersRole: return row.hasMembers;
    case CardRole: return row.card;
    }
    return {};
}

QSet<QString> ListeningListModel::ancestorFoldersOf(const QList<FolderMembershipRow>& memberships,
                                                    const QString& recordingId) {
    // The "f:" and "r:" prefixes keep a folder and a recording that share an id apart. Deleted
    // memberships are left out.
    QHash<QString, QStringList> parentsOf; // member (recording or folder, keyed apart) -> folders holding it
    for (const FolderMembershipRow& m : memberships)
        if (!m.deletedAt) parentsOf[(m.memberIsFolder ? "f:" : "r:") + m.memberId].append(m.folderId);
    QSet<QString> out;
    QStringList todo = parentsOf.value("r:" + recordingId);
    while (!todo.isEmpty()) {
        const QString folder = todo.takeLast();
        if (out.contains(folder)) continue;
        out.insert(folder);
        todo += parentsOf.value("f:" + folder);
    }
    return out;
}

void ListeningListModel::toggleFolder(const QString& folderId) {
    // remove returns false when the folder was open, and then it is collapsed, so each call flips
    // the folder.
    if (!_collapsed.remove(folderId)) _collapsed.insert(folderId);
    _rebuild();
}

void ListeningListModel::followCurrent() {
    // With the memory cleared, _onReader acts even when the same recording is still current.
    _lastFollowed.clear();
    _onReader();
}

void ListeningListModel::_onReader() {
    // Before the first build the membership result may be missing. _rebuild calls this once it is
    // first ready.
    if (!_reader || !_ready) return;
    const QString id = _reader->status() == ReaderController::Status::idle ? QString() : _reader->currentId();
    // An idle reader, or the recording already followed, does nothing. This way state changes
    // during one recording do not reopen folders the user collapsed or scroll again.
    if (id.isEmpty() || id == _lastFollowed) return;
    _lastFollowed = id;
    // Only collapsed ancestors are opened. The rebuild runs before the row lookup, so the row
    // exists by then.
    const QSet<QString> hiding = ancestorFoldersOf(_memberships->result(), id) & _collapsed;
    if (!hiding.isEmpty()) {
        _collapsed -= hiding;
        _rebuild();
    }
    const int row = indexOfKey("rec:" + id);
    // The row is -1 when the recording is not shown at all (for example, not eligible), and then
    // nothing is emitted.
    if (row >= 0) emit followRequested(row);
}

void ListeningListModel::_rebuild() {
    // A null _folders means no library is attached yet. All three results are needed before
    // building.
    if (!_folders || !_folders->hasResult() || !_memberships->hasResult() || !_listened->hasResult()) return;
    const QList<FolderRow>& folders = _folders->result();
    const QList<FolderMembershipRow>& memberships = _memberships->result();

    QHash<QString, const Recording*> eligible;
    QList<const Recording*> eligibleNewestFirst;
    // A recording is eligible when it is on the list and has readable text. Eligibility decides
    // which recording cards appear and what headers count.
    for (const Recording& r : _listened->result())
        if (r.listen && readerqueue::hasReadableText(r)) {
            eligible.insert(r.id, &r);
            eligibleNewestFirst << &r;
        }
    // The stable sort keeps the query's order among recordings created at the same time.
    std::stable_sort(eligibleNewestFirst.begin(), eligibleNewestFirst.end(),
                     [](const Recording* a, const Recording* b) { return a->createdAt > b->createdAt; });

    QHash<QString, const FolderRow*> liveFolders;
    for (const FolderRow& f : folders)
        if (!f.deletedAt) liveFolders.insert(f.id, &f);
    QHash<QString, QList<const FolderMembershipRow*>> membersOf;
    for (const FolderMembershipRow& m : memberships)
        if (!m.deletedAt) membersOf[m.folderId].append(&m);
    // Each folder's members are ordered by position, ascending.
    for (auto& list : membersOf)
        std::stable_sort(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->position < b->position; });

    const QList<FolderRow> playing = readerqueue::playingFolders(folders, memberships);
    QSet<QString> covered;
    // Covered holds every recording in a playing folder's subtree, eligible or not. These
    // recordings never appear under loose items.
    for (const FolderRow& f : playing)
        for (const QString& id : folderSubtreeRecordingIds(memberships, f.id)) covered.insert(id);

    QList<ListeningRow> rows;
    QSet<QString> shownFolders, shownRecordings;
    // The header's playable number counts the eligible recordings anywhere in the folder's
    // subtree.
    auto playableOf = [&](const QString& folderId) {
        int n = 0;
        for (const QString& id : folderSubtreeRecordingIds(memberships, folderId))
            if (eligible.contains(id)) ++n;
        return n;
    };
    std::function<void(const FolderRow&, int)> addTree = [&](const FolderRow& folder, int depth) {
        // A folder reached a second time (nested inside another playing folder, or under two
        // parents) is shown only where it was first reached.
        if (shownFolders.contains(folder.id)) return;
        shownFolders.insert(folder.id);
        const QList<const FolderMembershipRow*> members = membersOf.value(folder.id);
        ListeningRow header;
        header.key = "folder:" + folder.id;
        header.kind = ListeningRow::Kind::folder;
        header.depth = depth;
        header.id = folder.id;
        header.text = folder.name;
        header.playable = playableOf(folder.id);
        header.collapsed = _collapsed.contains(folder.id);
        header.hasMembers = !members.isEmpty();
        rows << header;
        // A collapsed folder shows only its header. Its sub-folders are not marked shown, so a
        // playing folder under it gets its own top-level tree.
        if (header.collapsed) return;
        // Direct recordings come before sub-folders. Each recording appears once over the whole
        // list, even when two folders hold it.
        for (const FolderMembershipRow* m : members) {
            if (m->memberIsFolder) continue;
            const Recording* r = eligible.value(m->memberId);
            if (!r || shownRecordings.contains(r->id)) continue;
            shownRecordings.insert(r->id);
            rows << ListeningRow{"rec:" + r->id, ListeningRow::Kind::recording, depth + 1, r->id, {}, 0, false, false,
                                 recordingcard::cardData(*r)};
        }
        for (const FolderMembershipRow* m : members)
            if (m->memberIsFolder)
                if (const FolderRow* sub = liveFolders.value(m->memberId)) addTree(*sub, depth + 1);
    };

    // The section header appears only when some folder is playing.
    if (!playing.isEmpty()) {
        rows << ListeningRow{"section:folders", ListeningRow::Kind::section, 0, {}, QStringLiteral("PLAYING FOLDERS")};
        for (const FolderRow& f : playing) addTree(f, 0);
    }
    int looseCount = 0;
    QList<ListeningRow> loose;
    for (const Recording* r : eligibleNewestFirst) {
        if (covered.contains(r->id)) continue;
        ++looseCount;
        loose << ListeningRow{"rec:" + r->id, ListeningRow::Kind::recording, 0, r->id, {}, 0, false, false,
                              recordingcard::cardData(*r)};
    }
    // Loose recordings keep the newest-first order of eligibleNewestFirst.
    if (!loose.isEmpty()) {
        rows << ListeningRow{"section:loose", ListeningRow::Kind::section, 0, {}, QStringLiteral("LOOSE ITEMS")};
        rows += loose;
    }

    int coveredEligible = 0;
    // The item count does not depend on collapsing. For example, 3 eligible recordings in playing
    // folders plus 2 loose ones give 5, even when those folders are collapsed.
    for (const QString& id : std::as_const(covered))
        if (eligible.contains(id)) ++coveredEligible;

    setRows(std::move(rows));
    const bool wasReady = _ready;
    _ready = true;
    _eligibleCount = int(eligible.size());
    _playingFolderCount = int(playing.size());
    _itemCount = coveredEligible + looseCount;
    emit contentChanged();
    // The first build runs _onReader, because every earlier call returned while _ready was false.
    if (!wasReady) _onReader();
}

} // namespace quorlin
