/*
 * Reads and trims the ps_crud upload queue: nextBatch parses the JSON of the lowest-id queue rows
 * into CrudEntry values, complete deletes every queue row up to a batch's last id, and
 * pendingCount counts what remains. nextBatch always starts at the lowest id, so the same entries
 * come back until their batch is completed.
 */
#include "data/database/upload_queue.h"

#include "data/database/sqlite_connection.h"

#include <QJsonDocument>

namespace quorlin {

QString CrudEntry::opName(Op op) {
    switch (op) {
    case Op::Put:
        return QStringLiteral("PUT");
    case Op::Patch:
        return QStringLiteral("PATCH");
    case Op::Delete:
        return QStringLiteral("DELETE");
    }
    return {};
}

namespace uploadqueue {

std::optional<CrudBatch> nextBatch(SqliteConnection& db, int limit) {
    // One row more than asked tells whether more remain.
    const SqlRows rows = db.getAll(QStringLiteral("SELECT id, tx_id, data FROM ps_crud ORDER BY id LIMIT ?"),
                                   {qMax(limit, 1) + 1});
    if (rows.isEmpty()) return std::nullopt;
    CrudBatch batch;
    batch.haveMore = rows.size() > limit;
    const qsizetype n = qMin<qsizetype>(rows.size(), limit);
    for (qsizetype i = 0; i < n; ++i) {
        const SqlRow row = rows[i];
        CrudEntry e;
        e.clientId = row.value(0).toLongLong();
        if (row.value(1).isValid()) e.txId = row.value(1).toLongLong();
        const QJsonObject json = QJsonDocument::fromJson(row.value(2).toString().toUtf8()).object();
        const QString op = json.value(QLatin1String("op")).toString();
        // A missing or unknown op is read as Put.
        e.op = op == QLatin1String("PATCH") ? CrudEntry::Op::Patch
               : op == QLatin1String("DELETE") ? CrudEntry::Op::Delete
                                               : CrudEntry::Op::Put;
        e.table = json.value(QLatin1String("type")).toString();
        e.id = json.value(QLatin1String("id")).toString();
        e.data = json.value(QLatin1String("data")).toObject();
        batch.entries.append(e);
    }
    return batch;
}

void complete(SqliteConnection& db, const CrudBatch& batch) {
    if (batch.entries.isEmpty()) return;
    // Deletion is by id range, not by the listed ids; an empty batch deletes nothing.
    db.execute(QStringLiteral("DELETE FROM ps_crud WHERE id <= ?"), {batch.entries.last().clientId});
}

qint64 pendingCount(SqliteConnection& db) {
    return db.scalar(QStringLiteral("SELECT count(*) FROM ps_crud")).toLongLong();
}

} // namespace uploadqueue
} // namespace quorlin
