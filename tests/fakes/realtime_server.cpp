/*
 * Gives each accepted WebSocket a Conn and answers its events the way the realtime service does.
 * onClient creates the Conn, indexed in accept order, and sends the greeting; _onText dispatches
 * each JSON event. An append grows the connection's buffer and byte count, then fires any script
 * steps that are due, then flushes any replies that are due. A commit turns the buffer into a
 * RealtimeCommittedAudio and a queued Reply, which _flushReplies sends in commit order. Every
 * outgoing event passes through _send, which stamps a running event_id and drops everything while
 * stalled.
 */
#include "realtime_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>
#include <QtEndian>

#include <cstdlib>

namespace quorlin::test {

namespace {
// These constants assume 24 kHz 16-bit PCM. 48 bytes is one millisecond (24 samples of 2 bytes),
// and kLoud is the absolute sample level a burst must exceed. 1440 samples is the 60 ms of quiet
// that ends a burst, and 4800 bytes is the 100 ms minimum commit.
constexpr int kLoud = 1500;
constexpr qint64 kBytesPerMs = 48;
constexpr qint64 kBurstEndSamples = 60 * 24; // words 100 ms apart stay apart
constexpr qint64 kMinCommitBytes = 100 * kBytesPerMs;

// The id is the prefix plus the first 20 of the 32 hex digits of a random UUID, so each commit
// gets a fresh item id.
QString newId(const char* prefix) {
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(20);
}

// session.created and session.updated both carry this object; only the model changes, and the rest
// echoes the single accepted setup (PCM at kSampleRate, no turn detection).
QJsonObject sessionObject(const QString& model) {
    return QJsonObject{
        {"type", "transcription"},
        {"id", "sess_fake"},
        {"object", "realtime.transcription_session"},
        {"audio",
         QJsonObject{
             {"input",
              QJsonObject{
                  {"format", QJsonObject{{"type", "audio/pcm"}, {"rate", RealtimeFakeServer::kSampleRate}}},
                  {"transcription", QJsonObject{{"model", model}, {"language", "en"}, {"prompt", ""}}},
                  {"turn_detection", QJsonValue(QJsonValue::Null)},
                  {"noise_reduction", QJsonValue(QJsonValue::Null)}}}}},
        {"include", QJsonValue(QJsonValue::Null)}};
}
} // namespace

RealtimeFakeServer::RealtimeFakeServer(QString expectedKey, QObject* parent)
    : FakeSocketServer(parent), _key(std::move(expectedKey)) {}

// Turning the hold off sends every connection's queued replies at once, whether they are due or
// not.
void RealtimeFakeServer::holdReplies(bool hold) {
    _hold = hold;
    if (!hold) releaseReplies();
}

// With all=true, every queued reply goes out regardless of its due point, _hold or _holdCompleted.
void RealtimeFakeServer::releaseReplies() {
    for (const auto& c : _conns) _flushReplies(*c, true);
}

// Connections are found by accept index; an index that was never accepted gives 0.
qint64 RealtimeFakeServer::audioBytes(int connection) const {
    for (const auto& c : _conns)
        if (c->index == connection) return c->bytes;
    return 0;
}

qint64 RealtimeFakeServer::totalAudioBytes() const {
    qint64 n = 0;
    for (const auto& c : _conns) n += c->bytes;
    return n;
}

int RealtimeFakeServer::pendingReplies() const {
    int n = 0;
    for (const auto& c : _conns) n += int(c->replies.size());
    return n;
}

// Reads little-endian 16-bit samples. A burst opens at the first sample above kLoud, then tracks
// its peak absolute value and its last loud sample. It becomes a word once more than
// kBurstEndSamples quieter samples follow. Example: loud samples 0 to 2399 and then silence close
// one word at sample 3840. Two bursts only 1200 samples (50 ms) apart merge into one word. A
// trailing odd byte is ignored.
QStringList RealtimeFakeServer::recogniseBursts(const QByteArray& pcm) const {
    QStringList words;
    bool active = false;
    qint64 lastLoud = 0;
    int peak = 0;
    const qsizetype n = pcm.size() / 2;
    // The name comes from the namer, given the burst's peak, or is "word" when no namer is set.
    auto name = [&] { return _namer ? _namer(peak) : QStringLiteral("word"); };
    for (qsizetype i = 0; i < n; ++i) {
        const int v = std::abs(int(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)));
        if (v > kLoud) {
            if (!active) {
                active = true;
                peak = 0;
            }
            lastLoud = i;
            peak = std::max(peak, v);
        } else if (active && i - lastLoud > kBurstEndSamples) {
            active = false;
            words << name();
        }
    }
    if (active) words << name(); // cut off by the commit: still heard
    return words;
}

// Checks run as path, then key, then intent, so a request wrong in several ways gets the first
// failing check's status; passing all three returns a default Rejection.
FakeSocketServer::Rejection RealtimeFakeServer::checkRequest(const QUrl& url,
                                                             const QHash<QByteArray, QByteArray>& headers) {
    auto error = [](const QByteArray& code, const QByteArray& message, const QByteArray& type) {
        return "{\"error\":{\"message\":\"" + message + "\",\"type\":\"" + type +
               "\",\"param\":null,\"code\":\"" + code + "\"}}";
    };
    const QList<QPair<QByteArray, QByteArray>> json{{"Content-Type", "application/json"}};
    if (url.path() != "/v1/realtime")
        return {404, "Not Found", json,
                error("unknown_url", "Unknown request URL.", "invalid_request_error")};
    // The key is read under the lower-case header name and must equal "Bearer " followed by the
    // key given to the constructor.
    if (headers.value("authorization") != "Bearer " + _key.toUtf8())
        return {401, "Unauthorized", json,
                error("invalid_api_key", "Incorrect API key provided.", "invalid_request_error")};
    if (QUrlQuery(url).queryItemValue("intent") != "transcription")
        return {400, "Bad Request", json,
                error("missing_model", "You must provide a model parameter.", "invalid_request_error")};
    return {};
}

void RealtimeFakeServer::onClient(QWebSocket* socket) {
    // _conns owns each Conn and nothing here removes one. The Conn therefore stays at the same
    // address while the vector grows, which keeps the pointer captured by the lambdas below
    // usable.
    auto conn = std::make_unique<Conn>();
    conn->socket = socket;
    conn->index = int(_conns.size());
    Conn* c = conn.get();
    _conns.push_back(std::move(conn));
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, c](const QString& text) { _onText(*c, text); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, c](const QByteArray&) {
        _sendError(*c, "invalid_event", "Binary messages are not supported; send JSON events.");
    });
    // Every connection is greeted with the default model before it sends anything.
    _send(*c, QJsonObject{{"type", "session.created"}, {"session", sessionObject("gpt-4o-transcribe")}});
}

void RealtimeFakeServer::_send(Conn& c, QJsonObject message) {
    // Messages are dropped, not queued, while stalled or when the socket is gone or not connected.
    // The event counter rises only past this check.
    if (_stalled || !c.socket || c.socket->state() != QAbstractSocket::ConnectedState) return;
    message.insert("event_id", "event_" + QString::number(++_events));
    c.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void RealtimeFakeServer::_sendError(Conn& c, const QString& code, const QString& message,
                                    const QJsonValue& param) {
    // The error's param is null unless the caller names a field path.
    _send(c, QJsonObject{
                 {"type", "error"},
                 {"error", QJsonObject{{"type", "invalid_request_error"},
                                       {"code", code},
                                       {"message", message},
                                       {"param", param.isUndefined() ? QJsonValue(QJsonValue::Null) : param},
                                       {"event_id", QJsonValue(QJsonValue::Null)}}}});
}

void RealtimeFakeServer::_onText(Conn& c, const QString& text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        // An empty entry records the unparsable event, so eventTypes keeps one entry per text
        // message received.
        _types << QString();
        _sendError(c, "invalid_json", "The server could not parse the event: expected a JSON object.");
        return;
    }
    const QJsonObject event = doc.object();
    const QString type = event.value("type").toString();
    _types << type;
    if (type == "input_audio_buffer.append") {
        _onAppend(c, event);
    } else if (type == "input_audio_buffer.commit") {
        _onCommit(c);
    } else if (type == "input_audio_buffer.clear") {
        // Clearing moves the buffer's start to the current byte count, so the next commit's
        // startMs begins here.
        c.buffer.clear();
        c.bufferStart = c.bytes;
        _send(c, QJsonObject{{"type", "input_audio_buffer.cleared"}});
    } else if (type == "session.update") {
        // The raw text is recorded before validation. The checks go session type, then format,
        // then model, and only the first failure is reported.
        _sessionUpdates << text;
        const QJsonObject session = event.value("session").toObject();
        const QJsonObject input = session.value("audio").toObject().value("input").toObject();
        const QJsonObject format = input.value("format").toObject();
        const QString model = input.value("transcription").toObject().value("model").toString();
        if (session.value("type").toString() != "transcription")
            _sendError(c, "invalid_value", "Invalid session type.", "session.type");
        else if (format.value("type").toString() != "audio/pcm" ||
                 format.value("rate").toInt() != kSampleRate)
            _sendError(c, "invalid_value", "Invalid audio format.", "session.audio.input.format");
        else if (model.isEmpty())
            _sendError(c, "invalid_value", "Invalid transcription model.",
                       "session.audio.input.transcription.model");
        else
            _send(c, QJsonObject{{"type", "session.updated"}, {"session", sessionObject(model)}});
    } else {
        // Any other type, including a missing one (read as an empty string), gets an invalid_value
        // error quoting it.
        _sendError(c, "invalid_value", "Invalid value: '" + type + "'.", "type");
    }
}

void RealtimeFakeServer::_onAppend(Conn& c, const QJsonObject& event) {
    const QJsonValue audio = event.value("audio");
    // AbortOnBase64DecodingErrors makes any invalid character fail the decode. A non-string audio
    // value gets no further than the isString check below.
    const auto decoded =
        QByteArray::fromBase64Encoding(audio.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!audio.isString() || !decoded) {
        _sendError(c, "invalid_value", "Invalid 'audio'. Expected base64-encoded audio bytes.", "audio");
        return;
    }
    c.buffer += decoded.decoded;
    c.bytes += decoded.decoded.size();
    // Steps fire before replies, so a stall or drop that this append triggers already silences the
    // replies flushed after it.
    _runSteps(c);
    _flushReplies(c, false);
}

void RealtimeFakeServer::_onCommit(Conn& c) {
    // Example: a 3000-byte buffer is 62.50 ms, below the 4800-byte minimum. The error quotes
    // 62.50ms, and the buffer stays for further appends.
    if (c.buffer.size() < kMinCommitBytes) {
        const double ms = c.buffer.size() / double(kBytesPerMs);
        _sendError(c, "input_audio_buffer_commit_empty",
                   "Error committing input audio buffer: buffer too small. Expected at least 100ms of audio, "
                   "but buffer only has " +
                       QString::number(ms, 'f', 2) + "ms of audio.");
        return;
    }
    // Item numbers count commits across all connections. Start and end are whole milliseconds of
    // this connection's received audio, including audio cleared earlier; for example, bufferStart
    // 9600 and bytes 24000 give 200 and 500.
    RealtimeCommittedAudio committed{c.index, _items++, c.bufferStart / kBytesPerMs, c.bytes / kBytesPerMs,
                                     c.buffer};
    const QString itemId = newId("item_");
    _send(c, QJsonObject{{"type", "input_audio_buffer.committed"},
                         {"previous_item_id", c.previousItem.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                       : QJsonValue(c.previousItem)},
                         {"item_id", itemId}});
    _send(c,
          QJsonObject{
              {"type", "conversation.item.added"},
              {"previous_item_id",
               c.previousItem.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(c.previousItem)},
              {"item",
               QJsonObject{{"id", itemId}, {"type", "message"}, {"role", "user"}, {"status", "completed"}}}});
    // The next commit's events name this item as the previous one.
    c.previousItem = itemId;
    Reply reply;
    reply.itemId = itemId;
    // Exactly this commit consumes the fail flag.
    reply.fail = std::exchange(_failNext, false);
    // A transcriber, if set, is used instead of the burst recogniser, whose words are joined with
    // single spaces.
    reply.text = _transcriber ? _transcriber(committed) : recogniseBursts(committed.pcm).join(' ');
    // The reply is due after replyLagMs more audio on this connection: with a lag of 200 and 24000
    // bytes received, it waits until bytes reach 33600.
    reply.dueBytes = c.bytes + _replyLagMs * kBytesPerMs;
    _commits << committed;
    c.buffer.clear();
    c.bufferStart = c.bytes;
    c.replies.push_back(reply);
    _flushReplies(c, false);
}

// Each due item's deltas, then its completed event, in commit order.
void RealtimeFakeServer::_flushReplies(Conn& c, bool all) {
    // While replies are held, only a release (all=true) sends anything.
    if (_hold && !all) return;
    for (size_t i = 0; i < c.replies.size();) {
        Reply& r = c.replies[i];
        // The loop stops at the first reply not yet due, so a later reply never overtakes an
        // earlier one.
        if (!all && r.dueBytes > c.bytes) break;
        // deltasSent stops a reply whose completed event is held from sending its deltas again on
        // later flushes.
        if (!r.deltasSent) {
            r.deltasSent = true;
            _sendDeltas(c, r);
        }
        if (_holdCompleted && !all) {
            ++i;
            continue;
        }
        // The reply is copied and erased before sending, so i now indexes the next reply and no
        // reference into the vector is used after the erase.
        const Reply done = r;
        c.replies.erase(c.replies.begin() + qsizetype(i));
        _sendReply(c, done);
    }
}

void RealtimeFakeServer::_sendDeltas(Conn& c, const Reply& r) {
    // A failing item sends no deltas, only the failed event.
    if (r.fail) return;
    // The first word goes bare and each later one gets a leading space, so the deltas joined
    // together equal the transcript with runs of spaces collapsed, e.g. "a  b" gives "a" and " b".
    const QStringList words = r.text.split(' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size(); ++i)
        _send(c, QJsonObject{{"type", "conversation.item.input_audio_transcription.delta"},
                             {"item_id", r.itemId},
                             {"content_index", 0},
                             {"delta", (i == 0 ? QString() : QStringLiteral(" ")) + words[i]}});
}

void RealtimeFakeServer::_sendReply(Conn& c, const Reply& r) {
    if (r.fail) {
        _send(c, QJsonObject{{"type", "conversation.item.input_audio_transcription.failed"},
                             {"item_id", r.itemId},
                             {"content_index", 0},
                             {"error", QJsonObject{{"type", "transcription_error"},
                                                   {"code", "audio_unintelligible"},
                                                   {"message", "Audio could not be transcribed."},
                                                   {"param", QJsonValue(QJsonValue::Null)}}}});
        return;
    }
    _send(c, QJsonObject{{"type", "conversation.item.input_audio_transcription.completed"},
                         {"item_id", r.itemId},
                         {"content_index", 0},
                         {"transcript", r.text},
                         {"usage", QJsonObject{{"type", "tokens"},
                                               {"input_tokens", 40},
                                               {"output_tokens", 4},
                                               {"total_tokens", 44}}}});
    // A completed event counts unless the server is stalled, so sentCompleted leaves out replies a
    // stall swallowed.
    if (!_stalled) ++_sentCompleted;
}

void RealtimeFakeServer::_runSteps(Conn& c) {
    // Each step fires at most once because it is removed before firing; i only moves past steps
    // for another connection or for more audio, which stay for a later append.
    for (qsizetype i = 0; i < _steps.size();) {
        const RealtimeScriptStep& s = _steps[i];
        // Example: with 9600 bytes received (200 ms), a step at 150 ms fires and one at 250 ms
        // waits.
        if ((s.connection >= 0 && s.connection != c.index) || c.bytes / kBytesPerMs < s.atAudioMs) {
            ++i;
            continue;
        }
        const RealtimeScriptStep step = _steps.takeAt(i);
        _fire(c, step);
        // If the socket object is gone, the remaining steps stay queued.
        if (!c.socket) return;
    }
}

void RealtimeFakeServer::_fire(Conn& c, const RealtimeScriptStep& s) {
    switch (s.kind) {
    // A scripted error always uses the server_error code with the step's text as its message.
    case RealtimeScriptStep::errorEvent: _sendError(c, "server_error", s.text); break;
    // The flag is read at the next commit on any connection.
    case RealtimeScriptStep::failNextItem: _failNext = true; break;
    case RealtimeScriptStep::rawText:
        if (c.socket) c.socket->sendTextMessage(s.text);
        break;
    case RealtimeScriptStep::binaryGarbage:
        // A fixed binary frame, which the client should treat as unexpected.
        if (c.socket) c.socket->sendBinaryMessage(QByteArray("\x00\xff\x13garbage\x7f", 11));
        break;
    case RealtimeScriptStep::close:
        // The step's closeCode is passed as the WebSocket close code, together with its reason.
        if (c.socket) c.socket->close(QWebSocketProtocol::CloseCode(s.closeCode), s.closeReason);
        break;
    case RealtimeScriptStep::drop:
        // abort cuts the TCP connection without a close handshake.
        if (c.socket) c.socket->abort();
        break;
    // A stall covers the whole server and lasts until setStalled(false).
    case RealtimeScriptStep::stall: _stalled = true; break;
    }
}

} // namespace quorlin::test
