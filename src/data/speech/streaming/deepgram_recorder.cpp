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
    _stopped = true;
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
    _audioPath = QDir(dir).filePath("deepgram_" + QString::number(micros, 36) + ".wav");
    auto wav = co_await StreamingWavWriter::open(_audioPath, 16000);
    if (!self) co_return;
    _wav = std::move(wav);

    if (_cb.onSegAudio) {
        try {
            _recordingId = co_await _cb.onSegAudio(_audioPath, 0);
        } catch (...) {
            ErrorLog::instance().warn(kTag, "Could not persist deepgram audio row",
                                      describeException(std::current_exception()));
        }
        if (!self) co_return;
    }

    _device = device;
    std::shared_ptr<PcmStream> stream;
    try {
        stream = co_await _mic.startPcmStream(device, 16000);
    } catch (...) {
        if (self) {
            _stopped = true;
            fireAndForget(_wav->finalize());
        }
        throw;
    }
    if (!self) co_return;
    const qint64 now = _clock.monotonicMs();
    _lastFrame = _lastRealFrame = _lastSignal = now;
    _subscribe(stream);
    _checkTimer = _scheduler.periodic(1000, this, [this] { _micCheck(); });
    co_await _openTranscriber();
    if (!self) co_return;
    trace("recorder_start", {{"wav", _audioPath}});
}

// ---- connection ----

// Not a coroutine on purpose: g++ 12 mishandles lambdas with captures created inside a coroutine body.
DeepgramTranscriber* DeepgramRecorder::_newTranscriber() {
    // The handlers name their transcriber, so that reports of a replaced one are told apart.
    auto cell = std::make_shared<DeepgramTranscriber*>(nullptr);
    DeepgramTranscriberHandlers h;
    h.onInterim = [this, cell](const QString& text) { _onInterim(*cell, text); };
    h.onFinal = [this](const QString& text, bool speechFinal) { _onFinal(text, speechFinal); };
    h.onWords = [this](const QList<DeepgramWord>& words) { _onWords(words); };
    h.onConnected = [this, cell] { _onConnected(*cell); };
    h.onActivity = [this, cell] {
        if (_transcriber == *cell) _lastServer = _clock.monotonicMs();
    };
    h.onError = [this, cell](const QString&) {
        if (_transcriber == *cell) _transcriberDown();
    };
    auto* t = new DeepgramTranscriber(_key, _options.baseUrl, _scheduler, std::move(h), {}, this);
    *cell = t;
    return t;
}

QCoro::Task<> DeepgramRecorder::_openTranscriber() {
    if (_stopped) co_return;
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
    if (_stopped) return;
    if (_live) {
        _live = false;
        if (_cb.onLiveStatus) _cb.onLiveStatus(false);
    }
    if (DeepgramTranscriber* t = _transcriber.data()) {
        _transcriber = nullptr;
        fireAndForget(_closeDetached(t, StreamingLatch()));
    }
    if (_reconnectTimer.isActive()) return;
    ++_attempt;
    const qint64 delaySec = std::clamp<qint64>(2 * _attempt, 2, 20);
    trace("reconnect", {{"attempt", _attempt}, {"inSec", delaySec}});
    _reconnectTimer = _scheduler.singleShot(delaySec * 1000, this, [this] {
        if (!_stopped) fireAndForget(_openTranscriber());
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
    if (_stopped || _transcriber != t) return;
    _live = true;
    _lastServer = _clock.monotonicMs();
    const qint64 gapMs = _gapBytes / 32;
    _offsetMs = std::max<qint64>(0, recordedAudio() - gapMs);
    if (!_gap.empty()) {
        trace("gap_replay", {{"ms", gapMs}});
        _lastGapReplayMs = gapMs;
        for (const QByteArray& frame : _gap)
            t->appendAudio(frame);
        _gap.clear();
        _gapBytes = 0;
    }
    if (_cb.onLiveStatus) _cb.onLiveStatus(true);
}

bool DeepgramRecorder::_socketLive() const {
    return _live && _transcriber && _transcriber->isOpen();
}

// ---- results ----

void DeepgramRecorder::_onInterim(DeepgramTranscriber* t, const QString& text) {
    _attempt = 0;
    if (!_earlyFinalize && matchTrailingUnitCommand(text)) {
        _earlyFinalize = true;
        trace("early_finalize");
        if (t) t->_sendControl(QStringLiteral("Finalize"));
    }
    if (_cb.onPartial) _cb.onPartial(text);
}

void DeepgramRecorder::_onFinal(const QString& rawText, bool speechFinal) {
    _attempt = 0;
    _earlyFinalize = false;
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
    _deliver(polished);
}

void DeepgramRecorder::_deliver(const QString& polished) {
    _transcript = _transcript.isEmpty() ? polished : _transcript + " " + polished;
    if (_cb.appendChunk) _cb.appendChunk(polished);
}

void DeepgramRecorder::_onWords(const QList<DeepgramWord>& words) {
    if (_stopped) return;
    QList<DeepgramWord> shifted = words;
    for (DeepgramWord& w : shifted) {
        w.start += _offsetMs;
        w.end += _offsetMs;
    }
    appendWordsToTurns(_turns, shifted);
}

// ---- microphone ----

void DeepgramRecorder::_subscribe(std::shared_ptr<PcmStream> stream) {
    fireAndForget(_readFrames(std::move(stream), ++_subscription));
}

QCoro::Task<> DeepgramRecorder::_readFrames(std::shared_ptr<PcmStream> stream, int generation) {
    QPointer<DeepgramRecorder> self(this);
    while (true) {
        std::optional<QByteArray> frame;
        try {
            frame = co_await stream->next();
        } catch (const AudioCaptureError& e) {
            if (self && generation == _subscription)
                ErrorLog::instance().warn(kTag, "PCM stream error", QString::fromUtf8(e.what()));
            co_return; // the microphone check notices the silence and restarts the capture
        }
        if (!self || generation != _subscription || !frame) co_return;
        _onFrame(*frame);
    }
}

void DeepgramRecorder::_onFrame(const QByteArray& pcm) {
    if (_stopped) return;
    const qint64 now = _clock.monotonicMs();
    _lastFrame = _lastRealFrame = now;
    ++_realFrames;
    if (pcmHasSignal(pcm)) _lastSignal = now;
    if (!isSilentPcm(pcm)) _lastSpeech = now;
    _wav->add(pcm);
    if (_socketLive()) {
        _transcriber->appendAudio(pcm);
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
    if (_stopped) return;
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
    if (_stopped || _recovering) co_return;
    _recovering = true;
    QPointer<DeepgramRecorder> self(this);
    try {
        ++_subscription;
        try {
            co_await _mic.stopStream();
        } catch (...) {
        }
        int attempt = 0;
        while (self && !_stopped) {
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
            if (_stopped) break;
            _lastFrame = _clock.monotonicMs();
            const qint64 framesBefore = _realFrames;
            _subscribe(stream);
            co_await _scheduler.sleep(2500);
            if (!self || _stopped) break;
            if (_realFrames > framesBefore) {
                trace("mic_restart_ok");
                break;
            }
            trace("mic_restart_dead");
            ++_subscription;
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

QCoro::Task<> DeepgramRecorder::stopCapture() {
    if (_stopped) co_return;
    _stopped = true;
    QPointer<DeepgramRecorder> self(this);
    _checkTimer.cancel();
    _reconnectTimer.cancel();
    if (_transcriber) _transcriber->_sendControl(kFinalize);
    try {
        co_await _mic.stopStream();
    } catch (...) {
    }
    if (!self) co_return;
    ++_subscription;
    if (DeepgramTranscriber* t = _transcriber.data()) {
        _transcriber = nullptr;
        // Results the server flushes while the socket closes are still delivered; drain waits for them.
        fireAndForget(_closeDetached(t, _detachedClosed));
    } else {
        _detachedClosed.open();
    }
}

QCoro::Task<> DeepgramRecorder::drain() {
    if (_drained) co_return;
    _drained = true;
    QPointer<DeepgramRecorder> self(this);
    if (!_stopped) co_await stopCapture();
    if (!self) co_return;
    co_await _detachedClosed.wait();
    if (!self) co_return;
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
    _stopped = true;
    _checkTimer.cancel();
    _reconnectTimer.cancel();
    try {
        co_await _mic.stopStream();
    } catch (...) {
    }
    if (!self) co_return;
    ++_subscription;
    if (DeepgramTranscriber* t = _transcriber.data()) {
        _transcriber = nullptr;
        co_await _closeDetached(t, _detachedClosed);
        if (!self) co_return;
    }
    _detachedClosed.open();
    if (_wav) co_await _wav->finalize();
}

} // namespace quorlin
