/*
 * Records the microphone to a WAV file while streaming the same frames to a RealtimeTranscriber. A
 * speech gate and timing rules cut the stream into committed stretches, and each completed text
 * becomes a transcript chunk. A lost socket is replaced after a growing delay, up to
 * kMaxReconnects times. Audio that no socket answered is kept as AudioGaps, in milliseconds from
 * the start of capture. The calls run in order: start; then stopCapture, which makes the last
 * commit and detaches the socket to settle and close in the background; then drain, which waits
 * for that close, finalizes the file, transcribes the gaps from it and merges the text in. cancel
 * drops everything.
 */
#include "data/speech/realtime/realtime_whisper_recorder.h"

#include "core/app_config.h"
#include "core/async.h"
#include "core/clock.h"
#include "data/audio/pcm_silence.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/whisper/whisper_client.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("RealtimeRecorder");
const QString kTrace = QStringLiteral("REALTIME");
const QString kStopReason = QStringLiteral("stop");
const QString kEngine = QStringLiteral("realtime");
// A point far in the past for "last speech"; dividing by four keeps now - _lastSpeech from
// overflowing.
constexpr qint64 kNever = std::numeric_limits<qint64>::min() / 4;

void trace(const QString& event, const TraceFields& fields = {}) {
    FormatLog::instance().log(kTrace, event, fields);
}

// Blank text is still worth delivering when it carries a break.
bool worthDelivering(const QString& polished) {
    // Example: "\n" alone is delivered, while "   " is not.
    return !polished.trimmed().isEmpty() || polished.contains(u'\n') || polished.contains(kParagraphSep);
}

} // namespace

RealtimeRecorderOptions RealtimeRecorderOptions::fromConfig(const AppConfig& config) {
    // Leaves no file transcriber, so the function built by _fileTranscribe throws unless the
    // caller sets one.
    return {config.documentsDir(), config.value("openai_base_url"), config.value("openai_realtime_model"),
            nullptr, QString()};
}

RealtimeWhisperRecorder::RealtimeWhisperRecorder(QString key, RecorderCallbacks callbacks,
                                                 AppAudioRecorder& mic, Clock& clock, Scheduler& scheduler,
                                                 RealtimeRecorderOptions options, QObject* parent)
    : QObject(parent), _key(std::move(key)), _cb(std::move(callbacks)), _clock(clock), _scheduler(scheduler),
      _options(std::move(options)),
      _capture({_options.documentsDir, QStringLiteral("realtime"), kSampleRate, kTag, kTrace}, _cb, mic, clock,
               scheduler, [this](const QByteArray& pcm, qint64 now) { _onFrame(pcm, now); }),
      _lastSpeech(kNever) {}

RealtimeWhisperRecorder::~RealtimeWhisperRecorder() {
    _stopped = true;
    _reconnectTimer.cancel();
}

QCoro::Task<> RealtimeWhisperRecorder::start(std::optional<InputDevice> device) {
    // A recorder starts once.
    if (_started) co_return;
    _started = true;
    QPointer<RealtimeWhisperRecorder> self(this);
    co_await _capture.open(device);
    if (!self) co_return;
    // Stretch timing starts when the microphone opens. Frames flow into the file and _tail while
    // the socket is still connecting, and _sendTail replays them afterwards.
    _stretchStart = _clock.monotonicMs();
    _capture.run();
    co_await _openTranscriber();
    if (!self) co_return;
    trace("recorder_start", {{"wav", _capture.audioPath()}});
}

// ---- connection ----

// Not a coroutine on purpose: g++ 12 mishandles lambdas with captures created inside a coroutine body.
RealtimeTranscriber* RealtimeWhisperRecorder::_newTranscriber() {
    // The handlers name their transcriber, so that reports of a replaced one are told apart.
    auto cell = std::make_shared<RealtimeTranscriber*>(nullptr);
    // Each handler reads its transcriber from the shared cell. The cell is filled only after
    // construction, because the handlers must exist before the transcriber does.
    RealtimeTranscriberHandlers h;
    h.onDelta = [this, cell](const QString& text) {
        if (_isCurrent(*cell)) _onDelta(text);
    };
    h.onCompleted = [this, cell](const QString& text) {
        if (_isCurrent(*cell)) _onCompleted(text);
    };
    h.onFailed = [this, cell](const QString& message) {
        if (_isCurrent(*cell)) _onFailed(message);
    };
    // Not filtered by _isCurrent: _onConnected accepts only the current transcriber, so a detached
    // one connecting changes nothing.
    h.onConnected = [this, cell] { _onConnected(*cell); };
    // A detached transcriber that fails while settling still reaches _transcriberDown, which after
    // stop only records the loss and clears the pending count.
    h.onError = [this, cell](const QString&) {
        if (_isCurrent(*cell)) _transcriberDown();
    };
    RealtimeSettings settings;
    settings.model = _options.model;
    settings.sampleRate = kSampleRate;
    auto* t =
        new RealtimeTranscriber(_key, _options.baseUrl, _scheduler, std::move(h), std::move(settings), this);
    *cell = t;
    return t;
}

bool RealtimeWhisperRecorder::_isCurrent(const RealtimeTranscriber* t) const {
    // _detached counts as current so that texts arriving during the settle after stop are still
    // delivered.
    return t && (t == _transcriber.data() || t == _detached.data());
}

QCoro::Task<> RealtimeWhisperRecorder::_openTranscriber() {
    if (_stopped) co_return;
    QPointer<RealtimeWhisperRecorder> self(this);
    RealtimeTranscriber* t = _newTranscriber();
    QPointer<RealtimeTranscriber> guard(t);
    // Set before the await, so after it the code can tell whether this attempt was dropped or
    // replaced meanwhile.
    _transcriber = t;
    bool failed = false;
    try {
        co_await t->connect();
    } catch (...) {
        if (!self) co_return;
        failed = true;
        if (!_stopped)
            ErrorLog::instance().warn(kTag, "Realtime connect failed — recording locally",
                                      describeException(std::current_exception()));
    }
    // The transcriber may have been deleted meanwhile, for example by cancel, so nothing of it is
    // touched.
    if (!self || !guard) co_return;
    if (failed) {
        // A failed connect counts as a drop and schedules the next attempt, unless another
        // transcriber has already replaced this one.
        if (_transcriber == t) _transcriberDown();
        co_return;
    }
    if (_transcriber != t || !t->isOpen()) co_return;
    _sendTail(t);
}

void RealtimeWhisperRecorder::_sendTail(RealtimeTranscriber* t) {
    // The server buffer of a fresh or cleared socket holds only the tail, so the count restarts
    // there.
    _appendedMs = 0;
    for (const QByteArray& frame : _tail) {
        t->appendAudio(frame);
        _appendedMs += frame.size() / kBytesPerMs;
    }
    // The socket's buffer now begins with the tail; audio lost before it is a gap only the file can fill.
    const double tailFrom = std::max(0.0, _frameMs - _appendedMs);
    if (_lost) {
        AudioGap gap = *std::exchange(_lost, std::nullopt);
        gap.toMs = qint64(tailFrom);
        if (gap.toMs > gap.fromMs) _gaps.append(gap);
    }
    _stretchFromMs = tailFrom;
}

void RealtimeWhisperRecorder::_onConnected(RealtimeTranscriber* t) {
    if (_stopped || _transcriber != t) return;
    _live = true;
    _statusReported = true;
    if (_cb.onLiveStatus) _cb.onLiveStatus(true);
}

// The first failed attempt says so as a drop does: the user learns at once that no live text will come.
void RealtimeWhisperRecorder::_reportDown() {
    // Only changes are reported: after a down report, further failures stay silent until
    // _onConnected sets _live again.
    if (!_live && _statusReported) return;
    _live = false;
    _statusReported = true;
    if (_cb.onLiveStatus) _cb.onLiveStatus(false);
}

// Everything the lost socket had not answered is gone with it: from its oldest commit in flight, or from the
// start of what it had not yet committed.
void RealtimeWhisperRecorder::_noteLost() {
    // A second drop before the tail was resent keeps the earlier start.
    if (_lost) return;
    // Example: with commits 4000–9000 and 9000–13000 in flight, the loss starts at 4000. The end
    // equals the start until _sendTail or drain sets it.
    const double from = _inFlight.empty() ? _stretchFromMs : double(_inFlight.front().fromMs);
    _inFlight.clear();
    _lost = AudioGap{qint64(from), qint64(from), int(_chunks.size())};
}

void RealtimeWhisperRecorder::_transcriberDown() {
    _noteLost();
    // Texts of commits in flight on this socket will not come, nor the rest of a partial text.
    _pending = 0;
    if (_cb.onPendingSegments) _cb.onPendingSegments(0);
    if (!_draft.isEmpty()) {
        _draft.clear();
        if (_cb.onPartial) _cb.onPartial(QString());
    }
    // After stop, the loss is still recorded for drain, but there is no reconnect and no status
    // change.
    if (_stopped) return;
    _reportDown();
    if (RealtimeTranscriber* t = _transcriber.data()) {
        _transcriber = nullptr;
        fireAndForget(_close(t));
    }
    // If a retry is already scheduled, or the recorder has given up, no further attempt is made.
    if (_reconnectTimer.isActive() || _gaveUp) return;
    if (_attempt >= kMaxReconnects) {
        _gaveUp = true;
        trace("reconnect_giveup");
        return;
    }
    ++_attempt;
    // Example: attempts 1, 2 and 3 wait 2 s, 4 s and 6 s. Any delta or completed text resets
    // _attempt, so a socket that worked starts the backoff again at 2 s.
    const qint64 delayMs = 2000 * _attempt;
    _reconnectDelays << delayMs;
    trace("reconnect", {{"attempt", _attempt}});
    _reconnectTimer = _scheduler.singleShot(delayMs, this, [this] {
        if (!_stopped) fireAndForget(_openTranscriber());
    });
}

QCoro::Task<> RealtimeWhisperRecorder::_close(RealtimeTranscriber* t) {
    QPointer<RealtimeTranscriber> guard(t);
    try {
        co_await t->close();
    } catch (...) {
    }
    // A failed close is swallowed, so the transcriber is still deleted, unless something deleted
    // it first.
    if (guard) guard->deleteLater();
}

bool RealtimeWhisperRecorder::_socketOpen() const {
    return _transcriber && _transcriber->isOpen();
}

// ---- texts ----

void RealtimeWhisperRecorder::_onDelta(const QString& text) {
    _attempt = 0;
    _draft += text;
    if (_cb.onPartial) _cb.onPartial(_draft);
}

void RealtimeWhisperRecorder::_onCompleted(const QString& text) {
    _attempt = 0;
    // Kept from going negative when texts arrive that were never counted.
    if (_pending > 0) --_pending;
    // Completions are taken in commit order: the oldest commit in flight is the one answered.
    if (!_inFlight.empty()) _inFlight.pop_front();
    if (_cb.onPendingSegments) _cb.onPendingSegments(_pending);
    _draft.clear();
    if (_cb.onPartial) _cb.onPartial(QString());
    const QString polished = collapseRepeats(applyVoiceCommands(text));
    trace("utterance", {{"text", polished}});
    if (!worthDelivering(polished)) return;
    _chunks << polished;
    // Chunks are joined with single spaces.
    _transcript = _transcript.isEmpty() ? polished : _transcript + " " + polished;
    if (_cb.appendChunk) _cb.appendChunk(polished);
}

// The server could not transcribe one committed stretch: no text will come for it, so it no longer counts
// as pending (otherwise every later settle would wait its full 8 s for it).
void RealtimeWhisperRecorder::_onFailed(const QString& message) {
    if (_pending > 0) --_pending;
    if (!_inFlight.empty()) {
        // The unanswered stretch becomes a gap with its own bounds, placed after the chunks
        // delivered so far.
        AudioGap gap = _inFlight.front();
        _inFlight.pop_front();
        gap.afterChunks = int(_chunks.size());
        _gaps.append(gap);
    }
    if (_cb.onPendingSegments) _cb.onPendingSegments(_pending);
    _draft.clear();
    if (_cb.onPartial) _cb.onPartial(QString());
    ErrorLog::instance().warn(kTag, "A stretch of speech could not be transcribed", message);
}

// ---- microphone ----

void RealtimeWhisperRecorder::_onFrame(const QByteArray& pcm, qint64 now) {
    _frameMs += pcm.size() / kBytesPerMs;
    // While the socket is down, frames reach only the file and the tail.
    if (_socketOpen()) {
        _transcriber->appendAudio(pcm);
        _appendedMs += pcm.size() / kBytesPerMs;
    }
    _segment(pcm, now);
}

void RealtimeWhisperRecorder::_segment(const QByteArray& pcm, qint64 now) {
    _tail.push_back(pcm);
    _tailBytes += pcm.size();
    // Only the newest frames, about kTailBytes, are kept, and always at least one frame.
    while (_tailBytes > kTailBytes && _tail.size() > 1) {
        _tailBytes -= _tail.front().size();
        _tail.pop_front();
    }
    const bool speech = _gate.isSpeech(pcmAvgAbs01(pcm), pcm.size() / kBytesPerMs);
    if (speech) {
        _speechHeard = true;
        _lastSpeech = now;
    }
    if (!_socketOpen()) return;
    // A commit needs speech since the last commit and at least kMinCommitMs of audio in the server
    // buffer. The rules are tried in order: a long pause alone; a shorter pause once the stretch
    // is long enough; the hard cap; and a lower cap reached on a frame without speech.
    if (_speechHeard && _appendedMs >= kMinCommitMs) {
        const qint64 silence = now - _lastSpeech;
        const qint64 length = now - _stretchStart;
        QString reason;
        if (silence >= kLongPauseMs)
            reason = QStringLiteral("long_pause");
        else if (silence >= kPauseMs && length >= kPauseAfterMs)
            reason = QStringLiteral("pause");
        else if (length >= kCapMs)
            reason = QStringLiteral("cap");
        else if (length >= kCapPauseMs && !speech)
            reason = QStringLiteral("cap_pause");
        if (!reason.isEmpty()) _commit(reason, now);
    }
    // No speech for kQuietClearMs: the server buffer is emptied and refilled with the tail.
    if (!_speechHeard && now - _stretchStart >= kQuietClearMs) {
        // The server never holds more than about 30 s of silence; the speech that follows keeps its start.
        _transcriber->clearAudio();
        _sendTail(_transcriber);
        _stretchStart = now;
        ++_quietClears;
        trace("buffer_clear_quiet");
    }
}

void RealtimeWhisperRecorder::_commit(const QString& reason, qint64 now) {
    _transcriber->commitAudio();
    ++_pending;
    // The commit in flight spans from the stretch start to the current frame time, rounded up;
    // afterChunks is filled in only if it becomes a gap.
    _inFlight.push_back({qint64(_stretchFromMs), qint64(std::ceil(_frameMs)), 0});
    // The next stretch starts where this one ended.
    _stretchFromMs = _frameMs;
    if (_cb.onPendingSegments) _cb.onPendingSegments(_pending);
    _speechHeard = false;
    _stretchStart = now;
    _appendedMs = 0;
    _commits.append({reason, now});
    trace("commit", {{"reason", reason}, {"pending", _pending}});
}

// ---- stop ----

QCoro::Task<> RealtimeWhisperRecorder::stopCapture() {
    if (_stopped) co_return;
    _stopped = true;
    QPointer<RealtimeWhisperRecorder> self(this);
    _reconnectTimer.cancel();
    // The frames the capture still holds go to the WAV file and the socket before the last commit.
    co_await _capture.stop();
    if (!self) co_return;
    RealtimeTranscriber* t = _transcriber.data();
    _transcriber = nullptr;
    // Detached rather than dropped, so _isCurrent still accepts its texts while it settles.
    _detached = t;
    // The same conditions as _commit without the timing reasons; _stretchStart is not reset,
    // because no frame follows.
    if (t && t->isOpen() && _speechHeard && _appendedMs >= kMinCommitMs) {
        t->commitAudio();
        ++_pending;
        _inFlight.push_back({qint64(_stretchFromMs), qint64(std::ceil(_frameMs)), 0});
        _stretchFromMs = _frameMs;
        if (_cb.onPendingSegments) _cb.onPendingSegments(_pending);
        _speechHeard = false;
        _commits.append({kStopReason, _clock.monotonicMs()});
        trace("commit", {{"reason", kStopReason}, {"pending", _pending}});
    }
    if (t) {
        // Completed texts that arrive while this settles are still delivered.
        fireAndForget(_settleThenClose(t));
    } else {
        // With no socket there is nothing to settle, so drain must not wait.
        _detachedClosed.open();
    }
}

QCoro::Task<> RealtimeWhisperRecorder::_settleThenClose(RealtimeTranscriber* t) {
    QPointer<RealtimeWhisperRecorder> self(this);
    QPointer<RealtimeTranscriber> guard(t);
    StreamingLatch done = _detachedClosed;
    co_await settle();
    if (self && guard) co_await _close(guard.data());
    // Cleared only if no other transcriber has taken the slot since.
    if (self && _detached == t) _detached = nullptr;
    done.open();
}

QCoro::Task<> RealtimeWhisperRecorder::settle() {
    QPointer<RealtimeWhisperRecorder> self(this);
    const qint64 deadline = _clock.monotonicMs() + kSettleMaxMs;
    // Returns when nothing is pending, at the deadline even with texts outstanding, or when the
    // recorder is gone.
    while (self && _pending > 0 && _clock.monotonicMs() < deadline) {
        co_await _scheduler.sleep(kSettlePollMs);
    }
}

QCoro::Task<> RealtimeWhisperRecorder::drain() {
    // drain runs once.
    if (_drained) co_return;
    _drained = true;
    QPointer<RealtimeWhisperRecorder> self(this);
    if (!_stopped) co_await stopCapture();
    if (!self) co_return;
    // Settles first (at most 8 s), then closes: no text arrives after drain.
    co_await _detachedClosed.wait();
    if (!self) co_return;
    co_await _capture.finalizeFile();
    if (!self) co_return;
    // Commits whose text never came within the settle, and audio no socket had since the last loss.
    for (AudioGap gap : std::exchange(_inFlight, {})) {
        gap.afterChunks = int(_chunks.size());
        _gaps.append(gap);
    }
    if (_lost) {
        AudioGap gap = *std::exchange(_lost, std::nullopt);
        // A loss still open reaches to the end of the capture.
        gap.toMs = qint64(std::ceil(_frameMs));
        _gaps.append(gap);
    }
    if (!_gaps.isEmpty()) {
        co_await _transcribeGaps();
        if (!self) co_return;
    }
    const QString transcript = _transcript.trimmed();
    const std::optional<QString> recordingId = _capture.recordingId();
    // Saved only when there is text and a recording id.
    if (!transcript.isEmpty() && recordingId && _cb.onSegTranscript) {
        co_await _cb.onSegTranscript(*recordingId, transcript);
        if (!self) co_return;
    }
    trace("recorder_drain", {{"chars", transcript.size()}});
}

// Not a coroutine: g++ 12 mishandles lambdas with captures created inside a coroutine body.
FileTranscribe RealtimeWhisperRecorder::_fileTranscribe() {
    Transcriber* client = _options.fileTranscriber;
    const QString key = _key;
    const QString model = _options.fileModel;
    return [client, key, model](QString path) -> QCoro::Task<QString> {
        // Not a coroutine, so this throws when called, before any task exists.
        if (!client) throw WhisperException(QStringLiteral("No file transcription is available."));
        return client->transcribe(key, model, path);
    };
}

QCoro::Task<> RealtimeWhisperRecorder::_transcribeGaps() {
    QPointer<RealtimeWhisperRecorder> self(this);
    const QList<AudioGap> gaps = normalizeGaps(_gaps);
    FileTranscribe transcribe = _fileTranscribe();
    trace("late_transcription", {{"gaps", int(gaps.size())}});
    const LateTranscription late =
        co_await transcribeSessionGaps(_capture.audioPath(), kEngine, gaps, std::move(transcribe), kTag);
    // Without late pieces the live transcript stays as it is.
    if (!self || late.pieces.isEmpty()) co_return;
    // The transcript is rebuilt from the live chunks and the late pieces; _chunks itself is
    // unchanged.
    _transcript = mergeLateText(_chunks, late.pieces);
    for (const LatePiece& piece : late.pieces)
        if (_cb.onLateText) _cb.onLateText(piece);
}

QCoro::Task<> RealtimeWhisperRecorder::cancel() {
    QPointer<RealtimeWhisperRecorder> self(this);
    // Set before the await, so no reconnect or commit starts meanwhile.
    _stopped = true;
    _reconnectTimer.cancel();
    co_await _capture.cancel();
    if (!self) co_return;
    _pending = 0;
    QList<QPointer<RealtimeTranscriber>> open;
    // Both the current and the detached transcriber are closed, one after the other, and deleted
    // by _close.
    open << _transcriber << _detached;
    for (const QPointer<RealtimeTranscriber>& t : open) {
        if (!t) continue;
        co_await _close(t.data());
        if (!self) co_return;
    }
    _transcriber = nullptr;
    _detached = nullptr;
    // Lets a drain that is waiting on the latch continue.
    _detachedClosed.open();
    co_await _capture.finalizeFile();
}

} // namespace quorlin
