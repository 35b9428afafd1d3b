#pragma once

#include "session/ports/recording_ports.h"

#include <QCoroTask>
#include <QString>

namespace quorlin {

class AppDatabase;
class BackendClient;
class Clock;

enum class ClaudeInboxOutcome { sent, notSignedIn, empty, failed };

// "Send this to Claude": files the text as a row of the replicated `claude_inbox` table (message, source
// "quorlin", the signed-in user), which the upload queue carries to the backend, where an assistant outside
// this program picks it up. Needs a signed-in backend session; nothing is retried automatically (the
// recording itself is stored anyway).
class ClaudeInboxService final : public AssistantInbox {
public:
    static constexpr auto kSent = "✓ Sent to Claude";
    static constexpr auto kNotSignedIn = "Sign in to sync to send to Claude";
    static constexpr auto kEmpty = "Nothing to send";
    static constexpr auto kFailed = "Couldn't reach Claude — note saved";

    ClaudeInboxService(AppDatabase& db, BackendClient& backend, const Clock& clock);

    QCoro::Task<ClaudeInboxOutcome> sendText(QString text);
    QCoro::Task<AssistantSendOutcome> send(QString text) override;

    static QString messageFor(ClaudeInboxOutcome outcome);

private:
    AppDatabase& _db;
    BackendClient& _backend;
    const Clock& _clock;
};

} // namespace quorlin
