/*
 * Feeds the project picker from the project repository's watched list and mirrors the app-wide
 * selected project. setApp attaches once: it follows the watched query and subscribes to the
 * selection notifier. From then on, each query result ends the loading state and re-announces the
 * selection, because the selected project's name is read from the rows. The selection itself lives
 * in the notifier: select only forwards to it, and the rows are re-marked when the notifier
 * reports a change. Creating a project runs through _actions, which logs a failure and shows its
 * text through the message signal.
 */
#include "features/shared/pickers/project_picker_model.h"

#include "app/app_services.h"
#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/selected_project_notifier.h"

namespace quorlin {

namespace {
// Component tag for the error log, used both by the open failure in setApp and by every action run
// through _actions.
constexpr auto kTag = "ProjectPicker";

// Any provider other than googleDocs is named OneNote. Both callers return early for
// CloudProvider::none, so none never reaches here.
QString providerName(CloudProvider provider) {
    return provider == CloudProvider::googleDocs ? QStringLiteral("Google Docs") : QStringLiteral("OneNote");
}
} // namespace

// Action text reaches the page as the message signal. _actions holds this model only through a
// QPointer, so text is dropped once the model is gone.
ProjectPickerModel::ProjectPickerModel(QObject* parent)
    : KeyedListModelOf(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

ProjectPickerModel::ProjectPickerModel(AppServices& app, QObject* parent) : ProjectPickerModel(parent) {
    setApp(&app);
}

ProjectPickerModel::~ProjectPickerModel() = default;

void ProjectPickerModel::setApp(AppServices* app) {
    // Attaches only once and ignores null, so a second app, or QML binding the property again,
    // changes nothing.
    if (_app || !app) return;
    _app = app;
    // A std::exception from following the watched list or reaching the notifier is logged. The
    // picker then leaves the loading state, and appChanged is still emitted so bindings re-read
    // app.
    try {
        follow(app->projects().watchAllWithCounts());
        connect(app->selectedProject(), &SelectedProjectNotifier::selectedIdChanged, this,
                &ProjectPickerModel::_refreshSelection);
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"), QString::fromUtf8(e.what()));
        _loading = false;
        emit loadingChanged();
        emit appChanged();
        return;
    }
    // Connected only after follow succeeds. The first result ends loading, and every result
    // re-emits selectionChanged because buttonLabel looks the name up among the rows.
    connect(query(), &WatchedQueryBase::resultChanged, this, [this] {
        if (_loading) {
            _loading = false;
            emit loadingChanged();
        }
        emit selectionChanged(); // the selected project's name may have changed
    });
    // A result that already existed before the connection above produces no resultChanged, so
    // loading must end here.
    if (query()->hasResult()) {
        _loading = false;
        emit loadingChanged();
    }
    emit appChanged();
    emit selectionChanged();
}

// _app is a QPointer, so this is null both before attachment and after the services are destroyed.
// Every selection read and write goes through here.
SelectedProjectNotifier* ProjectPickerModel::_selection() const {
    return _app ? _app->selectedProject() : nullptr;
}

QString ProjectPickerModel::selectedId() const {
    auto* selection = _selection();
    return selection ? selection->selectedIdText() : QString();
}

QString ProjectPickerModel::buttonLabel() const {
    const QString id = selectedId();
    // Only loaded rows are searched. Before the list loads, or when the selected id is not among
    // the rows, the label falls back to "Select a project".
    const Project* project = id.isEmpty() ? nullptr : findByKey(id);
    return project ? project->name : QStringLiteral("Select a project");
}

void ProjectPickerModel::_refreshSelection() {
    // The selected mark is computed on each read in _rowData, so a selection change only tells
    // views to re-read SelectedRole over all rows (for example rows 0 to 2 of 3). An empty model
    // is skipped because index(-1) is invalid.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
    emit selectionChanged();
}

QString ProjectPickerModel::cloudLabel(const Project& project) {
    if (project.cloudProvider == CloudProvider::none) return {};
    // Examples: a Google Docs project whose label is blank after trimming gives "Google Docs", one
    // labelled "Meeting notes" gives that label, and a local project gives "".
    return project.cloudPageLabel.trimmed().isEmpty() ? providerName(project.cloudProvider) : project.cloudPageLabel;
}

QString ProjectPickerModel::actionMessage(const Project& project) {
    if (project.cloudProvider == CloudProvider::none)
        return QStringLiteral("Local project (not linked to a cloud file)");
    if (project.cloudPageLabel.trimmed().isEmpty())
        return providerName(project.cloudProvider) + QStringLiteral(" (no specific page selected)");
    return project.cloudPageLabel;
}

QString ProjectPickerModel::actionLabel(const Project& project) {
    return project.cloudProvider == CloudProvider::none ? QStringLiteral("Link to cloud file…")
                                                         : QStringLiteral("Change cloud destination…");
}

void ProjectPickerModel::select(const QString& projectId) {
    // With no app attached, or after the services are gone, the choice is dropped.
    if (auto* selection = _selection()) selection->select(projectId);
}

void ProjectPickerModel::createProject(const QString& name) {
    // Detached form for QML. The wrapper discards the returned text, which _actions has already
    // shown.
    fireAndForget(
        [](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(createProjectNow(name)));
}

QCoro::Task<QString> ProjectPickerModel::createProjectNow(QString name) {
    // The work is a captureless coroutine taking its inputs by value, so it never touches this
    // after suspending. app is re-checked after the await because the services may be destroyed
    // meanwhile.
    auto work = [](QPointer<AppServices> app, QString projectName) -> QCoro::Task<QString> {
        // A name that is blank after trimming creates nothing and shows nothing.
        if (!app || projectName.isEmpty()) co_return QString();
        const Project created = co_await app->projects().create(projectName);
        if (app) app->selectedProject()->select(created.id);
        // Empty text means success shows no message.
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not create a project"), work(_app, name.trimmed()));
}

QHash<int, QByteArray> ProjectPickerModel::_roles() const {
    return {{ProjectIdRole, "projectId"},   {NameRole, "name"},         {IconRole, "icon"},
            {CloudLabelRole, "cloudLabel"}, {LinkedRole, "linked"},     {SelectedRole, "selected"},
            {ActionMessageRole, "actionMessage"}, {ActionLabelRole, "actionLabel"}};
}

// Qt::DisplayRole falls through to the name. SelectedRole is compared against the notifier on
// every read, and an empty id is never marked.
QVariant ProjectPickerModel::_rowData(const Project& row, int role) const {
    switch (role) {
    case ProjectIdRole: return row.id;
    case Qt::DisplayRole:
    case NameRole: return row.name;
    case IconRole: return row.cloudProvider == CloudProvider::none ? QStringLiteral("folder") : QStringLiteral("cloud");
    case CloudLabelRole: return cloudLabel(row);
    case LinkedRole: return row.cloudProvider != CloudProvider::none;
    case SelectedRole: return !row.id.isEmpty() && row.id == selectedId();
    case ActionMessageRole: return actionMessage(row);
    case ActionLabelRole: return actionLabel(row);
    }
    return {};
}

} // namespace quorlin
