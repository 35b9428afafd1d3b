/*
 * Runs the capture side of a session. open creates the WAV writer, starts the PCM stream, records
 * the row and subscribes, so frames begin to flow as soon as open finishes; run only arms the
 * once-a-second _check. Each subscription gets a generation number in _subscription and its own
 * StreamingLatch. A frame loop whose generation is stale stops, which is how a reopened microphone
 * replaces the old reader. _check compares the last-frame and last-signal timestamps against
 * thresholds and starts _recoverMic. _stopping, set by stop, cancel or a failed open, shuts down
 * both the check and the recovery.
 */
#include "data/speech/streaming/live_capture.h"

#include "core/async.h"
#include "core/clock.h"
#include "data/audio/audio_errors.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/pcm_silence.h"
#include "data/audio/pcm_stream.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/diagnostics/error_log.h"
#include "data/speech/chunked/mic_frame_gap.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace quorlin {

namespace {
// A quarter of the minimum, so that now minus kNever cannot overflow yet exceeds any interval: the
// first frame always reports a level.
constexpr qint64 kNever = std::numeric_limits<qint64>::min() / 4;
constexpr qint64 kReopenAfterMs = 8000;   // no frame at all for this long: reopen the microphone
constexpr qint64 kReopenProbeMs = 2500;   // a reopened microphone must deliver frames within this
} // namespace

// The callbacks are held by reference, so the object they live in must outlive the capture.
LiveCapture::LiveCapture(Options options, const RecorderCallbacks& callbacks, AppAudioRecorder& mic, Clock& clock,
                         Scheduler& scheduler, FrameHandler onFrame, QObject* parent)
    : QObject(parent), _options(std::move(options)), _cb(callbacks), _mic(mic), _clock(clock),
      _scheduler(scheduler), _frameHandler(std::move(onFrame)), _lastLevel(kNever) {}

LiveCapture::~LiveCapture() {
    _stopping = true;
    _checkTimer.cancel();
    // Any frame loop still suspended ends at its next frame instead of delivering it.
    ++_subscription;
}

// Returns 0 before open has made the file and after a failed open has removed it.
qint64 LiveCapture::recordedMs() const {
    return _wav ? _wav->durationMs() : 0;
}

void LiveCapture::_trace(const QString& event, const TraceFields& fields) const {
    FormatLog::instance().log(_options.traceTag, event, fields);
}

QCoro::Task<> LiveCapture::open(std::optional<InputDevice> device) {
    // Checked after each co_await, because the capture may be deleted while the coroutine is
    // suspended.
    QPointer<LiveCapture> self(this);
    const QString dir = QDir(_options.documentsDir).filePath(QStringLiteral("recordings"));
    if (!QDir().mkpath(dir)) throw AudioFileError("Cannot create the recordings folder " + dir);
    const qint64 micros = _clock.now().toMSecsSinceEpoch() * 1000;
    const QString path =
        QDir(dir).filePath(_options.filePrefix + QLatin1Char('_') + QString::number(micros, 36) + ".wav");
    _audioPath = path;
    std::unique_ptr<StreamingWavWriter> wav;
    std::exception_ptr fileError;
    try {
        wav = co_await StreamingWavWriter::open(path, _options.sampleRate);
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
        stream = co_await _mic.startPcmStream(device, _options.sampleRate);
    } catch (...) {
        micError = std::current_exception();
    }
    // Handled outside the catch block because co_await cannot appear in a handler; the file just
    // created is finalized and deleted before the error propagates.
    if (micError) {
        if (self) {
            // Marks the capture as stopping, so a later stop returns at once.
            _stopping = true;
            co_await _removeFile();
        }
        std::rethrow_exception(micError);
    }
    if (!self) co_return;

    // Frames wait in the stream while the row is written.
    if (_cb.onSegAudio) {
        // A failed row write only warns; the session goes on with no recordingId.
        try {
            _recordingId = co_await _cb.onSegAudio(_audioPath, 0);
        } catch (...) {
            ErrorLog::instance().warn(_options.logTag, QStringLiteral("Could not persist the session's audio row"),
                                      describeException(std::current_exception()));
        }
        if (!self) co_return;
    }
    const qint64 now = _clock.monotonicMs();
    // Seeding the timestamps keeps the first check from measuring a gap from zero and reporting
    // the microphone lost at once.
    _lastFrame = _lastRealFrame = _lastSignal = now;
    _subscribe(std::move(stream));
}

QCoro::Task<> LiveCapture::_removeFile() {
    QPointer<LiveCapture> self(this);
    // The writer is finalized before the file is deleted.
    co_await _wav->finalize();
    if (!self) co_return;
    _wav.reset();
    QFile::remove(_audioPath);
}

void LiveCapture::run(std::function<void()> everySecond) {
    _everySecond = std::move(everySecond);
    _checkTimer = _scheduler.periodic(1000, this, [this] { _check(); });
}

// ---- frames ----

void LiveCapture::_subscribe(std::shared_ptr<PcmStream> stream) {
    // Releases anyone still waiting on the previous reader's latch; the pre-increment then hands
    // the new reader the fresh generation, which makes every older reader stale.
    _captureEnded.open();
    _captureEnded = StreamingLatch();
    fireAndForget(_readFrames(std::move(stream), ++_subscription, _captureEnded));
}

void LiveCapture::_unsubscribe() {
    ++_subscription;
    _captureEnded.open();
}

// The generation and the latch are taken by value, so each loop opens its own latch even after a
// resubscribe has replaced _captureEnded.
QCoro::Task<> LiveCapture::_readFrames(std::shared_ptr<PcmStream> stream, int generation, StreamingLatch ended) {
    QPointer<LiveCapture> self(this);
    while (true) {
        std::optional<QByteArray> frame;
        try {
            frame = co_await stream->next();
        } catch (const AudioCaptureError& e) {
            // Only the current reader logs the error; a stale reader ends quietly.
            if (self && generation == _subscription)
                ErrorLog::instance().warn(_options.logTag, QStringLiteral("PCM stream error"),
                                          QString::fromUtf8(e.what()));
            ended.open();
            co_return; // the check notices the silence and reopens the microphone
        }
        // An empty optional means the stream has ended.
        if (!self || generation != _subscription || !frame) {
            ended.open();
            co_return;
        }
        _onFrame(*frame);
    }
}

void LiveCapture::_onFrame(const QByteArray& pcm) {
    // Empty frames, and frames that arrive while there is no file, update no timestamp.
    if (pcm.isEmpty() || !_wav) return;
    const qint64 now = _clock.monotonicMs();
    // _recoverMic later resets _lastFrame alone, so the reopen timer restarts at each reopen while
    // the dead-mic timer keeps counting from the last real frame.
    _lastFrame = _lastRealFrame = now;
    ++_realFrames;
    if (pcmHasSignal(pcm)) _lastSignal = now;
    _wav->add(pcm);
    if (_frameHandler) _frameHandler(pcm, now);
    // Emits at most one level per kLevelEveryMs, however small the frames are.
    if (now - _lastLevel >= kLevelEveryMs) {
        _lastLevel = now;
        if (_cb.onLevel) _cb.onLevel(pcmPeakLevel01(pcm));
    }
}

// ---- health ----

void LiveCapture::_check() {
    if (_stopping) return;
    // A failed write is reported once per capture.
    if (_wav && _wav->writeFailed() && !_writeFailReported) {
        _writeFailReported = true;
        _trace(QStringLiteral("audio_write_failed"), {{QStringLiteral("wav"), _audioPath}});
        if (_cb.onAudioWriteFailed) _cb.onAudioWriteFailed();
    }
    const qint64 now = _clock.monotonicMs();
    // Compares the last signal against micFrameGapLost's default limit; frames that arrive without
    // any signal still count as lost.
    if (micFrameGapLost(_lastSignal, now)) {
        if (!_micLostReported) {
            _micLostReported = true;
            if (_cb.onMicLost) _cb.onMicLost();
        }
        // This may fire on every check, but _recoverMic returns at once while a recovery is
        // already running.
        if (micFrameGapLost(_lastFrame, now, std::chrono::milliseconds(kReopenAfterMs)))
            fireAndForget(_recoverMic());
        // The dead report happens once per capture; nothing here resets it.
        if (!_micDeadReported && micFrameGapLost(_lastRealFrame, now, std::chrono::milliseconds(kMicDeadMs))) {
            _micDeadReported = true;
            _trace(QStringLiteral("mic_dead"), {{QStringLiteral("quietMs"), now - _lastRealFrame}});
            if (_cb.onMicDead) _cb.onMicDead();
        }
    } else if (_micLostReported) {
        _micLostReported = false;
        if (_cb.onMicRegained) _cb.onMicRegained();
    }
    if (_everySecond) _everySecond();
}

QCoro::Task<> LiveCapture::_recoverMic() {
    // Guards against overlapping recoveries and against recovering a capture that is stopping.
    if (_stopping || _recovering) co_return;
    _recovering = true;
    QPointer<LiveCapture> self(this);
    try {
        _unsubscribe();
        try {
            co_await _mic.stopStream();
        } catch (...) {
        }
        int attempt = 0;
        while (self && !_stopping) {
            // The back-off grows with each attempt: attempt 0 waits 2 s, attempt 1 waits 4 s, and
            // attempt 4 and later wait 10 s.
            const qint64 backoffMs = std::min(2 * (attempt + 1), 10) * 1000;
            std::shared_ptr<PcmStream> stream;
            bool failed = false;
            try {
                stream = co_await _mic.startPcmStream(_device, _options.sampleRate);
            } catch (const AudioCaptureError&) {
                failed = true;
            }
            if (!self) co_return;
            if (failed) {
                _trace(QStringLiteral("mic_restart_retry"), {{QStringLiteral("attempt"), attempt + 1}});
                co_await _scheduler.sleep(backoffMs);
                ++attempt;
                continue;
            }
            if (_stopping) {
                // The session ended while the device opened: nobody reads this capture.
                co_await _mic.stopStream();
                break;
            }
            // Restarts the reopen clock so the check does not count the time spent reopening.
            _lastFrame = _clock.monotonicMs();
            const qint64 framesBefore = _realFrames;
            _subscribe(stream);
            co_await _scheduler.sleep(kReopenProbeMs);
            if (!self || _stopping) break;
            // The probe succeeds when at least one non-empty frame arrived during kReopenProbeMs.
            if (_realFrames > framesBefore) {
                _trace(QStringLiteral("mic_restart_ok"));
                break;
            }
            _trace(QStringLiteral("mic_restart_dead"));
            // The dead stream is dropped before it is stopped, so its loop ends without delivering
            // anything.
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
        if (self)
            ErrorLog::instance().warn(_options.logTag, QStringLiteral("Mic recovery loop error"),
                                      describeException(std::current_exception()));
    }
    // Clearing the flag lets a later check start a fresh recovery.
    if (self) _recovering = false;
}

// ---- stop ----

QCoro::Task<> LiveCapture::stop() {
    // Returns at once if a stop, a cancel or a failed open has already run.
    if (_stopping) co_return;
    _stopping = true;
    QPointer<LiveCapture> self(this);
    _checkTimer.cancel();
    try {
        co_await _mic.stopStream();
    } catch (...) {
    }
    if (!self) co_return;
    // The capture hands over the frames it still holds before it ends: they go to the file and the recorder
    // like every other frame.
    StreamingLatch ended = _captureEnded;
    // If the stream never ends, the timer opens the latch after kStopWaitMs.
    TimerHandle limit = _scheduler.singleShot(kStopWaitMs, this, [ended]() mutable { ended.open(); });
    co_await ended.wait();
    limit.cancel();
    if (!self) co_return;
    // Bumps the generation so no frame arrives after stop returns.
    _unsubscribe();
}

QCoro::Task<> LiveCapture::cancel() {
    // Unlike stop, this has no early return and does not wait for pending frames, so it can also
    // follow a stop.
    _stopping = true;
    _checkTimer.cancel();
    _unsubscribe();
    try {
        co_await _mic.stopStream();
    } catch (...) {
    }
}

QCoro::Task<> LiveCapture::finalizeFile() {
    // Does nothing when no file exists.
    if (_wav) co_await _wav->finalize();
}

} // namespace quorlin
