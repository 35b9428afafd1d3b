/*
 * Runs one Deepgram streaming socket. connect() opens the WebSocket with the session parameters in
 * the URL and a token header, then routes text messages to _onText and the socket's disconnect and
 * error signals to _fail. _onText decodes each message and passes it to the handlers. close()
 * sends CloseStream and waits for the service to finish. _closed is set by close() and by the
 * destructor; once it is set, audio and control sends are dropped and failures are silenced.
 */
#include "data/speech/streaming/deepgram_transcriber.h"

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
const QString kTag = QStringLiteral("DeepgramTranscriber");
const QString kTrace = QStringLiteral("DEEPGRAM");
// Coroutines use named texts: QStringLiteral is a lambda, which g++ 12 mishandles inside a coroutine.
const QString kCloseStream = QStringLiteral("{\"type\":\"CloseStream\"}");

} // namespace

DeepgramTranscriber::DeepgramTranscriber(QString key, QString baseUrl, Scheduler& scheduler,
                                         DeepgramTranscriberHandlers handlers, DeepgramSettings settings,
                                         QObject* parent)
    : QObject(parent), _key(std::move(key)), _baseUrl(std::move(baseUrl)), _scheduler(scheduler),
      _handlers(std::move(handlers)), _settings(std::move(settings)) {}

DeepgramTranscriber::~DeepgramTranscriber() {
    // Setting _closed and disconnecting from this before abort() keeps anything abort() emits from
    // reaching _fail or the handlers.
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
    // A transcriber connects at most once; a second call, or a call after close(), returns without
    // doing anything.
    if (_closed || _socket) co_return;
    // The transcriber may be deleted while the handshake is awaited; self shows whether members
    // can still be touched afterwards.
    QPointer<DeepgramTranscriber> self(this);
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _socket = socket;
    QNetworkRequest request(listenUrl(_baseUrl, _settings));
    request.setRawHeader("Authorization", "Token " + _key.toUtf8());
    bool closedMeanwhile = false;
    try {
        co_await openStreamingSocket(socket, request, _scheduler, kConnectTimeoutMs);
    } catch (const StreamingSocketError&) {
        // A handshake error is rethrown only while the transcriber is alive and not closed;
        // otherwise it was caused by close() or deletion and is swallowed.
        if (self && !_closed) throw;
        closedMeanwhile = true; // close() ended the handshake
    }
    if (!self || closedMeanwhile) co_return;
    // The handshake finished, but close() ran in the meantime, so the socket is dropped instead of
    // being wired up.
    if (_closed) {
        socket->abort();
        co_return;
    }
    // isOpen() turns true only from here, so appendAudio drops frames sent during the handshake.
    _listening = true;
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &DeepgramTranscriber::_onText);
    // These links are kept so close() can cut them; the service closing the stream after
    // CloseStream then does not count as a failure.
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
    // Any handler may delete this transcriber, so self is checked after each callback before
    // members are used again.
    QPointer<DeepgramTranscriber> self(this);
    if (_handlers.onActivity) _handlers.onActivity();
    if (!self) return;
    DeepgramEvent event = decodeEvent(message);
    switch (event.kind) {
    case DeepgramEventKind::interim:
        if (_handlers.onInterim) _handlers.onInterim(event.text);
        break;
    case DeepgramEventKind::finalTranscript:
        // Words are passed before the final text, so the recorder already has the word times when
        // the text arrives.
        if (!event.words.isEmpty() && _handlers.onWords) _handlers.onWords(event.words);
        if (!self) return;
        if (_handlers.onFinal) _handlers.onFinal(event.text, event.speechFinal);
        if (!self) return;
        // A negative audioEndMs means the result named no end position, and onAudioFinalized is
        // skipped.
        if (event.audioEndMs >= 0 && _handlers.onAudioFinalized) _handlers.onAudioFinalized(event.audioEndMs);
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
    // _failed makes onError fire at most once. _closed suppresses failures during and after
    // close().
    if (_closed || _failed) return;
    _failed = true;
    ErrorLog::instance().warn(kTag, "Deepgram socket failure", message);
    if (_handlers.onError) _handlers.onError(message);
}

void DeepgramTranscriber::appendAudio(const QByteArray& pcm) {
    if (pcm.isEmpty() || !isOpen()) return;
    // Any send that reports fewer bytes than the frame holds is treated as a socket failure.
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
    QPointer<DeepgramTranscriber> self(this);
    QPointer<QWebSocket> socket = _socket;
    if (!socket) co_return;
    // Only the failure links are cut; the text link stays, so results keep reaching _onText while
    // the service flushes.
    for (const auto& link : std::exchange(_failureLinks, {}))
        QObject::disconnect(link);
    if (streamingSocketOpen(socket)) {
        // The service answers CloseStream with the results of the audio it still holds and then closes the
        // stream itself. Closing our end first would stop reading and lose those last words.
        socket->sendTextMessage(kCloseStream);
        // The wait ends when the service closes the stream or after kCloseWaitMs, whichever comes
        // first.
        co_await waitSocketClosed(socket, _scheduler, kCloseWaitMs);
    }
    // The socket may have been deleted during the wait, and so may this transcriber;
    // disconnect(this) is called only while self is alive.
    if (socket) {
        if (self) socket->disconnect(this);
        socket->abort();
    }
}

} // namespace quorlin
