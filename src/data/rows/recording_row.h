#pragma once

#include "data/rows/row_support.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorlin {

// One row of `recordings` (replicated).
struct RecordingRow {
    static constexpr auto kTable = "recordings";
    static const QStringList& columnNames(); // in column order

    QString id;
    QString projectId;
    QString title;
    QString audioPath;
    QString audioKey;
    QString transcript; // list queries may select a preview (e.g. substr(transcript, 1, 200) AS transcript)
    qint64 durationMs = 0;
    QDateTime createdAt;
    QString summary;
    QString summaryKeyIdeasJson = QStringLiteral("[]"); // decode with decodeStringList
    QString summaryActionsJson = QStringLiteral("[]");
    std::optional<QDateTime> summaryGeneratedAt;
    QString summaryModel;
    QString kind;
    std::optional<bool> listen;
    std::optional<bool> listenExcluded;
    std::optional<QDateTime> updatedAt;
    std::optional<QDateTime> deletedAt;

    bool operator==(const RecordingRow&) const = default;
    QJsonObject toJson() const;

    // Builds rows from a query's result by column name. Columns not selected keep their defaults; a NULL in
    // a column with a default reads as the default (rows written by other clients may lack them); a NULL in
    // project_id, audio_path or created_at fails the query.
    static QList<RecordingRow> fromRows(const SqlRows& rows);
};

// Partial `recordings` row for inserts and updates; only set fields are written.
struct RecordingsCompanion {
    static constexpr auto kTable = "recordings";

    Value<QString> id;
    Value<QString> projectId;
    Value<QString> title;
    Value<QString> audioPath;
    Value<QString> audioKey;
    Value<QString> transcript;
    Value<qint64> durationMs;
    Value<QDateTime> createdAt;
    Value<QString> summary;
    Value<QString> summaryKeyIdeasJson;
    Value<QString> summaryActionsJson;
    Value<std::optional<QDateTime>> summaryGeneratedAt;
    Value<QString> summaryModel;
    Value<QString> kind;
    Value<std::optional<bool>> listen;
    Value<std::optional<bool>> listenExcluded;
    Value<std::optional<QDateTime>> updatedAt;
    Value<std::optional<QDateTime>> deletedAt;

    bool operator==(const RecordingsCompanion&) const = default;

    // The insert form: the required columns as arguments; set the others on the result.
    static RecordingsCompanion insert(const QString& projectId, const QString& audioPath);

    // Fills the client defaults of absent fields (new id, empty texts, 0, "[]", created_at = now).
    RecordingsCompanion withClientDefaults(const QDateTime& now) const;
    void validateForInsert() const; // throws ValidationException
    void validateForUpdate() const {}
    QList<ColumnValue> columnValues() const;
};

} // namespace quorlin
