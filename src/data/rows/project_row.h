#pragma once

#include "data/rows/row_support.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorlin {

// One row of `projects` (replicated).
struct ProjectRow {
    static constexpr auto kTable = "projects";
    static constexpr int kNameMin = 1;
    static constexpr int kNameMax = 80;
    static const QStringList& columnNames();

    QString id;
    QString name;
    bool isDefault = false;
    QDateTime createdAt;
    QString cloudProvider; // "onenote", "google_docs"; anything else means not linked
    QString cloudShareUrl;
    QString cloudPageId;
    QString cloudPageLabel;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const ProjectRow&) const = default;
    QJsonObject toJson() const;
    // See RecordingRow::fromRows; name and created_at are required.
    static QList<ProjectRow> fromRows(const SqlRows& rows);
};

struct ProjectsCompanion {
    static constexpr auto kTable = "projects";

    Value<QString> id;
    Value<QString> name;
    Value<bool> isDefault;
    Value<QDateTime> createdAt;
    Value<QString> cloudProvider;
    Value<QString> cloudShareUrl;
    Value<QString> cloudPageId;
    Value<QString> cloudPageLabel;
    Value<std::optional<QDateTime>> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;

    bool operator==(const ProjectsCompanion&) const = default;
    static ProjectsCompanion insert(const QString& name);
    ProjectsCompanion withClientDefaults(const QDateTime& now) const;
    // A name must have 1 to 80 characters: "Must at least be 1 characters long." / "Must at most be 80 ...".
    void validateForInsert() const;
    void validateForUpdate() const;
    QList<ColumnValue> columnValues() const;
};

} // namespace quorlin
