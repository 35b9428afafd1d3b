/*
 * Turns a live PCM stream into text chunk by chunk. start opens a stream from AppAudioRecorder,
 * and a pump coroutine appends its frames to a buffer. The buffer is cut near a pause on each
 * chunkInterval tick or when it is full, and each cut is queued. A single chain takes queued
 * chunks in order: it writes the WAV through the worker, hands the audio to onSegAudio, skips
 * silent chunks, sends the rest to the Transcriber with the previous text as prompt, and passes
 * the polished text to the callbacks. A mic timer reports silence and restarts the stream when
 * frames stop. stopCapture then drain ends a session with all text delivered, while cancel
 * discards what is pending.
 */
#include "data/speech/chunked/chunked_whisper_recorder.h"

#include "core/async.h"
#include "core/clock.h"
#include "data/audio/audio_errors.h"
#include "data/audio/pcm_silence.h"
#include "data/audio/pcm_stream.h"
#include "data/audio/wav_encoder.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/diagnostics/serial_worker.h"
#include "data/speech/whisper/whisper_client.h"
#include "data/transcript/transcript_polish.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <algorithm>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("ChunkedWhisper");
const QString kTrace = QStringLiteral("WHISPER");

void trace(const QString& event, const TraceFields& fields = {}) {
    FormatLog::instance().log(kTrace, event, fields);
}

// What the worker found while writing a chunk file.
struct WrittenChunk {
    // False when the WAV could not be fully written and flushed, in which case the file is
    // deleted.
    bool written = false;
    // True only for a written chunk whose silence was asked about and found.
    bool silent = false;
};

// Writes the chunk as a WAV file and judges its silence, both off the event loop: a 60 s chunk is 1.9 MB.
WrittenChunk writeChunkFile(const QString& path, const QByteArray& pcm, bool judgeSilence) {
    WrittenChunk out;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const QByteArray wav = pcm16ToWav(pcm);
    // Only a write of every WAV byte counts; a short write counts as a failure.
    out.written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(wav) == wav.size();
    if (out.written) out.written = file.flush();
    file.close();
    if (!out.written) QFile::remove(path);
    // Silence is judged only when asked, so a chunk that is not judged is never skipped.
    out.silent = out.written && judgeSilence && isSilentPcm(pcm);
    return out;
}
} // namespace

ChunkedWhisperRecorder::ChunkedWhisperRecorder(Config config, RecorderCallbacks callbacks,
                                               AppAudioRecorder& audio, Transcriber& transcriber,
                                               Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), _config(std::move(config)), _callbacks(std::move(callbacks)), _audio(audio),
      _transcriber(transcriber), _clock(clock), _scheduler(scheduler),
      _writer(std::make_unique<SerialWorker>()) {
    // Starting both times at construction keeps the mic check from counting the wait before start
    // as silence.
    _lastFrameMs = _lastSignalMs = _clock.monotonicMs();
}

ChunkedWhisperRecorder::~ChunkedWhisperRecorder() {
    _stopTimers();
    // With the subscription zeroed, the generation check fails in any pump that resumes later.
    _subscription = 0;
}

QString ChunkedWhisperRecorder::_recordingsDir() const {
    return QDir(_config.documentsDir).filePath(QStringLiteral("recordings"));
}

void ChunkedWhisperRecorder::_emptyScratch() const {
    QDir scratch(QDir(_recordingsDir()).filePath(QStringLiteral("chunks")));
    // Only the files are removed; the folder itself stays.
    for (const QString& name : scratch.entryList(QDir::Files | QDir::Hidden | QDir::System))
        scratch.remove(name); // failures ignored
}

void ChunkedWhisperRecorder::_stopTimers() {
    _chunkTimer.cancel();
    _micTimer.cancel();
}

QCoro::Task<> ChunkedWhisperRecorder::start(std::optional<InputDevice> device) {
    // Because of _started, a second call does nothing, even after a stop.
    if (_started) co_return;
    _started = true;
    QDir().mkpath(QDir(_recordingsDir()).filePath(QStringLiteral("chunks")));
    _emptyScratch();

    // The recorder may be destroyed while the device opens. self then becomes null, and every
    // resume checks it.
    QPointer<ChunkedWhisperRecorder> self(this);
    auto stream = co_await _audio.startPcmStream(device, 16000);
    if (!self) co_return;
    if (_stopRequested) { // cancelled while the device was opening
        co_await _audio.stopStream();
        co_return;
    }
    // The times are reset again here, because opening the device may take a while.
    _lastFrameMs = _lastSignalMs = _clock.monotonicMs();
    _subscribe(std::move(stream));
    // Every chunkInterval the buffer is cut at a pause and queued; a full buffer is cut sooner in
    // _onFrame.
    _chunkTimer = _scheduler.periodic(_config.chunkInterval.count(), this, [this] { _cutAtPause(); });
    _micTimer = _scheduler.periodic(kMicCheckMs, this, [this] { _micCheck(); });
    trace(QStringLiteral("chunked_start"),
          {{QStringLiteral("chunkSeconds"), qint64(_config.chunkInterval.count() / 1000)}});
}

// ---- PCM subscription ----

void ChunkedWhisperRecorder::_subscribe(std::shared_ptr<PcmStream> stream) {
    // Each subscription gets a new generation number, so a pump from an earlier stream sees a
    // different _subscription and exits without touching state.
    _subscription = ++_generations;
    _streamEnded = false;
    fireAndForget(_pump(std::move(stream), _subscription));
}

void ChunkedWhisperRecorder::_unsubscribe() {
    // _generations is incremented before use, so zero matches no generation and every running pump
    // stops at its next frame.
    _subscription = 0;
    _streamEnded = true;
}

QCoro::Task<> ChunkedWhisperRecorder::_pump(std::shared_ptr<PcmStream> stream, quint64 generation) {
    QPointer<ChunkedWhisperRecorder> self(this);
    while (true) {
        std::optional<QByteArray> frame;
        std::optional<QString> failure;
        try {
            frame = co_await stream->next();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // Checked after every await: a destroyed recorder or a newer subscription ends this pump
        // silently, and the frame is dropped.
        if (!self || _subscription != generation) co_return;
        if (failure) {
            _streamEnded = true;
            if (_stopRequested) emit _streamEnd(); // nothing more will come: the stop need not wait
            // A stream error both reports the mic as lost and starts a restart of the stream.
            _onStreamError(*failure);
            co_return;
        }
        if (!frame) {
            _streamEnded = true;
            if (_stopRequested) emit _streamEnd();
            co_return;
        }
        _onFrame(*frame);
    }
}

void ChunkedWhisperRecorder::_onFrame(const QByteArray& frame) {
    if (_stopped) return;
    const qint64 now = _clock.monotonicMs();
    _lastFrameMs = now;
    // A silent frame still counts as a frame. _lastFrameMs shows that the device delivers,
    // _lastSignalMs that it hears something.
    if (pcmHasSignal(frame)) _lastSignalMs = now;
    _buffer.append(frame);
    // The level callback runs at most once per kLevelEveryMs, whatever the frame rate.
    if (!_lastLevelMs || now - *_lastLevelMs >= kLevelEveryMs) {
        _lastLevelMs = now;
        if (_callbacks.onLevel) _callbacks.onLevel(pcmPeakLevel01(frame));
    }
    // bufferLimitBytes caps the size of a chunk between timer ticks.
    if (_buffer.size() >= _config.bufferLimitBytes) _cutAtPause();
}

void ChunkedWhisperRecorder::_onStreamError(const QString& message) {
    ErrorLog::instance().warn(kTag, QStringLiteral("PCM stream error"), message);
    _reportMicLost();
    _beginRecovery();
}

// ---- Chunks ----

void ChunkedWhisperRecorder::_cutAtPause() {
    // With an empty buffer nothing is cut, so no empty chunk is queued.
    if (_buffer.isEmpty()) return;
    QByteArray all = std::exchange(_buffer, QByteArray());
    // Only the last 3 s are searched, so this stays cheap however long the chunk is.
    const std::optional<qsizetype> cut = findSilenceCutOffset(all);
    // A cut at 0 or at the end would leave one side empty, so the whole buffer is queued instead.
    // For example, 100000 bytes cut at 90000 queue 90000 bytes and keep the last 10000 for the
    // next chunk.
    if (cut && *cut > 0 && *cut < all.size()) {
        _buffer = all.mid(*cut);
        all.truncate(*cut);
    }
    _queueChunk(std::move(all));
}

void ChunkedWhisperRecorder::_queueChunk(QByteArray pcm) {
    if (pcm.isEmpty()) return;
    // Sequence numbers rise by one per chunk and appear in the chunk's file name and log lines.
    _queue.push_back(Chunk{_nextSeq++, std::move(pcm)});
    // _inFlight counts queued and running chunks. _runChain decrements it after each one, and
    // onTranscribing turns false only at zero.
    ++_inFlight;
    if (_callbacks.onTranscribing) _callbacks.onTranscribing(true);
    // Only one chain runs at a time, so chunks are transcribed one after another in queue order,
    // and each prompt comes from the chunk before.
    if (!_chainRunning) fireAndForget(_runChain());
}

QCoro::Task<> ChunkedWhisperRecorder::_runChain() {
    QPointer<ChunkedWhisperRecorder> self(this);
    _chainRunning = true;
    while (!_queue.empty()) {
        Chunk chunk = std::move(_queue.front());
        _queue.pop_front();
        const int seq = chunk.seq;
        try {
            co_await _transcribeChunk(std::move(chunk));
        } catch (...) {
            if (!self) co_return;
            ErrorLog::instance().warn(kTag, QStringLiteral("Segment %1 chain error").arg(seq),
                                      describeException(std::current_exception()));
        }
        if (!self) co_return;
        --_inFlight;
        if (_callbacks.onTranscribing) _callbacks.onTranscribing(_inFlight > 0);
    }
    _chainRunning = false;
    // drain() waits for this signal.
    emit _chainIdle();
}

QCoro::Task<> ChunkedWhisperRecorder::_transcribeChunk(Chunk chunk) {
    // A cancelled chunk still counts down in _runChain once this returns.
    if (_cancelled) co_return;
    QPointer<ChunkedWhisperRecorder> self(this);
    const int seq = chunk.seq;
    const qint64 bytes = chunk.pcm.size();
    // 32 bytes count as one millisecond, so 64000 bytes give 2000 ms.
    const qint64 durationMs = bytes / 32;
    // The stamp is the current time in base 36, so file names differ between sessions while seq
    // orders them within one.
    const QString stamp = QString::number(_clock.now().toMSecsSinceEpoch() * 1000, 36);
    const QString path = QDir(_recordingsDir()).filePath(QStringLiteral("seg_%1_%2.wav").arg(stamp).arg(seq));

    // The PCM moves into the job. Silence is judged only for chunks at least kSilentSkipMs long,
    // so shorter chunks are never skipped as silent.
    auto writeJob = [path, pcm = std::move(chunk.pcm), judge = durationMs >= kSilentSkipMs] {
        return writeChunkFile(path, pcm, judge);
    };
    const WrittenChunk written = co_await _writer->run(std::move(writeJob));
    if (!self) co_return;
    // A chunk whose file failed is dropped: no audio is persisted and nothing is transcribed.
    if (!written.written) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not write segment %1").arg(seq), path);
        co_return;
    }
    if (_cancelled) { // discarded while the file was written: nobody will own it
        QFile::remove(path);
        co_return;
    }

    std::optional<QString> recordingId;
    if (_callbacks.onSegAudio) {
        try {
            // The callback is copied so that its function object stays alive across the await even
            // if the recorder goes away.
            auto persist = _callbacks.onSegAudio;
            recordingId = co_await persist(path, durationMs);
        } catch (...) {
            if (!self) co_return;
            ErrorLog::instance().warn(kTag, QStringLiteral("Could not persist segment %1 audio").arg(seq),
                                      describeException(std::current_exception()));
        }
        if (!self) co_return;
    }

    // A silent chunk may still have its audio kept, but it is not uploaded.
    if (written.silent) {
        trace(QStringLiteral("chunk_skip_silent"), {{QStringLiteral("seq"), seq},
                                                    {QStringLiteral("bytes"), bytes},
                                                    {QStringLiteral("keptAudio"), recordingId.has_value()}});
        co_return;
    }

    TranscribeOptions options;
    // Short chunks get no prompt; longer ones get the tail of the previous text.
    if (durationMs >= kPromptFromMs) options.prompt = _prompt;
    QString text;
    // A failed call is retried at once, up to kCallsPerChunk calls in all. Only the last failure
    // is logged and reported.
    for (int call = 1;; ++call) {
        if (_cancelled) co_return;
        trace(QStringLiteral("chunk_upload"),
              {{QStringLiteral("seq"), seq}, {QStringLiteral("bytes"), bytes}});
        std::optional<QString> errorMessage;
        bool isAuth = false;
        QString errorText;
        try {
            auto request = _transcriber.transcribe(_config.apiKey, _config.model, path, options);
            text = co_await std::move(request);
        } catch (const WhisperException& e) {
            errorMessage = e.message();
            isAuth = e.isAuth();
            errorText = QString::fromUtf8(e.what());
        } catch (...) {
            errorMessage =
                QStringLiteral("A segment couldn\u2019t be transcribed \u2014 recording continues.");
            errorText = describeException(std::current_exception());
        }
        if (!self) co_return;
        if (!errorMessage) break;
        if (call < kCallsPerChunk) continue;
        ErrorLog::instance().warn(kTag, QStringLiteral("Segment %1 failed to transcribe").arg(seq),
                                  errorText);
        // onSegErr receives the user-facing message, and isAuth is set only by a WhisperException.
        if (!_cancelled && _callbacks.onSegErr) _callbacks.onSegErr(*errorMessage, isAuth);
        co_return;
    }
    if (_cancelled) co_return;
    text = text.trimmed();

    // A text that merely repeats the prompt is the model echoing it: still delivered, but it must not become
    // the next prompt, or the echo would feed itself.
    const bool echo = !containsVoiceCommand(text) && isPromptEcho(text, _prompt);
    // Only the last kPromptCarryChars characters become the next prompt; a shorter text is kept
    // whole.
    if (!echo) _prompt = text.size() > kPromptCarryChars ? text.right(kPromptCarryChars) : text;
    // The order matters: model line breaks are flattened before voice commands are applied, and
    // repeated text is collapsed last.
    const QString polished = collapseRepeats(applyVoiceCommands(flattenModelBreaks(text)));
    trace(echo ? QStringLiteral("chunk_echo_tail_hold") : QStringLiteral("chunk_result"),
          {{QStringLiteral("seq"), seq}, {QStringLiteral("text"), polished}});

    // The text is stored only for a chunk whose audio got a recording id.
    if (recordingId && _callbacks.onSegTranscript) {
        try {
            auto store = _callbacks.onSegTranscript;
            co_await store(*recordingId, polished);
        } catch (...) {
            if (!self) co_return;
            // The text still reaches the live transcript below; the recording keeps its audio.
            ErrorLog::instance().warn(kTag, QStringLiteral("Could not store the text of segment %1").arg(seq),
                                      describeException(std::current_exception()));
        }
        if (!self || _cancelled) co_return;
    }
    // Text this filter rejects stays out of the live transcript, even though it may already be
    // stored with its recording.
    if (!keepDictationPart(polished)) co_return;
    if (_callbacks.appendChunk) _callbacks.appendChunk(polished);
}

// ---- Microphone watch and recovery ----

void ChunkedWhisperRecorder::_micCheck() {
    if (_stopped) return;
    const qint64 now = _clock.monotonicMs();
    // There are two thresholds: no signal for kMicSilentAfter reports the mic as lost, and no
    // frames at all for kMicDeadAfter also restarts the stream.
    if (micFrameGapLost(_lastSignalMs, now, kMicSilentAfter)) {
        _reportMicLost();
        if (micFrameGapLost(_lastFrameMs, now, kMicDeadAfter)) _beginRecovery();
    } else if (_micLostReported) {
        // Regaining is reported once, and only after a loss was reported.
        _micLostReported = false;
        trace(QStringLiteral("mic_regained"));
        if (_callbacks.onMicRegained) _callbacks.onMicRegained();
    }
}

void ChunkedWhisperRecorder::_reportMicLost() {
    // A loss is reported once, and _micCheck clears the flag when signal returns.
    if (_micLostReported) return;
    _micLostReported = true;
    trace(QStringLiteral("mic_lost"), {{QStringLiteral("gapMs"), _clock.monotonicMs() - _lastFrameMs}});
    if (_callbacks.onMicLost) _callbacks.onMicLost();
}

void ChunkedWhisperRecorder::_beginRecovery() {
    // At most one recovery runs at a time, and none starts once the session is ending.
    if (_stopped || _cancelled || _stopRequested || _recovering) return;
    _recovering = true;
    fireAndForget(_recover());
}

QCoro::Task<> ChunkedWhisperRecorder::_recover() {
    QPointer<ChunkedWhisperRecorder> self(this);
    // Unsubscribing first makes the old pump ignore any frame or error that still arrives.
    _unsubscribe();
    try {
        co_await _audio.stopStream();
    } catch (...) {
    }
    if (!self) co_return;
    try {
        for (int attempt = 0; !_stopped && !_cancelled && !_stopRequested; ++attempt) {
            std::shared_ptr<PcmStream> stream;
            try {
                // The restart opens the stream without naming a device.
                stream = co_await _audio.startPcmStream(std::nullopt, 16000);
            } catch (...) {
                stream.reset();
            }
            if (!self) co_return;
            if (stream) {
                if (_stopped || _cancelled || _stopRequested) { // the session ended while the device opened
                    co_await _audio.stopStream();
                    break;
                }
                _lastFrameMs = _clock.monotonicMs();
                _subscribe(std::move(stream));
                trace(QStringLiteral("mic_restart_ok"), {{QStringLiteral("attempt"), attempt}});
                break;
            }
            trace(QStringLiteral("mic_restart_retry"), {{QStringLiteral("attempt"), attempt + 1}});
            // The wait grows by 2 s per attempt up to 10 s: attempt 0 waits 2 s, attempt 1 waits 4
            // s, and attempt 4 and later wait 10 s.
            co_await _scheduler.sleep(std::min(2 * (attempt + 1), 10) * 1000LL);
            if (!self) co_return;
        }
    } catch (...) {
        if (!self) co_return;
        ErrorLog::instance().warn(kTag, QStringLiteral("Mic recovery loop error"),
                                  describeException(std::current_exception()));
    }
    // The flag is cleared however the loop ended, so a later loss can start a new recovery.
    _recovering = false;
}

// ---- Ending ----

QCoro::Task<> ChunkedWhisperRecorder::_waitForStreamEnd(qint64 ms) {
    // The timeout raises _streamEnd itself, so the wait ends after ms even when the stream never
    // ends.
    TimerHandle timeout = _scheduler.singleShot(ms, this, [this] { emit _streamEnd(); });
    co_await qCoro(this, &ChunkedWhisperRecorder::_streamEnd);
    timeout.cancel();
}

QCoro::Task<> ChunkedWhisperRecorder::stopCapture() {
    if (_stopRequested) co_return;
    // Set before the stream is stopped, so a pump that sees the end raises _streamEnd for the wait
    // below.
    _stopRequested = true;
    // With the timers stopped there are no more timed cuts, and the rest of the buffer becomes one
    // final chunk.
    _stopTimers();
    QPointer<ChunkedWhisperRecorder> self(this);
    try {
        co_await _audio.stopStream();
    } catch (...) {
    }
    if (!self) co_return;
    // The stream hands over what it still holds before it ends.
    if (!_streamEnded) co_await _waitForStreamEnd(kStopWaitMs);
    if (!self) co_return;
    // _stopped makes _onFrame drop any later frame.
    _stopped = true;
    _unsubscribe();
    // The final chunk is not cut at a pause, and an empty buffer queues nothing.
    _queueChunk(std::exchange(_buffer, QByteArray())); // the final chunk, wherever it ends
}

QCoro::Task<> ChunkedWhisperRecorder::drain() {
    QPointer<ChunkedWhisperRecorder> self(this);
    // Chunks queued during the wait keep the loop going. It returns once the chain is idle with an
    // empty queue, or at once if the recorder was destroyed.
    while (self && (_chainRunning || !_queue.empty()))
        co_await qCoro(this, &ChunkedWhisperRecorder::_chainIdle);
}

QCoro::Task<> ChunkedWhisperRecorder::cancel() {
    if (_cancelled) co_return;
    // All three flags are set at once: frames are dropped, recovery cannot start, and each chunk
    // stops at its next cancel check.
    _stopped = _cancelled = _stopRequested = true;
    _stopTimers();
    // Buffered audio is discarded, not queued.
    _buffer.clear();
    QPointer<ChunkedWhisperRecorder> self(this);
    try {
        co_await _audio.stopStream();
    } catch (...) {
    }
    if (!self) co_return;
    // The signal releases a stopCapture that is waiting for the last frames, so it goes on at
    // once.
    emit _streamEnd(); // a stopCapture waiting for the last frames goes on at once
    _unsubscribe();
    // Leftover files in the scratch folder are removed.
    _emptyScratch();
}

} // namespace quorlin
