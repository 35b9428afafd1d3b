/*
 * Asks a language model for a short title for a meeting, a dictated paragraph or a section. The
 * three public calls differ only in the Kind they pass, an instruction and a time limit in
 * milliseconds. _generate sends the trimmed text to OpenAI's chat completions when a key is given,
 * and to the configured local Ollama server otherwise. Each request waits for a background slot in
 * the LlmQueue. Replies pass through cleanTitle, and each failure ends as std::nullopt with at
 * most a log entry.
 */
#include "data/llm/ai_titles.h"

#include "core/scheduler.h"
#include "data/diagnostics/error_log.h"
#include "data/llm/http_call.h"
#include "data/llm/llm_queue.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_client.h"
#include "data/llm/ollama_discovery.h"
#include "data/llm/ollama_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace quorlin {

namespace {
constexpr auto kTag = "SectionTopic";

constexpr const char* kMeeting = "You write a title of about 5 words describing a meeting from its transcript. "
                                 "Reply with ONLY the title — no quotes, no trailing punctuation, Title Case.";
constexpr const char* kSnip = "You write a title of about 5 words for a dictated paragraph. Reply with ONLY the "
                              "title — no quotes, no trailing punctuation, Title Case.";
constexpr const char* kTopic = "You write a 2 to 5 word title for a dictation snippet. Reply with ONLY the title "
                               "— no quotes, no trailing punctuation, Title Case.";

// Matches straight double quotes, the curly opening and closing double quotes (U+201C, U+201D) and
// any whitespace.
bool isQuoteOrSpace(QChar c) {
    return c == QLatin1Char('"') || c == QChar(0x201C) || c == QChar(0x201D) || c.isSpace();
}

// Worth another try: the model was slow, the server failed inside, or the model wrote no JSON.
bool worthRetry(const OllamaException& e) {
    return e.timedOut() || e.message().startsWith(QLatin1String("Ollama server returned 5")) ||
           e.message().startsWith(QLatin1String("Model returned malformed JSON"));
}
} // namespace

AiTitleGenerator::AiTitleGenerator(QNetworkAccessManager& network, Scheduler& scheduler, Config config,
                                   OllamaClient& ollama, OllamaDiscovery& discovery, LlmQueue& queue)
    : _network(network), _scheduler(scheduler), _config(std::move(config)), _ollama(ollama), _discovery(discovery),
      _queue(queue) {}

// Only quotes and spaces are cut at the front, while full stops are also cut at the end: `
// "Budget Review."  ` becomes `Budget Review`. Text made only of quotes, spaces or dots yields
// nullopt. An over-long title is cut to kMaxTitleChars and trimmed again, so it never ends in a
// blank.
std::optional<QString> AiTitleGenerator::cleanTitle(const QString& raw) {
    QString t = raw.trimmed();
    qsizetype start = 0;
    while (start < t.size() && isQuoteOrSpace(t[start])) ++start;
    qsizetype end = t.size();
    while (end > start && (isQuoteOrSpace(t[end - 1]) || t[end - 1] == QLatin1Char('.'))) --end;
    t = t.mid(start, end - start);
    if (t.isEmpty()) return std::nullopt;
    if (t.size() > kMaxTitleChars) t = t.left(kMaxTitleChars).trimmed();
    return t;
}

QCoro::Task<std::optional<QString>> AiTitleGenerator::generateMeetingTitle(QString key, QString text) {
    // 12000 is the request's limit in milliseconds; snippets get 8000 and section topics 15000.
    return _generate({kMeeting, 12000}, std::move(key), std::move(text));
}

QCoro::Task<std::optional<QString>> AiTitleGenerator::generateSnipTitle(QString key, QString text) {
    return _generate({kSnip, 8000}, std::move(key), std::move(text));
}

QCoro::Task<std::optional<QString>> AiTitleGenerator::generateSectionTopic(QString key, QString text) {
    return _generate({kTopic, 15000}, std::move(key), std::move(text));
}

QCoro::Task<std::optional<QString>> AiTitleGenerator::_generate(Kind kind, QString key, QString text) {
    try {
        text = text.trimmed();
        // Blank text returns nullopt before any queue slot is taken or any request is sent.
        if (text.isEmpty()) co_return std::nullopt;
        if (text.size() > kMaxInputChars) text = text.left(kMaxInputChars);
        key = key.trimmed();
        // A key made only of whitespace counts as none and sends the text to the local model.
        if (!key.isEmpty()) co_return co_await _fromOpenAi(kind, key, text);
        co_return co_await _fromOllama(kind, text);
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(kTag, QStringLiteral("OpenAI topic call error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("OpenAI topic call error: unknown"));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AiTitleGenerator::_fromOpenAi(Kind kind, QString key, QString text) {
    QString base = _config.openAiBaseUrl.toString();
    while (base.endsWith('/')) base.chop(1);
    QNetworkRequest request{QUrl(base + QStringLiteral("/v1/chat/completions"))};
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // max_tokens 16 keeps the reply to a few words. The system message carries the kind's
    // instruction and the user message carries the text.
    const QJsonObject body{
        {"model", "gpt-4o-mini"},
        {"temperature", 0.3},
        {"max_tokens", 16},
        {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", QString::fromUtf8(kind.instruction)}},
                                QJsonObject{{"role", "user"}, {"content", text}}}},
    };
    // The slot is taken only after the body is built. It is held until slot leaves scope, which
    // covers every return below.
    co_await _queue.acquire(LlmQueue::Priority::background);
    LlmQueue::Release slot(_queue);
    const HttpOutcome out = co_await httpCall(_network, _scheduler, request, true,
                                              QJsonDocument(body).toJson(QJsonDocument::Compact), kind.limitMs);
    if (out.kind == HttpOutcome::TimedOut) {
        ErrorLog::instance().warn(kTag, QStringLiteral("OpenAI topic call error: timed out"));
        co_return std::nullopt;
    }
    if (out.kind == HttpOutcome::Failed) {
        ErrorLog::instance().warn(kTag, QStringLiteral("OpenAI topic call error: ") + out.error);
        co_return std::nullopt;
    }
    // A non-200 reply is logged with its status and at most 200 characters of its body, then
    // dropped.
    if (out.status != 200) {
        QString message = QStringLiteral("OpenAI topic call returned %1").arg(out.status);
        if (!out.body.trimmed().isEmpty()) message += QStringLiteral(" — ") + shortenedBody(out.body, 200);
        ErrorLog::instance().warn(kTag, message);
        co_return std::nullopt;
    }
    // Unparsable JSON or a missing choices array reads as an empty array and yields nullopt rather
    // than an error.
    const QJsonArray choices = QJsonDocument::fromJson(out.body).object().value(QStringLiteral("choices")).toArray();
    if (choices.isEmpty()) co_return std::nullopt;
    const QJsonValue content =
        choices.first().toObject().value(QStringLiteral("message")).toObject().value(QStringLiteral("content"));
    // Content that is missing, null or not a string also yields nullopt.
    if (!content.isString()) co_return std::nullopt;
    co_return cleanTitle(content.toString());
}

QCoro::Task<std::optional<QString>> AiTitleGenerator::_fromOllama(Kind kind, QString text) {
    // With no local server configured, nothing is asked and no slot is taken.
    if (!_ollama.settings().configured()) co_return std::nullopt;
    // The instruction asks for a JSON object so that the title can be read from its "title" key.
    const QString system = QString::fromUtf8(kind.instruction) +
                           QStringLiteral(" Respond with JSON: {\"title\": \"<the title>\"}. No other keys.");
    // Each attempt takes a fresh queue slot. After a retryable failure the wait is 2000 ms
    // following the first attempt and 8000 ms following each later one, until kOllamaAttempts is
    // reached.
    for (int attempt = 1;; ++attempt) {
        {
            // The slot is held for one attempt (the probe and the request); the waits between attempts leave
            // it to others.
            co_await _queue.acquire(LlmQueue::Priority::background);
            LlmQueue::Release slot(_queue);
            const QString url = _ollama.settings().serverUrl();
            // The saved address only: a background title never scans the network.
            if (attempt == 1 && !co_await _discovery.isAlive(url)) {
                if (!_reportedDown)
                    ErrorLog::instance().info(kTag, QStringLiteral("No local model answers at %1; titles come from "
                                                                   "the transcript until it does.")
                                                        .arg(url));
                _reportedDown = true;
                co_return std::nullopt;
            }
            _reportedDown = false;
            try {
                const QJsonObject answer = co_await _ollama.generateJson(text, system, kind.limitMs);
                // A reply without a title key gives an empty string, which cleanTitle turns into
                // nullopt.
                co_return cleanTitle(answer.value(QStringLiteral("title")).toString());
            } catch (const OllamaException& e) {
                // Out of attempts or not worth retrying: log and stop. Otherwise the catch falls
                // through and the block ends, which gives the slot back before the wait.
                if (attempt >= kOllamaAttempts || !worthRetry(e)) {
                    ErrorLog::instance().warn(kTag, QStringLiteral("Local model title failed: ") + e.message());
                    co_return std::nullopt;
                }
            }
        }
        // The sleep sits outside the block so that other callers can use the queue during the
        // back-off.
        co_await _scheduler.sleep(attempt == 1 ? 2000 : 8000);
    }
}

} // namespace quorlin
