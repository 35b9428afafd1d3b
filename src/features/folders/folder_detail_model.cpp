/*
 * Builds the rows of one folder page from three sources: the watched memberships of the folder,
 * FolderState (names, counts, listening, sort mode), and a recordings query over the recording
 * members. Any change in these triggers `_rebuild`. Watching starts only once both the library and
 * the folder id are set, in either order. Swipe removals hide their row at once and track it in
 * `_inFlight` and `_written`. The row is shown again when a rebuild no longer finds its key, when
 * the query that reflects the write settles with the row still present, or when the action fails.
 * Actions run through UserActions, whose callback emits `message`.
 */
#include "features/folders/folder_detail_model.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "features/folders/folder_state.h"
#include "features/shared/card/recording_card.h"

#include <algorithm>

namespace quorlin {

namespace {
// Tag for error-log entries and the UserActions helper.
constexpr auto kTag = "FolderDetail";

// An already finished task with empty text, so a declining `…Now` form still returns an awaitable
// task.
QCoro::Task<QString> nothing() {
    co_return QString();
}

// A stable sort, so entries with equal creation times keep their membership order.
void newestFirst(QList<FolderEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FolderEntry& a, const FolderEntry& b) { return a.createdAt > b.createdAt; });
}
} // namespace

// The UserActions callback turns each notice into the `message` signal.
FolderDetailModel::FolderDetailModel(QObject* parent)
    : KeyedListModelOf(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

// Both setters call `_start`, which does its work only on the second call, once both values are
// present.
FolderDetailModel::FolderDetailModel(Library& library, const QString& folderId, QObject* parent)
    : FolderDetailModel(parent) {
    setFolderId(folderId);
    setLibrary(&library);
}

FolderDetailModel::~FolderDetailModel() = default;

void FolderDetailModel::setLibrary(Library* library) {
    // Attaches only once and ignores null; attaching may start watching if the folder id is
    // already set.
    if (_library || !library) return;
    _library = library;
    emit libraryChanged();
    _start();
}

void FolderDetailModel::setFolderId(const QString& folderId) {
    // Set-once; an empty id is ignored, so a page can bind the property before it has a value.
    if (!_folderId.isEmpty() || folderId.isEmpty()) return;
    _folderId = folderId;
    emit folderIdChanged();
    _start();
}

void FolderDetailModel::_start() {
    // `_state` is set only after a successful start, so the guard stops a second run. Both setters
    // are set-once, so after a failure nothing calls this again.
    if (!_library || _folderId.isEmpty() || _state) return;
    try {
        _state = &_library->folderState();
        _children = _library->folders().watchChildren(_folderId);
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"),
                                   QString::fromUtf8(e.what()));
        // On failure, both sources are cleared and the message is stored, so `loading` turns false
        // and the page can show the error.
        _state = nullptr;
        _children.reset();
        _error = QString::fromUtf8(e.what());
        emit stateChanged();
        return;
    }
    // Membership changes rebuild the rows. When the membership query settles, removals waiting on
    // it are resolved. A failure stores the message for the `error` property.
    connect(_children.get(), &WatchedQueryBase::resultChanged, this, &FolderDetailModel::_rebuild);
    connect(_children.get(), &WatchedQueryBase::settled, this, [this] { _settled(Source::Children); });
    connect(_children.get(), &WatchedQueryBase::failed, this, [this](const QString& message) {
        _error = message;
        emit stateChanged();
    });
    connect(_state, &FolderState::foldersChanged, this, &FolderDetailModel::_rebuild);
    connect(_state, &FolderState::childCountsChanged, this, &FolderDetailModel::_rebuild);
    // Builds once right away, in case the queries already hold answers.
    _rebuild();
}

bool FolderDetailModel::loading() const {
    // An error ends loading. Otherwise, loading lasts until the folders are loaded, the
    // memberships have an answer, and the recordings are known. `_recordingsKnown` also becomes
    // true when there are no recording members.
    if (!_error.isEmpty()) return false;
    return !_state || !_state->foldersLoaded() || !_children || !_children->hasResult() || !_recordingsKnown;
}

bool FolderDetailModel::missing() const {
    // Checked only after the folders have loaded, so a page is not "missing" while its data is
    // still loading.
    return _state && _state->foldersLoaded() && !_state->findFolder(_folderId);
}

QString FolderDetailModel::_folderName() const {
    const FolderRow* folder = _state ? _state->findFolder(_folderId) : nullptr;
    return folder ? folder->name : QString();
}

QString FolderDetailModel::title() const {
    const QString name = _folderName();
    return name.isEmpty() ? QStringLiteral("Folder") : name;
}

bool FolderDetailModel::listening() const {
    // An unset `autoListen` reads as not listening.
    const FolderRow* folder = _state ? _state->findFolder(_folderId) : nullptr;
    return folder && folder->autoListen.value_or(false);
}

bool FolderDetailModel::manualSort() const {
    const FolderRow* folder = _state ? _state->findFolder(_folderId) : nullptr;
    return folder && folder->sortMode == QLatin1String(FolderRepository::kManualSort);
}

QStringList FolderDetailModel::recordingIds() const {
    QStringList out;
    // Follows row order and skips sub-folders, so it matches the order shown on the page.
    for (const FolderEntry& e : rows())
        if (!e.isFolder) out << e.memberId;
    return out;
}

QStringList FolderDetailModel::subtreeOf(const QString& folderId) const {
    // Without state, only the folder itself is returned; otherwise, the sorted ids
    // `disabledIdsForFolderMove` gives for it.
    if (!_state) return {folderId};
    const QSet<QString> ids = disabledIdsForFolderMove(_state->folderEdges(), folderId);
    QStringList out(ids.cbegin(), ids.cend());
    out.sort();
    return out;
}

QHash<int, QByteArray> FolderDetailModel::_roles() const {
    return {{MembershipIdRole, "membershipId"},
            {MemberIdRole, "memberId"},
            {IsFolderRole, "isFolder"},
            {NameRole, "name"},
            {TotalRole, "total"},
            {DescriptionRole, "description"},
            {ListeningRole, "listening"},
            {SectionRole, "section"},
            {CardRole, "card"}};
}

QVariant FolderDetailModel::_rowData(const FolderEntry& row, int role) const {
    switch (role) {
    case MembershipIdRole: return row.id;
    case MemberIdRole: return row.memberId;
    case IsFolderRole: return row.isFolder;
    // The display role and the name role share one value.
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case TotalRole: return row.counts.total();
    case DescriptionRole: return row.isFolder ? describeFolderContents(row.counts) : QString();
    // Sub-folders report their own flag, and recordings report the recording's `listen` field.
    case ListeningRole: return row.isFolder ? row.listening : row.recording.listen;
    case SectionRole: return row.section;
    // Only recordings carry a card; folder rows return an empty variant.
    case CardRole: return row.isFolder ? QVariant() : QVariant(recordingcard::cardData(row.recording));
    }
    return {};
}

void FolderDetailModel::_watchRecordings(const QStringList& ids) {
    _watchedRecordingIds = ids;
    // With no recording members, the query is dropped and the recordings count as known at once,
    // so loading can end.
    if (ids.isEmpty()) {
        _recordings.reset();
        _recordingById.clear();
        _recordingsKnown = true;
        return;
    }
    // The previous answer stays in use until the new query has one, so the page does not blink.
    _recordings = _library->recordings().watchByIds(ids);
    // The map is rebuilt whole from each answer, so recordings missing from the latest answer drop
    // out of the rows at the next rebuild.
    const auto take = [this] {
        QHash<QString, Recording> byId;
        for (const Recording& r : _recordings->result()) byId.insert(r.id, r);
        _recordingById = std::move(byId);
        _recordingsKnown = true;
        _rebuild();
    };
    // These connections belong to the new query object. The replaced query is destroyed by the
    // `unique_ptr` assignment above, so its connections go with it.
    connect(_recordings.get(), &WatchedQueryBase::resultChanged, this, take);
    connect(_recordings.get(), &WatchedQueryBase::settled, this, [this] { _settled(Source::Recordings); });
    connect(_recordings.get(), &WatchedQueryBase::failed, this, [this](const QString& message) {
        _error = message;
        emit stateChanged();
    });
    // A query that already holds an answer is applied now, which also rebuilds the rows.
    if (_recordings->hasResult()) take();
}

void FolderDetailModel::_rebuild() {
    // Without state or a membership answer, there is nothing to build; listeners are still told,
    // so `loading` and `title` refresh.
    if (!_state || !_children || !_children->hasResult()) {
        emit stateChanged();
        return;
    }
    const QList<FolderMembershipRow>& members = _children->result();

    QStringList recordingIds;
    for (const FolderMembershipRow& m : members)
        if (!m.memberIsFolder) recordingIds << m.memberId;
    // The ids are sorted and de-duplicated so the comparison ignores order and repeats; the
    // recordings query is replaced only when the set changes.
    recordingIds.sort();
    recordingIds.removeDuplicates();
    // The second clause covers the first build when no recordings are members: both lists are
    // empty, but nothing has marked the recordings known yet.
    if (recordingIds != _watchedRecordingIds || (!_recordingsKnown && !_recordings)) {
        _watchRecordings(recordingIds);
        // `take` has already run a nested `_rebuild` with the new answer, so this one stops.
        // Otherwise, the rows are built from the previous answer until the new one arrives.
        if (_recordings && _recordings->hasResult()) return; // rebuilt with the answer already
    }

    QList<FolderEntry> folders, recordings;
    QSet<QString> seen;
    for (const FolderMembershipRow& m : members) {
        // Deleted memberships are skipped. A member placed twice keeps only its first membership,
        // because `seen` is filled only for rows that were added.
        if (m.deletedAt || seen.contains(m.memberId)) continue;
        if (m.memberIsFolder) {
            // A membership of the folder in itself is ignored, as is a sub-folder FolderState does
            // not have.
            const FolderRow* f = m.memberId == _folderId ? nullptr : _state->findFolder(m.memberId);
            if (!f) continue;
            FolderEntry e;
            e.id = m.id;
            e.memberId = f->id;
            e.isFolder = true;
            e.name = f->name;
            e.counts = _state->countsOf(f->id);
            e.listening = f->autoListen.value_or(false);
            e.createdAt = f->createdAt;
            e.section = QStringLiteral("Folders");
            folders << e;
        } else {
            const auto it = _recordingById.constFind(m.memberId);
            // A recording not in the latest recordings answer is left out for now.
            if (it == _recordingById.constEnd()) continue;
            FolderEntry e;
            e.id = m.id;
            e.memberId = it->id;
            e.name = it->displayTitle();
            e.createdAt = it->createdAt;
            e.recording = *it;
            recordings << e;
        }
        seen.insert(m.memberId);
    }
    // In manual mode, both groups keep the membership order from the query.
    if (!manualSort()) {
        newestFirst(folders);
        newestFirst(recordings);
    }
    // The "Items" heading is set only when sub-folders are listed above the recordings; otherwise,
    // recordings have no section.
    const QString recordingsHeading = folders.isEmpty() ? QString() : QStringLiteral("Items");
    for (FolderEntry& e : recordings) e.section = recordingsHeading;

    QList<FolderEntry> next = folders + recordings;
    QSet<QString> keys;
    // The keys are gathered before `next` is moved into the model.
    for (const FolderEntry& e : next) keys.insert(e.id);
    setRows(std::move(next));
    // A removal has taken effect once its row is gone from what the database says: the key is free again.
    for (const QString& key : QSet<QString>(_inFlight))
        if (!keys.contains(key)) {
            _inFlight.remove(key);
            _written.remove(key);
            showKey(key);
        }
    // A successful build clears an earlier query error.
    if (!_error.isEmpty()) _error.clear();
    emit stateChanged();
}

void FolderDetailModel::_removalWritten(const QString& key, Source source) {
    // Nothing is recorded when a rebuild has already seen the row leave, because the key is no
    // longer in flight by then.
    if (_inFlight.contains(key)) _written.insert(key, source);
}

// Only removals written against the query that settled are resolved. `erase` returns the next
// iterator, so the loop goes on safely.
void FolderDetailModel::_settled(Source source) {
    // Rows the database dropped were shown again by _rebuild already; what is left is still there.
    for (auto it = _written.begin(); it != _written.end();) {
        if (it.value() != source) {
            ++it;
            continue;
        }
        const QString key = it.key();
        it = _written.erase(it);
        _inFlight.remove(key);
        showKey(key);
    }
}

ActionFailure FolderDetailModel::_showOnFailure(const QString& key, const QString& message) {
    // The callback holds the model weakly, so a failure reported after the page closes does
    // nothing.
    QPointer<FolderDetailModel> self(this);
    return {message, [self, key] {
                if (!self) return;
                self->_inFlight.remove(key);
                self->_written.remove(key);
                self->showKey(key);
            }};
}

// The `…Now` task is wrapped in a coroutine that only awaits it, so it can be handed off; the
// returned text is dropped here.
void FolderDetailModel::removeEntry(const QString& membershipId) {
    fireAndForget(
        [](QCoro::Task<QString> t) -> QCoro::Task<> { co_await std::move(t); }(removeEntryNow(membershipId)));
}
void FolderDetailModel::removeSubfolder(const QString& membershipId) {
    // It goes down the same path; `removeEntryNow` chooses the behaviour by the row's kind.
    removeEntry(membershipId);
}
void FolderDetailModel::moveEntry(int from, int to) {
    fireAndForget(
        [](QCoro::Task<QString> t) -> QCoro::Task<> { co_await std::move(t); }(moveEntryNow(from, to)));
}
void FolderDetailModel::addSubfolderTo(const QString& membershipId, const QString& targetFolderId) {
    fireAndForget([](QCoro::Task<QString> t) -> QCoro::Task<> {
        co_await std::move(t);
    }(addSubfolderToNow(membershipId, targetFolderId)));
}
void FolderDetailModel::moveSubfolderTo(const QString& membershipId, const QString& targetFolderId) {
    fireAndForget([](QCoro::Task<QString> t) -> QCoro::Task<> {
        co_await std::move(t);
    }(moveSubfolderToNow(membershipId, targetFolderId)));
}

QCoro::Task<QString> FolderDetailModel::removeEntryNow(QString membershipId) {
    const FolderEntry* found = findByKey(membershipId);
    if (!_library || !found) return nothing();
    // The row is copied before it is hidden, so the work below does not depend on the row
    // remaining in the list.
    const FolderEntry entry = *found;
    const QString folderName = _folderName();
    // The key is marked in flight before hiding, so a rebuild that no longer finds the membership
    // shows the key again and forgets it.
    _inFlight.insert(membershipId);
    hideKey(membershipId);
    if (entry.isFolder) {
        auto work = [](QPointer<FolderDetailModel> self, QPointer<Library> library, QString id,
                       QString folderName) -> QCoro::Task<QString> {
            if (!library) co_return QString();
            co_await library->folders().removeFromFolder(id);
            // Removing a membership shows up in the membership query, so that query's settling
            // resolves this key.
            if (self) self->_removalWritten(id, Source::Children);
            co_return QStringLiteral("Removed from “%1” — folder kept").arg(folderName);
        };
        return _actions.run(QStringLiteral("Could not remove a folder from a folder"),
                            work(this, _library, membershipId, folderName),
                            _showOnFailure(membershipId, QStringLiteral("Couldn’t remove — try again")));
    }
    auto work = [](QPointer<FolderDetailModel> self, QPointer<Library> library, QString folderId, QString id,
                   QString recordingId, QString folderName) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        // A recording also filed elsewhere only loses this membership. Otherwise, it goes to the
        // trash, and that shows up in the recordings query, so the key waits on `Recordings`. When
        // `moveToTrash` returns false, the text is empty.
        const bool elsewhere = co_await library->folders().isMemberElsewhere(folderId, recordingId);
        if (elsewhere) {
            co_await library->folders().removeFromFolder(id);
            if (self) self->_removalWritten(id, Source::Children);
            co_return QStringLiteral("Removed from “%1” — kept in its other folders").arg(folderName);
        }
        const bool trashed = library->recordings().moveToTrash(recordingId);
        if (self) self->_removalWritten(id, Source::Recordings);
        co_return trashed ? QStringLiteral("Moved to Trash") : QString();
    };
    return _actions.run(QStringLiteral("Could not delete a recording from a folder"),
                        work(this, _library, _folderId, membershipId, entry.memberId, folderName),
                        _showOnFailure(membershipId, QStringLiteral("Couldn’t delete — try again")));
}

QCoro::Task<QString> FolderDetailModel::moveEntryNow(int from, int to) {
    const QList<FolderEntry>& shown = rows();
    // Out-of-range indexes, a move to the same index, or no library are refused without any write.
    if (!_library || from == to || from < 0 || to < 0 || from >= shown.size() || to >= shown.size())
        return nothing();
    QList<FolderEntry> order = shown;
    order.move(from, to);
    // Sub-folders stay above the recordings.
    for (qsizetype i = 1; i < order.size(); ++i)
        if (order[i].isFolder && !order[i - 1].isFolder) return nothing();
    const FolderEntry& moved = order[to];
    // In manual mode, only neighbours of the same kind anchor the new position. With [F1, F2, R1,
    // R2], moving R2 to index 2 gives [F1, F2, R2, R1]: there is no preceding anchor because F2 is
    // a folder, and the following anchor is R1. The arguments go to `reorderBetween` as following,
    // then preceding.
    if (manualSort()) {
        std::optional<QString> preceding, following;
        if (to > 0 && order[to - 1].isFolder == moved.isFolder) preceding = order[to - 1].id;
        if (to + 1 < order.size() && order[to + 1].isFolder == moved.isFolder) following = order[to + 1].id;
        auto work = [](QPointer<Library> library, std::optional<QString> following,
                       std::optional<QString> preceding, QString movedId) -> QCoro::Task<QString> {
            if (library) co_await library->folders().reorderBetween(following, preceding, movedId);
            co_return QString();
        };
        return _actions.run(QStringLiteral("Could not reorder a folder"),
                            work(_library, following, preceding, moved.id));
    }
    // Outside manual mode, the whole shown order of membership ids is handed to `adoptOrder` for
    // this folder.
    QStringList ids;
    ids.reserve(order.size());
    for (const FolderEntry& e : order) ids << e.id;
    auto work = [](QPointer<Library> library, QString folderId, QStringList ids) -> QCoro::Task<QString> {
        if (library) co_await library->folders().adoptOrder(folderId, ids);
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not reorder a folder"), work(_library, _folderId, ids));
}

QCoro::Task<QString> FolderDetailModel::addSubfolderToNow(QString membershipId, QString targetFolderId) {
    const FolderEntry* entry = findByKey(membershipId);
    // Only sub-folder rows with a target qualify. The member folder's id is filed, so its
    // membership here stays.
    if (!_library || !entry || !entry->isFolder || targetFolderId.isEmpty()) return nothing();
    auto work = [](QPointer<Library> library, QString memberId, QString target) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        co_await library->folders().fileInto(target, memberId, true);
        co_return QStringLiteral("Added");
    };
    return _actions.run(QStringLiteral("Could not file a folder"),
                        work(_library, entry->memberId, targetFolderId));
}

QCoro::Task<QString> FolderDetailModel::moveSubfolderToNow(QString membershipId, QString targetFolderId) {
    const FolderEntry* entry = findByKey(membershipId);
    // Works on the membership id, with no hiding; the row changes when the membership query
    // reports the write.
    if (!_library || !entry || !entry->isFolder) return nothing();
    auto work = [](QPointer<Library> library, QString id, QString target) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        if (target.isEmpty())
            co_await library->folders().removeFromFolder(id);
        else
            co_await library->folders().transferMembership(id, target);
        co_return QStringLiteral("Moved");
    };
    return _actions.run(QStringLiteral("Could not move a folder"),
                        work(_library, membershipId, targetFolderId));
}

} // namespace quorlin
