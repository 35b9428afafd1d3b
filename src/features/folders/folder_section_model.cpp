/*
 * Backs the folder part of the sidebar with three things: root-folder rows rebuilt from the shared
 * folder state, a trash count from a watched query, and the drop and listen actions. setLibrary
 * wires the state's root and child-count signals to _rebuildRows and the trash query to
 * _updateTrashCount, then runs both once. draggingRecording is not stored here; it is read from
 * and written to the folder state, so every model sharing that state sees the same drag. The
 * Q_INVOKABLE actions start tasks through UserActions, which reports their texts via message,
 * while the awaitable versions return those texts to the caller.
 */
#include "features/folders/folder_section_model.h"

#include "data/diagnostics/error_log.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/folders/folder_state.h"
#include "features/shared/trash_action.h"
#include "core/async.h"

namespace quorlin {

namespace {
constexpr auto kTag = "FolderSection";
}

FolderSectionModel::FolderSectionModel(QObject* parent)
    : KeyedListModelOf(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

FolderSectionModel::FolderSectionModel(Library& library, QObject* parent) : FolderSectionModel(parent) {
    setLibrary(&library);
}

FolderSectionModel::~FolderSectionModel() = default;

void FolderSectionModel::setLibrary(Library* library) {
    if (_library || !library) return;
    _library = library;
    try {
        _state = &library->folderState();
        // Both are obtained inside the try, so a failure in either leaves the model with neither.
        _trashCountQuery = library->recordings().watchTrashCount();
    } catch (const std::exception& e) {
        // The database error is shown where the library is opened; the sidebar then shows no folders.
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"),
                                   QString::fromUtf8(e.what()));
        _state = nullptr;
        // The state is nulled so draggingRecording reads false and setDraggingRecording does
        // nothing, and the query is reset so no trash count is ever read from it.
        _trashCountQuery.reset();
        emit libraryChanged();
        return;
    }
    connect(_state, &FolderState::rootFoldersChanged, this, &FolderSectionModel::_rebuildRows);
    connect(_state, &FolderState::childCountsChanged, this, &FolderSectionModel::_rebuildRows);
    connect(_state, &FolderState::draggingRecordingChanged, this,
            &FolderSectionModel::draggingRecordingChanged);
    connect(_trashCountQuery.get(), &WatchedQueryBase::resultChanged, this,
            &FolderSectionModel::_updateTrashCount);
    _rebuildRows();
    _updateTrashCount();
    emit libraryChanged();
    // If a drag is already in progress when the library attaches, it is announced, because
    // draggingRecording has just gone from false (no state) to true.
    if (_state->draggingRecording()) emit draggingRecordingChanged();
}

QHash<int, QByteArray> FolderSectionModel::_roles() const {
    return {{FolderIdRole, "folderId"},
            {NameRole, "name"},
            {CountRole, "count"},
            {HasSubfoldersRole, "hasSubfolders"},
            {ListeningRole, "listening"}};
}

QVariant FolderSectionModel::_rowData(const FolderSectionRow& row, int role) const {
    switch (role) {
    case FolderIdRole: return row.id;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case CountRole: return row.count;
    case HasSubfoldersRole: return row.hasSubfolders;
    case ListeningRole: return row.listening;
    }
    return {};
}

bool FolderSectionModel::draggingRecording() const {
    // Without a state, this reads as not dragging.
    return _state && _state->draggingRecording();
}

void FolderSectionModel::setDraggingRecording(bool dragging) {
    if (_state) _state->setDraggingRecording(dragging);
}

void FolderSectionModel::_rebuildRows() {
    QList<FolderSectionRow> next;
    // While root folders are still loading, an empty list is published, so unlike the folder list
    // model this one drops its earlier rows.
    if (const auto roots = _state->rootFolders()) {
        next.reserve(roots->size());
        for (const FolderRow& f : *roots) {
            const FolderCounts counts = _state->countsOf(f.id);
            // count is the live sub-folders plus live items, and hasSubfolders comes from the
            // folder part of the same counts.
            next << FolderSectionRow{f.id, f.name, counts.total(), counts.folders > 0,
                                     f.autoListen.value_or(false)};
        }
    }
    setRows(std::move(next)); // only the difference reaches the views
}

void FolderSectionModel::_updateTrashCount() {
    const int trashed = _trashCountQuery->result();
    // The signal fires only when the count actually changes.
    if (trashed == _trashCount) return;
    _trashCount = trashed;
    emit trashCountChanged();
}

QString FolderSectionModel::_folderName(const QString& folderId) const {
    // This is a linear search over the live folders, and it gives an empty name for an unknown id
    // or when there is no state.
    if (_state)
        for (const FolderRow& f : _state->liveFolders())
            if (f.id == folderId) return f.name;
    return {};
}

void FolderSectionModel::createRootFolder(const QString& name) {
    _actions.start(QStringLiteral("Could not create a folder"), createFolder(name));
}
void FolderSectionModel::dropOnFolder(const QString& folderId, const QString& recordingId) {
    // This runs the same task as fileRecording, started here with no caller awaiting it.
    _actions.start(QStringLiteral("Could not file a recording"), _file(folderId, recordingId));
}
void FolderSectionModel::dropOnTrash(const QString& recordingId) {
    // The trash task is driven by fireAndForget instead of _actions.start; the wrapping coroutine
    // only awaits it and drops the returned text.
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(
        trashRecording(recordingId)));
}
void FolderSectionModel::toggleListen(const QString& folderId) {
    // A folder not in the rows counts as not listening, so toggling it asks to turn listening on.
    bool listening = false;
    if (const FolderSectionRow* row = findByKey(folderId)) listening = row->listening;
    _actions.start(QStringLiteral("Could not change listening for a folder"),
                   setListening(folderId, !listening));
}

QCoro::Task<QString> FolderSectionModel::createFolder(QString name) {
    return _actions.run(QStringLiteral("Could not create a folder"),
                        [](QPointer<Library> library, QString name) -> QCoro::Task<QString> {
                            // The check runs inside the coroutine, so a library destroyed before
                            // the task starts results in nothing being created and no text.
                            if (!library || name.trimmed().isEmpty()) co_return QString();
                            co_await library->folders().createFolder(name);
                            co_return QString();
                        }(_library, name));
}

QCoro::Task<QString> FolderSectionModel::fileRecording(QString folderId, QString recordingId) {
    return _actions.run(QStringLiteral("Could not file a recording"), _file(folderId, recordingId));
}

QCoro::Task<QString> FolderSectionModel::trashRecording(QString recordingId) {
    // With no library or an empty id, the task finishes at once with no text.
    if (!_library || recordingId.isEmpty()) return []() -> QCoro::Task<QString> { co_return QString(); }();
    QPointer<Library> library = _library;
    // The repository is fetched through the captured QPointer each time the callback is called,
    // rather than being held by reference.
    return trashaction::moveToTrash(
        _actions, [library]() -> RecordingRepository& { return library->recordings(); }, std::move(recordingId));
}

QCoro::Task<QString> FolderSectionModel::setListening(QString folderId, bool listen) {
    return _actions.run(QStringLiteral("Could not change listening for a folder"),
                        [](QPointer<Library> library, QString folderId, bool listen) -> QCoro::Task<QString> {
                            // The change is made through setFolderListenSubtree; without a
                            // library, nothing happens and no text is reported.
                            if (library) co_await library->folders().setFolderListenSubtree(folderId, listen);
                            co_return QString();
                        }(_library, folderId, listen));
}

QCoro::Task<QString> FolderSectionModel::_file(QString folderId, QString recordingId) {
    if (!_library || recordingId.isEmpty()) co_return QString();
    // The name is read before the await, so the text shows the folder's name as it was at drop
    // time; an unknown id leaves the name empty.
    const QString name = _folderName(folderId);
    // For example, filing into “Drafts” gives: Added to “Drafts”, but only when filing.added is
    // set.
    const FolderRepository::Filing filing =
        co_await _library->folders().fileIntoReporting(folderId, recordingId);
    // Filing what is already there changes nothing, so there is nothing to say.
    co_return filing.added ? QStringLiteral("Added to “%1”").arg(name) : QString();
}

} // namespace quorlin
