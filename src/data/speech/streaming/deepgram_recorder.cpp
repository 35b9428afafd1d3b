#include "data/speech/streaming/deepgram_recorder.h"

#include "core/app_config.h"
#include "core/async.h"
#include "core/clock.h"
#include "data/audio/pcm_silence.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/streaming/streaming_socket.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("DeepgramRecorder");
const QString kTrace = QStringLiteral("DEEPGRAM");
const QString kFinalize = QStringLiteral("Finalize");
const QString kEngine = QStringLiteral("deepgram");
constexpr qint64 kNever = std::numeric_limits<qint64>::min() / 4;

void trace(const QString& event, const TraceFields& fields = {}) {
    FormatLog::instance().log(kTrace, event, fields);
}

bool isBlank(const QString& s) { return s.trimmed().isEmpty(); }

// Blank text is still worth delivering when it carries a break.
bool worthDelivering(const QString& polished) {
    return !isBlank(polished) || polished.contains(u'\n') || polished.contains(kParagraphSep);
}

QString stripTrailingPunctuation(QString s) {
    while (!s.isEmpty() && QStringLiteral(".,!?").contains(s.back()))
        s.chop(1);
    return s;
}

} // namespace

DeepgramRecorderOptions DeepgramRecorderOptions::fromConfig(const AppConfig& config) {
    return {config.documentsDir(), config.value("deepgram_base_url")};
}

DeepgramRecorder::DeepgramRecorder(QString key, RecorderCallbacks callbacks, AppAudioRecorder& mic, Clock& clock,
                                   Scheduler& scheduler, DeepgramRecorderOptions options, QObject* parent)
    : QObject(parent), _key(std::move(key)), _cb(std::move(callbacks)), _clock(clock),
      _scheduler(scheduler), _options(std::move(options)),
      _capture({_options.documentsDir, QStringLiteral("deepgram"), 16000, kTag, kTrace}, _cb, mic, clock, scheduler,
               [this](const QByteArray& pcm, qint64 now) { _onFrame(pcm, now); }),
      _lastSpeech(kNever) {}

DeepgramRecorder::~DeepgramRecorder() {
    _fileClient.reset();
    // The last file request may be what ends the drain that lets go of this recorder: its network manager is
    // then still inside the reply's finished signal.
    if (_network) _network.release()->deleteLater();
    _stopRequested = _stopped = true;
    _reconnectTimer.cancel();
}

QCoro::Task<> DeepgramRecorder::start(std::optional<InputDevice> device) {
    if (_started) co_return;
    _started = true;
    QPointer<DeepgramRecorder> self(this);
    co_await _capture.open(device);
    if (!self) co_return;
    _capture.run([this] { _stallCheck(); });
    // The capture runs already; a server that is slow to answer (up to the 10 s connect time-out) must not
    // hold up the start. Until the socket is live the frames wait in the gap buffer.
    fireAndForget(_openTranscriber());
    trace("recorder_start", {{"wav", _capture.audioPath()}});
}

// ---- connection ----

// Not a coroutine on purpose: g++ 12 mishandles lambdas with captures created inside a coroutine body.
DeepgramTranscriber* DeepgramRecorder::_newTranscriber() {
    // The handlers name their transcriber, so that reports of a replaced one are told apart.
    auto cell = std::make_shared<DeepgramTranscriber*>(nullptr);
    DeepgramTranscriberHandlers h;
    h.onInterim = [this, cell](const QString& text) { _onInterim(*cell, text); };
    h.onFinal = [this, cell](const QString& text, bool speechFinal) { _onFinal(*cell, text, speechFinal); };
    h.onWords = [this, cell](const QList<DeepgramWord>& words) { _onWords(*cell, words); };
    h.onAudioFinalized = [this, cell](qint64 streamMs) { _onAudioFinalized(*cell, streamMs); };
    h.onConnected = [this, cell] { _onConnected(*cell); };
    h.onActivity = [this, cell] {
        if (_transcriber != *cell) return;
        _lastServer = _clock.monotonicMs();
        ++_serverMessages;
    };
    h.onError = [this, cell](const QString&) {
        if (_transcriber == *cell) _transcriberDown();
    };
    auto* t = new DeepgramTranscriber(_key, _options.baseUrl, _scheduler, std::move(h), {}, this);
    *cell = t;
    return t;
}

QCoro::Task<> DeepgramRecorder::_openTranscriber() {
    if (_stopRequested) co_return;
    QPointer<DeepgramRecorder> self(this);
    DeepgramTranscriber* t = _newTranscriber();
    QPointer<DeepgramTranscriber> guard(t);
    _transcriber = t;
    try {
        co_await t->connect();
    } catch (...) {
        if (!self) co_return;
        ErrorLog::instance().warn(kTag, "Deepgram connect failed — recording locally",
                                  describeException(std::current_exception()));
        if (_transcriber == t && guard) _transcriberDown();
    }
}

void DeepgramRecorder::_transcriberDown() {
    if (_stopRequested) return;
    _reportDown();
    if (DeepgramTranscriber* t = _transcriber.data()) {
        _transcriber = nullptr;
        fireAndForget(_closeDetached(t, StreamingLatch()));
    }
    // What the lost socket took but never finalised goes before the frames captured since: one stretch of
    // audio that ends at the end of the WAV file.
    if (!_unconfirmed.empty()) {
        for (auto it = _unconfirmed.rbegin(); it != _unconfirmed.rend(); ++it)
            _gap.push_front(std::move(*it));
        _gapBytes += _unconfirmedBytes;
        _gapFromBytes = _streamOriginBytes + _unconfirmedFrom;
        _unconfirmed.clear();
        _unconfirmedBytes = 0;
        _trimGap();
    }
    if (_reconnectTimer.isActive()) return;
    ++_attempt;
    const qint64 delaySec = std::clamp<qint64>(2 * _attempt, 2, 20);
    trace("reconnect", {{"attempt", _attempt}, {"inSec", delaySec}});
    _reconnectTimer = _scheduler.singleShot(delaySec * 1000, this, [this] {
        if (!_stopRequested) fireAndForget(_openTranscriber());
    });
}

// The first failed attempt says so as a drop does: the user learns at once that no live text will come.
void DeepgramRecorder::_reportDown() {
    if (!_live && _statusReported) return;
    _live = false;
    _statusReported = true;
    if (_cb.onLiveStatus) _cb.onLiveStatus(false);
}

// Frames beyond the buffer's 120 s leave it oldest first; the WAV file still has them.
void DeepgramRecorder::_trimGap() {
    while (_gapBytes > kGapBufferBytes && !_gap.empty()) {
        const qint64 size = _gap.front().size();
        _noteDropped(_gapFromBytes, _gapFromBytes + size);
        _gapFromBytes += size;
        _gapBytes -= size;
        _gap.pop_front();
    }
}

void DeepgramRecorder::_noteDropped(qint64 fromBytes, qint64 toBytes) {
    const qint64 from = fromBytes / kBytesPerMs, to = (toBytes + kBytesPerMs - 1) / kBytesPerMs;
    if (_dropped && from <= _dropped->toMs) {
        _dropped->toMs = std::max(_dropped->toMs, to);
        return;
    }
    _closeDropped();
    _dropped = AudioGap{from, to, int(_chunks.size())};
}

void DeepgramRecorder::_closeDropped() {
    if (_dropped) _gaps.append(*std::exchange(_dropped, std::nullopt));
}

QCoro::Task<> DeepgramRecorder::_closeDetached(DeepgramTranscriber* t, StreamingLatch done) {
    QPointer<DeepgramTranscriber> guard(t);
    try {
        co_await t->close();
    } catch (...) {
    }
    if (guard) guard->deleteLater();
    done.open();
}

void DeepgramRecorder::_onConnected(DeepgramTranscriber* t) {
    if (_stopRequested || _transcriber != t) return;
    _live = true;
    _lastServer = _clock.monotonicMs();
    _streamedBytes = 0;
    _serverMessages = 0;
    _unconfirmedFrom = 0;
    const qint64 gapMs = _gapBytes / kBytesPerMs;
    _offsetMs = std::max<qint64>(0, recordedAudio() - gapMs);
    _streamOriginBytes = _frameBytes - _gapBytes;
    // What the buffer could not hold stays a gap: only the file has it.
    _closeDropped();
    _statusReported = true;
    if (!_gap.empty()) {
        trace("gap_replay", {{"ms", gapMs}});
        _lastGapReplayMs = gapMs;
        std::deque<QByteArray> gap = std::exchange(_gap, {});
        _gapBytes = 0;
        qint64 at = _streamOriginBytes;
        for (const QByteArray& frame : gap) {
            if (_socketLive()) {
                _send(frame);
            } else { // the new socket failed during the replay: the rest waits for the next one
                if (_gap.empty()) _gapFromBytes = at;
                _gap.push_back(frame);
                _gapBytes += frame.size();
            }
            at += frame.size();
        }
    }
    if (_cb.onLiveStatus) _cb.onLiveStatus(true);
}

bool DeepgramRecorder::_socketLive() const {
    return _live && _transcriber && _transcriber->isOpen();
}

void DeepgramRecorder::_send(const QByteArray& pcm) {
    _streamedBytes += pcm.size();
    _keepForReplay(pcm);
    // A failed send reports the socket down at once, which queues this frame for the next socket.
    if (DeepgramTranscriber* t = _transcriber.data()) t->appendAudio(pcm);
}

void DeepgramRecorder::_keepForReplay(const QByteArray& pcm) {
    _unconfirmed.push_back(pcm);
    _unconfirmedBytes += pcm.size();
    while (_unconfirmedBytes > kGapBufferBytes) {
        _unconfirmedBytes -= _unconfirmed.front().size();
        _unconfirmedFrom += _unconfirmed.front().size();
        _unconfirmed.pop_front();
    }
}

// ---- results ----

// Results count from the current socket and from the one flushing at stop. A socket dropped for a failure
// is ignored: its unfinished audio is replayed on the next one, which transcribes it again.
bool DeepgramRecorder::_accepts(const DeepgramTranscriber* t) const {
    if (_cancelled || !t) return false;
    return t == _transcriber || t == _flushing;
}

void DeepgramRecorder::_onInterim(DeepgramTranscriber* t, const QString& text) {
    if (!_accepts(t)) return;
    _attempt = 0;
    if (!_earlyFinalize && matchTrailingUnitCommand(text)) {
        _earlyFinalize = true;
        trace("early_finalize");
        t->_sendControl(kFinalize);
    }
    if (_cb.onPartial) _cb.onPartial(text);
}

void DeepgramRecorder::_onFinal(DeepgramTranscriber* t, const QString& rawText, bool speechFinal) {
    if (!_accepts(t)) return;
    _attempt = 0;
    _earlyFinalize = false;
    const qint64 wordsEnd = std::exchange(_resultWordsEndMs, -1);
    if (_cb.onPartial) _cb.onPartial(QString());
    QString text = rawText;
    if (isBlank(text) && _heldOpener.isEmpty()) return;
    if (!_heldOpener.isEmpty()) {
        const QString opener = stripTrailingPunctuation(_heldOpener);
        text = isBlank(text) ? opener : opener + " " + text.trimmed();
        _heldOpener.clear();
    }
    const CommandOpenerSplit split = splitTrailingCommandOpener(text);
    _heldOpener = split.opener;
    if (isBlank(split.before)) return;
    const QString polished = collapseRepeats(applyVoiceCommands(split.before));
    trace("final", {{"text", polished}, {"speechFinal", speechFinal}});
    if (!worthDelivering(polished)) return;
    const qint64 reaches = wordsEnd >= 0 ? wordsEnd : recordedAudio();
    _transcribedMs = std::max(_transcribedMs, std::min(reaches, recordedAudio()));
    _deliver(polished);
}

void DeepgramRecorder::_deliver(const QString& polished) {
    _chunks << polished;
    _transcript = _transcript.isEmpty() ? polished : _transcript + " " + polished;
    if (_cb.appendChunk) _cb.appendChunk(polished);
}

// Words of the results flushed at stop still go to the turns: their text is in the transcript.
void DeepgramRecorder::_onWords(DeepgramTranscriber* t, const QList<DeepgramWord>& words) {
    if (!_accepts(t) || _drained) return;
    QList<DeepgramWord> shifted = words;
    for (DeepgramWord& w : shifted) {
        w.start += _offsetMs;
        w.end += _offsetMs;
        _resultWordsEndMs = std::max(_resultWordsEndMs, w.end);
    }
    appendWordsToTurns(_turns, shifted);
}

void DeepgramRecorder::_onAudioFinalized(DeepgramTranscriber* t, qint64 streamMs) {
    if (t != _transcriber) return;
    const qint64 upTo = streamMs * kBytesPerMs;
    while (!_unconfirmed.empty() && _unconfirmedFrom + _unconfirmed.front().size() <= upTo) {
        _unconfirmedFrom += _unconfirmed.front().size();
        _unconfirmedBytes -= _unconfirmed.front().size();
        _unconfirmed.pop_front();
    }
}

// ---- microphone ----

void DeepgramRecorder::_onFrame(const QByteArray& pcm, qint64 now) {
    if (_stopped) return;
    // Speech needs a stretch of loud samples that one short device buffer cannot hold: judge 100 ms at least.
    _speechProbe += pcm;
    if (_speechProbe.size() >= kSpeechProbeBytes) {
        if (!isSilentPcm(_speechProbe)) _lastSpeech = now;
        _speechProbe.resize(0); // keeps the buffer for the next 100 ms
    }
    const qint64 at = _frameBytes;
    _frameBytes += pcm.size();
    if (_socketLive()) {
        _send(pcm);
    } else {
        if (_gap.empty()) _gapFromBytes = at;
        _gap.push_back(pcm);
        _gapBytes += pcm.size();
        _trimGap();
    }
}

// A socket that stays quiet while the user speaks is replaced.
void DeepgramRecorder::_stallCheck() {
    if (_stopRequested) return;
    const qint64 now = _clock.monotonicMs();
    if (_socketLive() && now - _lastSpeech <= kStallSpeechMs && now - _lastServer >= kStallServerQuietMs) {
        trace("stall_reconnect", {{"serverQuietMs", now - _lastServer}});
        _transcriberDown();
    }
}

// ---- stop ----

QCoro::Task<> DeepgramRecorder::stopCapture() {
    if (_stopRequested) co_return;
    _stopRequested = true;
    QPointer<DeepgramRecorder> self(this);
    _reconnectTimer.cancel();
    // The frames the capture still holds go to the WAV file and the socket like every other frame.
    co_await _capture.stop();
    if (!self) co_return;
    _stopped = true;
    // Without a live socket nothing will transcribe what still waits: the file endpoint will, after the stop.
    _closeDropped();
    if (!_socketLive() && _gapBytes > 0)
        _gaps.append({_gapFromBytes / kBytesPerMs,
                      (_gapFromBytes + _gapBytes + kBytesPerMs - 1) / kBytesPerMs, int(_chunks.size())});
    if (DeepgramTranscriber* t = _transcriber.data()) {
        _transcriber = nullptr;
        _flushing = t;
        t->_sendControl(kFinalize);
        // The service flushes its last results before it closes the stream; drain waits for them.
        fireAndForget(_closeDetached(t, _detachedClosed));
    } else {
        _detachedClosed.open();
    }
}

QCoro::Task<> DeepgramRecorder::drain() {
    if (_drained) co_return;
    QPointer<DeepgramRecorder> self(this);
    if (!_stopRequested) co_await stopCapture();
    if (!self) co_return;
    co_await _detachedClosed.wait();
    if (!self || _drained) co_return;
    _drained = true;
    if (!_heldOpener.isEmpty()) {
        trace("flush_held_opener", {{"text", _heldOpener}});
        _deliver(std::exchange(_heldOpener, QString()));
    }
    co_await _capture.finalizeFile();
    if (!self) co_return;
    if (!_gaps.isEmpty()) {
        co_await _transcribeGaps();
        if (!self) co_return;
    }
    const QString transcript = _transcript.trimmed();
    const std::optional<QString> recordingId = _capture.recordingId();
    if (!transcript.isEmpty() && recordingId && _cb.onSegTranscript) {
        co_await _cb.onSegTranscript(*recordingId, transcript);
        if (!self) co_return;
    }
    if (!_turns.isEmpty()) {
        QSaveFile file(speakerSidecarPath(_capture.audioPath()));
        const QByteArray json = encodeSpeakerSidecar(_turns).toUtf8();
        if (file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit()) {
            FormatLog::instance().log("SPEAKERS", "sidecar_written",
                                      {{"turns", _turns.size()}, {"speakers", distinctSpeakers(_turns)}});
        } else {
            ErrorLog::instance().warn(kTag, "speaker sidecar write failed (non-fatal)", file.errorString());
        }
    }
    trace("recorder_drain", {{"chars", transcript.size()}});
}

// Not a coroutine: g++ 12 mishandles lambdas with captures created inside a coroutine body.
FileTranscribe DeepgramRecorder::_fileTranscribe() {
    if (!_fileClient) {
        _network = std::make_unique<QNetworkAccessManager>();
        _fileClient = std::make_unique<DeepgramFileClient>(*_network, _scheduler, _options.baseUrl);
    }
    DeepgramFileClient* client = _fileClient.get();
    const QString key = _key;
    return [client, key](QString path) { return client->transcribe(key, path); };
}

QCoro::Task<> DeepgramRecorder::_transcribeGaps() {
    QPointer<DeepgramRecorder> self(this);
    const QList<AudioGap> gaps = normalizeGaps(_gaps);
    FileTranscribe transcribe = _fileTranscribe();
    trace("late_transcription", {{"gaps", int(gaps.size())}});
    const LateTranscription late =
        co_await transcribeSessionGaps(_capture.audioPath(), kEngine, gaps, std::move(transcribe), kTag);
    if (!self || late.pieces.isEmpty()) co_return;
    _transcript = mergeLateText(_chunks, late.pieces);
    for (const LatePiece& piece : late.pieces)
        if (_cb.onLateText) _cb.onLateText(piece);
}

QCoro::Task<> DeepgramRecorder::cancel() {
    QPointer<DeepgramRecorder> self(this);
    _stopRequested = _stopped = _cancelled = true;
    _reconnectTimer.cancel();
    co_await _capture.cancel();
    if (!self) co_return;
    if (DeepgramTranscriber* t = _transcriber.data()) {
        _transcriber = nullptr;
        co_await _closeDetached(t, _detachedClosed);
        if (!self) co_return;
    }
    _detachedClosed.open();
    co_await _capture.finalizeFile();
}

} // namespace quorlin
