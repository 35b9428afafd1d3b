/*
 * Keeps the projects list in step with the repository's watched query of projects with their
 * recording counts, and carries the create, rename and delete actions. A revision counter rises on
 * every row, data or layout change, so QML bindings on it re-run. Deleting hides the row at once
 * and records it in _inFlight. _onResult shows it again only after the query no longer holds it; a
 * failed delete shows it again through the failure callback. The plain action forms detach the
 * awaitable ones.
 */
#include "features/library/project_list_model.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/project_repository.h"
#include "features/library/library_text.h"

#include <algorithm>

namespace quorlin {

namespace {
constexpr auto kTag = "Projects";

void detach(QCoro::Task<QString> action) {
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(action)));
}
QCoro::Task<QString> nothingToDo() {
    co_return QString();
}
} // namespace

ProjectListModel::ProjectListModel(QObject* parent)
    : KeyedListModelOf(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {
    // One counter stands for every kind of change, so a binding needs only revision rather than
    // each model signal.
    auto bump = [this] {
        ++_revision;
        emit revisionChanged();
    };
    connect(this, &QAbstractItemModel::rowsInserted, this, bump);
    connect(this, &QAbstractItemModel::rowsRemoved, this, bump);
    connect(this, &QAbstractItemModel::rowsMoved, this, bump);
    connect(this, &QAbstractItemModel::dataChanged, this, bump);
    connect(this, &QAbstractItemModel::layoutChanged, this, bump);
}

ProjectListModel::ProjectListModel(Library& library, QObject* parent) : ProjectListModel(parent) {
    setLibrary(&library);
}

ProjectListModel::~ProjectListModel() = default;

// Only the first non-null library is taken, and its query starts at once, with no wait for QML
// completion.
void ProjectListModel::setLibrary(Library* library) {
    if (_library || !library) return;
    _library = library;
    emit libraryChanged();
    try {
        follow(library->projects().watchAllWithCounts());
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"), QString::fromUtf8(e.what()));
        _setError(QString::fromUtf8(e.what()));
        return;
    }
    connect(query(), &WatchedQueryBase::resultChanged, this, &ProjectListModel::_onResult);
    connect(query(), &WatchedQueryBase::settled, this, [this] {
        if (query()->hasResult()) _onResult();
    });
    connect(query(), &WatchedQueryBase::failed, this, [this](const QString& text) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not read the projects"), text);
        _setError(text);
    });
    // A query that already holds a result is handled now instead of waiting for a signal.
    if (query()->hasResult()) _onResult();
}

void ProjectListModel::_setError(const QString& error) {
    if (_error != error) {
        _error = error;
        emit errorChanged();
    }
    if (_loading) {
        _loading = false;
        emit loadingChanged();
    }
}

// Iterates over a copy of _inFlight, since entries are removed while looping. A key is freed only
// once the watched list lacks the deleted project.
void ProjectListModel::_onResult() {
    const QList<Project>& all = query()->result();
    for (const QString& id : QSet<QString>(_inFlight)) {
        if (std::none_of(all.begin(), all.end(), [&](const Project& p) { return p.id == id; })) {
            _inFlight.remove(id);
            showKey(id);
        }
    }
    _setError({});
}

QHash<int, QByteArray> ProjectListModel::_roles() const {
    return {{ProjectIdRole, "projectId"},   {NameRole, "name"},
            {SubtitleRole, "subtitle"},     {IsDefaultRole, "isDefault"},
            {LinkedRole, "linked"},         {SheetMessageRole, "sheetMessage"},
            {CanDeleteRole, "canDelete"}};
}

QVariant ProjectListModel::_rowData(const Project& row, int role) const {
    switch (role) {
    case ProjectIdRole: return row.id;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case SubtitleRole: return librarytext::projectSubtitle(row.recordingCount, row.cloudProvider);
    case IsDefaultRole: return row.isDefault;
    case LinkedRole: return row.cloudProvider != CloudProvider::none;
    case SheetMessageRole: return sheetMessage(row);
    // The default project cannot be deleted, which matches removeNow refusing it.
    case CanDeleteRole: return !row.isDefault;
    }
    return {};
}

// An unlinked project gives "". A non-blank page label is used as it stands. Otherwise the
// provider is named with its state, for example "OneNote (share URL)" or "Google Docs (no
// destination set)".
QString ProjectListModel::sheetMessage(const Project& project) {
    if (project.cloudProvider == CloudProvider::none) return {};
    if (!project.cloudPageLabel.trimmed().isEmpty()) return project.cloudPageLabel;
    return librarytext::providerName(project.cloudProvider) + QStringLiteral(" (") +
           (project.cloudShareUrl.trimmed().isEmpty() ? QStringLiteral("no destination set")
                                                      : QStringLiteral("share URL")) +
           QStringLiteral(")");
}

QString ProjectListModel::nameOf(const QString& projectId) const {
    const Project* p = findByKey(projectId);
    return p ? p->name : QString();
}

// The name passes through cleanName; an empty result, or no library, does nothing. The success
// text uses the name the repository returns.
QCoro::Task<QString> ProjectListModel::createNow(QString name) {
    const QString clean = cleanName(name);
    if (!_library || clean.isEmpty()) return nothingToDo();
    auto work = [](QPointer<Library> library, QString n) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        const Project made = co_await library->projects().create(n);
        co_return QStringLiteral("Created \"%1\"").arg(made.name);
    };
    return _actions.run(QStringLiteral("Could not create a project"), work(_library, clean),
                        ActionFailure{QStringLiteral("Couldn’t create the project — try again"), {}});
}

// Refused when the project is unknown or the cleaned name equals the current one. Success returns
// "", so only a failure is shown.
QCoro::Task<QString> ProjectListModel::renameNow(QString projectId, QString name) {
    const QString clean = cleanName(name);
    const Project* p = findByKey(projectId);
    if (!_library || !p || clean.isEmpty() || clean == p->name) return nothingToDo();
    auto work = [](QPointer<Library> library, QString id, QString n) -> QCoro::Task<QString> {
        if (library) co_await library->projects().rename(id, n);
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not rename a project"), work(_library, projectId, clean),
                        ActionFailure{QStringLiteral("Couldn’t rename — try again"), {}});
}

// The default project is refused. The name is taken before the row is hidden, for the success
// text. If deleting fails, the failure callback un-hides the row, and does nothing if the model is
// already gone.
QCoro::Task<QString> ProjectListModel::removeNow(QString projectId) {
    const Project* p = findByKey(projectId);
    if (!_library || !p || p->isDefault) return nothingToDo();
    const QString name = p->name;
    _inFlight.insert(projectId);
    hideKey(projectId);
    auto work = [](QPointer<Library> library, QString id, QString n) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        co_await library->projects().deleteAndReassign(id);
        co_return QStringLiteral("Deleted '%1'").arg(n);
    };
    QPointer<ProjectListModel> self(this);
    return _actions.run(QStringLiteral("Could not delete a project"), work(_library, projectId, name),
                        ActionFailure{QStringLiteral("Couldn’t delete — try again"), [self, projectId] {
                                          if (!self) return;
                                          self->_inFlight.remove(projectId);
                                          self->showKey(projectId);
                                      }});
}

// The QML-facing forms start the awaitable ones and discard their text.
void ProjectListModel::create(const QString& name) {
    detach(createNow(name));
}
void ProjectListModel::rename(const QString& projectId, const QString& name) {
    detach(renameNow(projectId, name));
}
void ProjectListModel::remove(const QString& projectId) {
    detach(removeNow(projectId));
}

} // namespace quorlin
