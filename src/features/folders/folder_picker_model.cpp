/*
 * Drives the folder picker as a drill-down. _path holds the ids of the opened folders, and
 * _rebuild recomputes the listed rows for the last of them, or for the top level when it is empty,
 * from the folder state's live folders and parent-child edges. open, up, setDisabledIds,
 * setCurrentIds and the state's folder signals all rebuild. Every completed rebuild emits changed,
 * which refreshes title, buttonText and buttonEnabled together. setMode and setAllowRoot only emit
 * changed, since they affect texts and the button but not rows. createFolder runs through
 * UserActions, whose texts come out of message.
 */
#include "features/folders/folder_picker_model.h"

#include "data/diagnostics/error_log.h"
#include "data/repositories/folder_repository.h"
#include "features/folders/folder_state.h"

#include <algorithm>

namespace quorlin {

namespace {
constexpr auto kTag = "FolderPicker";

// A ready-made task for the early exit in createFolderNow, which is not itself a coroutine but
// must still return a task.
QCoro::Task<QString> nothing() {
    co_return QString();
}
} // namespace

FolderPickerModel::FolderPickerModel(QObject* parent)
    : KeyedListModelOf(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

FolderPickerModel::FolderPickerModel(Library& library, QObject* parent) : FolderPickerModel(parent) {
    setLibrary(&library);
}

FolderPickerModel::~FolderPickerModel() = default;

void FolderPickerModel::setLibrary(Library* library) {
    if (_library || !library) return;
    _library = library;
    try {
        _state = &library->folderState();
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"),
                                   QString::fromUtf8(e.what()));
        _state = nullptr;
        emit libraryChanged();
        return;
    }
    connect(_state, &FolderState::foldersChanged, this, &FolderPickerModel::_rebuild);
    connect(_state, &FolderState::rootFoldersChanged, this, &FolderPickerModel::_rebuild);
    emit libraryChanged();
    // If folders are not loaded yet, this only emits changed, and the foldersChanged connection
    // fills the list later.
    _rebuild();
}

void FolderPickerModel::setMode(const QString& mode) {
    // Setting the same mode again emits nothing.
    if (mode == _mode) return;
    _mode = mode;
    emit changed();
}
void FolderPickerModel::setDisabledIds(const QStringList& ids) {
    // The list is turned into a set, so duplicate ids collapse. There is no equality check, so
    // every call rebuilds and emits changed.
    _disabled = QSet<QString>(ids.cbegin(), ids.cend());
    _rebuild();
}
void FolderPickerModel::setCurrentIds(const QStringList& ids) {
    _current = QSet<QString>(ids.cbegin(), ids.cend());
    _rebuild();
}
void FolderPickerModel::setAllowRoot(bool allow) {
    if (allow == _allowRoot) return;
    _allowRoot = allow;
    emit changed();
}

QString FolderPickerModel::_nameOf(const QString& folderId) const {
    // Gives an empty name when there is no state or the id is not a live folder.
    const FolderRow* f = _state ? _state->findFolder(folderId) : nullptr;
    return f ? f->name : QString();
}

QString FolderPickerModel::title() const {
    // At the top, mode "link" gives "Add to folder" and any other mode gives "Move to folder";
    // inside a folder, the title is that folder's name.
    return atTop() ? _verb() + QStringLiteral(" to folder") : _nameOf(folderId());
}

QString FolderPickerModel::buttonText() const {
    // For example, mode "move" with "Drafts" open gives: Move to “Drafts”.
    if (!atTop()) return QStringLiteral("%1 to “%2”").arg(_verb(), _nameOf(folderId()));
    return _allowRoot ? QStringLiteral("Move to root") : QStringLiteral("Choose a folder above");
}

bool FolderPickerModel::buttonEnabled() const {
    if (atTop()) return _allowRoot;
    // A current folder can be opened but not chosen, so inside it the button is off, just as it is
    // inside a disabled one.
    return !_disabled.contains(folderId()) && !_current.contains(folderId());
}

bool FolderPickerModel::open(const QString& folderId) {
    // Only a row listed at the current level can be opened. An id from another level, or a
    // disabled row, returns false and leaves the path unchanged.
    const FolderPickerRow* row = findByKey(folderId);
    if (!row || row->disabled) return false;
    _path << folderId;
    _rebuild();
    return true;
}

void FolderPickerModel::up() {
    // Calling up at the top level does nothing.
    if (_path.isEmpty()) return;
    _path.removeLast();
    _rebuild();
}

void FolderPickerModel::_rebuild() {
    // Without state or loaded folders, the rows stay as they were, but changed still fires so the
    // derived properties are re-read.
    if (!_state || !_state->foldersLoaded()) {
        emit changed();
        return;
    }
    // A folder on the way that was deleted meanwhile (here or on another device) closes.
    while (!_path.isEmpty() && !_state->findFolder(_path.constLast())) _path.removeLast();

    const FolderEdges edges = _state->folderEdges();
    QList<FolderRow> listed;
    // At the top, a live folder is listed unless some edge from a live parent other than itself
    // points to it; a self-edge alone does not hide a folder.
    if (_path.isEmpty()) {
        QSet<QString> children;
        for (const FolderEdge& e : edges)
            if (_state->findFolder(e.parentId) && e.childId != e.parentId) children.insert(e.childId);
        for (const FolderRow& f : _state->liveFolders())
            if (!children.contains(f.id)) listed << f;
    } else {
        // Inside a folder, the children of the open folder are listed: self-edges are skipped,
        // only live children are kept, and `seen` keeps duplicate edges from adding a row twice.
        const QString open = _path.constLast();
        QSet<QString> seen;
        for (const FolderEdge& e : edges)
            if (e.parentId == open && e.childId != open && !seen.contains(e.childId))
                if (const FolderRow* f = _state->findFolder(e.childId)) {
                    seen.insert(f->id);
                    listed << *f;
                }
    }
    // By name, case aside, at every level (the database's order puts "Zeta" before "alpha").
    std::stable_sort(listed.begin(), listed.end(), [](const FolderRow& a, const FolderRow& b) {
        // The sort is stable, so folders whose names compare equal keep the order they were
        // collected in.
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    QList<FolderPickerRow> next;
    next.reserve(listed.size());
    for (const FolderRow& f : listed)
        next << FolderPickerRow{f.id, f.name, _disabled.contains(f.id), _current.contains(f.id)};
    setRows(std::move(next));
    emit changed();
}

QHash<int, QByteArray> FolderPickerModel::_roles() const {
    return {
        {FolderIdRole, "folderId"}, {NameRole, "name"}, {DisabledRole, "disabled"}, {CurrentRole, "current"}};
}

QVariant FolderPickerModel::_rowData(const FolderPickerRow& row, int role) const {
    switch (role) {
    case FolderIdRole: return row.id;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case DisabledRole: return row.disabled;
    case CurrentRole: return row.current;
    }
    return {};
}

void FolderPickerModel::createFolder(const QString& name) {
    _actions.start(QStringLiteral("Could not create a folder"), createFolderNow(name));
}

QCoro::Task<QString> FolderPickerModel::createFolderNow(QString name) {
    // With no library, or a blank or whitespace-only name, nothing is created and no text is
    // reported.
    if (!_library || name.trimmed().isEmpty()) return nothing();
    // The coroutine takes everything by value into its frame. The parent is read when the action
    // starts, so the folder lands where the picker was open at that moment even if the user
    // navigates away.
    auto work = [](QPointer<Library> library, QString name, QString parent) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        // An empty parent id means the top level and is passed as nullopt.
        const std::optional<QString> under = parent.isEmpty() ? std::nullopt : std::optional<QString>(parent);
        co_await library->folders().createFolder(name, under);
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not create a folder"), work(_library, name, folderId()));
}

} // namespace quorlin
