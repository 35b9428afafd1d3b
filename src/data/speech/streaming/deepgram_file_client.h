#pragma once

#include "core/scheduler.h"
#include "data/speech/streaming/deepgram_transcriber.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <stdexcept>

class QNetworkAccessManager;

namespace quorlin {

// Deepgram's file endpoint refused or failed a request; `message` is user-facing.
class DeepgramFileException : public std::runtime_error {
public:
    explicit DeepgramFileException(const QString& message, bool isAuth = false);
    QString message() const { return _message; }
    bool isAuth() const { return _isAuth; }

private:
    QString _message;
    bool _isAuth;
};

// Deepgram's pre-recorded transcription: POST <baseUrl>/v1/listen with a WAV file as the body and the live
// session's model, language and formatting options (the WAV header carries the audio format, so the raw-audio
// and streaming-only options are left out). Yields the first alternative's transcript, trimmed. 408, 429,
// 5xx and network failures get three attempts (waits of 800 ms and 3200 ms on the scheduler); a request may
// take at most `requestLimitMs`, plus 10 ms per kB of the file, until its answer's headers arrive.
class DeepgramFileClient {
public:
    DeepgramFileClient(QNetworkAccessManager& network, Scheduler& scheduler, QString baseUrl,
                       DeepgramSettings settings = {}, qint64 requestLimitMs = 120000);

    QCoro::Task<QString> transcribe(QString key, QString wavPath);

    static QUrl fileUrl(const QString& baseUrl, const DeepgramSettings& settings = {});
    static constexpr int kMaxAttempts = 3;

private:
    QNetworkAccessManager& _network;
    Scheduler& _scheduler;
    QString _baseUrl;
    DeepgramSettings _settings;
    qint64 _requestLimitMs;
};

} // namespace quorlin
