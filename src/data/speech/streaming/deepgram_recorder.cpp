#include "data/speech/streaming/deepgram_recorder.h"

#include "core/app_config.h"
#include "core/async.h"
#include "core/clock.h"
#include "data/audio/audio_errors.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/pcm_silence.h"
#include "data/audio/pcm_stream.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/speech/chunked/mic_frame_gap.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/streaming/streaming_socket.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <limits>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("DeepgramRecorder");
const QString kTrace = QStringLiteral("DEEPGRAM");
const QString kFinalize = QStringLiteral("Finalize");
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
    : QObject(parent), _key(std::move(key)), _cb(std::move(callbacks)), _mic(mic), _clock(clock),
      _scheduler(scheduler), _options(std::move(options)), _lastSpeech(kNever), _lastLevel(kNever) {}

DeepgramRecorder::~DeepgramRecorder() {
    _stopRequested = _stopped = true;
    _checkTimer.cancel();
    _reconnectTimer.cancel();
    ++_subscription;
}

qint64 DeepgramRecorder::recordedAudio() const {
    return _wav ? _wav->byteCount() / (qint64(_wav->sampleRate()) * 2 / 1000) : 0;
}

QCoro::Task<> DeepgramRecorder::start(std::optional<InputDevice> device) {
    if (_started) co_return;
    _started = true;
    QPointer<DeepgramRecorder> self(this);
    const QString dir = QDir(_options.documentsDir).filePath("recordings");
    if (!QDir().mkpath(dir)) throw AudioFileError("Cannot create the recordings folder " + dir);
    const qint64 micros = _clock.now().toMSecsSinceEpoch() * 1000;
    const QString path = QDir(dir).filePath("deepgram_" + QString::number(micros, 36) + ".wav");
    _audioPath = path;
    std::unique_ptr<StreamingWavWriter> wav;
    std::exception_ptr fileError;
    try {
        wav = co_await StreamingWavWriter::open(path, 16000);
    } catch (...) {
        fileError = std::current_exception();
    }
    if (fileError) {
        // A full disk can leave the file created without its header.
        QFile::remove(path);
        std::rethrow_exception(fileError);
    }
    if (!self) co_return;
    _wav = std::move(wav);

    // The microphone opens before the session's row is written: without a microphone nothing is left behind.
    _device = device;
    std::shared_ptr<PcmStream> stream;
    std::exception_ptr micError;
    try {
        stream = co_await _mic.startPcmStream(device, 16000);
    } catch (...) {
        micError = std::current_exception();
    }
    if (micError) {
        if (self) {
            _stopRequested = _stopped = true;
            co_await _wav->finalize();
            if (self) _wav.reset();
            QFile::remove(path);
        }
        std::rethrow_exception(micError);
    }
    if (!self) co_return;

    // Frames wait in the stream while the row is written.
    if (_cb.onSegAudio) {
        try {
            _recordingId = co_await _cb.onSegAudio(_audioPath, 0);
        } catch (...) {
            ErrorLog::instance().warn(kTag, "Could not persist deepgram audio row",
                                      describeException(std::current_exception()));
        }
        if (!self) co_return;
    }
    const qint64 now = _clock.monotonicMs();
    _lastFrame = _lastRealFrame = _lastSignal = now;
    _subscribe(stream);
    _checkTimer = _scheduler.periodic(1000, this, [this] { _micCheck(); });
    // The capture runs already; a server that is slow to answer (up to the 10 s connect time-out) must not
    // hold up the start. Until the socket is live the frames wait in the gap buffer.
    fireAndForget(_openTranscriber());
    trace("recorder_start", {{"wav", _audioPath}});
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
    if (_live) {
        _live = false;
        if (_cb.onLiveStatus) _cb.onLiveStatus(false);
    }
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
        _unconfirmed.clear();
        _unconfirmedBytes = 0;
        while (_gapBytes > kGapBufferBytes && !_gap.empty()) {
            _gapBytes -= _gap.front().size();
            _gap.pop_front();
        }
    }
    if (_reconnectTimer.isActive()) return;
    ++_attempt;
    const qint64 delaySec = std::clamp<qint64>(2 * _attempt, 2, 20);
    trace("reconnect", {{"attempt", _attempt}, {"inSec", delaySec}});
    _reconnectTimer = _scheduler.singleShot(delaySec * 1000, this, [this] {
        if (!_stopRequested) fireAndForget(_openTranscriber());
    });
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
    if (!_gap.empty()) {
        trace("gap_replay", {{"ms", gapMs}});
        _lastGapReplayMs = gapMs;
        std::deque<QByteArray> gap = std::exchange(_gap, {});
        _gapBytes = 0;
        for (const QByteArray& frame : gap) {
            if (_socketLive()) {
                _send(frame);
            } else { // the new socket failed during the replay: the rest waits for the next one
                _gap.push_back(frame);
                _gapBytes += frame.size();
            }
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

void DeepgramRecorder::_subscribe(std::shared_ptr<PcmStream> stream) {
    _captureEnded.open();
    _captureEnded = StreamingLatch();
    fireAndForget(_readFrames(std::move(stream), ++_subscription, _captureEnded));
}

void DeepgramRecorder::_unsubscribe() {
    ++_subscription;
    _captureEnded.open();
}

QCoro::Task<> DeepgramRecorder::_readFrames(std::shared_ptr<PcmStream> stream, int generation,
                                            StreamingLatch ended) {
    QPointer<DeepgramRecorder> self(this);
    while (true) {
        std::optional<QByteArray> frame;
        try {
            frame = co_await stream->next();
        } catch (const AudioCaptureError& e) {
            if (self && generation == _subscription)
                ErrorLog::instance().warn(kTag, "PCM stream error", QString::fromUtf8(e.what()));
            ended.open();
            co_return; // the microphone check notices the silence and restarts the capture
        }
        if (!self || generation != _subscription || !frame) {
            ended.open();
            co_return;
        }
        _onFrame(*frame);
    }
}

void DeepgramRecorder::_onFrame(const QByteArray& pcm) {
    if (_stopped) return;
    const qint64 now = _clock.monotonicMs();
    _lastFrame = _lastRealFrame = now;
    ++_realFrames;
    if (pcmHasSignal(pcm)) _lastSignal = now;
    // Speech needs a stretch of loud samples that one short device buffer cannot hold: judge 100 ms at least.
    _speechProbe += pcm;
    if (_speechProbe.size() >= kSpeechProbeBytes) {
        if (!isSilentPcm(_speechProbe)) _lastSpeech = now;
        _speechProbe.resize(0); // keeps the buffer for the next 100 ms
    }
    _wav->add(pcm);
    if (_socketLive()) {
        _send(pcm);
    } else {
        _gap.push_back(pcm);
        _gapBytes += pcm.size();
        while (_gapBytes > kGapBufferBytes && !_gap.empty()) {
            _gapBytes -= _gap.front().size();
            _gap.pop_front();
        }
    }
    if (now - _lastLevel >= 80) {
        _lastLevel = now;
        if (_cb.onLevel) _cb.onLevel(pcmPeakLevel01(pcm));
    }
}

void DeepgramRecorder::_micCheck() {
    if (_stopRequested) return;
    if (_wav && _wav->writeFailed() && !_audioWriteFailReported) {
        _audioWriteFailReported = true;
        trace("audio_write_failed", {{"wav", _audioPath}});
        if (_cb.onAudioWriteFailed) _cb.onAudioWriteFailed();
    }
    const qint64 now = _clock.monotonicMs();
    if (micFrameGapLost(_lastSignal, now)) {
        if (!_micLostReported) {
            _micLostReported = true;
            if (_cb.onMicLost) _cb.onMicLost();
        }
        if (micFrameGapLost(_lastFrame, now, std::chrono::seconds(8))) fireAndForget(_recoverMic());
        if (!_micDeadReported && micFrameGapLost(_lastRealFrame, now, std::chrono::milliseconds(kMicDeadMs))) {
            _micDeadReported = true;
            trace("mic_dead", {{"quietMs", now - _lastRealFrame}});
            if (_cb.onMicDead) _cb.onMicDead();
        }
    } else if (_micLostReported) {
        _micLostReported = false;
        if (_cb.onMicRegained) _cb.onMicRegained();
    }
    if (_socketLive() && now - _lastSpeech <= kStallSpeechMs && now - _lastServer >= kStallServerQuietMs) {
        trace("stall_reconnect", {{"serverQuietMs", now - _lastServer}});
        _transcriberDown();
    }
}

QCoro::Task<> DeepgramRecorder::_recoverMic() {
    if (_stopRequested || _recovering) co_return;
    _recovering = true;
    QPointer<DeepgramRecorder> self(this);
    try {
        _unsubscribe();
        try {
            co_await _mic.stopStream();
        } catch (...) {
        }
        int attempt = 0;
        while (self && !_stopRequested) {
            const qint64 backoffMs = std::min(2 * (attempt + 1), 10) * 1000;
            std::shared_ptr<PcmStream> stream;
            bool failed = false;
            try {
                stream = co_await _mic.startPcmStream(_device, 16000);
            } catch (const AudioCaptureError&) {
                failed = true;
            }
            if (!self) co_return;
            if (failed) {
                trace("mic_restart_retry", {{"attempt", attempt + 1}});
                co_await _scheduler.sleep(backoffMs);
                ++attempt;
                continue;
            }
            if (_stopRequested) {
                // The session ended while the device opened: nobody reads this capture.
                co_await _mic.stopStream();
                break;
            }
            _lastFrame = _clock.monotonicMs();
            const qint64 framesBefore = _realFrames;
            _subscribe(stream);
            co_await _scheduler.sleep(2500);
            if (!self || _stopRequested) break;
            if (_realFrames > framesBefore) {
                trace("mic_restart_ok");
                break;
            }
            trace("mic_restart_dead");
            _unsubscribe();
            try {
                co_await _mic.stopStream();
            } catch (...) {
            }
            if (!self) co_return;
            co_await _scheduler.sleep(backoffMs);
            ++attempt;
        }
    } catch (...) {
        if (self) ErrorLog::instance().warn(kTag, "Mic recovery loop error", describeException(std::current_exception()));
    }
    if (self) _recovering = false;
}

// ---- stop ----

TimerHandle DeepgramRecorder::_limitStopWait(StreamingLatch ended) {
    return _scheduler.singleShot(kStopWaitMs, this, [ended]() mutable { ended.open(); });
}

QCoro::Task<> DeepgramRecorder::stopCapture() {
    if (_stopRequested) co_return;
    _stopRequested = true;
    QPointer<DeepgramRecorder> self(this);
    _checkTimer.cancel();
    _reconnectTimer.cancel();
    try {
        co_await _mic.stopStream();
    } catch (...) {
    }
    if (!self) co_return;
    // The capture hands over the frames it still holds before it ends: they go to the WAV file and the
    // socket like every other frame.
    const StreamingLatch ended = _captureEnded;
    TimerHandle limit = _limitStopWait(ended);
    co_await ended.wait();
    limit.cancel();
    if (!self) co_return;
    _stopped = true;
    _unsubscribe();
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
    if (_wav) co_await _wav->finalize();
    if (!self) co_return;
    const QString transcript = _transcript.trimmed();
    if (!transcript.isEmpty() && _recordingId && _cb.onSegTranscript) {
        co_await _cb.onSegTranscript(*_recordingId, transcript);
        if (!self) co_return;
    }
    if (!_turns.isEmpty()) {
        QSaveFile file(speakerSidecarPath(_audioPath));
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

QCoro::Task<> DeepgramRecorder::cancel() {
    QPointer<DeepgramRecorder> self(this);
    _stopRequested = _stopped = _cancelled = true;
    _checkTimer.cancel();
    _reconnectTimer.cancel();
    try {
        co_await _mic.stopStream();
    } catch (...) {
    }
    if (!self) co_return;
    _unsubscribe();
    if (DeepgramTranscriber* t = _transcriber.data()) {
        _transcriber = nullptr;
        co_await _closeDetached(t, _detachedClosed);
        if (!self) co_return;
    }
    _detachedClosed.open();
    if (_wav) co_await _wav->finalize();
}

} // namespace quorlin
