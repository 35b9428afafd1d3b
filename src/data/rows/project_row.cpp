/*
 * Maps projects rows, including their cloud link fields, between query results, JSON and partial
 * writes. fromRows decodes by column name and requires id, name and created_at. ProjectsCompanion
 * requires a name and checks its length on insert and update. On insert it fills a new id,
 * is_default false, created_at and empty cloud fields when they are unset.
 */
#include "data/rows/project_row.h"

#include "data/database/sqlite_connection.h"

namespace quorlin {

using namespace rowsupport;

// The list order fixes the indexes p[0] to p[9] in fromRows and matches the order of columnValues.
const QStringList& ProjectRow::columnNames() {
    static const QStringList names{"id",
                                   "name",
                                   "is_default",
                                   "created_at",
                                   "cloud_provider",
                                   "cloud_share_url",
                                   "cloud_page_id",
                                   "cloud_page_label",
                                   "updated_at",
                                   "deleted_at"};
    return names;
}

QJsonObject ProjectRow::toJson() const {
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"isDefault", isDefault},
                       {"createdAt", jsonDate(createdAt)},
                       {"cloudProvider", cloudProvider},
                       {"cloudShareUrl", cloudShareUrl},
                       {"cloudPageId", cloudPageId},
                       {"cloudPageLabel", cloudPageLabel},
                       {"updatedAt", jsonDate(updatedAt)},
                       {"deletedAt", jsonDate(deletedAt)}};
}

QList<ProjectRow> ProjectRow::fromRows(const SqlRows& rows) {
    const QList<int> p = columnPositions(rows, columnNames());
    return decodeRows<ProjectRow>(rows, kTable, p[0], [&](const SqlRow& r) {
        ProjectRow row;
        row.id = requiredText(r, p[0], kTable, "id");
        row.name = requiredText(r, p[1], kTable, "name");
        // A nonzero stored integer reads as true; a cell with no value reads as the reader's
        // fallback.
        row.isDefault = boolean(r, p[2]);
        row.createdAt = requiredDateTime(r, p[3], kTable, "created_at");
        // The four cloud fields read as empty text when their cell holds no value.
        row.cloudProvider = text(r, p[4]);
        row.cloudShareUrl = text(r, p[5]);
        row.cloudPageId = text(r, p[6]);
        row.cloudPageLabel = text(r, p[7]);
        row.updatedAt = optionalDateTime(r, p[8]);
        row.deletedAt = optionalDateTime(r, p[9]);
        return row;
    });
}

ProjectsCompanion ProjectsCompanion::insert(const QString& name) {
    ProjectsCompanion c;
    c.name = name;
    return c;
}

ProjectsCompanion ProjectsCompanion::withClientDefaults(const QDateTime& now) const {
    ProjectsCompanion c = *this;
    if (!c.id.isSet()) c.id = generateId();
    if (!c.isDefault.isSet()) c.isDefault = false;
    if (!c.createdAt.isSet()) c.createdAt = now;
    // Gives each of the four cloud fields an empty string so that all of them are set.
    if (!c.cloudProvider.isSet()) c.cloudProvider = QString();
    if (!c.cloudShareUrl.isSet()) c.cloudShareUrl = QString();
    if (!c.cloudPageId.isSet()) c.cloudPageId = QString();
    if (!c.cloudPageLabel.isSet()) c.cloudPageLabel = QString();
    return c;
}

void ProjectsCompanion::validateForInsert() const {
    requireSet(name.isSet(), "name");
    // Length rules are shared with updates: with kNameMin 1 and kNameMax 80, a 0-character name
    // fails the minimum check before the maximum is tried.
    validateForUpdate();
}

void ProjectsCompanion::validateForUpdate() const {
    // Only a name that is being written is checked; an update without a name passes.
    if (name.isSet()) checkLength(name.value(), "name", ProjectRow::kNameMin, ProjectRow::kNameMax);
}

QList<ColumnValue> ProjectsCompanion::columnValues() const {
    QList<ColumnValue> out;
    add(out, "id", id);
    add(out, "name", name);
    add(out, "is_default", isDefault);
    add(out, "created_at", createdAt);
    add(out, "cloud_provider", cloudProvider);
    add(out, "cloud_share_url", cloudShareUrl);
    add(out, "cloud_page_id", cloudPageId);
    add(out, "cloud_page_label", cloudPageLabel);
    add(out, "updated_at", updatedAt);
    add(out, "deleted_at", deletedAt);
    return out;
}

} // namespace quorlin
