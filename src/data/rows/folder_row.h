/*
 * Declares the folders row with its name-length limits, and the FoldersCompanion partial row used
 * for inserts and updates.
 */
#pragma once

#include "data/rows/row_support.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorlin {

// One row of `folders` (replicated).
struct FolderRow {
    static constexpr auto kTable = "folders";
    // Bounds passed to checkLength by FoldersCompanion; they count QString units, so an 80-unit
    // name passes and an 81-unit name fails.
    static constexpr int kNameMin = 1;
    static constexpr int kNameMax = 80;
    static const QStringList& columnNames();

    QString id;
    QString name;
    QString sortMode;
    std::optional<bool> autoListen;
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const FolderRow&) const = default;
    QJsonObject toJson() const;
    static QList<FolderRow> fromRows(const SqlRows& rows);
};

struct FoldersCompanion {
    static constexpr auto kTable = "folders";

    Value<QString> id;
    Value<QString> name;
    Value<QString> sortMode;
    // Two layers: the outer Value says whether the field is set for writing, and the inner
    // optional may carry no value.
    Value<std::optional<bool>> autoListen;
    Value<QDateTime> createdAt;
    Value<std::optional<QDateTime>> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;

    bool operator==(const FoldersCompanion&) const = default;
    static FoldersCompanion insert(const QString& name);
    FoldersCompanion withClientDefaults(const QDateTime& now) const;
    void validateForInsert() const;
    void validateForUpdate() const;
    QList<ColumnValue> columnValues() const;
};

} // namespace quorlin
