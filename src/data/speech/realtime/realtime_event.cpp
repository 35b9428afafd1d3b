/*
 * Turns one text message from the realtime transcription socket into a RealtimeEvent. It parses
 * the message as JSON, reads the "type" member, and fills the kind and text from the member that
 * type carries. A message that does not parse, is not an object or has an unknown type keeps the
 * default: kind other, empty text. For the two error types, the text comes from errorMessage,
 * which falls back to a fixed phrase when the server's message is blank.
 */
#include "data/speech/realtime/realtime_event.h"

#include "data/speech/streaming/json_text_form.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace quorlin {

namespace {

// The exact "type" values matched below. Any other value, or a missing or non-string "type",
// leaves the event as other.
const QString kDelta = QStringLiteral("conversation.item.input_audio_transcription.delta");
const QString kCompleted = QStringLiteral("conversation.item.input_audio_transcription.completed");
const QString kFailed = QStringLiteral("conversation.item.input_audio_transcription.failed");
const QString kError = QStringLiteral("error");

// A missing or non-string member reads as empty, so a numeric "delta" gives an empty text rather
// than its number.
QString stringMember(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

// The message of an "error" member: its "message" when it is an object that has one, else its text form.
QString errorMessage(const QJsonValue& error, const QString& fallback) {
    QString message;
    if (error.isObject()) {
        const QJsonValue inner = error.toObject().value("message");
        message = inner.isString() ? inner.toString() : jsonTextForm(error);
    } else {
        message = jsonTextForm(error);
    }
    // Example: {"error":{"message":"  "}} gives the inner string "  ", which trims to nothing, so
    // the fallback is used instead.
    return message.trimmed().isEmpty() ? fallback : message;
}

} // namespace

RealtimeEvent decodeRealtimeEvent(const QString& message) {
    RealtimeEvent event;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &err);
    // A parse error, or a root that is an array, returns the default event.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return event;
    const QJsonObject root = doc.object();
    const QString type = stringMember(root, "type");
    if (type == kDelta) {
        event.kind = RealtimeEventKind::delta;
        event.text = stringMember(root, "delta");
    } else if (type == kCompleted) {
        event.kind = RealtimeEventKind::completed;
        // "transcript" is preferred, with "text" as the alternative; if neither is a string the
        // text is empty.
        event.text = root.value("transcript").isString() ? root.value("transcript").toString()
                                                         : stringMember(root, "text");
    } else if (type == kFailed) {
        event.kind = RealtimeEventKind::failed;
        event.text = errorMessage(root.value("error"), QStringLiteral("transcription failed"));
    } else if (type == kError) {
        event.kind = RealtimeEventKind::error;
        event.text = errorMessage(root.value("error"), QStringLiteral("realtime error"));
    }
    return event;
}

} // namespace quorlin
