/*
 * Pushes one queued batch of local changes to backend tables over REST. uploadData takes the next
 * batch, drops entries without a table or id, turns the rest into UploadOps, and has
 * groupUploadOps split them into ordered groups that _applyGroup sends one at a time. A grouped
 * request that raises PostgrestException is resent row by row through _perRowFallback and
 * _sendOne, and each row rejected on its own is logged by _deadLetter. The batch is completed only
 * after every group returns; any other exception ends the pass with the batch still queued. _call
 * is where a reply status of 400 or more becomes a PostgrestException.
 */
#include "data/sync/supabase_connector.h"

#include "core/async.h"
#include "data/backend/backend_client.h"
#include "data/backend/backend_errors.h"
#include "data/database/sync_database.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>

namespace quorlin {

namespace {
constexpr auto kTag = "SupabaseConnector";

UploadOp toUploadOp(const CrudEntry& e) {
    UploadOp op;
    op.table = e.table;
    op.id = e.id;
    op.data = e.data;
    switch (e.op) {
    case CrudEntry::Op::Put: op.type = UploadOp::Type::put; break;
    case CrudEntry::Op::Patch: op.type = UploadOp::Type::patch; break;
    case CrudEntry::Op::Delete: op.type = UploadOp::Type::remove; break;
    }
    return op;
}

QByteArray compact(const QJsonDocument& doc) {
    return doc.toJson(QJsonDocument::Compact);
}

// A body that is not a JSON object leaves every field empty. A numeric field becomes its integer
// text, so a code of 23 reads "23".
PostgrestException rejection(const BackendReply& reply) {
    const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
    const auto text = [&o](const char* key) {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? v.toString() : v.isDouble() ? QString::number(v.toInt()) : QString();
    };
    return PostgrestException(reply.status, text("code"), text("message"), text("details"), text("hint"));
}
} // namespace

// A new group starts for every patch, on a change of table or type, and when the current group
// holds 100 ops. Puts on A, A, then a patch on A, then removes on B, B give [put, put], [patch],
// [remove, remove].
QList<UploadGroup> groupUploadOps(const QList<UploadOp>& ops) {
    QList<UploadGroup> groups;
    for (const UploadOp& op : ops) {
        const bool fresh = groups.isEmpty() || op.type == UploadOp::Type::patch ||
                           op.table != groups.last().first().table || op.type != groups.last().first().type ||
                           groups.last().size() >= kMaxGroupSize;
        if (fresh) groups.append(UploadGroup{});
        groups.last().append(op);
    }
    return groups;
}

SupabaseConnector::SupabaseConnector(BackendClient& backend, const Clock& clock, QString syncEndpoint)
    : _backend(backend), _clock(clock), _endpoint(std::move(syncEndpoint)) {
    while (_endpoint.endsWith('/')) _endpoint.chop(1);
}

QCoro::Task<std::optional<SyncCredentials>> SupabaseConnector::fetchCredentials() {
    // With no session, no token request is made.
    if (!_backend.currentSession()) co_return std::nullopt;
    try {
        const QString token = co_await _backend.freshAccessToken();
        co_return SyncCredentials{_endpoint, token};
    } catch (const NotSignedInException&) {
        co_return std::nullopt;
    }
}

QCoro::Task<> SupabaseConnector::uploadData(SyncDatabase& database) {
    try {
        const std::optional<CrudBatch> batch = database.nextCrudBatch();
        // An empty queue is a successful pass with nothing logged.
        if (!batch) co_return;
        QList<UploadOp> ops;
        int applied = 0, skipped = 0;
        for (const CrudEntry& e : batch->entries) {
            if (e.table.isEmpty() || e.id.isEmpty()) {
                // A queue entry that cannot be read names no row to send; it goes with the batch.
                ErrorLog::instance().error(kTag, QStringLiteral("Unreadable upload queue entry dropped"),
                                           QStringLiteral("queue row %1").arg(e.clientId));
                ++skipped;
                continue;
            }
            ops << toUploadOp(e);
        }
        const QList<UploadGroup> groups = groupUploadOps(ops);
        for (const UploadGroup& group : groups) {
            const Counts counts = co_await _applyGroup(group);
            applied += counts.first;
            skipped += counts.second;
        }
        // This is reached only when every group returned. Dead-lettered rows leave the queue here
        // together with the applied ones.
        database.completeCrudBatch(*batch);
        if (applied + skipped > 0)
            FormatLog::instance().log("SYNC", "upload_flush", {{"ops", applied}, {"skipped", skipped}});
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Upload batch failed (will retry — nothing lost locally)"),
                                  describeException(std::current_exception()), QStringLiteral("uploadData"));
        // The exception is rethrown after logging so the caller sees the pass as failed and the
        // batch stays queued.
        throw;
    }
}

// The op's id overrides any "id" in data, and a missing or null created_at is set to the clock's
// current seconds.
QJsonObject SupabaseConnector::_preparedRow(const UploadOp& op) const {
    QJsonObject row = op.data;
    row.insert("id", op.id);
    if (!row.contains("created_at") || row.value("created_at").isNull())
        row.insert("created_at", double(_clock.nowSecs()));
    row.remove("user_id"); // the backend fills it for the signed-in user
    return row;
}

QCoro::Task<> SupabaseConnector::_call(QByteArray method, QString table, QUrlQuery query, QByteArray body,
                                       bool upsert) {
    QList<QPair<QByteArray, QByteArray>> headers;
    // The merge-duplicates preference makes the POST an insert-or-update, which is what lets a
    // resent batch succeed again.
    if (upsert) headers.append(qMakePair(QByteArray("Prefer"), QByteArray("resolution=merge-duplicates")));
    const BackendReply reply = co_await _backend.rest(method, table, query, body, headers);
    if (reply.status >= 400) throw rejection(reply);
}

QCoro::Task<SupabaseConnector::Counts> SupabaseConnector::_applyGroup(UploadGroup group) {
    const UploadOp& first = group.first();
    // Patches are always alone in their group; a rejected patch is dead-lettered at once, with no
    // fallback.
    if (first.type == UploadOp::Type::patch) {
        try {
            co_await _sendOne(first);
            co_return Counts{1, 0};
        } catch (const PostgrestException& e) {
            _deadLetter(first, e);
            co_return Counts{0, 1};
        }
    }
    // A one-row group goes through the fallback so that a rejection is dead-lettered instead of
    // retried as a group.
    if (group.size() == 1) co_return co_await _perRowFallback(group); // the same single request

    bool rejected = false;
    try {
        if (first.type == UploadOp::Type::remove) {
            QStringList ids;
            for (const UploadOp& op : group) ids << op.id;
            QUrlQuery query;
            // Ids a and b give the filter id=in.(a,b), one DELETE for the whole group.
            query.addQueryItem("id", "in.(" + ids.join(',') + ")");
            co_await _call("DELETE", first.table, query, QByteArray(), false);
        } else {
            QJsonArray rows;
            // The columns parameter lists the union of all rows' keys, quoted, in first-seen
            // order, so rows with different key sets can share one insert.
            QStringList columns;
            QSet<QString> seen;
            for (const UploadOp& op : group) {
                const QJsonObject row = _preparedRow(op);
                for (auto it = row.begin(); it != row.end(); ++it)
                    if (!seen.contains(it.key())) {
                        seen.insert(it.key());
                        columns << it.key();
                    }
                rows.append(row);
            }
            QStringList quoted;
            for (const QString& c : columns) quoted << '"' + c + '"';
            QUrlQuery query;
            query.addQueryItem("columns", quoted.join(','));
            const QByteArray body = compact(QJsonDocument(rows));
            co_await _call("POST", first.table, query, body, true);
        }
    } catch (const PostgrestException&) {
        // Only a PostgrestException triggers the fallback; any other exception leaves this method
        // and ends the pass.
        rejected = true;
    }
    if (!rejected) co_return Counts{int(group.size()), 0};
    co_return co_await _perRowFallback(group);
}

// Rows go one by one in queue order. A rejected row is dead-lettered and counted as skipped, while
// any other exception stops the loop and propagates.
QCoro::Task<SupabaseConnector::Counts> SupabaseConnector::_perRowFallback(UploadGroup group) {
    Counts counts{0, 0};
    for (const UploadOp& op : group) {
        try {
            co_await _sendOne(op);
            ++counts.first;
        } catch (const PostgrestException& e) {
            _deadLetter(op, e);
            ++counts.second;
        }
    }
    co_return counts;
}

QCoro::Task<> SupabaseConnector::_sendOne(UploadOp op) {
    QUrlQuery byId;
    byId.addQueryItem("id", "eq." + op.id);
    const QUrlQuery none;
    switch (op.type) {
    case UploadOp::Type::remove: co_await _call("DELETE", op.table, byId, QByteArray(), false); break;
    // A patch sends only the changed columns, not passed through _preparedRow, and is filtered by
    // id=eq.<id>.
    case UploadOp::Type::patch: {
        const QByteArray body = compact(QJsonDocument(op.data));
        co_await _call("PATCH", op.table, byId, body, false);
        break;
    }
    case UploadOp::Type::put: {
        const QByteArray body = compact(QJsonDocument(_preparedRow(op)));
        // A put is an upsert of the prepared row with no filter; the row's id decides which record
        // it merges into.
        co_await _call("POST", op.table, none, body, true);
        break;
    }
    }
}

// Only logs; the row leaves the queue because uploadData completes the whole batch afterwards.
void SupabaseConnector::_deadLetter(const UploadOp& op, const PostgrestException& error) {
    ErrorLog::instance().error(kTag,
                               QStringLiteral("Row PERMANENTLY skipped by sync upload (kept locally): %1/%2 — %3: %4")
                                   .arg(op.table, op.id, error.code, error.message),
                               QString::fromStdString(error.what()));
    FormatLog::instance().log("SYNC", "upload_dead_letter",
                              {{"table", op.table}, {"id", op.id}, {"code", error.code}});
}

} // namespace quorlin
