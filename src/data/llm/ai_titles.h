#pragma once

#include "session/ports/recording_ports.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

namespace quorlin {

class LlmQueue;
class OllamaClient;
class OllamaDiscovery;
class Scheduler;

// Short titles for meetings, dictated notes and dictation sections. With an OpenAI key they come from OpenAI's
// chat completions (a small model, at most 16 tokens); without one, from the local Ollama model in JSON mode
// when its saved address answers. Never raises: every failure gives nothing, and the caller keeps its title.
//
// Each request takes its turn in the shared request queue (background priority). A local-model request that
// timed out, got a 5xx or malformed JSON is tried again up to three times in all (waits of 2 s and 8 s on the
// injected scheduler). A server that does not answer is noted once in the log, not at every title.
class AiTitleGenerator final : public TitleGenerator {
public:
    static constexpr int kMaxInputChars = 1200;
    static constexpr int kMaxTitleChars = 60;
    static constexpr int kOllamaAttempts = 3;

    struct Config {
        QUrl openAiBaseUrl; // "openai_base_url"
    };

    AiTitleGenerator(QNetworkAccessManager& network, Scheduler& scheduler, Config config, OllamaClient& ollama,
                     OllamaDiscovery& discovery, LlmQueue& queue);

    QCoro::Task<std::optional<QString>> generateMeetingTitle(QString key, QString text) override;
    QCoro::Task<std::optional<QString>> generateSnipTitle(QString key, QString text) override;
    QCoro::Task<std::optional<QString>> generateSectionTopic(QString key, QString text);

    // A model's answer as a title: trimmed, without surrounding quotes and white space, without trailing full
    // stops, at most 60 characters; nothing when that leaves nothing.
    static std::optional<QString> cleanTitle(const QString& raw);

private:
    struct Kind {
        const char* instruction;
        qint64 limitMs;
    };
    QCoro::Task<std::optional<QString>> _generate(Kind kind, QString key, QString text);
    QCoro::Task<std::optional<QString>> _fromOpenAi(Kind kind, QString key, QString text);
    QCoro::Task<std::optional<QString>> _fromOllama(Kind kind, QString text);

    QNetworkAccessManager& _network;
    Scheduler& _scheduler;
    Config _config;
    OllamaClient& _ollama;
    OllamaDiscovery& _discovery;
    LlmQueue& _queue;
    bool _reportedDown = false;
};

} // namespace quorlin
