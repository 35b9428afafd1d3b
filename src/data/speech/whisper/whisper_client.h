#pragma once

#include "core/scheduler.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;

namespace quorlin {

// A transcription failed. `message` is user-facing and shown as is; the text form (what()) is
// "WhisperException: " + message.
class WhisperException : public std::runtime_error {
public:
    explicit WhisperException(const QString& message, bool isAuth = false, bool permanent = false);
    QString message() const { return _message; }
    // The key was rejected or the account cannot pay: the user must act in Settings.
    bool isAuth() const { return _isAuth; }
    // The server refused this file for good (a 4xx answer): retrying the same file later is pointless.
    bool permanent() const { return _permanent; }

private:
    QString _message;
    bool _isAuth;
    bool _permanent;
};

// The caller's continuation check answered false. Text form: "WhisperAbortedException: caller requested stop".
class WhisperAbortedException : public std::runtime_error {
public:
    WhisperAbortedException();
};

// Answers true while the caller still wants the transcription; an empty function means "always".
using ShouldContinue = std::function<bool()>;

struct TranscribeOptions {
    QString prompt;                // context for the model (earlier text); sent trimmed, only when not blank
    ShouldContinue shouldContinue; // consulted before each upload attempt and between the parts of a split
};

// Turns one audio file into text. The recorders, resume scans and retries depend on this interface, so
// they can be tested with a scripted transcriber instead of a server.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    // Yields the transcript, trimmed. Fails with WhisperException or WhisperAbortedException only.
    // The file itself is never modified or deleted.
    virtual QCoro::Task<QString> transcribe(QString apiKey, QString model, QString path,
                                            TranscribeOptions options = {}) = 0;
};

// OpenAI's speech-to-text upload (POST <baseUrl>/v1/audio/transcriptions, multipart form).
//
// A WAV file too big for one request is split at pauses and sent part by part, each part prompted with the
// last 100 characters of the text so far. Each upload gets 3 attempts (waits of 800 ms and 3200 ms on the
// injected scheduler, for 408, 429, 5xx, time-outs and network errors); 401 fails at once, a 413 splits
// the file when it can. The upload plus the arrival of the status line may take at most `requestLimit`;
// the body is then read without a limit. A success body that is not a JSON object with a text "text" is
// retried like a network failure, never returned as an empty transcript. An empty key fails before any upload.
//
// Stateless apart from its configuration: overlapping calls are fine (each split gets its own folder).
// The file is streamed from disk, never read into memory whole.
class WhisperClient final : public Transcriber {
public:
    struct Config {
        QUrl baseUrl;             // "openai_base_url", e.g. https://api.openai.com
        QString billingUrl;       // "openai_billing_url": named in the rate-limit / out-of-credit message
        QString tempDir;          // where split parts go (a private subfolder per call); empty = system temp
        std::chrono::milliseconds requestLimit = std::chrono::seconds(240);
    };

    WhisperClient(QNetworkAccessManager& network, Scheduler& scheduler, Config config);

    QCoro::Task<QString> transcribe(QString apiKey, QString model, QString path,
                                    TranscribeOptions options = {}) override;

    static constexpr const char* kNoKeyMessage = "No OpenAI API key is set. Add one in Settings.";
    static constexpr int kMaxAttempts = 3;
    static constexpr int kPromptCarryChars = 100;
    static constexpr int kBodyExcerptChars = 300;
    // The wait before attempt n + 1: 800 ms x n^2.
    static constexpr qint64 retryDelayMs(int attempt) { return 800LL * attempt * attempt; }

private:
    struct Split;
    struct Attempt;

    // One file, one upload with retries; a 413 may re-run transcribe() on the file by parts.
    QCoro::Task<QString> _transcribeFile(QString apiKey, QString model, QString path, QString prompt,
                                         ShouldContinue shouldContinue);
    // One request: the status and body, the time-out, or the failure's text.
    QCoro::Task<Attempt> _send(QString apiKey, QString model, QString path, QString prompt);
    // Whisper-safe parts of `path`: the file itself when it fits or is not a WAV file.
    QCoro::Task<std::shared_ptr<Split>> _split(QString path);
    static QCoro::Task<> _discard(std::shared_ptr<Split> split);

    QNetworkAccessManager& _network;
    Scheduler& _scheduler;
    Config _config;
};

} // namespace quorlin
