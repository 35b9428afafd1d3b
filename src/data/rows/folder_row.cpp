/*
 * Maps folders rows between query results, JSON and partial writes. fromRows decodes by column
 * name and requires id, name and created_at. FoldersCompanion checks the name length on both
 * insert and update, and fills a new id, an empty sort mode and created_at when they are unset.
 */
#include "data/rows/folder_row.h"

#include "data/database/sqlite_connection.h"

namespace quorlin {

using namespace rowsupport;

const QStringList& FolderRow::columnNames() {
    static const QStringList names{"id",         "name",       "sort_mode", "auto_listen",
                                   "created_at", "updated_at", "deleted_at"};
    return names;
}

QJsonObject FolderRow::toJson() const {
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"sortMode", sortMode},
                       {"autoListen", jsonBool(autoListen)},
                       {"createdAt", jsonDate(createdAt)},
                       {"updatedAt", jsonDate(updatedAt)},
                       {"deletedAt", jsonDate(deletedAt)}};
}

QList<FolderRow> FolderRow::fromRows(const SqlRows& rows) {
    const QList<int> p = columnPositions(rows, columnNames());
    return decodeRows<FolderRow>(rows, kTable, p[0], [&](const SqlRow& r) {
        FolderRow row;
        row.id = requiredText(r, p[0], kTable, "id");
        row.name = requiredText(r, p[1], kTable, "name");
        row.sortMode = text(r, p[2]);
        // Stays an empty optional when the cell holds no value, instead of reading as false.
        row.autoListen = optionalBoolean(r, p[3]);
        row.createdAt = requiredDateTime(r, p[4], kTable, "created_at");
        row.updatedAt = optionalDateTime(r, p[5]);
        row.deletedAt = optionalDateTime(r, p[6]);
        return row;
    });
}

FoldersCompanion FoldersCompanion::insert(const QString& name) {
    FoldersCompanion c;
    c.name = name;
    return c;
}

FoldersCompanion FoldersCompanion::withClientDefaults(const QDateTime& now) const {
    FoldersCompanion c = *this;
    if (!c.id.isSet()) c.id = generateId();
    if (!c.sortMode.isSet()) c.sortMode = QString();
    if (!c.createdAt.isSet()) c.createdAt = now;
    return c;
}

void FoldersCompanion::validateForInsert() const {
    requireSet(name.isSet(), "name");
    // Reuses the update check so a new name also obeys the 1 to 80 length; for example an empty
    // name fails with "Must at least be 1 characters long."
    validateForUpdate();
}

void FoldersCompanion::validateForUpdate() const {
    if (name.isSet()) checkLength(name.value(), "name", FolderRow::kNameMin, FolderRow::kNameMax);
}

QList<ColumnValue> FoldersCompanion::columnValues() const {
    QList<ColumnValue> out;
    add(out, "id", id);
    add(out, "name", name);
    add(out, "sort_mode", sortMode);
    add(out, "auto_listen", autoListen);
    add(out, "created_at", createdAt);
    add(out, "updated_at", updatedAt);
    add(out, "deleted_at", deletedAt);
    return out;
}

} // namespace quorlin
