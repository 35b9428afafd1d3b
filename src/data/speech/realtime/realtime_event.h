#pragma once

#include <QString>

namespace quorlin {

enum class RealtimeEventKind { delta, completed, failed, error, other };

// One decoded server event of the realtime transcription socket. `text` is the delta, the transcript, or
// the error message; a missing text is empty.
struct RealtimeEvent {
    RealtimeEventKind kind = RealtimeEventKind::other;
    QString text;
};

// Decodes one text message. Never throws: anything that is not a JSON object with a known "type" (and any
// field of the wrong type) gives `other` or an empty text.
RealtimeEvent decodeRealtimeEvent(const QString& message);

} // namespace quorlin
