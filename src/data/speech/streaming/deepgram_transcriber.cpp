#include "data/speech/streaming/deepgram_transcriber.h"

#include "core/scheduler.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/streaming/streaming_socket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebSocket>

#include <cmath>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("DeepgramTranscriber");
const QString kTrace = QStringLiteral("DEEPGRAM");
// Coroutines use named texts: QStringLiteral is a lambda, which g++ 12 mishandles inside a coroutine.
const QString kCloseStream = QStringLiteral("{\"type\":\"CloseStream\"}");

// A JSON value as message text: strings as they are, everything else in its JSON form.
QString textForm(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return QString::number(qint64(d));
        return QString::number(d);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default: return {};
    }
}

// Seconds to whole milliseconds; nothing for values that do not fit a time in a recording.
std::optional<qint64> secondsToMs(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double ms = v.toDouble() * 1000.0;
    if (!std::isfinite(ms) || std::fabs(ms) > 1e15) return std::nullopt;
    return qint64(std::llround(ms));
}

QJsonObject firstAlternative(const QJsonObject& root) {
    const QJsonArray alternatives = root.value("channel").toObject().value("alternatives").toArray();
    return alternatives.isEmpty() ? QJsonObject() : alternatives.first().toObject();
}

QList<DeepgramWord> extractWords(const QJsonObject& alternative) {
    QList<DeepgramWord> words;
    for (const QJsonValue& item : alternative.value("words").toArray()) {
        if (!item.isObject()) continue;
        const QJsonObject w = item.toObject();
        const auto start = secondsToMs(w.value("start"));
        const auto end = secondsToMs(w.value("end"));
        if (!start || !end) continue;
        DeepgramWord word;
        if (w.value("punctuated_word").isString())
            word.text = w.value("punctuated_word").toString();
        else if (w.value("word").isString())
            word.text = w.value("word").toString();
        const QJsonValue speaker = w.value("speaker");
        if (speaker.isDouble()) {
            const double s = speaker.toDouble();
            if (s == std::floor(s) && s >= 0 && s <= 1e6) word.speaker = int(s);
        }
        word.start = *start;
        word.end = *end;
        words.append(word);
    }
    return words;
}

} // namespace

DeepgramTranscriber::DeepgramTranscriber(QString key, QString baseUrl, Scheduler& scheduler,
                                         DeepgramTranscriberHandlers handlers, DeepgramSettings settings,
                                         QObject* parent)
    : QObject(parent), _key(std::move(key)), _baseUrl(std::move(baseUrl)), _scheduler(scheduler),
      _handlers(std::move(handlers)), _settings(std::move(settings)) {}

DeepgramTranscriber::~DeepgramTranscriber() {
    _closed = true;
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        // The socket may be inside one of its own signals further up the stack.
        _socket->setParent(nullptr);
        _socket->deleteLater();
    }
}

QUrl DeepgramTranscriber::listenUrl(const QString& baseUrl, const DeepgramSettings& s) {
    QUrl url = streamingSocketUrl(baseUrl, QStringLiteral("/v1/listen"));
    QUrlQuery q;
    q.addQueryItem("model", s.model);
    q.addQueryItem("encoding", "linear16");
    q.addQueryItem("sample_rate", QString::number(s.sampleRate));
    q.addQueryItem("channels", "1");
    q.addQueryItem("language", s.language);
    q.addQueryItem("interim_results", "true");
    q.addQueryItem("punctuate", "true");
    q.addQueryItem("smart_format", "true");
    q.addQueryItem("endpointing", QString::number(s.endpointingMs));
    q.addQueryItem("utterance_end_ms", QString::number(s.utteranceEndMs));
    q.addQueryItem("vad_events", "true");
    q.addQueryItem("diarize", "true");
    url.setQuery(q);
    return url;
}

bool DeepgramTranscriber::isOpen() const {
    return !_closed && _listening && streamingSocketOpen(_socket);
}

QCoro::Task<> DeepgramTranscriber::connect() {
    if (_closed || _socket) co_return;
    QPointer<DeepgramTranscriber> self(this);
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _socket = socket;
    QNetworkRequest request(listenUrl(_baseUrl, _settings));
    request.setRawHeader("Authorization", "Token " + _key.toUtf8());
    co_await openStreamingSocket(socket, request, _scheduler, kConnectTimeoutMs);
    if (!self) co_return;
    if (_closed) {
        socket->abort();
        co_return;
    }
    _listening = true;
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &DeepgramTranscriber::_onText);
    _failureLinks << QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        _fail("deepgram socket closed (code " + QString::number(int(socket->closeCode())) + ")");
    });
    _failureLinks << QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
        _fail(socket->errorString());
    });
    FormatLog::instance().log(kTrace, "connected", {{"model", _settings.model}});
    if (_handlers.onConnected) _handlers.onConnected();
}

// Results keep coming while close() waits for the server to flush; only failures are silenced then.
void DeepgramTranscriber::_onText(const QString& message) {
    QPointer<DeepgramTranscriber> self(this);
    if (_handlers.onActivity) _handlers.onActivity();
    if (!self) return;
    DeepgramEvent event = decodeEvent(message);
    switch (event.kind) {
    case DeepgramEventKind::interim:
        if (_handlers.onInterim) _handlers.onInterim(event.text);
        break;
    case DeepgramEventKind::finalTranscript:
        if (!event.words.isEmpty() && _handlers.onWords) _handlers.onWords(event.words);
        if (!self) return;
        if (_handlers.onFinal) _handlers.onFinal(event.text, event.speechFinal);
        break;
    case DeepgramEventKind::error:
        FormatLog::instance().log(kTrace, "server_error", {{"msg", event.text}});
        _fail(event.text);
        break;
    case DeepgramEventKind::utteranceEnd:
    case DeepgramEventKind::other: break;
    }
}

void DeepgramTranscriber::_fail(const QString& message) {
    if (_closed || _failed) return;
    _failed = true;
    ErrorLog::instance().warn(kTag, "Deepgram socket failure", message);
    if (_handlers.onError) _handlers.onError(message);
}

void DeepgramTranscriber::appendAudio(const QByteArray& pcm) {
    if (pcm.isEmpty() || !isOpen()) return;
    if (_socket->sendBinaryMessage(pcm) != pcm.size()) _fail("deepgram send failed: " + _socket->errorString());
}

void DeepgramTranscriber::_sendControl(const QString& type) {
    if (!isOpen()) return;
    const QByteArray json = QJsonDocument(QJsonObject{{"type", type}}).toJson(QJsonDocument::Compact);
    if (_socket->sendTextMessage(QString::fromUtf8(json)) <= 0)
        _fail("deepgram send failed: " + _socket->errorString());
}

QCoro::Task<> DeepgramTranscriber::close() {
    if (_closed) co_return;
    _closed = true;
    QPointer<QWebSocket> socket = _socket;
    if (!socket) co_return;
    for (const auto& link : std::exchange(_failureLinks, {}))
        QObject::disconnect(link);
    if (streamingSocketOpen(socket))
        socket->sendTextMessage(kCloseStream);
    socket->close();
    co_await waitSocketClosed(socket, _scheduler, kCloseWaitMs);
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
}

DeepgramEvent DeepgramTranscriber::decodeEvent(const QString& text) {
    DeepgramEvent event;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return event;
    const QJsonObject root = doc.object();
    const QJsonValue typeValue = root.value("type");
    event.type = typeValue.isString() ? typeValue.toString() : QString();

    if (event.type == "Error" || root.contains("error")) {
        QJsonValue source;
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
            message = inner.isString() ? inner.toString() : textForm(source);
        } else if (!source.isUndefined() && !source.isNull()) {
            message = textForm(source);
        }
        event.kind = DeepgramEventKind::error;
        event.text = message.trimmed().isEmpty() ? QStringLiteral("deepgram error") : message;
        if (event.type.isEmpty()) event.type = QStringLiteral("Error");
        return event;
    }
    if (event.type == "UtteranceEnd") {
        event.kind = DeepgramEventKind::utteranceEnd;
        event.speechFinal = true;
        return event;
    }
    // Only a result carries a channel object; SpeechStarted and UtteranceEnd name channels in an array.
    if (event.type == "Results" || (event.type.isEmpty() && root.value("channel").isObject())) {
        const QJsonObject alternative = firstAlternative(root);
        const QJsonValue transcript = alternative.value("transcript");
        event.text = transcript.isString() ? transcript.toString() : QString();
        if (root.value("is_final").toBool(false)) {
            event.kind = DeepgramEventKind::finalTranscript;
            event.words = extractWords(alternative);
        } else {
            event.kind = DeepgramEventKind::interim;
        }
        event.speechFinal = root.value("speech_final").toBool(false);
        if (event.type.isEmpty()) event.type = QStringLiteral("Results");
        return event;
    }
    return event;
}

} // namespace quorlin
