/*
 * Uploads a recorded WAV file to Deepgram's pre-recorded endpoint and returns its transcript.
 * transcribe builds the address with fileUrl. On each attempt it reopens the file, posts it with
 * the key in a Token header and arms a time limit on the scheduler. Each reply is sorted into a
 * transcript, an auth failure, a retryable failure or a final failure. transcriptOf and errorText
 * read the answer body, and retryDelayMs spaces the attempts.
 */
#include "data/speech/streaming/deepgram_file_client.h"

#include "data/diagnostics/format_log.h"
#include "data/diagnostics/secret_redactor.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <memory>

namespace quorlin {

namespace {
const QString kTrace = QStringLiteral("DEEPGRAM");
const QString kRetry = QStringLiteral("file_retry");
const QString kResult = QStringLiteral("file_result");

// The delay grows with the square of the attempt: 800 ms after the first failure and 3200 ms after
// the second. The third attempt is the last, and it throws instead of waiting.
qint64 retryDelayMs(int attempt) {
    return 800LL * attempt * attempt;
}

// The transcript of a pre-recorded answer: results.channels[0].alternatives[0].transcript.
std::optional<QString> transcriptOf(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) return std::nullopt;
    const QJsonValue channels =
        doc.object().value(QStringLiteral("results")).toObject().value(QStringLiteral("channels"));
    if (!channels.isArray()) return std::nullopt;
    const QJsonArray list = channels.toArray();
    // Nothing means the body is not the expected shape, so the request fails. An empty string
    // means a well-formed answer in which nothing was heard.
    if (list.isEmpty()) return QString(); // no channel: nothing was heard
    const QJsonArray alternatives = list.first().toObject().value(QStringLiteral("alternatives")).toArray();
    if (alternatives.isEmpty()) return QString();
    const QJsonValue text = alternatives.first().toObject().value(QStringLiteral("transcript"));
    // A non-string transcript counts as malformed, unlike an empty alternatives list.
    if (!text.isString()) return std::nullopt;
    return text.toString().trimmed();
}

QString errorText(int status, const QByteArray& body) {
    // A body that is not JSON parses to an empty object, so the first 200 raw bytes are used
    // instead of err_msg. For example, status 429 with {"err_msg":"slow down"} gives "Deepgram
    // returned 429: slow down". An empty body gives just "Deepgram returned 429".
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    QString reason = o.value(QStringLiteral("err_msg")).toString();
    if (reason.isEmpty()) reason = QString::fromUtf8(body.left(200));
    return QStringLiteral("Deepgram returned %1%2")
        .arg(status)
        .arg(reason.isEmpty() ? QString() : ": " + reason);
}

// Holds one attempt's outcome. `answered` means an HTTP status arrived in time, and only then are
// `status` and `body` set. Otherwise `error` holds the reply's error text.
struct Answer {
    bool answered = false;
    bool timedOut = false;
    int status = 0;
    QByteArray body;
    QString error;
};

} // namespace

// what() carries a "DeepgramFileException: " prefix, while message() stays as given for display.
DeepgramFileException::DeepgramFileException(const QString& message, bool isAuth)
    : std::runtime_error(("DeepgramFileException: " + message).toStdString()), _message(message),
      _isAuth(isAuth) {}

DeepgramFileClient::DeepgramFileClient(QNetworkAccessManager& network, Scheduler& scheduler, QString baseUrl,
                                       DeepgramSettings settings, qint64 requestLimitMs)
    : _network(network), _scheduler(scheduler), _baseUrl(std::move(baseUrl)), _settings(std::move(settings)),
      _requestLimitMs(requestLimitMs) {}

QUrl DeepgramFileClient::fileUrl(const QString& baseUrl, const DeepgramSettings& s) {
    QUrl url(baseUrl.trimmed());
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss")) url.setScheme(QStringLiteral("https"));
    if (scheme == QLatin1String("ws")) url.setScheme(QStringLiteral("http"));
    QString prefix = url.path();
    while (prefix.endsWith('/')) prefix.chop(1);
    url.setPath(prefix + QStringLiteral("/v1/listen"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("model"), s.model);
    q.addQueryItem(QStringLiteral("language"), s.language);
    q.addQueryItem(QStringLiteral("punctuate"), QStringLiteral("true"));
    q.addQueryItem(QStringLiteral("smart_format"), QStringLiteral("true"));
    q.addQueryItem(QStringLiteral("diarize"), QStringLiteral("true"));
    url.setQuery(q);
    return url;
}

QCoro::Task<QString> DeepgramFileClient::transcribe(QString key, QString wavPath) {
    // A blank key fails at once as an auth error, before any request is made.
    if (key.trimmed().isEmpty())
        throw DeepgramFileException(QStringLiteral("No Deepgram API key is set."), true);
    SecretRedactor::add(key.trimmed());
    const QUrl url = fileUrl(_baseUrl, _settings);
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const bool last = attempt == kMaxAttempts;
        // A fresh QFile is needed on each attempt, because the previous one was consumed by its
        // upload and belongs to its reply. An unreadable file throws immediately, without a retry.
        auto file = std::make_unique<QFile>(wavPath);
        if (!file->open(QIODevice::ReadOnly))
            throw DeepgramFileException("The recorded audio file could not be read: " + file->errorString());
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Token " + key.trimmed().toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("audio/wav"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        const auto later = [](QNetworkReply* r) { r->deleteLater(); };
        // The deleter schedules the reply for deletion however the iteration ends, whether by
        // retry, return or throw. The file goes with the reply.
        std::unique_ptr<QNetworkReply, decltype(later)> reply(_network.post(request, file.get()), later);
        file->setParent(reply.get()); // the body must live as long as the upload
        // Ownership has passed to the reply. Releasing it here keeps unique_ptr from deleting the
        // file a second time.
        file.release();
        QNetworkReply* raw = reply.get();
        // This is shared so the timer's lambda can set it and the code after the await can read
        // it.
        auto timedOut = std::make_shared<bool>(false);
        // A long stretch takes longer to upload: at least 100 kB/s on top of the fixed limit.
        const qint64 limitMs = _requestLimitMs + QFileInfo(wavPath).size() / 100;
        // If the limit passes first, the flag marks the abort as a time-out rather than a network
        // fault.
        TimerHandle limit = _scheduler.singleShot(limitMs, raw, [raw, timedOut] {
            if (raw->isFinished()) return;
            *timedOut = true;
            raw->abort();
        });
        // Once headers arrive, the limit is lifted, so the rest of the body is not timed.
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [limit]() mutable { limit.cancel(); });
        co_await raw;
        // Stops a limit that has not fired, now that the reply has finished.
        limit.cancel();

        Answer answer;
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // In QNetworkReply's error numbering, codes below 200 are network and proxy failures. HTTP
        // error statuses map to higher codes, so their status and body are still read.
        const bool transportFailed = raw->error() != QNetworkReply::NoError && raw->error() < 200;
        answer.timedOut = *timedOut;
        if (!answer.timedOut && !transportFailed && status.isValid() && status.toInt() > 0) {
            answer.answered = true;
            answer.status = status.toInt();
            answer.body = raw->readAll();
        } else {
            answer.error = raw->errorString();
        }

        // A 2xx whose body holds no readable transcript becomes an unanswered failure. It is
        // retried, and on the last attempt it is reported with that reason.
        if (answer.answered && answer.status >= 200 && answer.status <= 299) {
            const std::optional<QString> text = transcriptOf(answer.body);
            if (text) {
                FormatLog::instance().log(kTrace, kResult, {{QStringLiteral("chars"), text->size()}});
                co_return *text;
            }
            answer.answered = false;
            answer.error = QStringLiteral("the answer holds no transcript");
        }
        if (answer.answered) {
            const int s = answer.status;
            // Authentication and payment refusals end the request at once, flagged isAuth, without
            // a retry.
            if (s == 401 || s == 402 || s == 403)
                throw DeepgramFileException(errorText(s, answer.body), true);
            // Other statuses, such as 400 or 404, fail at once. Time-outs, rate limits and server
            // errors are retried until the last attempt.
            const bool transient = s == 408 || s == 429 || s >= 500;
            if (!transient || last) throw DeepgramFileException(errorText(s, answer.body));
        } else if (last) {
            throw DeepgramFileException(answer.timedOut ? QStringLiteral("The upload to Deepgram timed out.")
                                                        : "Could not reach Deepgram: " + answer.error);
        }
        FormatLog::instance().log(kTrace, kRetry, {{QStringLiteral("attempt"), attempt}});
        co_await _scheduler.sleep(retryDelayMs(attempt));
    }
    throw DeepgramFileException(QStringLiteral("Could not reach Deepgram."));
}

} // namespace quorlin
