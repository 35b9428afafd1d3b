/*
 * Imitates a streaming speech-to-text service for tests. checkRequest screens the socket upgrade,
 * and onClient gives each accepted socket a Conn. Binary audio frames then update a byte count, an
 * optional loudness-burst recogniser and the scripted steps, while text frames carry the Finalize
 * and CloseStream controls. Most outgoing JSON passes through _send, which the stall switch mutes.
 * answerPlainRequest handles a WAV upload in one call, running the same recogniser over the whole
 * file at the file's own rate.
 */
#include "deepgram_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>
#include <QtEndian>

#include <cstdlib>

namespace quorlin::test {

namespace {
constexpr int kLoud = 1500;
// Streamed audio is taken as 16 samples per millisecond, so 300 ms of quiet is 4800 samples and
// 200 ms of burst is 3200.
constexpr qint64 kSamplesPerMs = 16;
constexpr qint64 kBurstEndSamples = 300 * kSamplesPerMs;
constexpr qint64 kInterimAfterSamples = 200 * kSamplesPerMs;
} // namespace

DeepgramFakeServer::DeepgramFakeServer(QString expectedKey, QObject* parent)
    : FakeSocketServer(parent), _key(std::move(expectedKey)) {}

void DeepgramFakeServer::setBurstRecognizer(bool on, std::function<QString(int)> namer) {
    _bursts = on;
    _namer = std::move(namer);
}

// Looks connections up by index; an index never accepted gives 0.
qint64 DeepgramFakeServer::audioBytes(int connection) const {
    for (const auto& c : _conns)
        if (c->index == connection) return c->bytes;
    return 0;
}

qint64 DeepgramFakeServer::totalAudioBytes() const {
    qint64 n = 0;
    for (const auto& c : _conns)
        n += c->bytes;
    return n;
}

int DeepgramFakeServer::sentMessages(int connection) const {
    for (const auto& c : _conns)
        if (c->index == connection) return c->sentMessages;
    return 0;
}

// Each received frame is parsed again; a frame that is not a JSON object yields an empty type.
int DeepgramFakeServer::countControl(const QString& type) const {
    int n = 0;
    for (const QString& m : _controls)
        if (QJsonDocument::fromJson(m.toUtf8()).object().value("type").toString() == type) ++n;
    return n;
}

// Checks run path, then key, then query, and every rejection carries a freshly generated request
// id in its headers.
FakeSocketServer::Rejection DeepgramFakeServer::checkRequest(const QUrl& url,
                                                             const QHash<QByteArray, QByteArray>& headers) {
    const QByteArray requestId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    if (url.path() != "/v1/listen")
        return {404, "Not Found", {{"dg-request-id", requestId}}, "{\"err_code\":\"NOT_FOUND\"}"};
    if (headers.value("authorization") != "Token " + _key.toUtf8()) {
        const QByteArray body = "{\"err_code\":\"INVALID_AUTH\",\"err_msg\":\"Invalid credentials.\","
                                "\"request_id\":\"" + requestId + "\"}";
        return {401, "Unauthorized", {{"dg-request-id", requestId}, {"dg-error", "Invalid credentials."},
                                      {"Content-Type", "application/json"}}, body};
    }
    const QUrlQuery q(url);
    // Only the encoding value is compared; sample_rate just has to be present. Streamed audio is
    // timed at 16 samples per ms whatever rate it names.
    if (q.queryItemValue("encoding") != "linear16" || q.queryItemValue("sample_rate").isEmpty())
        return {400, "Bad Request", {{"dg-request-id", requestId}, {"dg-error", "Bad audio parameters."}},
                "{\"err_code\":\"Bad Request\"}"};
    // A default Rejection is returned when every check passes.
    return {};
}

FakeSocketServer::Rejection
DeepgramFakeServer::answerPlainRequest(const QByteArray& method, const QUrl& url,
                                       const QHash<QByteArray, QByteArray>& headers, const QByteArray& body) {
    const QByteArray requestId = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QList<QPair<QByteArray, QByteArray>> json{{"dg-request-id", requestId},
                                                    {"Content-Type", "application/json"}};
    if (method != "POST" || url.path() != "/v1/listen")
        return {404, "Not Found", json, "{\"err_code\":\"NOT_FOUND\"}"};
    if (headers.value("authorization") != "Token " + _key.toUtf8())
        return {401, "Unauthorized", json,
                "{\"err_code\":\"INVALID_AUTH\",\"err_msg\":\"Invalid credentials.\",\"request_id\":\"" +
                    requestId + "\"}"};
    FileRequest seen;
    seen.url = url;
    seen.contentType = headers.value("content-type");
    // With a failure status set, the request is still recorded, with audioMs 0 and no words,
    // before the error body goes back. Requests rejected for method, path, key or a bad WAV are
    // not recorded.
    if (_fileFailure) {
        _fileRequests.append(seen);
        return {_fileFailure, "Error", json,
                "{\"err_code\":\"INTERNAL_SERVER_ERROR\",\"err_msg\":\"Something went "
                "wrong.\",\"request_id\":\"" +
                    requestId + "\"}"};
    }
    const bool wav = body.size() >= 44 && body.startsWith("RIFF") && body.mid(8, 4) == "WAVE";
    if (!wav || !headers.value("content-type").startsWith("audio/"))
        return {
            400, "Bad Request", json,
            "{\"err_code\":\"Bad Request\",\"err_msg\":\"Bad Request: failed to process audio: corrupt or "
            "unsupported data\",\"request_id\":\"" +
                requestId + "\"}"};
    // The rate is read little-endian at byte 24 and the PCM is taken from byte 44 on, so the
    // parser assumes the plain 44-byte header with 16-bit mono samples.
    const int rate = int(qFromLittleEndian<quint32>(body.constData() + 24));
    const QByteArray pcm = body.mid(44);
    // Samples per millisecond, at least 1: 16000 Hz gives 16, 44100 gives 44, and any rate under
    // 1000 gives 1.
    const qint64 perMs = std::max(1, rate / 1000);

    // The burst recogniser over the whole file.
    QJsonArray words;
    QStringList texts;
    bool active = false;
    qint64 start = 0, lastLoud = 0;
    int peak = 0;
    const qsizetype n = pcm.size() / 2;
    // Closes the open burst into one word; the end uses lastLoud + 1 so it covers the last loud
    // sample. Loud samples 1600 to 3199 at 16 kHz give start 0.1 s and end 0.2 s.
    const auto endWord = [&] {
        const QString text = _namer ? _namer(peak) : QStringLiteral("word");
        texts << text;
        words.append(QJsonObject{{"word", text.toLower()},
                                 {"start", double(start) / perMs / 1000.0},
                                 {"end", double(lastLoud + 1) / perMs / 1000.0},
                                 {"confidence", 0.97},
                                 {"punctuated_word", text},
                                 {"speaker", _speaker},
                                 {"speaker_confidence", 0.8}});
        active = false;
    };
    for (qsizetype i = 0; i < n; ++i) {
        const int v = std::abs(int(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)));
        if (v > kLoud) {
            if (!active) {
                active = true;
                start = i;
                peak = 0;
            }
            lastLoud = i;
            peak = std::max(peak, v);
        } else if (active && i - lastLoud > 300 * perMs) {
            endWord();
        }
    }
    // A burst still open when the samples run out becomes the last word.
    if (active) endWord();

    // Integer division: 48000 samples at 16 kHz give audioMs 3000 and seconds 3.0.
    seen.audioMs = n / perMs;
    seen.words = texts;
    _fileRequests.append(seen);
    const double seconds = double(n) / (perMs * 1000.0);
    const QJsonObject alternative{{"transcript", texts.join(' ')}, {"confidence", 0.97}, {"words", words}};
    const QJsonObject answer{
        {"metadata", QJsonObject{{"transaction_key", "deprecated"},
                                 {"request_id", QString::fromLatin1(requestId)},
                                 {"sha256", "fake"},
                                 {"created", "2026-01-01T00:00:00.000Z"},
                                 {"duration", seconds},
                                 {"channels", 1},
                                 {"models", QJsonArray{"fake-model"}}}},
        {"results",
         QJsonObject{{"channels", QJsonArray{QJsonObject{{"alternatives", QJsonArray{alternative}}}}}}}};
    return {200, "OK", json, QJsonDocument(answer).toJson(QJsonDocument::Compact)};
}

// Conns are held by unique_ptr and never removed, so the raw pointer each lambda captures stays
// valid as the vector grows, and index matches the accept order.
void DeepgramFakeServer::onClient(QWebSocket* socket) {
    auto conn = std::make_unique<Conn>();
    conn->socket = socket;
    conn->index = int(_conns.size());
    Conn* c = conn.get();
    _conns.push_back(std::move(conn));
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, c](const QByteArray& data) { _onBinary(*c, data); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, c](const QString& text) { _onText(*c, text); });
}

// While stalled, JSON messages are dropped; raw text, binary garbage, close and drop steps in
// _fire bypass this and still act.
void DeepgramFakeServer::_send(Conn& c, const QJsonObject& message) {
    if (_stalled) return;
    _sendText(c, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// The QPointer is null once the socket is destroyed; sentMessages counts only frames handed to a
// connected socket.
void DeepgramFakeServer::_sendText(Conn& c, const QString& text) {
    if (!c.socket || c.socket->state() != QAbstractSocket::ConnectedState) return;
    c.socket->sendTextMessage(text);
    ++c.sentMessages;
}

void DeepgramFakeServer::_sendResult(Conn& c, const QString& text, const QList<FakeDeepgramWord>& words,
                                     bool isFinal, bool speechFinal, bool fromFinalize) {
    QJsonArray jsonWords;
    for (const FakeDeepgramWord& w : words) {
        QJsonObject o{{"word", w.text.toLower()}, {"start", w.startMs / 1000.0}, {"end", w.endMs / 1000.0},
                      {"confidence", 0.98}, {"punctuated_word", w.text}};
        if (w.speaker >= 0) o.insert("speaker", w.speaker);
        jsonWords.append(o);
    }
    // 32000 bytes is one second of 16 kHz 16-bit audio, so 64000 bytes give streamSec 2.0. A
    // result with no words starts at that time, and duration is clamped to zero when the first
    // word starts later.
    const double streamSec = c.bytes / 32000.0;
    const double start = words.isEmpty() ? streamSec : words.first().startMs / 1000.0;
    QJsonObject alternative{{"transcript", text}, {"confidence", 0.98}, {"words", jsonWords}};
    _send(c, QJsonObject{{"type", "Results"},
                         {"channel_index", QJsonArray{0, 1}},
                         {"duration", std::max(0.0, streamSec - start)},
                         {"start", start},
                         {"is_final", isFinal},
                         {"speech_final", speechFinal},
                         {"from_finalize", fromFinalize},
                         {"channel", QJsonObject{{"alternatives", QJsonArray{alternative}}}},
                         {"metadata", QJsonObject{{"request_id", "fake"},
                                                  {"model_info", QJsonObject{{"name", "general-nova-3"},
                                                                             {"arch", "nova-3"}}}}}});
    // Finals are counted even when _send dropped the message for a stall or a closed socket.
    if (isFinal) ++_sentFinals;
}

// Turns the open burst into one final result, converting samples to ms at 16 per ms. A burst ended
// by silence is marked speech_final; one cut by Finalize, CloseStream or an empty frame is marked
// from_finalize instead.
void DeepgramFakeServer::_endBurst(Conn& c, bool fromFinalize) {
    Burst& b = c.burst;
    if (!b.active) return;
    b.active = false;
    const QString text = _namer ? _namer(b.peak) : QStringLiteral("word");
    const FakeDeepgramWord w{text, b.startSample / kSamplesPerMs, (b.lastLoudSample + 1) / kSamplesPerMs, _speaker};
    _sendResult(c, text, {w}, true, !fromFinalize, fromFinalize);
}

void DeepgramFakeServer::_onBinary(Conn& c, const QByteArray& data) {
    // Once closing, further audio is neither counted nor answered.
    if (c.closing) return;
    if (data.isEmpty()) {
        // The service reads an empty frame as the end of the stream.
        ++_emptyBinary;
        // An empty frame flushes the burst and closes with code 1000 but, unlike CloseStream,
        // sends no Metadata.
        c.closing = true;
        _endBurst(c, true);
        if (c.socket) c.socket->close(QWebSocketProtocol::CloseCodeNormal);
        return;
    }
    if (_bursts) {
        // Sample numbers continue across frames: c.bytes still holds the bytes before this frame,
        // so its first sample is bytes / 2.
        const qint64 first = c.bytes / 2;
        const qsizetype n = data.size() / 2;
        for (qsizetype i = 0; i < n; ++i) {
            const qint64 sample = first + i;
            const int v = std::abs(int(qFromLittleEndian<qint16>(data.constData() + 2 * i)));
            Burst& b = c.burst;
            if (v > kLoud) {
                // Starting a burst replaces the whole record, which resets peak and the interim
                // flag.
                if (!b.active) b = Burst{true, sample, sample, 0, false};
                b.lastLoudSample = sample;
                b.peak = std::max(b.peak, v);
            } else if (b.active && sample - b.lastLoudSample > kBurstEndSamples) {
                _endBurst(c, false);
            }
            // The interim goes out once, when the span from start to the latest loud sample
            // reaches 3200 samples. It is named from the peak so far, so the final may carry
            // another name if the peak grows.
            if (b.active && !b.interimSent && b.lastLoudSample - b.startSample >= kInterimAfterSamples) {
                b.interimSent = true;
                _sendResult(c, _namer ? _namer(b.peak) : QStringLiteral("word"), {}, false, false, false);
            }
        }
    }
    // Bytes are added before the steps run, so a step due at some audio length counts this frame's
    // audio.
    c.bytes += data.size();
    _runSteps(c, false);
}

// The held list is swapped out empty before answering, so controls are answered in the order
// received.
void DeepgramFakeServer::releaseControls() {
    _holdControls = false;
    for (const auto& [index, text] : std::exchange(_heldControls, {}))
        for (const auto& conn : _conns)
            if (conn->index == index) _answerControl(*conn, text);
}

// Every text frame is logged, held ones included; other types such as KeepAlive reach
// _answerControl, which sends nothing for them.
void DeepgramFakeServer::_onText(Conn& c, const QString& text) {
    _controls.append(text);
    const QString type = QJsonDocument::fromJson(text.toUtf8()).object().value("type").toString();
    if (_holdControls && (type == "Finalize" || type == "CloseStream")) {
        _heldControls.append({c.index, text});
        return;
    }
    _answerControl(c, text);
}

void DeepgramFakeServer::_answerControl(Conn& c, const QString& text) {
    const QString type = QJsonDocument::fromJson(text.toUtf8()).object().value("type").toString();
    // Finalize flushes the open burst, then fires at most one onFinalize step.
    if (type == "Finalize") {
        _endBurst(c, true);
        _runSteps(c, true);
    } else if (type == "CloseStream") {
        c.closing = true;
        _endBurst(c, true);
        _send(c, QJsonObject{{"type", "Metadata"}, {"transaction_key", "deprecated"}, {"request_id", "fake"},
                             {"duration", c.bytes / 32000.0}, {"channels", 1}});
        if (c.socket) c.socket->close(QWebSocketProtocol::CloseCodeNormal);
    }
}

void DeepgramFakeServer::_runSteps(Conn& c, bool finalize) {
    // i advances only past steps that are not due, because takeAt removes the one fired; a step
    // with connection -1 fires once, on whichever connection qualifies first.
    for (qsizetype i = 0; i < _steps.size();) {
        const DeepgramScriptStep& s = _steps[i];
        // bytes / 32 is the received milliseconds: a step at 500 fires on the frame that brings
        // the count to 16000 bytes. onFinalize steps are due only when finalize is set.
        const bool due = (s.connection < 0 || s.connection == c.index) &&
                         (finalize ? s.onFinalize : (!s.onFinalize && c.bytes / 32 >= s.atAudioMs));
        if (!due) {
            ++i;
            continue;
        }
        // The step is copied out before removal, so _fire never refers to a removed list element.
        const DeepgramScriptStep step = _steps.takeAt(i);
        _fire(c, step);
        if (finalize) break; // one answer per Finalize
    }
}

void DeepgramFakeServer::_fire(Conn& c, const DeepgramScriptStep& s) {
    switch (s.kind) {
    case DeepgramScriptStep::interim: _sendResult(c, s.text, s.words, false, false, false); break;
    // A scripted final reports from_finalize exactly when it was an onFinalize step.
    case DeepgramScriptStep::finalResult: _sendResult(c, s.text, s.words, true, s.speechFinal, s.onFinalize); break;
    case DeepgramScriptStep::utteranceEnd:
        // UtteranceEnd and SpeechStarted report the current stream time, not a word's time.
        _send(c, QJsonObject{{"type", "UtteranceEnd"}, {"channel", QJsonArray{0, 1}}, {"last_word_end", c.bytes / 32000.0}});
        break;
    case DeepgramScriptStep::speechStarted:
        _send(c, QJsonObject{{"type", "SpeechStarted"}, {"channel", QJsonArray{0}}, {"timestamp", c.bytes / 32000.0}});
        break;
    case DeepgramScriptStep::errorMessage:
        _send(c, QJsonObject{{"type", "Error"}, {"description", s.text}, {"message", s.text}, {"variant", "error"}});
        break;
    case DeepgramScriptStep::rawText: _sendText(c, s.text); break;
    case DeepgramScriptStep::binaryGarbage:
        if (c.socket) c.socket->sendBinaryMessage(QByteArray("\x00\xff\x13garbage\x7f", 11));
        break;
    case DeepgramScriptStep::close:
        if (c.socket) c.socket->close(QWebSocketProtocol::CloseCode(s.closeCode), s.closeReason);
        break;
    case DeepgramScriptStep::drop:
        if (c.socket) c.socket->abort();
        break;
    // Stalling stays on until setStalled(false) and mutes only what goes through _send.
    case DeepgramScriptStep::stall: _stalled = true; break;
    }
}

} // namespace quorlin::test
