/*
 * Implements ProjectRepository on AppDatabase. Two watched queries serve the project list, with
 * per-project recording counts, and the set of ids; direct statements handle creating, renaming,
 * linking and deleting projects. Each coroutine does all its database work before its co_return
 * and awaits nothing. `_ensureDefault` finds or inserts the default project for both
 * ensureDefaultProject and deleteAndReassign.
 */
#include "data/repositories/project_repository.h"

#include <QHash>

namespace quorlin {

namespace {

QList<Project> projectsWithCounts(const SqlRows& rows) {
    // A synced row that does not decode is left out, so counts are matched to projects by id, not position.
    const QList<int> columns =
        rowsupport::columnPositions(rows, {QStringLiteral("id"), QStringLiteral("recording_count")});
    QHash<QString, int> counts;
    counts.reserve(rows.size());
    for (const SqlRow& row : rows)
        counts.insert(row.value(columns.value(0)).toString(),
                      int(rowsupport::integer(row, columns.value(1, -1))));
    const QList<ProjectRow> projectRows = ProjectRow::fromRows(rows);
    QList<Project> out;
    out.reserve(projectRows.size());
    // QHash::value gives 0 for an id with no count entry.
    for (const ProjectRow& row : projectRows) out.append(Project::fromRow(row, counts.value(row.id)));
    return out;
}

} // namespace

ProjectRepository::ProjectRepository(AppDatabase& db) : _db(db) {}

std::unique_ptr<ProjectRepository::WatchedProjects>
ProjectRepository::watchAllWithCounts(WatchedQueryBase::Mode mode) {
    return _db.watch<QList<Project>>(
        QStringLiteral(
            "SELECT p.*, (SELECT count(*) FROM recordings r WHERE r.project_id = p.id) AS recording_count "
            "FROM projects p ORDER BY coalesce(p.is_default, 0) DESC, p.name, p.id"),
        {}, {QStringLiteral("projects"), QStringLiteral("recordings")}, &projectsWithCounts, mode);
}

std::unique_ptr<ProjectRepository::WatchedIds> ProjectRepository::watchIds(WatchedQueryBase::Mode mode) {
    auto ids = [](const SqlRows& rows) {
        QSet<QString> out;
        out.reserve(rows.size());
        // Column 0 is the only column the query selects.
        for (const SqlRow& row : rows) out.insert(row.value(0).toString());
        return out;
    };
    return _db.watch<QSet<QString>>(QStringLiteral("SELECT id FROM projects"), {},
                                    {QStringLiteral("projects")}, ids, mode);
}

bool ProjectRepository::exists(const QString& projectId) {
    return _db.getOptional(QStringLiteral("SELECT 1 FROM projects WHERE id = ?"), {projectId}).has_value();
}

Project ProjectRepository::_ensureDefault() {
    // Ties on created_at are broken by id, so the same default is picked every time.
    const auto row = _db.selectOne<ProjectRow>(
        QStringLiteral("SELECT * FROM projects WHERE is_default = 1 ORDER BY created_at, id LIMIT 1"));
    if (row) return Project::fromRow(*row);
    auto insert = ProjectsCompanion::insert(QString::fromLatin1(kDefaultProjectName));
    insert.isDefault = true;
    const QString id = _db.insert(insert);
    // The inserted row is read back so the returned Project carries the values the database filled
    // in.
    return Project::fromRow(
        *_db.selectOne<ProjectRow>(QStringLiteral("SELECT * FROM projects WHERE id = ?"), {id}));
}

QCoro::Task<Project> ProjectRepository::ensureDefaultProject() {
    co_return _ensureDefault();
}

QCoro::Task<Project> ProjectRepository::create(QString name, CloudProvider cloudProvider,
                                               QString cloudShareUrl, QString cloudPageId,
                                               QString cloudPageLabel) {
    // Only trimmed here; an empty name is not rejected.
    auto insert = ProjectsCompanion::insert(name.trimmed());
    insert.cloudProvider = cloudProviderId(cloudProvider);
    insert.cloudShareUrl = cloudShareUrl;
    insert.cloudPageId = cloudPageId;
    insert.cloudPageLabel = cloudPageLabel;
    const QString id = _db.insert(insert);
    // Read back by id: two projects of the same name made within one second share their created_at.
    co_return Project::fromRow(
        *_db.selectOne<ProjectRow>(QStringLiteral("SELECT * FROM projects WHERE id = ?"), {id}));
}

QCoro::Task<> ProjectRepository::rename(QString projectId, QString name) {
    ProjectsCompanion c;
    c.name = name.trimmed();
    _db.update(c, projectId);
    co_return;
}

QCoro::Task<> ProjectRepository::updateCloudLink(QString projectId, QString pageId, QString pageLabel) {
    ProjectsCompanion c;
    // The provider becomes OneNote whatever it was before, and any share URL is cleared, so a
    // project linked through a share URL loses that link.
    c.cloudProvider = cloudProviderId(CloudProvider::oneNote);
    c.cloudShareUrl = QString();
    c.cloudPageId = pageId.trimmed();
    c.cloudPageLabel = pageLabel.trimmed();
    _db.update(c, projectId);
    co_return;
}

QCoro::Task<> ProjectRepository::deleteAndReassign(QString projectId) {
    const auto project =
        _db.selectOne<ProjectRow>(QStringLiteral("SELECT * FROM projects WHERE id = ?"), {projectId});
    // A missing or default project returns before `_ensureDefault`, so nothing is created or
    // written.
    if (!project || project->isDefault) co_return;
    // This runs outside the transaction below: if no default exists yet, it is inserted and kept
    // even if the reassignment then fails.
    const Project fallback = _ensureDefault();
    _db.writeTransaction([&] {
        // Only project_id changes: the reassignment is not an edit of the recordings.
        _db.execute(QStringLiteral("UPDATE recordings SET project_id = ? WHERE project_id = ?"),
                    {fallback.id, projectId});
        // The project row is deleted only after its recordings point at the fallback, inside the
        // same transaction.
        _db.deleteWhere(QStringLiteral("projects"), QStringLiteral("id = ?"), {projectId});
    });
    co_return;
}

} // namespace quorlin
