/*
 * Declares the folder_memberships row, which links a member id to a folder id and flags whether
 * the member is itself a folder. It also declares the companion used for partial inserts and
 * updates; the decoding, JSON and default logic live in folder_membership_row.cpp.
 */
#pragma once

#include "data/rows/row_support.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorlin {

// One row of `folder_memberships` (replicated): a recording or a folder placed inside a folder.
struct FolderMembershipRow {
    static constexpr auto kTable = "folder_memberships";
    static const QStringList& columnNames();

    QString id;
    QString folderId;
    QString memberId;
    // Read as true when the stored integer is nonzero.
    bool memberIsFolder = false;
    double position = 0.0;
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const FolderMembershipRow&) const = default;
    QJsonObject toJson() const;
    static QList<FolderMembershipRow> fromRows(const SqlRows& rows);
};

struct FolderMembershipsCompanion {
    static constexpr auto kTable = "folder_memberships";

    Value<QString> id;
    Value<QString> folderId;
    Value<QString> memberId;
    Value<bool> memberIsFolder;
    Value<double> position;
    Value<QDateTime> createdAt;
    Value<std::optional<QDateTime>> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;

    bool operator==(const FolderMembershipsCompanion&) const = default;
    static FolderMembershipsCompanion insert(const QString& folderId, const QString& memberId);
    FolderMembershipsCompanion withClientDefaults(const QDateTime& now) const;
    void validateForInsert() const;
    // Updates are not checked; only inserts require folder_id and member_id.
    void validateForUpdate() const {}
    QList<ColumnValue> columnValues() const;
};

} // namespace quorlin
