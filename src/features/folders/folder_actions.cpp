/*
 * Builds the menu entries for one folder and runs the chosen folder actions against the attached
 * library. Read-only queries such as names, parents, subtrees and delete wording go through
 * `_stateOrNull` to the shared FolderState. Each action has two forms. The fire-and-forget form
 * hands the matching `…Now` task to `UserActions::start`. The `…Now` form wraps the repository
 * calls in a coroutine lambda and passes it to `UserActions::run` with a failure heading. The
 * library must be attached once through `setLibrary`; until then, reads return empty answers and
 * actions do nothing.
 */
#include "features/folders/folder_actions.h"

#include "data/diagnostics/error_log.h"
#include "data/repositories/folder_graph.h"
#include "data/repositories/folder_repository.h"
#include "features/folders/folder_state.h"

#include <QPointer>

namespace quorlin {

namespace {
// Tag for error-log entries here and for the UserActions helper.
constexpr auto kTag = "FolderActions";

// One menu map; only the delete entry passes `destructive` as true.
QVariantMap entry(const char* key, const QString& text, bool destructive = false) {
    return {{QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("text"), text},
            {QStringLiteral("destructive"), destructive}};
}

// An already finished task with empty text, so a `…Now` form that declines still returns something
// awaitable.
QCoro::Task<QString> nothing() {
    co_return QString();
}

// The live placements of a folder whose parent is a live folder, first by position.
QCoro::Task<QList<FolderMembershipRow>> livePlacements(Library& library, QString folderId) {
    QList<FolderMembershipRow> out = co_await library.folders().placementsOf(folderId, true);
    const FolderState& state = library.folderState();
    // Placements are kept only when their parent is a folder FolderState knows and is not the
    // folder itself.
    out.removeIf([&](const FolderMembershipRow& m) {
        return !state.findFolder(m.folderId) || m.folderId == folderId;
    });
    co_return out;
}
} // namespace

// UserActions gets a callback that re-emits its text as `message`, which is how notices reach the
// page.
FolderActions::FolderActions(QObject* parent)
    : QObject(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

// Delegates so the UserActions setup lives in one constructor, then attaches the library.
FolderActions::FolderActions(Library& library, QObject* parent) : FolderActions(parent) {
    setLibrary(&library);
}

FolderActions::~FolderActions() = default;

void FolderActions::setLibrary(Library* library) {
    // Only the first non-null library is kept, so `libraryChanged` fires at most once and later
    // calls are ignored.
    if (_library || !library) return;
    _library = library;
    emit libraryChanged();
}

// Returns null when no library is attached or `folderState()` throws. The exception is logged, not
// rethrown, so every reader falls back to an empty answer.
FolderState* FolderActions::_stateOrNull() const {
    if (!_library) return nullptr;
    try {
        return &_library->folderState();
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"),
                                   QString::fromUtf8(e.what()));
        return nullptr;
    }
}

// Entries come in menu order. Move Up and Move Down depend on the folder's index among the root
// folders. With roots [a, b, c], a gets only Move Down, b gets both, and c gets only Move Up. A
// folder that is not a root keeps `at` at -1 and gets neither.
QVariantList FolderActions::menuFor(const QString& folderId) const {
    const FolderState* state = _stateOrNull();
    const FolderRow* folder = state ? state->findFolder(folderId) : nullptr;
    if (!folder) return {};
    QVariantList out{entry("newSubfolder", QStringLiteral("New Subfolder")),
                     entry("rename", QStringLiteral("Rename"))};
    // When `rootFolders()` yields nothing, neither move entry is offered.
    if (const auto roots = state->rootFolders()) {
        qsizetype at = -1;
        for (qsizetype i = 0; i < roots->size(); ++i)
            if (roots->at(i).id == folderId) at = i;
        if (at > 0) out << entry("moveUp", QStringLiteral("Move Up"));
        if (at >= 0 && at < roots->size() - 1) out << entry("moveDown", QStringLiteral("Move Down"));
    }
    out << entry("fileInto", QStringLiteral("File into Folder…"))
        << entry("moveTo", QStringLiteral("Move to Folder…"))
        << entry("listen", folder->autoListen.value_or(false) ? QStringLiteral("Remove from Play List")
                                                              : QStringLiteral("Add to Play List"));
    // "Sort Newest First" is offered only while the folder uses the manual sort mode.
    if (folder->sortMode == QLatin1String(FolderRepository::kManualSort))
        out << entry("sortNewest", QStringLiteral("Sort Newest First"));
    out << entry("delete", QStringLiteral("Delete Folder"), true)
        << entry("cancel", QStringLiteral("Cancel"));
    return out;
}

QString FolderActions::folderName(const QString& folderId) const {
    const FolderState* state = _stateOrNull();
    const FolderRow* folder = state ? state->findFolder(folderId) : nullptr;
    return folder ? folder->name : QString();
}

// Self-edges and edges from folders that FolderState no longer has do not count as a parent.
bool FolderActions::hasParent(const QString& folderId) const {
    const FolderState* state = _stateOrNull();
    if (!state) return false;
    for (const FolderEdge& e : state->folderEdges())
        if (e.childId == folderId && e.parentId != folderId && state->findFolder(e.parentId)) return true;
    return false;
}

// The ids come from `disabledIdsForFolderMove` over the current edges and are sorted to give the
// set a stable order. Without state, only the folder itself is returned.
QStringList FolderActions::subtreeIds(const QString& folderId) const {
    const FolderState* state = _stateOrNull();
    if (!state) return {folderId};
    const QSet<QString> ids = disabledIdsForFolderMove(state->folderEdges(), folderId);
    QStringList out(ids.cbegin(), ids.cend());
    out.sort();
    return out;
}

QString FolderActions::deleteTitle(const QString& folderId) const {
    return QStringLiteral("Delete “%1”?").arg(folderName(folderId));
}

// The generic wording is used while child counts are loading or unknown for this folder. The
// "empty" wording appears only when the counts are known and total zero.
QString FolderActions::deleteMessage(const QString& folderId) const {
    const FolderState* state = _stateOrNull();
    if (!state || state->childCountsLoading() || !state->childCounts().contains(folderId))
        return QStringLiteral("Everything inside moves up one level — no recordings are deleted.");
    const FolderCounts counts = state->countsOf(folderId);
    if (counts.total() == 0) return QStringLiteral("This folder is empty — nothing else is affected.");
    return QStringLiteral("Everything inside (%1) moves up one level — no recordings are deleted.")
        .arg(describeFolderContents(counts));
}

// ---- actions ----

void FolderActions::createFolder(const QString& name, const QString& parentFolderId) {
    // The fire forms return nothing to the caller; `start` awaits the task and the outcome reaches
    // the page through `message`.
    _actions.start(QStringLiteral("Could not create a folder"), createFolderNow(name, parentFolderId));
}
void FolderActions::rename(const QString& folderId, const QString& name) {
    _actions.start(QStringLiteral("Could not rename a folder"), renameNow(folderId, name));
}
void FolderActions::fileInto(const QString& folderId, const QString& targetFolderId) {
    _actions.start(QStringLiteral("Could not file a folder"), fileIntoNow(folderId, targetFolderId));
}
void FolderActions::moveTo(const QString& folderId, const QString& targetFolderId) {
    _actions.start(QStringLiteral("Could not move a folder"), moveToNow(folderId, targetFolderId));
}
// The current flag is read now and the opposite is sent, so an unset flag turns listening on. An
// unknown folder does nothing.
void FolderActions::toggleListen(const QString& folderId) {
    const FolderState* state = _stateOrNull();
    const FolderRow* folder = state ? state->findFolder(folderId) : nullptr;
    if (!folder) return;
    _actions.start(QStringLiteral("Could not change listening for a folder"),
                   setListeningNow(folderId, !folder->autoListen.value_or(false)));
}
void FolderActions::sortNewestFirst(const QString& folderId) {
    _actions.start(QStringLiteral("Could not sort a folder"), sortNewestFirstNow(folderId));
}
void FolderActions::deleteFolder(const QString& folderId) {
    _actions.start(QStringLiteral("Could not delete a folder"), deleteFolderNow(folderId));
}

// The awaitable forms hand the work to UserActions (which logs and words failures); `run` is awaited by
// `start` above as well, so each action is written once.
QCoro::Task<QString> FolderActions::createFolderNow(QString name, QString parentFolderId) {
    // A blank or whitespace-only name is refused before the repository is touched; a valid name is
    // passed untrimmed.
    if (!_library || name.trimmed().isEmpty()) return nothing();
    // The lambda captures nothing and takes its arguments by value, so they live in the coroutine
    // frame. The library is held as a QPointer, so a library destroyed before the coroutine starts
    // yields empty text instead of a dangling call.
    auto work = [](QPointer<Library> library, QString name, QString parent) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        // An empty parent id stands for the top level and is passed as no parent.
        const std::optional<QString> under = parent.isEmpty() ? std::nullopt : std::optional<QString>(parent);
        co_await library->folders().createFolder(name, under);
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not create a folder"), work(_library, name, parentFolderId));
}

QCoro::Task<QString> FolderActions::renameNow(QString folderId, QString name) {
    // Same blank-name refusal as creating a folder.
    if (!_library || name.trimmed().isEmpty()) return nothing();
    auto work = [](QPointer<Library> library, QString id, QString name) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        // A folder deleted meanwhile (here or on another device) is not brought back by a rename.
        if (!library->folders().liveFolder(id))
            throw std::invalid_argument(FolderRepository::kNoFolderMessage);
        co_await library->folders().renameFolder(id, name);
        co_return QString();
    };
    // The `invalid_argument` thrown above surfaces through `run` under the "Could not rename"
    // heading, not as an exception to the caller.
    return _actions.run(QStringLiteral("Could not rename a folder"), work(_library, folderId, name));
}

// Runs synchronously with no repository write here; the reordered root ids go to FolderState. For
// example, with [a, b, c], `moveUp(b)` gives from 1, to 0, and [b, a, c]. A folder that is not a
// root, or a step past either end, is ignored.
void FolderActions::moveInRootOrder(const QString& folderId, int step) {
    FolderState* state = _stateOrNull();
    const auto roots = state ? state->rootFolders() : nullptr;
    if (!roots) return;
    QStringList order;
    order.reserve(roots->size());
    for (const FolderRow& f : *roots) order << f.id;
    const qsizetype from = order.indexOf(folderId);
    const qsizetype to = from + step;
    if (from < 0 || to < 0 || to >= order.size()) return;
    order.move(from, to);
    state->setRootOrder(order);
}

QCoro::Task<QString> FolderActions::fileIntoNow(QString folderId, QString targetFolderId) {
    // An empty target is refused here; `fileInto` takes the target first and the folder being
    // filed second.
    if (!_library || targetFolderId.isEmpty()) return nothing();
    auto work = [](QPointer<Library> library, QString id, QString target) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        co_await library->folders().fileInto(target, id, true);
        co_return QStringLiteral("Filed");
    };
    return _actions.run(QStringLiteral("Could not file a folder"), work(_library, folderId, targetFolderId));
}

QCoro::Task<QString> FolderActions::moveToNow(QString folderId, QString targetFolderId) {
    if (!_library) return nothing();
    auto work = [](QPointer<Library> library, QString id, QString target) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        // Only placements under live parents count. With an empty target, every such placement is
        // removed so the folder ends at the top level. With no placements, the folder is filed
        // into the target. Otherwise, only the first placement by position is transferred.
        const QList<FolderMembershipRow> placements = co_await livePlacements(*library, id);
        if (target.isEmpty()) {
            if (placements.isEmpty()) co_return QString(); // already at the top level
            for (const FolderMembershipRow& m : placements)
                co_await library->folders().removeFromFolder(m.id);
        } else if (placements.isEmpty()) {
            co_await library->folders().fileInto(target, id, true);
        } else {
            co_await library->folders().transferMembership(placements.first().id, target);
        }
        co_return QStringLiteral("Moved");
    };
    return _actions.run(QStringLiteral("Could not move a folder"), work(_library, folderId, targetFolderId));
}

QCoro::Task<QString> FolderActions::setListeningNow(QString folderId, bool listen) {
    if (!_library) return nothing();
    auto work = [](QPointer<Library> library, QString id, bool listen) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        // The notice text depends on the requested value, not on what the folder held before.
        co_await library->folders().setFolderListenSubtree(id, listen);
        co_return listen ? QStringLiteral("Added to your play list — folder + everything in it")
                         : QStringLiteral("Removed from your play list");
    };
    return _actions.run(QStringLiteral("Could not change listening for a folder"),
                        work(_library, folderId, listen));
}

QCoro::Task<QString> FolderActions::sortNewestFirstNow(QString folderId) {
    if (!_library) return nothing();
    auto work = [](QPointer<Library> library, QString id) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        // The notice is returned only after the repository call completes; a throw reaches `run`
        // instead.
        co_await library->folders().setSortMode(id);
        co_return QStringLiteral("Sorted newest first");
    };
    return _actions.run(QStringLiteral("Could not sort a folder"), work(_library, folderId));
}

QCoro::Task<QString> FolderActions::deleteFolderNow(QString folderId) {
    if (!_library) return nothing();
    // The model is passed as a QPointer too, so `deleted` is emitted only if this object still
    // exists after the repository call. A failing delete throws before the emit, so `deleted`
    // never fires for it.
    auto work = [](QPointer<FolderActions> self, QPointer<Library> library,
                   QString id) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        co_await library->folders().deleteFolder(id);
        if (self) emit self->deleted(id);
        co_return QStringLiteral("Folder deleted — contents kept");
    };
    return _actions.run(QStringLiteral("Could not delete a folder"), work(this, _library, folderId));
}

} // namespace quorlin
