/*
 * Files dictated text as a row of the claude_inbox table for the signed-in user and reports the
 * result as one of four outcomes, each with a fixed user-facing message. sendText() does the work;
 * send() adapts it to the AssistantInbox interface and counts only sent as success.
 */
#include "data/claude/claude_inbox_service.h"

#include "core/async.h"
#include "core/clock.h"
#include "data/backend/backend_client.h"
#include "data/database/app_database.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"

#include <QUuid>

namespace quorlin {

ClaudeInboxService::ClaudeInboxService(AppDatabase& db, BackendClient& backend, const Clock& clock)
    : _db(db), _backend(backend), _clock(clock) {}

QString ClaudeInboxService::messageFor(ClaudeInboxOutcome outcome) {
    // failed, and any value outside the enumeration, fall through to the failure text after the
    // switch.
    switch (outcome) {
    case ClaudeInboxOutcome::sent: return QString::fromUtf8(kSent);
    case ClaudeInboxOutcome::notSignedIn: return QString::fromUtf8(kNotSignedIn);
    case ClaudeInboxOutcome::empty: return QString::fromUtf8(kEmpty);
    case ClaudeInboxOutcome::failed: break;
    }
    return QString::fromUtf8(kFailed);
}

QCoro::Task<ClaudeInboxOutcome> ClaudeInboxService::sendText(QString text) {
    text = text.trimmed();
    // Whitespace-only text returns empty before the session is looked at, so it is reported that
    // way even when signed out.
    if (text.isEmpty()) co_return ClaudeInboxOutcome::empty;
    try {
        // The session restored at start-up (long done by the time anyone dictates a command), or a sign-in since.
        const std::optional<BackendSession> session = _backend.currentSession();
        // A session without a user id counts as signed out, because the row needs it for user_id.
        if (!session || session->userId.isEmpty()) co_return ClaudeInboxOutcome::notSignedIn;
        // Each row gets a new UUID without braces and the clock's current seconds; a database
        // error thrown here lands in the catch below and becomes failed.
        _db.writeTransaction([&] {
            _db.execute(QStringLiteral("INSERT INTO claude_inbox (id, user_id, message, source, created_at) "
                                       "VALUES (?, ?, ?, ?, ?)"),
                        {QUuid::createUuid().toString(QUuid::WithoutBraces), session->userId, text,
                         QStringLiteral("quorlin"), _clock.nowSecs()});
        });
        FormatLog::instance().log(QStringLiteral("CLAUDE"), QStringLiteral("inbox_send"),
                                  {{QStringLiteral("len"), text.size()}});
        co_return ClaudeInboxOutcome::sent;
    } catch (...) {
        ErrorLog::instance().warn(QStringLiteral("ClaudeInbox"),
                                  QStringLiteral("Send to Claude failed (note kept locally — retryable)"),
                                  describeException(std::current_exception()));
        co_return ClaudeInboxOutcome::failed;
    }
}

QCoro::Task<AssistantSendOutcome> ClaudeInboxService::send(QString text) {
    const ClaudeInboxOutcome outcome = co_await sendText(std::move(text));
    co_return AssistantSendOutcome{outcome == ClaudeInboxOutcome::sent, messageFor(outcome)};
}

} // namespace quorlin
