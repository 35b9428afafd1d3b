/*
 * Wraps one websocket to the realtime transcription endpoint. connect() opens it, wires the
 * listeners and sends the session.update message. appendAudio, commitAudio and clearAudio build
 * their messages and pass them to _send, which sends only while isOpen holds. Incoming text goes
 * through _onText to the handlers. Socket errors, disconnects, server error events and failed
 * sends all end in _fail, whose _failed latch lets onError fire once. _closed, set by close() or
 * the destructor, silences every later report.
 */
#include "data/speech/realtime/realtime_transcriber.h"

#include "core/scheduler.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/streaming/streaming_socket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QWebSocket>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("RealtimeTranscriber");
const QString kTrace = QStringLiteral("REALTIME");
// Coroutines use named texts: QStringLiteral is a lambda, which g++ 12 mishandles inside a coroutine.
const QString kNoModel = QStringLiteral("no realtime transcription model is configured");
// Fixed messages with no fields of their own, built once and reused.
const QString kCommit = QStringLiteral("{\"type\":\"input_audio_buffer.commit\"}");
const QString kClear = QStringLiteral("{\"type\":\"input_audio_buffer.clear\"}");
// appendAudio places the Base64 audio between this head and tail.
const QByteArray kAppendHead = QByteArrayLiteral("{\"type\":\"input_audio_buffer.append\",\"audio\":\"");
const QByteArray kAppendTail = QByteArrayLiteral("\"}");
} // namespace

RealtimeTranscriber::RealtimeTranscriber(QString key, QString baseUrl, Scheduler& scheduler,
                                         RealtimeTranscriberHandlers handlers, RealtimeSettings settings,
                                         QObject* parent)
    : QObject(parent), _key(std::move(key)), _baseUrl(std::move(baseUrl)), _scheduler(scheduler),
      _handlers(std::move(handlers)), _settings(std::move(settings)) {}

RealtimeTranscriber::~RealtimeTranscriber() {
    // Set first, so _onText and _fail drop anything the abort below emits.
    _closed = true;
    if (_socket) {
        // Removes every connection from the socket to this object, so its disconnected or error
        // signals cannot reach a half-destroyed transcriber.
        _socket->disconnect(this);
        _socket->abort();
        // The socket may be inside one of its own signals further up the stack.
        _socket->setParent(nullptr);
        _socket->deleteLater();
    }
}

QUrl RealtimeTranscriber::realtimeUrl(const QString& baseUrl) {
    QUrl url = streamingSocketUrl(baseUrl, QStringLiteral("/v1/realtime"));
    QUrlQuery q;
    q.addQueryItem("intent", "transcription");
    // setQuery replaces any query the URL had, so the result always ends in ?intent=transcription.
    url.setQuery(q);
    return url;
}

QString RealtimeTranscriber::sessionConfig() const {
    // With turn_detection null the server forms no stretches on its own; it transcribes only what
    // commitAudio closes.
    const QJsonObject input{
        {"format", QJsonObject{{"type", "audio/pcm"}, {"rate", _settings.sampleRate}}},
        {"transcription", QJsonObject{{"model", _settings.model}, {"language", _settings.language}}},
        {"turn_detection", QJsonValue(QJsonValue::Null)},
    };
    const QJsonObject message{
        {"type", "session.update"},
        {"session", QJsonObject{{"type", "transcription"}, {"audio", QJsonObject{{"input", input}}}}},
    };
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

bool RealtimeTranscriber::isOpen() const {
    // _listening becomes true only in _listen, so anything sent while openStreamingSocket is still
    // awaited is dropped.
    return !_closed && _listening && streamingSocketOpen(_socket);
}

QCoro::Task<> RealtimeTranscriber::connect() {
    // A transcriber connects at most once: a second call while a socket exists, or any call after
    // close(), does nothing.
    if (_closed || _socket) co_return;
    // Thrown before any socket exists, so _socket stays null.
    if (_settings.model.trimmed().isEmpty()) throw StreamingSocketError(kNoModel);
    // The transcriber may be destroyed during the await; self turns null if it is.
    QPointer<RealtimeTranscriber> self(this);
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Stored before the await, so close() and the destructor can reach a socket that is still
    // connecting.
    _socket = socket;
    QNetworkRequest request(realtimeUrl(_baseUrl));
    request.setRawHeader("Authorization", "Bearer " + _key.toUtf8());
    // A failure here throws to the caller with _socket still set, so a later connect() returns
    // without trying again.
    co_await openStreamingSocket(socket, request, _scheduler, kConnectTimeoutMs);
    if (!self) co_return;
    // close() ran while connecting: the socket is cut and no session is sent.
    if (_closed) {
        socket->abort();
        co_return;
    }
    _listen(socket);
    // A failed send calls _fail and onError, whose handler may destroy this transcriber, hence the
    // self check that follows.
    _send(sessionConfig());
    // After a failed session send, onConnected is skipped and the owner sees only onError.
    if (!self || _failed) co_return;
    FormatLog::instance().log(kTrace, "connected", {{"model", _settings.model}});
    if (_handlers.onConnected) _handlers.onConnected();
}

// Not part of the coroutine: g++ 12 mishandles lambdas with captures inside a coroutine body.
void RealtimeTranscriber::_listen(QWebSocket* socket) {
    _listening = true;
    // Kept in _links so that close() can sever exactly these connections.
    _links << QObject::connect(socket, &QWebSocket::textMessageReceived, this, &RealtimeTranscriber::_onText);
    _links << QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // Example report: "realtime socket closed (code 1000)".
        _fail("realtime socket closed (code " + QString::number(int(socket->closeCode())) + ")");
    });
    _links << QObject::connect(
        socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        [this, socket](QAbstractSocket::SocketError) { _fail(socket->errorString()); });
}

void RealtimeTranscriber::_onText(const QString& message) {
    if (_closed) return;
    const RealtimeEvent event = decodeEvent(message);
    switch (event.kind) {
    case RealtimeEventKind::delta:
        // Empty deltas are not forwarded.
        if (!event.text.isEmpty() && _handlers.onDelta) _handlers.onDelta(event.text);
        break;
    case RealtimeEventKind::completed:
        if (_handlers.onCompleted) _handlers.onCompleted(event.text);
        break;
    case RealtimeEventKind::failed:
        if (_handlers.onFailed) _handlers.onFailed(event.text);
        break;
    case RealtimeEventKind::error:
        FormatLog::instance().log(kTrace, "server_error", {{"msg", event.text}});
        // A server error event ends the transcriber like a socket failure; a failed event costs
        // only one stretch.
        _fail(event.text);
        break;
    case RealtimeEventKind::other: break;
    }
}

void RealtimeTranscriber::_fail(const QString& message) {
    // Once closed or failed, nothing more is reported; a disconnect that follows an error stays
    // silent.
    if (_closed || _failed) return;
    _failed = true;
    ErrorLog::instance().warn(kTag, "Realtime socket failure", message);
    if (_handlers.onError) _handlers.onError(message);
}

void RealtimeTranscriber::_send(const QString& json) {
    if (!isOpen()) return;
    // sendTextMessage returns the number of bytes sent; zero or less counts as a failure.
    if (_socket->sendTextMessage(json) <= 0) _fail("realtime send failed: " + _socket->errorString());
}

void RealtimeTranscriber::appendAudio(const QByteArray& pcm) {
    if (pcm.isEmpty() || !isOpen()) return;
    // Built by hand: Base64 needs no JSON escaping, and this runs for every 20 ms frame.
    QByteArray json;
    // Base64 takes 4 characters per 3 bytes, rounded up. Example: 20 ms of 16-bit mono at 24 kHz
    // is 960 bytes, which becomes (960 + 2) / 3 * 4 = 1280 characters.
    json.reserve(kAppendHead.size() + (pcm.size() + 2) / 3 * 4 + kAppendTail.size());
    json.append(kAppendHead).append(pcm.toBase64()).append(kAppendTail);
    // Head, tail and Base64 are all ASCII, so Latin-1 decoding keeps every byte.
    _send(QString::fromLatin1(json));
}

void RealtimeTranscriber::commitAudio() {
    _send(kCommit);
}

void RealtimeTranscriber::clearAudio() {
    _send(kClear);
}

QCoro::Task<> RealtimeTranscriber::close() {
    if (_closed) co_return;
    _closed = true;
    // The links are cut before close(), so the disconnected signal it causes cannot reach _fail;
    // std::exchange also leaves _links empty.
    for (const auto& link : std::exchange(_links, {})) QObject::disconnect(link);
    // QPointer, because the socket may be deleted while the wait is pending.
    QPointer<QWebSocket> socket = _socket;
    if (!socket) co_return;
    socket->close();
    co_await waitSocketClosed(socket, _scheduler, kCloseWaitMs);
    if (socket) {
        // Whatever state the wait left it in, a surviving socket is detached from this object and
        // cut.
        socket->disconnect(this);
        socket->abort();
    }
}

} // namespace quorlin
