/*
 * Builds the rows of a QML list of top-level folders from the shared folder state and keeps them
 * current. setLibrary attaches once, takes the library's folder state, and connects its
 * root-folder and child-count signals to _rebuild. _rebuild recomputes every row and hands the
 * whole list to setRows. loading stays true until the first rebuild that finds a root folder list.
 * error mirrors the state's root-folder error, or holds the exception text when the folder state
 * could not be obtained.
 */
#include "features/folders/folder_list_model.h"

#include "data/diagnostics/error_log.h"
#include "features/folders/folder_state.h"

namespace quorlin {

namespace {
constexpr auto kTag = "Folders";
}

// The badge total comes from counts.total(), and a folder whose autoListen is unset shows as not
// listening.
FolderListRow folderListRow(const FolderRow& folder, const FolderCounts& counts) {
    return {folder.id, folder.name, counts.total(), describeFolderContents(counts),
            folder.autoListen.value_or(false)};
}

FolderListModel::FolderListModel(QObject* parent) : KeyedListModelOf(parent) {}

FolderListModel::FolderListModel(Library& library, QObject* parent) : FolderListModel(parent) {
    setLibrary(&library);
}

FolderListModel::~FolderListModel() = default;

void FolderListModel::setLibrary(Library* library) {
    // While a library is attached, any later one is ignored, and so is a null one.
    if (_library || !library) return;
    _library = library;
    try {
        _state = &library->folderState();
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"),
                                   QString::fromUtf8(e.what()));
        _error = QString::fromUtf8(e.what());
        // Nothing gets connected on this path, so no rebuild will ever clear loading; it is
        // cleared here so the view stops waiting and shows the error instead.
        _loading = false;
        emit errorChanged();
        emit loadingChanged();
        emit libraryChanged();
        return;
    }
    connect(_state, &FolderState::rootFoldersChanged, this, &FolderListModel::_rebuild);
    connect(_state, &FolderState::childCountsChanged, this, &FolderListModel::_rebuild);
    // Rebuild once now, since the state may already hold its lists and the signals only report
    // later changes.
    _rebuild();
    emit libraryChanged();
}

QHash<int, QByteArray> FolderListModel::_roles() const {
    return {{FolderIdRole, "folderId"},
            {NameRole, "name"},
            {TotalRole, "total"},
            {DescriptionRole, "description"},
            {ListeningRole, "listening"}};
}

QVariant FolderListModel::_rowData(const FolderListRow& row, int role) const {
    switch (role) {
    case FolderIdRole: return row.id;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case TotalRole: return row.total;
    case DescriptionRole: return row.description;
    case ListeningRole: return row.listening;
    }
    return {};
}

void FolderListModel::_rebuild() {
    // The error is synced before the early return below, so a failure reported while roots are
    // still missing still reaches the view.
    const QString error = _state->rootFoldersError();
    if (error != _error) {
        _error = error;
        emit errorChanged();
    }
    const auto roots = _state->rootFolders();
    if (!roots) return; // still loading: whatever is shown stays
    QList<FolderListRow> next;
    next.reserve(roots->size());
    for (const FolderRow& f : *roots) next << folderListRow(f, _state->countsOf(f.id));
    setRows(std::move(next));
    // loading turns false only on the first rebuild that has a root list, and later rebuilds leave
    // it alone.
    if (_loading) {
        _loading = false;
        emit loadingChanged();
    }
}

} // namespace quorlin
