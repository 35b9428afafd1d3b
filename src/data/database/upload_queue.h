#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quorlin {

class SqliteConnection;

// One queued local change, as read back from "ps_crud".
struct CrudEntry {
    enum class Op { Put, Patch, Delete };
    qint64 clientId = 0;       // the queue row's id, increasing with queue order
    std::optional<qint64> txId; // entries written in one transaction share it
    Op op = Op::Put;
    QString table;             // the replicated table ("type" in the stored JSON)
    QString id;                // the row id
    QJsonObject data;          // all non-NULL columns (Put), the changed columns (Patch), empty (Delete)

    static QString opName(Op op); // "PUT", "PATCH", "DELETE"
    bool operator==(const CrudEntry&) const = default;
};

// The oldest queued changes, for one upload pass.
struct CrudBatch {
    QList<CrudEntry> entries;
    bool haveMore = false; // more changes are queued after this batch
};

namespace uploadqueue {

inline constexpr int kDefaultBatchLimit = 100;

// The oldest `limit` queued changes in queue order, or nothing when the queue is empty. An entry whose stored
// JSON cannot be read still appears (with an empty table), so that completing the batch removes it.
std::optional<CrudBatch> nextBatch(SqliteConnection& db, int limit = kDefaultBatchLimit);

// Removes exactly the entries of `batch` (the queue is a prefix queue: every entry up to the batch's last).
void complete(SqliteConnection& db, const CrudBatch& batch);

// Number of queued changes.
qint64 pendingCount(SqliteConnection& db);

} // namespace uploadqueue
} // namespace quorlin
