#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <optional>
#include <utility>

namespace quorlin {

class BackendClient;
struct BackendReply;
class PostgrestException;
class SyncDatabase;

// One queued change as the connector sends it.
struct UploadOp {
    enum class Type { put, patch, remove };
    QString table;
    QString id;
    Type type = Type::put;
    QJsonObject data; // put: every column; patch: the changed ones; remove: empty
    bool operator==(const UploadOp&) const = default;
};
using UploadGroup = QList<UploadOp>;

// Queue order is kept; patches travel alone; runs of puts or of removes on one table travel together, at most
// kMaxGroupSize per group.
inline constexpr int kMaxGroupSize = 100;
QList<UploadGroup> groupUploadOps(const QList<UploadOp>& ops);

struct SyncCredentials {
    QString endpoint; // the sync service's base address, no trailing slash
    QString token;    // the session's access token
};

// Pushes the upload queue to the user's backend tables over REST: one request per group, a per-row fallback
// when the backend rejects a grouped request, and a dead letter (logged, dropped from the queue, kept locally)
// for a row the backend rejects on its own. Keeps no state between calls.
//
// Which answers are a rejection of the data ("a backend error": fallback, then dead letter): a reply with the
// REST interface's JSON error body and a status from 400 to 499 other than 401, 408 and 429. Everything else
// (no answer, time-out, 401 after a renewed session, 408, 429, 5xx, a reply that is not the service's own such
// as a proxy's HTML page, or a body cut off) ends the pass with the batch kept, to be sent again.
class SupabaseConnector {
public:
    SupabaseConnector(BackendClient& backend, const Clock& clock, QString syncEndpoint);

    // One pass over the next batch (at most 100 changes). Throws when the pass ended early; the batch then
    // stays queued, and the groups already sent are sent again next time (every request is idempotent).
    QCoro::Task<> uploadData(SyncDatabase& database);
    QCoro::Task<std::optional<SyncCredentials>> fetchCredentials();

private:
    using Counts = std::pair<int, int>; // applied, skipped
    QCoro::Task<Counts> _applyGroup(UploadGroup group);
    QCoro::Task<Counts> _perRowFallback(UploadGroup group);
    QCoro::Task<> _sendOne(UploadOp op);
    // One request; throws PostgrestException when the backend rejects it.
    QCoro::Task<> _call(QByteArray method, QString table, QUrlQuery query, QByteArray body, bool upsert);
    QJsonObject _preparedRow(const UploadOp& op) const;
    void _deadLetter(const UploadOp& op, const PostgrestException& error);

    BackendClient& _backend;
    const Clock& _clock;
    QString _endpoint;
};

} // namespace quorlin
