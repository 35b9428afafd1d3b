#pragma once

#include "data/transcript/speaker_turns.h"

#include <QList>
#include <QString>

namespace quorlin {

enum class DeepgramEventKind { interim, finalTranscript, utteranceEnd, error, other };

// One decoded server message.
struct DeepgramEvent {
    DeepgramEventKind kind = DeepgramEventKind::other;
    QString text;
    bool speechFinal = false;
    QString type;              // the message's "type"
    QList<DeepgramWord> words; // final transcripts only
    // Final transcripts: where the audio they cover ends ("start" + "duration"), in ms of this connection's
    // stream; -1 when the message does not say.
    qint64 audioEndMs = -1;
};

// Decodes one text message of the service. Anything that is not a JSON object, or whose fields have
// other types than the service's, decodes to what can be read of it, at worst `other`; it never throws.
DeepgramEvent decodeDeepgramEvent(const QString& text);

} // namespace quorlin
