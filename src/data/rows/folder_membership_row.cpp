/*
 * Reads and writes folder_memberships rows. fromRows finds each listed column in a query result by
 * name and decodes every row through the rowsupport readers, and toJson turns a row into a
 * camel-case JSON object. The companion methods build a partial row for insert, fill client
 * defaults, check the required fields and emit column/value pairs in the same order as
 * columnNames.
 */
#include "data/rows/folder_membership_row.h"

#include "data/database/sqlite_connection.h"

namespace quorlin {

using namespace rowsupport;

// The order here fixes the indexes p[0] to p[7] used by fromRows; adding a column means extending
// both.
const QStringList& FolderMembershipRow::columnNames() {
    static const QStringList names{"id",       "folder_id",  "member_id",  "member_is_folder",
                                   "position", "created_at", "updated_at", "deleted_at"};
    return names;
}

QJsonObject FolderMembershipRow::toJson() const {
    return QJsonObject{{"id", id},
                       {"folderId", folderId},
                       {"memberId", memberId},
                       {"memberIsFolder", memberIsFolder},
                       {"position", position},
                       {"createdAt", jsonDate(createdAt)},
                       {"updatedAt", jsonDate(updatedAt)},
                       {"deletedAt", jsonDate(deletedAt)}};
}

QList<FolderMembershipRow> FolderMembershipRow::fromRows(const SqlRows& rows) {
    const QList<int> p = columnPositions(rows, columnNames());
    // p[0], the id column's position, is passed to decodeRows together with the per-row decoder.
    // An unselected column has a negative position, so required fields stay empty and the other
    // fields take the reader's fallback.
    return decodeRows<FolderMembershipRow>(rows, kTable, p[0], [&](const SqlRow& r) {
        FolderMembershipRow row;
        row.id = requiredText(r, p[0], kTable, "id");
        row.folderId = requiredText(r, p[1], kTable, "folder_id");
        row.memberId = requiredText(r, p[2], kTable, "member_id");
        row.memberIsFolder = boolean(r, p[3]);
        row.position = real(r, p[4]);
        row.createdAt = requiredDateTime(r, p[5], kTable, "created_at");
        row.updatedAt = optionalDateTime(r, p[6]);
        row.deletedAt = optionalDateTime(r, p[7]);
        return row;
    });
}

FolderMembershipsCompanion FolderMembershipsCompanion::insert(const QString& folderId,
                                                              const QString& memberId) {
    FolderMembershipsCompanion c;
    c.folderId = folderId;
    c.memberId = memberId;
    return c;
}

FolderMembershipsCompanion FolderMembershipsCompanion::withClientDefaults(const QDateTime& now) const {
    FolderMembershipsCompanion c = *this;
    // Each default is filled only when the caller left the field unset; updated_at and deleted_at
    // are never filled here.
    if (!c.id.isSet()) c.id = generateId();
    if (!c.memberIsFolder.isSet()) c.memberIsFolder = false;
    if (!c.position.isSet()) c.position = 0.0;
    if (!c.createdAt.isSet()) c.createdAt = now;
    return c;
}

void FolderMembershipsCompanion::validateForInsert() const {
    requireSet(folderId.isSet(), "folder_id");
    requireSet(memberId.isSet(), "member_id");
}

QList<ColumnValue> FolderMembershipsCompanion::columnValues() const {
    QList<ColumnValue> out;
    add(out, "id", id);
    add(out, "folder_id", folderId);
    add(out, "member_id", memberId);
    add(out, "member_is_folder", memberIsFolder);
    add(out, "position", position);
    add(out, "created_at", createdAt);
    add(out, "updated_at", updatedAt);
    add(out, "deleted_at", deletedAt);
    return out;
}

} // namespace quorlin
