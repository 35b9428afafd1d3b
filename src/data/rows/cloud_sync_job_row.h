/*
 * Declares two views of a cloud_sync_jobs row: CloudSyncJobRow holds a fully read row with plain
 * fields, and CloudSyncJobsCompanion holds a partial row whose Value fields can each be set or
 * left unset. The companion is started by insert with the recording, project and snapshot fields.
 * withClientDefaults then fills fields that are still unset, validateForInsert checks the row, and
 * columnValues turns it into column/value pairs.
 */
#pragma once

#include "data/rows/row_support.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorlin {

// One row of `cloud_sync_jobs` (local to the device, never replicated).
struct CloudSyncJobRow {
    static constexpr auto kTable = "cloud_sync_jobs";
    static const QStringList& columnNames();

    QString id;
    QString recordingId;
    QString projectId;
    QString transcriptSnapshot;
    QString projectNameSnapshot;
    QDateTime recordingCreatedAt;
    qint64 attempts = 0;
    // Empty optional when no retry time is stored; syncedAt works the same way.
    std::optional<QDateTime> nextAttemptAt;
    QString lastError;
    QString status = QStringLiteral("pending");
    QDateTime createdAt;
    std::optional<QDateTime> syncedAt;

    bool operator==(const CloudSyncJobRow&) const = default;
    QJsonObject toJson() const;
    static QList<CloudSyncJobRow> fromRows(const SqlRows& rows);
};

struct CloudSyncJobsCompanion {
    static constexpr auto kTable = "cloud_sync_jobs";

    Value<QString> id;
    Value<QString> recordingId;
    Value<QString> projectId;
    Value<QString> transcriptSnapshot;
    Value<QString> projectNameSnapshot;
    Value<QDateTime> recordingCreatedAt;
    Value<qint64> attempts;                 // SQL default 0
    Value<std::optional<QDateTime>> nextAttemptAt;
    Value<QString> lastError;               // SQL default ''
    Value<QString> status;                  // SQL default 'pending'
    Value<QDateTime> createdAt;
    Value<std::optional<QDateTime>> syncedAt;

    bool operator==(const CloudSyncJobsCompanion&) const = default;
    static CloudSyncJobsCompanion insert(const QString& recordingId, const QString& projectId,
                                         const QString& transcriptSnapshot, const QString& projectNameSnapshot,
                                         const QDateTime& recordingCreatedAt);
    CloudSyncJobsCompanion withClientDefaults(const QDateTime& now) const;
    void validateForInsert() const;
    // An update passes with any mix of set fields; nothing is checked here.
    void validateForUpdate() const {}
    QList<ColumnValue> columnValues() const;
};

} // namespace quorlin
