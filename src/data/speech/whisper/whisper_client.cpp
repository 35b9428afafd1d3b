/*
 * Turns one audio file into text through a multipart upload, and cuts files that are too big into
 * parts first. transcribe checks the stop callback and the key, then asks _split for the files to
 * send. A single unchanged path goes straight to _transcribeFile. Otherwise the parts are sent in
 * order, each prompted with the tail of the text so far, and the part files are removed through
 * _discard before any failure is rethrown. _transcribeFile runs the attempt loop, turning each
 * _send outcome into a return, a retry after retryDelayMs on the scheduler, or a WhisperException;
 * on a 413 it may call transcribe again.
 */
#include "data/speech/whisper/whisper_client.h"

#include "data/audio/audio_errors.h"
#include "data/audio/whisper_audio_split.h"
#include "data/audio/whisper_limits.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/diagnostics/secret_redactor.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <cmath>
#include <exception>

namespace quorlin {

namespace {

constexpr auto kTag = "WHISPER";

// A success body that cannot be read as a transcript. Retried like a network failure.
class AnswerFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Looks only at the first 12 bytes: "RIFF" at the start and "WAVE" at offset 8. An unreadable or
// shorter file counts as not WAV, so _split leaves it whole.
bool isWavFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.read(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

// The field name goes into the header without escaping, so callers pass only fixed literals.
QHttpPart textPart(const char* name, const QString& value) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", QByteArray("form-data; name=\"") + name + '"');
    part.setBody(value.toUtf8());
    return part;
}

// The file name as a quoted-string parameter: no quotes, backslashes or line breaks can break out of it.
QByteArray quotedFileName(const QString& path) {
    QByteArray name = QFileInfo(path).fileName().toUtf8();
    // For example, a file named a"b\c.wav is sent as a%22b%5Cc.wav; CR and LF are dropped rather
    // than escaped.
    name.replace('\\', "%5C").replace('"', "%22").replace('\r', "").replace('\n', "");
    return name;
}

// The last `n` characters, never starting in the middle of a surrogate pair.
QString lastChars(const QString& text, int n) {
    if (text.size() <= n) return text;
    QString tail = text.right(n);
    // A leading low surrogate means right(n) cut a pair in half, so the orphan is dropped and the
    // tail is n - 1 code units long.
    if (!tail.isEmpty() && tail.front().isLowSurrogate()) tail.remove(0, 1);
    return tail;
}

// Invalid JSON, a non-object, or a "text" that is present but not a string throws
// AnswerFormatError, which the caller retries. A body with no "text" key at all yields an empty
// transcript.
QString transcriptFrom(const QByteArray& body) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError)
        throw AnswerFormatError("The answer from OpenAI is not valid JSON (" + err.errorString().toStdString() + ")");
    if (!doc.isObject()) throw AnswerFormatError("The answer from OpenAI is not a JSON object");
    const QJsonValue text = doc.object().value("text");
    if (text.isUndefined()) return QString();
    if (!text.isString()) throw AnswerFormatError("The answer from OpenAI has no transcript text");
    return text.toString().trimmed();
}

} // namespace

// what() carries the prefix for logs, while message() keeps the bare text for display.
WhisperException::WhisperException(const QString& message, bool isAuth, bool permanent)
    : std::runtime_error(("WhisperException: " + message).toStdString()), _message(message), _isAuth(isAuth),
      _permanent(permanent) {}

WhisperAbortedException::WhisperAbortedException()
    : std::runtime_error("WhisperAbortedException: caller requested stop") {}

// paths lists the files to upload in order. While it is just {source}, callers treat the file as
// not split. Resetting dir removes the call's temporary folder.
struct WhisperClient::Split {
    QString source;
    QStringList paths;
    std::unique_ptr<QTemporaryDir> dir; // this call's own folder, so overlapping splits never share names
};

// status and body are filled only for Answered; error and reason only for Failed.
struct WhisperClient::Attempt {
    enum Kind { Answered, TimedOut, Failed } kind = Failed;
    int status = 0;
    QByteArray body;
    QString error;  // Failed: the failure's text
    QString reason; // Failed: the failure's kind, for the retry trace
};

// The network manager and scheduler are held by reference and must outlive the client.
WhisperClient::WhisperClient(QNetworkAccessManager& network, Scheduler& scheduler, Config config)
    : _network(network), _scheduler(scheduler), _config(std::move(config)) {}

QCoro::Task<std::shared_ptr<WhisperClient::Split>> WhisperClient::_split(QString path) {
    auto split = std::make_shared<Split>();
    split->source = path;
    split->paths = {path};
    const QFileInfo info(path);
    // Only a WAV file can be cut at pauses; anything else goes up whole (and is refused if too big).
    if (!info.exists() || info.size() <= WhisperLimits::maxUploadBytes || !isWavFile(path)) co_return split;

    // An empty tempDir falls back to the system temp folder, and each call gets a uniquely named
    // subfolder inside it.
    const QString base = _config.tempDir.isEmpty() ? QDir::tempPath() : _config.tempDir;
    auto dir = std::make_unique<QTemporaryDir>(QDir(base).filePath("quorlin-whisper-XXXXXX"));
    // If the private folder cannot be created, parts are written straight into the base folder
    // instead.
    const QString into = dir->isValid() ? dir->path() : base;
    split->dir = std::move(dir);
    try {
        split->paths = co_await whisperSafeWavPaths(path, into);
    } catch (const AudioFileError& e) {
        // Uploading the whole file then fails with the size message, which says the audio is kept.
        ErrorLog::instance().warn("WhisperClient", "Could not split a large recording for upload",
                                  QString::fromUtf8(e.what()));
        // Leaving only the source path makes the caller upload it whole, and _transcribeFile then
        // refuses it with the size message.
        split->paths = {path};
    }
    co_return split;
}

QCoro::Task<> WhisperClient::_discard(std::shared_ptr<Split> split) {
    // Part files are deleted only when the split produced something other than the source alone;
    // the source path is passed along with them.
    if (split->paths.size() > 1 || split->paths.value(0) != split->source)
        co_await deleteSplitTempFiles(split->paths, split->source);
    // Dropping the QTemporaryDir removes the call's folder.
    split->dir.reset();
}

QCoro::Task<QString> WhisperClient::transcribe(QString apiKey, QString model, QString path,
                                               TranscribeOptions options) {
    if (options.shouldContinue && !options.shouldContinue()) throw WhisperAbortedException();
    // Without a key the upload could only come back 401; the user has to act in Settings either way.
    if (apiKey.trimmed().isEmpty()) throw WhisperException(kNoKeyMessage, true);
    // The key is registered with the redactor before anything below can log it.
    SecretRedactor::add(apiKey.trimmed());

    const std::shared_ptr<Split> split = co_await _split(path);
    // An unsplit file skips the part loop and its cleanup entirely.
    if (split->paths.size() == 1 && split->paths.first() == path)
        co_return co_await _transcribeFile(apiKey, model, path, options.prompt, options.shouldContinue);

    FormatLog::instance().log(kTag, "auto_split",
                              {{"parts", int(split->paths.size())}, {"originalBytes", QFileInfo(path).size()}});
    // The carried prompt starts as the caller's prompt, then becomes the last 100 characters of
    // each non-empty part. A 250-character first part sends characters 151 to 250 as the second
    // part's prompt.
    QString carried = options.prompt;
    QStringList texts;
    std::exception_ptr failure;
    try {
        for (const QString& part : std::as_const(split->paths)) {
            if (options.shouldContinue && !options.shouldContinue()) {
                FormatLog::instance().log(kTag, "aborted_between_parts", {{"done", int(texts.size())}});
                throw WhisperAbortedException();
            }
            // A blank carry sends no prompt field at all.
            const QString prompt = carried.trimmed().isEmpty() ? QString() : carried;
            const QString text = (co_await _transcribeFile(apiKey, model, part, prompt, options.shouldContinue)).trimmed();
            // An empty part leaves the carry unchanged, so the next part still gets the earlier
            // context.
            if (!text.isEmpty()) {
                texts.append(text);
                carried = lastChars(text, kPromptCarryChars);
            }
        }
    } catch (...) {
        // The exception is only captured here, because co_await is not allowed inside a catch
        // handler. The part files are deleted first and the failure rethrown afterwards.
        failure = std::current_exception();
    }
    co_await _discard(split);
    if (failure) std::rethrow_exception(failure);
    // Unlike the single-file path, where an empty transcript is returned, all-empty parts count as
    // a failure.
    if (texts.isEmpty()) throw WhisperException("Transcription came back empty after splitting a large clip.");
    co_return texts.join(' ');
}

QCoro::Task<QString> WhisperClient::_transcribeFile(QString apiKey, QString model, QString path, QString prompt,
                                                    ShouldContinue shouldContinue) {
    const QFileInfo info(path);
    // A missing path or a directory fails at once without any attempt.
    if (!info.exists() || !info.isFile()) throw WhisperException("Recorded audio file not found.");
    const qint64 size = info.size();
    FormatLog::instance().log(kTag, "upload", {{"model", model}, {"bytes", size}, {"path", path}});
    if (size > WhisperLimits::maxUploadBytes) {
        // The size is rounded to whole MiB: 26,738,688 bytes is 25.5 MiB and shows as 26 MB.
        const auto mb = qint64(std::llround(double(size) / (1024.0 * 1024.0)));
        throw WhisperException("This recording is too long for a single transcription (" + QString::number(mb) +
                               " MB; the limit is 25 MB). Your audio was saved — you can still play it back.");
    }

    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        // The stop check runs before every attempt, retries included.
        if (shouldContinue && !shouldContinue()) throw WhisperAbortedException();
        const bool last = attempt == kMaxAttempts;
        const Attempt answer = co_await _send(apiKey, model, path, prompt);

        if (answer.kind == Attempt::Answered) {
            const int status = answer.status;
            if (status == 401)
                throw WhisperException(
                    "OpenAI rejected the API key. Check it in Settings (and that the account has credit).", true);
            // Transient statuses are retried only while attempts remain; on the last attempt they
            // fall through to the specific handling below.
            const bool transient = status == 429 || status == 408 || status >= 500;
            if (transient && !last) {
                FormatLog::instance().log(kTag, "retry", {{"attempt", attempt}, {"status", status}});
                // The waits are 800 ms after attempt 1 and 3200 ms after attempt 2.
                co_await _scheduler.sleep(retryDelayMs(attempt));
                continue;
            }
            // A 429 that persists through every attempt is flagged isAuth, sending the user to
            // billing.
            if (status == 429) {
                const QString where = _config.billingUrl.isEmpty() ? QStringLiteral("your OpenAI account")
                                                                   : _config.billingUrl;
                throw WhisperException("OpenAI is rate-limiting / out of credit (429) — still failing after " +
                                           QString::number(attempt) + " tries. Add credit at " + where + ".",
                                       true);
            }
            if (status >= 200 && status <= 299) {
                QString text;
                QString error;
                try {
                    // transcriptFrom's exception is turned into a string here so the retry, which
                    // needs co_await, happens outside the catch handler.
                    text = transcriptFrom(answer.body);
                } catch (const AnswerFormatError& e) {
                    error = QString::fromUtf8(e.what());
                }
                if (error.isEmpty()) {
                    FormatLog::instance().log(kTag, "result", {{"text", text}});
                    co_return text;
                }
                // A malformed success body on the last attempt is reported like a network failure.
                if (last) {
                    ErrorLog::instance().error("WhisperClient",
                                               "Transcription request failed after " + QString::number(attempt) +
                                                   " tries",
                                               error);
                    throw WhisperException("Could not reach OpenAI: " + error);
                }
                FormatLog::instance().log(kTag, "retry", {{"attempt", attempt}, {"reason", "AnswerFormatError"}});
                co_await _scheduler.sleep(retryDelayMs(attempt));
                continue;
            }
            if (status == 413) {
                // The split is made only to count parts and is discarded at once; transcribe
                // splits the file again itself. It gets no stop callback, so the parts then run
                // without the caller's stop check.
                const std::shared_ptr<Split> split = co_await _split(path);
                const qsizetype parts = split->paths.size();
                co_await _discard(split);
                if (parts > 1) {
                    FormatLog::instance().log(kTag, "split_after_413", {{"parts", int(parts)}});
                    co_return co_await transcribe(apiKey, model, path, TranscribeOptions{prompt, {}});
                }
            }
            // This message is used for any non-2xx answer not handled above, including a 413 that
            // cannot be split. The body excerpt is at most 300 characters followed by an ellipsis.
            QString message = "OpenAI returned " + QString::number(status) + " after " + QString::number(attempt) +
                              " tries";
            const QString body = QString::fromUtf8(answer.body);
            if (!body.isEmpty())
                message += ": " + (body.size() > kBodyExcerptChars ? body.left(kBodyExcerptChars) + "…" : body);
            // 408 is the server giving up on a slow upload, not a refusal of the file: a later retry may work.
            throw WhisperException(message + ".", false, status >= 400 && status <= 499 && status != 408);
        }

        // Time-outs are retried like transient statuses, and the last one is reported as a
        // time-out.
        if (answer.kind == Attempt::TimedOut) {
            if (last)
                throw WhisperException("The upload to OpenAI timed out after " + QString::number(attempt) +
                                       " tries. Your audio was saved — check your connection and retry.");
            FormatLog::instance().log(kTag, "retry", {{"attempt", attempt}, {"reason", "timeout"}});
            co_await _scheduler.sleep(retryDelayMs(attempt));
            continue;
        }

        // Failed attempts (transport errors) are retried too; only the last one goes to the error
        // log.
        if (last) {
            ErrorLog::instance().error("WhisperClient",
                                       "Transcription request failed after " + QString::number(attempt) + " tries",
                                       answer.error);
            throw WhisperException("Could not reach OpenAI: " + answer.error);
        }
        FormatLog::instance().log(kTag, "retry", {{"attempt", attempt}, {"reason", answer.reason}});
        co_await _scheduler.sleep(retryDelayMs(attempt));
    }
    // Not reached: the last attempt always returns or throws.
    throw WhisperException("Could not reach OpenAI: no attempt was made");
}

QCoro::Task<WhisperClient::Attempt> WhisperClient::_send(QString apiKey, QString model, QString path,
                                                         QString prompt) {
    Attempt result;
    auto file = std::make_unique<QFile>(path);
    // Throwing here, rather than returning Failed, skips the retry loop.
    if (!file->open(QIODevice::ReadOnly)) {
        // Read failures of the user's own file are not network trouble; a retry will not help.
        throw WhisperException("The recorded audio file could not be read: " + file->errorString());
    }

    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition",
                          "form-data; name=\"file\"; filename=\"" + quotedFileName(path) + '"');
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    filePart.setBodyDevice(file.get());
    // Ownership chain: the file belongs to the multipart body, and the body belongs to the reply
    // (see below), so the file is closed only once the reply is deleted.
    file->setParent(multipart.get());
    file.release();
    multipart->append(filePart);
    multipart->append(textPart("model", model));
    multipart->append(textPart("language", QStringLiteral("en")));
    multipart->append(textPart("response_format", QStringLiteral("json")));
    // The prompt is trimmed before sending, and a blank prompt adds no field.
    if (!prompt.trimmed().isEmpty()) multipart->append(textPart("prompt", prompt.trimmed()));

    QString base = _config.baseUrl.toString();
    while (base.endsWith('/')) base.chop(1);
    QNetworkRequest request(QUrl(base + "/v1/audio/transcriptions"));
    request.setRawHeader("Authorization", "Bearer " + apiKey.toUtf8());

    // deleteLater: the reply may finish inside its own abort(), which resumes this coroutine mid-signal.
    const auto later = [](QNetworkReply* r) { r->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(later)> reply(_network.post(request, multipart.get()), later);
    multipart->setParent(reply.get()); // the body device must live as long as the upload
    multipart.release();

    // The limit covers the upload and the status line; once the answer's headers are in, the body may take
    // as long as it takes.
    auto timedOut = std::make_shared<bool>(false);
    QNetworkReply* raw = reply.get();
    TimerHandle limit = _scheduler.singleShot(_config.requestLimit.count(), raw, [raw, timedOut] {
        // A reply that already finished is left alone, so a late timer cannot mark a completed
        // answer as timed out.
        if (raw->isFinished()) return;
        *timedOut = true;
        raw->abort();
    });
    // Arriving headers cancel the limit, so a slow body download is never aborted.
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [limit]() mutable { limit.cancel(); });

    // Resumes when the reply finishes, whether normally, with an error, or through abort().
    co_await raw;
    // Cancels the limit in case it neither fired nor was cancelled by metaDataChanged.
    limit.cancel();

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt numbers transport failures below 200 and HTTP error statuses from 200 up; an answer whose connection
    // broke after the status line is a transport failure, not a short answer.
    const bool transportFailed = raw->error() != QNetworkReply::NoError && raw->error() < 200;
    // The time-out is checked first, because the abort also leaves a transport error that would
    // otherwise read as Failed.
    if (*timedOut) {
        result.kind = Attempt::TimedOut;
    } else if (!transportFailed && status.isValid() && status.toInt() > 0) {
        result.kind = Attempt::Answered;
        result.status = status.toInt();
        result.body = raw->readAll();
    } else {
        result.kind = Attempt::Failed;
        result.reason = QStringLiteral("NetworkError");
        result.error = raw->errorString();
    }
    co_return result;
}

} // namespace quorlin
