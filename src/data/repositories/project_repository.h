#pragma once

#include "data/database/app_database.h"
#include "data/repositories/project.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace quorlin {

// Owns `projects`. One project, "Inbox" when this program creates it, is the default: it always exists,
// cannot be deleted and takes the recordings of deleted projects. Projects are not tombstoned and no project
// operation stamps `updated_at`.
class ProjectRepository {
public:
    static constexpr auto kDefaultProjectName = "Inbox";
    using WatchedProjects = WatchedQuery<QList<Project>>;
    using WatchedIds = WatchedQuery<QSet<QString>>;

    explicit ProjectRepository(AppDatabase& db);

    // Every project with the number of recordings that name it (trashed ones included): the default project
    // first, then by name.
    std::unique_ptr<WatchedProjects>
    watchAllWithCounts(WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Background);
    // The ids of all projects; the table is small, so by default it runs on the caller's thread and is
    // always current when it emits.
    std::unique_ptr<WatchedIds> watchIds(WatchedQueryBase::Mode mode = WatchedQueryBase::Mode::Inline);
    // Whether a project row with this id exists now (runs at once on the caller's thread).
    bool exists(const QString& projectId);

    // The default project, created as "Inbox" when there is none. When synced data holds several, the oldest.
    QCoro::Task<Project> ensureDefaultProject();
    QCoro::Task<Project> create(QString name, CloudProvider cloudProvider = CloudProvider::none,
                                QString cloudShareUrl = {}, QString cloudPageId = {},
                                QString cloudPageLabel = {});
    QCoro::Task<> rename(QString projectId, QString name);
    // Links the project to a OneNote page.
    QCoro::Task<> updateCloudLink(QString projectId, QString pageId, QString pageLabel);
    // Gives every recording of the project (live and trashed) to the default project and deletes the project
    // row, in one transaction. The default project and unknown ids are left alone.
    QCoro::Task<> deleteAndReassign(QString projectId);

private:
    Project _ensureDefault();

    AppDatabase& _db;
};

} // namespace quorlin
