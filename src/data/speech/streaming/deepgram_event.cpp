/*
 * Turns one streaming text message into a DeepgramEvent by checking, in order, for an error, an
 * UtteranceEnd and a transcript result. Anything else keeps kind `other` with whatever type it
 * named. The helpers read the first alternative of a result, convert second fields to milliseconds
 * and collect the timed words that only final results carry, skipping any word that lacks valid
 * times.
 */
#include "data/speech/streaming/deepgram_event.h"

#include "data/speech/streaming/json_text_form.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace quorlin {

namespace {

// Seconds to whole milliseconds; nothing for values that do not fit a time in a recording.
std::optional<qint64> secondsToMs(const QJsonValue& v) {
    // Only JSON numbers count, so a string such as "1.5" yields nothing. For example, 1.25 s gives
    // 1250 ms.
    if (!v.isDouble()) return std::nullopt;
    const double ms = v.toDouble() * 1000.0;
    // The 1e15 ms bound rejects NaN, infinities and absurd times, and it keeps llround far inside
    // qint64's range.
    if (!std::isfinite(ms) || std::fabs(ms) > 1e15) return std::nullopt;
    return qint64(std::llround(ms));
}

QJsonObject firstAlternative(const QJsonObject& root) {
    const QJsonArray alternatives = root.value("channel").toObject().value("alternatives").toArray();
    // A missing channel, missing alternatives or an empty list all give an empty object, whose
    // lookups then read as undefined.
    return alternatives.isEmpty() ? QJsonObject() : alternatives.first().toObject();
}

QList<DeepgramWord> extractWords(const QJsonObject& alternative) {
    QList<DeepgramWord> words;
    for (const QJsonValue& item : alternative.value("words").toArray()) {
        if (!item.isObject()) continue;
        const QJsonObject w = item.toObject();
        const auto start = secondsToMs(w.value("start"));
        const auto end = secondsToMs(w.value("end"));
        // A word without both times is dropped entirely rather than kept untimed.
        if (!start || !end) continue;
        DeepgramWord word;
        // The punctuated form is preferred. When neither field is a string, the word keeps an
        // empty text.
        if (w.value("punctuated_word").isString())
            word.text = w.value("punctuated_word").toString();
        else if (w.value("word").isString())
            word.text = w.value("word").toString();
        const QJsonValue speaker = w.value("speaker");
        if (speaker.isDouble()) {
            const double s = speaker.toDouble();
            // Only whole, non-negative speaker numbers up to one million are taken. So 2.0 gives
            // speaker 2, while 1.5 or -1 leaves the field at DeepgramWord's default.
            if (s == std::floor(s) && s >= 0 && s <= 1e6) word.speaker = int(s);
        }
        word.start = *start;
        word.end = *end;
        words.append(word);
    }
    return words;
}

} // namespace

DeepgramEvent decodeDeepgramEvent(const QString& text) {
    DeepgramEvent event;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    // Unparsable text or a top-level array returns the default event: kind `other` and an empty
    // type.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return event;
    const QJsonObject root = doc.object();
    const QJsonValue typeValue = root.value("type");
    event.type = typeValue.isString() ? typeValue.toString() : QString();

    // This is tested before every other kind, so any message with an "error" field decodes as an
    // error, even one typed Results.
    if (event.type == "Error" || root.contains("error")) {
        QJsonValue source;
        // The first of these fields that is present and not null supplies the message. If it is an
        // object, its own "message" string wins over the object's whole text form.
        for (const char* key : {"error", "description", "message"}) {
            const QJsonValue v = root.value(key);
            if (!v.isUndefined() && !v.isNull()) {
                source = v;
                break;
            }
        }
        QString message;
        if (source.isObject()) {
            const QJsonValue inner = source.toObject().value("message");
            message = inner.isString() ? inner.toString() : jsonTextForm(source);
        } else if (!source.isUndefined() && !source.isNull()) {
            message = jsonTextForm(source);
        }
        event.kind = DeepgramEventKind::error;
        // A blank or missing message becomes "deepgram error", so an error event never has empty
        // text.
        event.text = message.trimmed().isEmpty() ? QStringLiteral("deepgram error") : message;
        if (event.type.isEmpty()) event.type = QStringLiteral("Error");
        return event;
    }
    if (event.type == "UtteranceEnd") {
        event.kind = DeepgramEventKind::utteranceEnd;
        // An utterance end marks the end of speech but brings no text.
        event.speechFinal = true;
        return event;
    }
    // Only a result carries a channel object; SpeechStarted and UtteranceEnd name channels in an array.
    if (event.type == "Results" || (event.type.isEmpty() && root.value("channel").isObject())) {
        const QJsonObject alternative = firstAlternative(root);
        const QJsonValue transcript = alternative.value("transcript");
        event.text = transcript.isString() ? transcript.toString() : QString();
        // A missing or non-boolean is_final reads as false, which makes the result interim.
        if (root.value("is_final").toBool(false)) {
            event.kind = DeepgramEventKind::finalTranscript;
            event.words = extractWords(alternative);
            const auto start = secondsToMs(root.value("start"));
            const auto duration = secondsToMs(root.value("duration"));
            // For example, start 3.5 and duration 1.25 give audioEndMs 4750. If either is missing
            // or negative, audioEndMs stays -1.
            if (start && duration && *start >= 0 && *duration >= 0) event.audioEndMs = *start + *duration;
        } else {
            event.kind = DeepgramEventKind::interim;
        }
        // This is read for interim and final results alike, and it also defaults to false.
        event.speechFinal = root.value("speech_final").toBool(false);
        if (event.type.isEmpty()) event.type = QStringLiteral("Results");
        return event;
    }
    // Other types, such as SpeechStarted, keep kind `other` with their type set.
    return event;
}

} // namespace quorlin
