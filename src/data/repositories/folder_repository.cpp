/*
 * Reads and writes folders and their memberships in the app database. It covers creating, renaming
 * and deleting folders, filing and moving members, manual ordering by floating-point positions,
 * spreading auto-listen through a subtree, and watched queries for the UI. Deletes are soft: rows
 * get deletedAt and updatedAt set, and the queries here filter on deleted_at IS NULL. Multi-step
 * changes run inside writeTransaction. The private _fileInto, _renormalize and
 * _tombstoneMembership helpers are shared by the public coroutines. Filing or moving a folder
 * first checks wouldCreateCycle against liveFolderEdges and throws kLoopMessage on a loop.
 */
#include "data/repositories/folder_repository.h"

#include <algorithm>
#include <cmath>

namespace quorlin {

namespace {

// This query is shared by liveMemberships and watchAllLiveMemberships, so both see the same rows.
const QString kLiveMemberships = QStringLiteral("SELECT * FROM folder_memberships WHERE deleted_at IS NULL");

// placeholders(3) gives "?,?,?", and 0 gives an empty string.
QString placeholders(qsizetype n) {
    QStringList marks;
    marks.reserve(n);
    for (qsizetype i = 0; i < n; ++i) marks << QStringLiteral("?");
    return marks.join(QLatin1Char(','));
}

// Applies `change` to the rows with the given ids, a bounded number of ids per statement.
template <typename Companion>
void updateInBatches(AppDatabase& db, const Companion& change, const QStringList& ids) {
    // For 950 ids with a batch of 400, the statements carry 400, 400 and 150 ids. An empty list
    // runs no statement.
    for (qsizetype from = 0; from < ids.size(); from += kFolderUpdateBatch) {
        const QStringList batch = ids.mid(from, kFolderUpdateBatch);
        QVariantList params;
        params.reserve(batch.size());
        for (const QString& id : batch) params << id;
        db.updateWhere(change, QStringLiteral("id IN (%1)").arg(placeholders(batch.size())), params);
    }
}

std::unique_ptr<FolderRepository::WatchedMemberships> watchMemberships(AppDatabase& db, const QString& sql,
                                                                       const QVariantList& params,
                                                                       WatchedQueryBase::Mode mode) {
    // Every membership watch names folder_memberships as the table it depends on and decodes its
    // rows with FolderMembershipRow::fromRows.
    return db.watch<QList<FolderMembershipRow>>(sql, params, {QStringLiteral("folder_memberships")},
                                                &FolderMembershipRow::fromRows, mode);
}

} // namespace

FolderRepository::FolderRepository(AppDatabase& db, const Clock& clock) : _db(db), _clock(clock) {}

// ---- reads ----

QList<FolderMembershipRow> FolderRepository::liveMemberships() {
    return _db.select<FolderMembershipRow>(kLiveMemberships);
}

FolderEdges FolderRepository::liveFolderEdges() {
    FolderEdges edges;
    // The columns are read by index: member_id first as the child and folder_id second as the
    // parent, matching FolderEdge.
    const SqlRows rows = _db.getAll(QStringLiteral("SELECT member_id, folder_id FROM folder_memberships "
                                                   "WHERE member_is_folder = 1 AND deleted_at IS NULL"));
    edges.reserve(rows.size());
    for (const SqlRow& row : rows) edges.append({row.value(0).toString(), row.value(1).toString()});
    return edges;
}

std::optional<FolderRow> FolderRepository::liveFolder(const QString& folderId) {
    return _db.selectOne<FolderRow>(
        QStringLiteral("SELECT * FROM folders WHERE id = ? AND deleted_at IS NULL"), {folderId});
}

std::optional<FolderMembershipRow> FolderRepository::_liveMembership(const QString& id) {
    return _db.selectOne<FolderMembershipRow>(
        QStringLiteral("SELECT * FROM folder_memberships WHERE id = ? AND deleted_at IS NULL"), {id});
}

std::optional<double> FolderRepository::_smallestPosition(const QString& folderId) {
    const QVariant v =
        _db.get(
               QStringLiteral(
                   "SELECT min(position) FROM folder_memberships WHERE folder_id = ? AND deleted_at IS NULL"),
               {folderId})
            .value(0);
    // min() over no live rows is NULL, so an empty folder gives nullopt and positionAtTop then
    // returns -1024.
    if (v.isNull() || !v.isValid()) return std::nullopt;
    return v.toDouble();
}

void FolderRepository::_tombstoneMembership(const QString& id, const QDateTime& now) {
    FolderMembershipsCompanion c;
    c.deletedAt = now;
    c.updatedAt = now;
    // The deleted_at IS NULL condition leaves an already tombstoned membership with its first
    // deletion time.
    _db.updateWhere(c, QStringLiteral("id = ? AND deleted_at IS NULL"), {id});
}

// ---- folders ----

QCoro::Task<QString> FolderRepository::createFolder(QString name, std::optional<QString> parentFolderId) {
    QString id;
    // One transaction: a parent that is gone leaves no stray folder at the top level.
    _db.writeTransaction([&] {
        id = _db.insert(FoldersCompanion::insert(name.trimmed()));
        // Going through _fileInto means the new folder's placement gets the same liveness checks
        // and top-of-folder position as a drag.
        if (parentFolderId) _fileInto(*parentFolderId, id, true);
    });
    co_return id;
}

QCoro::Task<> FolderRepository::renameFolder(QString folderId, QString name) {
    FoldersCompanion c;
    // The name is trimmed just as createFolder trims it.
    c.name = name.trimmed();
    c.updatedAt = _clock.now();
    _db.update(c, folderId);
    co_return;
}

QCoro::Task<> FolderRepository::deleteFolder(QString folderId) {
    const QDateTime now = _clock.now();
    _db.writeTransaction([&] {
        // The new home is the first live parent by position. A placement of the folder inside itself, or in a
        // folder that is gone (possible in synced trees), would hide the contents, so it never counts.
        const auto parents = _db.select<FolderMembershipRow>(
            QStringLiteral("SELECT m.* FROM folder_memberships m JOIN folders f ON f.id = m.folder_id "
                           "WHERE m.member_id = ? AND m.member_is_folder = 1 AND m.deleted_at IS NULL "
                           "AND f.deleted_at IS NULL AND m.folder_id <> m.member_id "
                           "ORDER BY m.position, m.created_at, m.id"),
            {folderId});
        // When no live parent remains, home is nullopt and every membership inside the folder is
        // tombstoned.
        const std::optional<QString> home =
            parents.isEmpty() ? std::nullopt : std::optional<QString>(parents.first().folderId);

        // Cycle checks see the tree without the folder that is going away.
        FolderEdges edges;
        for (const FolderEdge& e : liveFolderEdges())
            if (e.childId != folderId && e.parentId != folderId) edges.append(e);

        const auto inside = _db.select<FolderMembershipRow>(
            QStringLiteral("SELECT * FROM folder_memberships WHERE folder_id = ? AND deleted_at IS NULL "
                           "ORDER BY position, created_at, id"),
            {folderId});
        // Members are taken in position order. Each folder moved so far is already in `edges`, so
        // later cycle checks see it.
        for (const FolderMembershipRow& m : inside) {
            const bool selfPlacement =
                m.memberIsFolder && m.memberId == folderId; // removed with the parents below
            if (selfPlacement) continue;
            // Recordings always move when there is a home. A folder moves only when placing it in
            // the home makes no loop. With A⊃B, B⊃C and C⊃A, deleting B leaves the edge C⊃A, so
            // moving C into A is refused and its membership in B is tombstoned.
            const bool canMove = home && (!m.memberIsFolder || !wouldCreateCycle(*home, edges, m.memberId));
            if (!canMove) {
                _tombstoneMembership(m.id, now);
                continue;
            }
            FolderMembershipsCompanion c;
            c.folderId = *home;
            c.updatedAt = now;
            // A member that the home already held now has two live memberships there;
            // childCountsByFolder counts it once.
            _db.update(c, m.id);
            if (m.memberIsFolder) edges.append({m.memberId, *home});
        }

        FolderMembershipsCompanion gone;
        gone.deletedAt = now;
        gone.updatedAt = now;
        // Every live placement of the folder itself is tombstoned, its self-placement included, so
        // it drops out of every parent.
        _db.updateWhere(gone, QStringLiteral("member_id = ? AND member_is_folder = 1 AND deleted_at IS NULL"),
                        {folderId});

        FoldersCompanion folder;
        folder.deletedAt = now;
        folder.updatedAt = now;
        // The folder row is tombstoned last, after its contents have been moved or removed.
        _db.updateWhere(folder, QStringLiteral("id = ? AND deleted_at IS NULL"), {folderId});
    });
    co_return;
}

// ---- memberships ----

FolderRepository::Filing FolderRepository::_fileInto(const QString& parentFolderId, const QString& memberId,
                                                     bool memberIsFolder) {
    // Checks run in this order: the parent and member are live, then there is no loop. Each
    // failure throws std::invalid_argument with its message and aborts the transaction.
    Filing result;
    _db.writeTransaction([&] {
        // Ids come from drags and from other screens' state, which can be stale: a membership to nothing
        // would be replicated to every device.
        if (!liveFolder(parentFolderId) || (memberIsFolder && !liveFolder(memberId)))
            throw std::invalid_argument(kNoFolderMessage);
        if (!memberIsFolder &&
            !_db.getOptional(QStringLiteral("SELECT 1 FROM recordings WHERE id = ? AND deleted_at IS NULL"),
                             {memberId}))
            throw std::invalid_argument(kNoRecordingMessage);
        if (memberIsFolder && wouldCreateCycle(parentFolderId, liveFolderEdges(), memberId))
            throw std::invalid_argument(kLoopMessage);
        // An existing live membership is returned with added left false, so filing twice creates
        // no duplicate. A null member_is_folder counts as 0 here.
        const auto existing = _db.getOptional(
            QStringLiteral(
                "SELECT id FROM folder_memberships WHERE folder_id = ? AND member_id = ? "
                "AND coalesce(member_is_folder, 0) = ? AND deleted_at IS NULL ORDER BY position, id LIMIT 1"),
            {parentFolderId, memberId, memberIsFolder ? 1 : 0});
        if (existing) {
            result.membershipId = existing->value(0).toString();
            return;
        }
        auto insert = FolderMembershipsCompanion::insert(parentFolderId, memberId);
        insert.memberIsFolder = memberIsFolder;
        // A new member goes above the folder's current top member.
        insert.position = positionAtTop(_smallestPosition(parentFolderId));
        result.membershipId = _db.insert(insert);
        result.added = true;

        // Only a newly added recording can be switched to listen, and only when the folder's
        // auto_listen is 1. An existing membership returned before reaching this point.
        if (!memberIsFolder) {
            const auto folder = _db.getOptional(
                QStringLiteral("SELECT auto_listen FROM folders WHERE id = ?"), {parentFolderId});
            if (folder && folder->value(0).toLongLong() == 1) {
                RecordingsCompanion listen;
                listen.listen = true;
                listen.updatedAt = _clock.now();
                _db.update(listen, memberId);
            }
        }
    });
    return result;
}

QCoro::Task<QString> FolderRepository::fileInto(QString parentFolderId, QString memberId,
                                                bool memberIsFolder) {
    // The added flag is dropped; fileIntoReporting returns it to callers that need it.
    co_return _fileInto(parentFolderId, memberId, memberIsFolder).membershipId;
}

QCoro::Task<FolderRepository::Filing>
FolderRepository::fileIntoReporting(QString parentFolderId, QString memberId, bool memberIsFolder) {
    co_return _fileInto(parentFolderId, memberId, memberIsFolder);
}

QCoro::Task<> FolderRepository::transferMembership(QString membershipId, QString targetFolderId) {
    _db.writeTransaction([&] {
        const auto moved = _liveMembership(membershipId);
        // A missing or tombstoned membership, or a move into the folder it is already in, changes
        // nothing.
        if (!moved || moved->folderId == targetFolderId) return;
        if (moved->memberIsFolder && wouldCreateCycle(targetFolderId, liveFolderEdges(), moved->memberId))
            throw std::invalid_argument(kLoopMessage);
        const QDateTime now = _clock.now();
        const bool alreadyThere =
            _db.getOptional(
                   QStringLiteral("SELECT 1 FROM folder_memberships WHERE folder_id = ? AND member_id = ? "
                                  "AND coalesce(member_is_folder, 0) = ? AND deleted_at IS NULL"),
                   {targetFolderId, moved->memberId, moved->memberIsFolder ? 1 : 0})
                .has_value();
        // When the target already holds the member, the moving membership is tombstoned instead of
        // creating a duplicate.
        if (alreadyThere) {
            _tombstoneMembership(membershipId, now);
            return;
        }
        FolderMembershipsCompanion c;
        c.folderId = targetFolderId;
        // The moved member lands at the top of the target folder.
        c.position = positionAtTop(_smallestPosition(targetFolderId));
        c.updatedAt = now;
        _db.update(c, membershipId);
    });
    co_return;
}

QCoro::Task<> FolderRepository::removeFromFolder(QString membershipId) {
    // No existence check is made; an unknown or already tombstoned id matches no row.
    _tombstoneMembership(membershipId, _clock.now());
    co_return;
}

QCoro::Task<QList<FolderMembershipRow>> FolderRepository::placementsOf(QString memberId,
                                                                       bool memberIsFolder) {
    co_return _db.select<FolderMembershipRow>(
        QStringLiteral(
            "SELECT * FROM folder_memberships WHERE member_id = ? AND coalesce(member_is_folder, 0) = ? "
            "AND deleted_at IS NULL ORDER BY position, id"),
        {memberId, memberIsFolder ? 1 : 0});
}

QCoro::Task<bool> FolderRepository::isMemberElsewhere(QString folderId, QString recordingId) {
    // True when the recording has a live membership in any other live folder. Memberships in
    // tombstoned folders do not count.
    co_return _db
        .getOptional(
            QStringLiteral(
                "SELECT 1 FROM folder_memberships m JOIN folders f ON f.id = m.folder_id "
                "WHERE m.member_id = ? AND coalesce(m.member_is_folder, 0) = 0 AND m.deleted_at IS NULL "
                "AND m.folder_id <> ? AND f.deleted_at IS NULL LIMIT 1"),
            {recordingId, folderId})
        .has_value();
}

// ---- order ----

QCoro::Task<> FolderRepository::reorderBetween(std::optional<QString> followingId,
                                               std::optional<QString> precedingId, QString movedId) {
    const auto moved = _liveMembership(movedId);
    // A missing or tombstoned moved membership changes nothing.
    if (!moved) co_return;
    const auto positionOf = [this](const std::optional<QString>& id) -> std::optional<double> {
        if (!id) return std::nullopt;
        const auto m = _liveMembership(*id);
        // A neighbour id that is absent or tombstoned counts as no neighbour.
        return m ? std::optional<double>(m->position) : std::nullopt;
    };
    std::optional<double> before = positionOf(precedingId);
    std::optional<double> after = positionOf(followingId);
    if (before && after) {
        // With neighbours at 0 and 1024 the midpoint is 512. Once repeated splits bring two
        // doubles so close that the midpoint equals one of them, or when both neighbours share a
        // position, the folder is renumbered and the neighbours are read again.
        const double mid = (*before + *after) / 2;
        const double lo = std::min(*before, *after), hi = std::max(*before, *after);
        if (!(mid > lo && mid < hi)) {
            _renormalize(moved->folderId, _clock.now());
            before = positionOf(precedingId);
            after = positionOf(followingId);
        }
    }
    // Fallbacks: with only a following neighbour the member goes one step before it, with only a
    // preceding neighbour one step after it, and with neither it goes to 0.
    double position = 0;
    if (before && after)
        position = (*before + *after) / 2;
    else if (after)
        position = *after - kFolderPositionStep;
    else if (before)
        position = *before + kFolderPositionStep;
    // moveWithinFolder writes the position and switches the folder to manual sort.
    co_await moveWithinFolder(movedId, position);
}

QCoro::Task<> FolderRepository::moveWithinFolder(QString membershipId, double position) {
    const QDateTime now = _clock.now();
    _db.writeTransaction([&] {
        const auto m = _db.selectOne<FolderMembershipRow>(
            QStringLiteral("SELECT * FROM folder_memberships WHERE id = ?"), {membershipId});
        // An id with no row at all leaves both the position and the folder's sort mode untouched.
        if (!m) return;
        FolderMembershipsCompanion c;
        c.position = position;
        c.updatedAt = now;
        _db.update(c, membershipId);
        FoldersCompanion f;
        // Any manual move switches the folder to manual sort, so its stored positions decide the
        // display order.
        f.sortMode = QString::fromLatin1(kManualSort);
        f.updatedAt = now;
        _db.update(f, m->folderId);
    });
    co_return;
}

void FolderRepository::_renormalize(const QString& folderId, const QDateTime& now) {
    _db.writeTransaction([&] {
        // Ties in position are broken by created_at and then id, so renumbering is deterministic.
        // Members become 0, 1024, 2048 and so on in their current order.
        const SqlRows rows =
            _db.getAll(QStringLiteral("SELECT id FROM folder_memberships WHERE folder_id = ? AND "
                                      "deleted_at IS NULL ORDER BY position, created_at, id"),
                       {folderId});
        for (qsizetype i = 0; i < rows.size(); ++i) {
            FolderMembershipsCompanion c;
            c.position = double(i) * kFolderPositionStep;
            c.updatedAt = now;
            _db.update(c, rows.at(i).value(0).toString());
        }
    });
}

QCoro::Task<> FolderRepository::renormalizeFolder(QString folderId) {
    _renormalize(folderId, _clock.now());
    co_return;
}

QCoro::Task<> FolderRepository::adoptOrder(QString folderId, QStringList membershipIds) {
    const QDateTime now = _clock.now();
    _db.writeTransaction([&] {
        // The listed ids take positions index × 1024. Live memberships left out of the list keep
        // their old positions.
        for (qsizetype i = 0; i < membershipIds.size(); ++i) {
            FolderMembershipsCompanion c;
            c.position = double(i) * kFolderPositionStep;
            c.updatedAt = now;
            // A stale id from another folder is left where it is.
            _db.updateWhere(c, QStringLiteral("id = ? AND folder_id = ?"), {membershipIds[i], folderId});
        }
        FoldersCompanion f;
        f.sortMode = QString::fromLatin1(kManualSort);
        f.updatedAt = now;
        _db.update(f, folderId);
    });
    co_return;
}

QCoro::Task<> FolderRepository::setSortMode(QString folderId) {
    FoldersCompanion f;
    // The sort mode is set to a null string, leaving the manual mode set by moves and adoptOrder.
    f.sortMode = QString();
    f.updatedAt = _clock.now();
    _db.update(f, folderId);
    co_return;
}

QCoro::Task<> FolderRepository::setFolderListenSubtree(QString folderId, bool listen) {
    const QDateTime now = _clock.now();
    _db.writeTransaction([&] {
        // Memberships are read once inside the transaction, so the folder set and the recording
        // set come from the same state of the tree.
        const QList<FolderMembershipRow> memberships = liveMemberships();
        QSet<QString> subtree = descendantFolderIds(folderEdgesOf(memberships), folderId);
        subtree.insert(folderId);
        QStringList folderIds(subtree.cbegin(), subtree.cend());
        folderIds.sort(); // a stable statement order makes the upload queue reproducible

        FoldersCompanion f;
        f.autoListen = listen;
        f.updatedAt = now;
        updateInBatches(_db, f, folderIds);

        RecordingsCompanion r;
        r.listen = listen;
        // Every recording in the subtree gets the new listen value, and listenExcluded is cleared
        // on each one.
        r.listenExcluded = false;
        r.updatedAt = now;
        updateInBatches(_db, r, folderSubtreeRecordingIds(memberships, folderId));
    });
    co_return;
}

// ---- watched queries ----

std::unique_ptr<FolderRepository::WatchedFolders>
FolderRepository::watchFolders(WatchedQueryBase::Mode mode) {
    // Only the folders table is watched, and live folders are ordered by name.
    return _db.watch<QList<FolderRow>>(
        QStringLiteral("SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY name"), {},
        {QStringLiteral("folders")}, &FolderRow::fromRows, mode);
}

std::unique_ptr<FolderRepository::WatchedMemberships>
FolderRepository::watchChildren(const QString& folderId, WatchedQueryBase::Mode mode) {
    // Children come in display order by position, with id breaking ties.
    return watchMemberships(
        _db,
        QStringLiteral("SELECT * FROM folder_memberships WHERE folder_id = ? AND deleted_at IS NULL "
                       "ORDER BY position, id"),
        {folderId}, mode);
}

std::unique_ptr<FolderRepository::WatchedMemberships>
FolderRepository::watchFolderPlacements(WatchedQueryBase::Mode mode) {
    // Only folder-in-folder placements are watched, the input for edges and the root list.
    return watchMemberships(
        _db,
        QStringLiteral("SELECT * FROM folder_memberships WHERE member_is_folder = 1 AND deleted_at IS NULL"),
        {}, mode);
}

std::unique_ptr<FolderRepository::WatchedMemberships>
FolderRepository::watchAllLiveMemberships(WatchedQueryBase::Mode mode) {
    return watchMemberships(_db, kLiveMemberships, {}, mode);
}

std::unique_ptr<FolderRepository::WatchedMemberships>
FolderRepository::watchPlacementsOf(const QString& recordingId, WatchedQueryBase::Mode mode) {
    // A recording's placements, with a null member_is_folder counting as a recording.
    return watchMemberships(
        _db,
        QStringLiteral(
            "SELECT * FROM folder_memberships WHERE member_id = ? AND coalesce(member_is_folder, 0) = 0 "
            "AND deleted_at IS NULL ORDER BY position, id"),
        {recordingId}, mode);
}

} // namespace quorlin
