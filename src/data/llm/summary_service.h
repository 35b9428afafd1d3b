#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace quorlin {

class LlmQueue;
class OllamaClient;

// A structured summary of one transcript, and the model that wrote it.
struct TranscriptSummary {
    QString overview;
    QStringList keyIdeas;
    QStringList actionItems;
    QString model;
};

class SummaryService {
public:
    virtual ~SummaryService() = default;
    // Raises OllamaException.
    virtual QCoro::Task<TranscriptSummary> summarize(QString transcript) = 0;
};

// Summaries from the local Ollama model, asked for in JSON mode; they take their turn in the request queue
// ahead of background titles.
class OllamaSummaryService final : public SummaryService {
public:
    OllamaSummaryService(OllamaClient& client, LlmQueue& queue);
    QCoro::Task<TranscriptSummary> summarize(QString transcript) override;

    static QString systemPrompt();
    // A model's list field as texts: a list (texts trimmed; objects by "text", "item" or "description";
    // anything else by its text form), a single text as one item; empty items dropped.
    static QStringList coerceList(const QJsonValue& value);

private:
    OllamaClient& _client;
    LlmQueue& _queue;
};

} // namespace quorlin
