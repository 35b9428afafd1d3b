/*
 * Combines four watched queries (folders, folder placements, live memberships and live recording
 * ids) into shared folder data. That data is an id-to-row index, the ordered root folder list,
 * per-folder child counts, the set of filed item ids and the set of folders with live sub-folders.
 * Each derived value is republished with its own signal only when it changes. Root folders need
 * folders and placements, while the counts and sets need folders, memberships and recordings, and
 * until all the inputs of a value have results, that value keeps what it had. The state also holds
 * the shared recording-drag flag.
 */
#include "features/folders/folder_state.h"

namespace quorlin {

FolderState::FolderState(FolderRepository& folders, RecordingRepository& recordings,
                         RootFolderOrderNotifier& rootOrder, Mode mode, QObject* parent)
    : QObject(parent), _rootOrder(rootOrder), _folders(folders.watchFolders(mode)),
      _placements(folders.watchFolderPlacements(mode)), _memberships(folders.watchAllLiveMemberships(mode)),
      // Live recordings as the recording lists show them, so counts match what a folder page lists.
      _liveRecordings(recordings.watchLiveIds(mode)) {
    // The index maps each id to its position in the current folders result and is rebuilt before
    // anything is emitted, so listeners calling findFolder see the new rows.
    const auto onFolders = [this] {
        _folderIndex.clear();
        const QList<FolderRow>& folders = _folders->result();
        _folderIndex.reserve(folders.size());
        for (qsizetype i = 0; i < folders.size(); ++i) _folderIndex.insert(folders[i].id, i);
        _updateRootFolders();
        _updateDerived();
        emit foldersChanged();
    };
    connect(_folders.get(), &WatchedQueryBase::resultChanged, this, onFolders);
    connect(_placements.get(), &WatchedQueryBase::resultChanged, this, &FolderState::_updateRootFolders);
    connect(_memberships.get(), &WatchedQueryBase::resultChanged, this, [this] {
        _updateDerived();
        emit foldersChanged();
    });
    connect(_liveRecordings.get(), &WatchedQueryBase::resultChanged, this, &FolderState::_updateDerived);
    // A failure of the folders or placements query stores its message as the root-folder error and
    // notifies, while the published root list stays as it was.
    for (WatchedQueryBase* q :
         {static_cast<WatchedQueryBase*>(_folders.get()), static_cast<WatchedQueryBase*>(_placements.get())})
        connect(q, &WatchedQueryBase::failed, this, [this](const QString& message) {
            _rootFoldersError = message;
            emit rootFoldersChanged();
        });
    connect(&_rootOrder, &RootFolderOrderNotifier::orderChanged, this, &FolderState::_updateRootFolders);
    // Inline queries already hold their first result.
    if (_folders->hasResult()) onFolders();
    else _updateRootFolders();
    _updateDerived();
}

const FolderRow* FolderState::findFolder(const QString& folderId) const {
    const auto it = _folderIndex.constFind(folderId);
    // The pointer points into the folders query's current result list, found through the position
    // stored in the index.
    return it == _folderIndex.constEnd() ? nullptr : &_folders->result().at(*it);
}

FolderState::~FolderState() = default;

void FolderState::setDraggingRecording(bool dragging) {
    if (dragging == _dragging) return;
    _dragging = dragging;
    emit draggingRecordingChanged();
}

void FolderState::_updateRootFolders() {
    // While an input is still loading, whatever was published stays.
    if (!_folders->hasResult() || !_placements->hasResult()) return;
    // Each update publishes a fresh immutable list rather than editing the old one in place.
    auto next = std::make_shared<const QList<FolderRow>>(
        rootFolderList(_folders->result(), _placements->result(), _rootOrder.order()));
    // A successful rebuild clears any error, and when the list is unchanged the signal fires only
    // to announce that the error was cleared.
    const bool hadError = !_rootFoldersError.isEmpty();
    _rootFoldersError.clear();
    if (_rootFolders && *_rootFolders == *next) {
        if (hadError) emit rootFoldersChanged();
        return;
    }
    _rootFolders = std::move(next);
    emit rootFoldersChanged();
}

void FolderState::_updateDerived() {
    if (!_folders->hasResult() || !_memberships->hasResult() || !_liveRecordings->hasResult()) return;
    QSet<QString> liveFolderIds;
    liveFolderIds.reserve(_folders->result().size());
    for (const auto& f : _folders->result()) liveFolderIds.insert(f.id);
    const auto& memberships = _memberships->result();

    FolderCountMap counts = childCountsByFolder(liveFolderIds, _liveRecordings->result(), memberships);
    // The first computation always emits, even if the counts are empty, so waiting listeners learn
    // that counts are ready.
    if (!_childCountsReady || counts != _childCounts) {
        _childCounts = std::move(counts);
        _childCountsReady = true;
        emit childCountsChanged();
    }

    QSet<QString> filed;
    QSet<QString> subParents;
    for (const auto& m : memberships) {
        // Deleted memberships, and memberships in folders that are not live, are skipped. A folder
        // member counts only when it is live itself: a live A holding a dead B does not make A a
        // sub-parent.
        if (m.deletedAt || !liveFolderIds.contains(m.folderId)) continue;
        if (!m.memberIsFolder)
            filed.insert(m.memberId);
        else if (liveFolderIds.contains(m.memberId))
            subParents.insert(m.folderId);
    }
    if (filed != _filedItemIds) {
        _filedItemIds = std::move(filed);
        emit filedItemIdsChanged();
    }
    if (subParents != _subParentIds) {
        _subParentIds = std::move(subParents);
        emit subParentIdsChanged();
    }
}

} // namespace quorlin
