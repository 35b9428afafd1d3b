/*
 * Turns a dictated transcript into a TranscriptSummary by sending it to the Ollama client in JSON
 * mode under a fixed system prompt, then reading the overview, key_ideas and action_items fields
 * leniently. summarize trims the input and returns early when it is empty. Otherwise it waits for
 * a user-priority turn in the LlmQueue and keeps the slot for the model call. elementText and
 * coerceList reduce whatever JSON shapes the model sent back to plain strings.
 */
#include "data/llm/summary_service.h"

#include "data/llm/llm_queue.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorlin {

namespace {

// Reduces one JSON value to display text. A string is trimmed. An object gives its first string
// field among text, item and description, or else its compact JSON. An array gives its compact
// JSON, a bool gives true or false, and a number gives its JSON spelling. Null and undefined give
// an empty string.
QString elementText(const QJsonValue& v) {
    if (v.isString()) return v.toString().trimmed();
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        // The fields are tried in this order, so an object holding both text and description
        // yields its text.
        for (const char* field : {"text", "item", "description"})
            if (o.value(QLatin1String(field)).isString()) return o.value(QLatin1String(field)).toString().trimmed();
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)).trimmed();
    }
    if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)).trimmed();
    if (v.isBool()) return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Serializing a one-element array gives Qt's JSON spelling of the number, and
    // mid(1).chopped(1) strips the brackets: 3 becomes "[3]" and then "3".
    if (v.isDouble()) return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return {}; // null
}

} // namespace

OllamaSummaryService::OllamaSummaryService(OllamaClient& client, LlmQueue& queue) : _client(client), _queue(queue) {}

QString OllamaSummaryService::systemPrompt() {
    static const QString text = QStringLiteral(
        "You are a concise summarizer. The user dictated a transcript out loud\n"
        "— it may contain filler words, half-finished sentences, and minor\n"
        "recognition errors. Read past those and capture the substance.\n"
        "\n"
        "Respond with VALID JSON in EXACTLY this shape, and nothing else:\n"
        "\n"
        "{\n"
        "  \"overview\": \"<1-2 sentence summary of the whole transcript>\",\n"
        "  \"key_ideas\": [\"<bullet>\", \"<bullet>\", ...],\n"
        "  \"action_items\": [\"<bullet>\", \"<bullet>\", ...]\n"
        "}\n"
        "\n"
        "Rules:\n"
        "- `overview` is plain prose, no bullets, no markdown.\n"
        "- `key_ideas` are short noun phrases or single sentences. 0-7 items.\n"
        "  Omit entries that just restate the overview.\n"
        "- `action_items` are concrete TODOs the speaker said they would do or\n"
        "  need to do. 0-7 items. Use imperative voice (\"Email Greta about\n"
        "  the design\", not \"I need to email Greta\"). If there are no clear\n"
        "  action items, return an empty list.\n"
        "- Do not invent facts. If the transcript is too short or vague to\n"
        "  produce a useful summary, return an overview that says so and\n"
        "  leave the arrays empty.\n");
    // The static local is built on the first call and the same text is returned on every later
    // call.
    return text;
}

QStringList OllamaSummaryService::coerceList(const QJsonValue& value) {
    QStringList out;
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) {
            const QString text = elementText(v);
            // Empty results, including nulls and whitespace-only strings, are dropped so a bullet
            // is never blank.
            if (!text.isEmpty()) out << text;
        }
    } else if (value.isString() && !value.toString().trimmed().isEmpty()) {
        out << value.toString().trimmed();
    }
    return out;
}

QCoro::Task<TranscriptSummary> OllamaSummaryService::summarize(QString transcript) {
    const QString text = transcript.trimmed();
    // An empty or whitespace-only transcript skips both the queue and the model, and returns a
    // placeholder overview with the current model name.
    if (text.isEmpty())
        co_return TranscriptSummary{QStringLiteral("(transcript was empty)"), {}, {}, _client.settings().modelName()};
    co_await _queue.acquire(LlmQueue::Priority::user);
    // The guard is built only after acquire has returned, so it covers the slot this call actually
    // holds until the coroutine leaves this scope.
    LlmQueue::Release slot(_queue);
    const QJsonObject answer =
        co_await _client.generateJson(QStringLiteral("Transcript:\n\n") + text, systemPrompt());
    TranscriptSummary summary;
    // A missing overview key gives an undefined value, which elementText turns into an empty
    // overview rather than an error.
    summary.overview = elementText(answer.value(QStringLiteral("overview")));
    summary.keyIdeas = coerceList(answer.value(QStringLiteral("key_ideas")));
    summary.actionItems = coerceList(answer.value(QStringLiteral("action_items")));
    // The model name is read from the settings after the answer arrives, so it names the model
    // configured at that moment.
    summary.model = _client.settings().modelName();
    co_return summary;
}

} // namespace quorlin
