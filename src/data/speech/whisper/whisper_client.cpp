#include "data/speech/whisper/whisper_client.h"

#include <QNetworkAccessManager>

namespace quorlin {

WhisperException::WhisperException(const QString& message, bool isAuth, bool permanent)
    : std::runtime_error(("WhisperException: " + message).toStdString()), _message(message), _isAuth(isAuth),
      _permanent(permanent) {}

WhisperAbortedException::WhisperAbortedException()
    : std::runtime_error("WhisperAbortedException: caller requested stop") {}

WhisperClient::WhisperClient(QNetworkAccessManager& network, Scheduler& scheduler, Config config)
    : _network(network), _scheduler(scheduler), _config(std::move(config)) {}

QCoro::Task<QString> WhisperClient::transcribe(QString apiKey, QString model, QString path,
                                               TranscribeOptions options) {
    co_return co_await _transcribeFile(std::move(apiKey), std::move(model), std::move(path),
                                       std::move(options.prompt), std::move(options.shouldContinue));
}

QCoro::Task<QString> WhisperClient::_transcribeFile(QString, QString, QString, QString, ShouldContinue) {
    throw WhisperException("Transcription is not available yet.");
    co_return QString();
}

} // namespace quorlin
