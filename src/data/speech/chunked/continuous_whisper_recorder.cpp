/*
 * Records the microphone through AppAudioRecorder into files, closes and reopens the file every
 * maxFileMs, and transcribes each closed file one at a time, in order. start opens the first file
 * and arms the periodic roll timer. _roll stops the current file, queues it and starts a fresh
 * one. stopCapture waits for any roll in flight before closing the last file. Closed files pass
 * through _queueClip into _queue, which a single _runChain loop empties, so transcriptions never
 * overlap and each carries the tail of the previous text as its prompt. After every await, each
 * coroutine checks its QPointer and returns if the object is gone.
 */
#include "data/speech/chunked/continuous_whisper_recorder.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/whisper/whisper_client.h"
#include "data/transcript/transcript_polish.h"

#include <QCoroSignal>
#include <QPointer>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("ContinuousWhisper");
} // namespace

ContinuousWhisperRecorder::ContinuousWhisperRecorder(Config config, RecorderCallbacks callbacks,
                                                     AppAudioRecorder& audio, Transcriber& transcriber,
                                                     Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), _config(std::move(config)), _callbacks(std::move(callbacks)), _audio(audio),
      _transcriber(transcriber), _clock(clock), _scheduler(scheduler) {}

ContinuousWhisperRecorder::~ContinuousWhisperRecorder() {
    // Stops further rolls from being scheduled; coroutines still in flight see the destruction
    // through their QPointer.
    _rollTimer.cancel();
}

QCoro::Task<> ContinuousWhisperRecorder::start(std::optional<InputDevice> device) {
    // A second start does nothing; the device is kept so that every roll reopens the same input.
    if (_started) co_return;
    _started = true;
    _device = device;
    QPointer<ContinuousWhisperRecorder> self(this);
    co_await _audio.start(device);
    // stopCapture or cancel may have run while the first file was opening, and then no roll timer
    // is armed.
    if (!self || _stopped) co_return;
    _rollTimer = _scheduler.periodic(_config.maxFileMs, this, [this] { fireAndForget(_roll()); });
    FormatLog::instance().session(
        QStringLiteral("record start (whisper, continuous AAC 16kbps, split @ 3h)"));
}

QCoro::Task<> ContinuousWhisperRecorder::_roll() {
    // _rolling keeps a tick that fires while the previous roll is still awaiting from starting a
    // second, overlapping roll.
    if (_stopped || _cancelled || _rolling) co_return;
    _rolling = true;
    QPointer<ContinuousWhisperRecorder> self(this);
    try {
        const std::optional<RecordingResult> closed = co_await _audio.stop();
        if (!self) co_return;
        // The closed file is queued before the new one opens, so its transcription starts during
        // the restart.
        if (closed) _queueClip(*closed);
        if (!_stopped && !_cancelled) {
            co_await _audio.start(_device);
            if (!self) co_return;
            // stopCapture and cancel only set their flags and then wait for _rollDone, so the roll
            // itself must close or discard the file it has just opened; otherwise that file would
            // keep recording.
            if (_cancelled) {
                co_await _audio.cancel(); // the new file is nobody's
            } else if (_stopped) {
                const std::optional<RecordingResult> last = co_await _audio.stop();
                if (!self) co_return;
                // cancel may have arrived during this stop, and a cancelled file is not
                // transcribed.
                if (last && !_cancelled) _queueClip(*last);
            }
        }
    } catch (...) {
        if (!self) co_return;
        ErrorLog::instance().warn(
            kTag, QStringLiteral("3-hour segment roll failed \u2014 recording may have ended early"),
            describeException(std::current_exception()));
    }
    if (!self) co_return;
    _rolling = false;
    emit _rollDone();
}

QCoro::Task<> ContinuousWhisperRecorder::_waitForRoll() {
    QPointer<ContinuousWhisperRecorder> self(this);
    while (self && _rolling) co_await qCoro(this, &ContinuousWhisperRecorder::_rollDone);
}

void ContinuousWhisperRecorder::_queueClip(const RecordingResult& result) {
    _queue.push_back(Clip{result.path, result.elapsedMs});
    // Only one chain runs at a time; a running chain picks the new clip up on its next loop pass.
    if (!_chainRunning) fireAndForget(_runChain());
}

QCoro::Task<> ContinuousWhisperRecorder::_runChain() {
    QPointer<ContinuousWhisperRecorder> self(this);
    // This is set before the first await, so clips queued while the chain is suspended join this
    // loop and do not start a second chain.
    _chainRunning = true;
    while (!_queue.empty()) {
        Clip clip = _queue.front();
        _queue.pop_front();
        try {
            co_await _transcribeClip(clip);
        } catch (...) {
            if (!self) co_return;
            ErrorLog::instance().error(kTag, "Clip failed to transcribe (audio kept at " + clip.path + ")",
                                       describeException(std::current_exception()));
            if (!_cancelled && _callbacks.onClipFailed) _callbacks.onClipFailed();
        }
        if (!self) co_return;
    }
    _chainRunning = false;
    // Wakes drain.
    emit _chainIdle();
}

QCoro::Task<> ContinuousWhisperRecorder::_transcribeClip(Clip clip) {
    QPointer<ContinuousWhisperRecorder> self(this);
    std::optional<QString> recordingId;
    // Persisting is optional. If it fails, the clip is still transcribed, but without a
    // recordingId its text is not stored through onSegTranscript.
    if (_callbacks.onSegAudio) {
        try {
            // The callable is copied into the coroutine frame before the await, so the awaited
            // call does not rely on the member across the suspension.
            auto persist = _callbacks.onSegAudio;
            recordingId = co_await persist(clip.path, clip.durationMs);
        } catch (...) {
            if (!self) co_return;
            ErrorLog::instance().warn(kTag, "Could not persist the clip " + clip.path,
                                      describeException(std::current_exception()));
        }
        if (!self) co_return;
    }

    TranscribeOptions options;
    options.prompt = _prompt;
    auto request = _transcriber.transcribe(_config.apiKey, _config.model, clip.path, options);
    // A transcription error goes up to _runChain, which logs it and raises onClipFailed.
    const QString raw = co_await std::move(request);
    if (!self) co_return;
    const QString polished = collapseRepeats(applyVoiceCommands(flattenModelBreaks(raw)));
    // The prompt is replaced only by non-empty text that is not an echo of the prompt, or that
    // holds a voice command, so an echo never feeds itself forward. For example, a 250-character
    // result leaves its last 100 characters as the next prompt.
    if ((containsVoiceCommand(raw) || !isPromptEcho(raw, _prompt)) && !raw.trimmed().isEmpty()) {
        const QString trimmed = raw.trimmed();
        _prompt = trimmed.size() > kPromptCarryChars ? trimmed.right(kPromptCarryChars) : trimmed;
    }
    if (recordingId && _callbacks.onSegTranscript) {
        try {
            auto store = _callbacks.onSegTranscript;
            co_await store(*recordingId, polished);
        } catch (...) {
            if (!self) co_return;
            ErrorLog::instance().warn(kTag, "Could not store the text of the clip " + clip.path,
                                      describeException(std::current_exception()));
        }
        if (!self) co_return;
    }
    // A cancelled session still stores the clip text but appends nothing.
    if (!_cancelled && keepDictationPart(polished) && _callbacks.appendChunk)
        _callbacks.appendChunk(polished);
}

QCoro::Task<> ContinuousWhisperRecorder::stopCapture() {
    if (_stopped) co_return;
    _stopped = true;
    _rollTimer.cancel();
    QPointer<ContinuousWhisperRecorder> self(this);
    try {
        // Waiting for the roll keeps this stop from interleaving with a roll's own stop and start.
        co_await _waitForRoll();
        if (!self) co_return;
        const std::optional<RecordingResult> last = co_await _audio.stop();
        if (!self) co_return;
        // The last file joins the chain; drain waits for it.
        if (last) _queueClip(*last);
    } catch (...) {
        if (!self) co_return;
        ErrorLog::instance().error(kTag, QStringLiteral("stopCapture() failed"),
                                   describeException(std::current_exception()));
    }
}

QCoro::Task<> ContinuousWhisperRecorder::drain() {
    QPointer<ContinuousWhisperRecorder> self(this);
    // Returns at once when nothing is queued or running.
    while (self && (_chainRunning || !_queue.empty()))
        co_await qCoro(this, &ContinuousWhisperRecorder::_chainIdle);
}

QCoro::Task<> ContinuousWhisperRecorder::cancel() {
    if (_cancelled) co_return;
    // Setting _stopped as well makes a later stopCapture a no-op.
    _cancelled = _stopped = true;
    _rollTimer.cancel();
    QPointer<ContinuousWhisperRecorder> self(this);
    co_await _waitForRoll();
    if (!self) co_return;
    try {
        // A failure to discard the open file is ignored.
        co_await _audio.cancel();
    } catch (...) {
    }
}

} // namespace quorlin
