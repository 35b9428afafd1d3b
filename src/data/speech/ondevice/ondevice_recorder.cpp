/*
 * Turns microphone frames into on-device transcript text. LiveCapture hands each frame to
 * _onFrame, which buffers it in _pending and wakes the _decode coroutine once a 100 ms block (3200
 * bytes) has gathered. _decode waits for its turn on the shared engine and feeds one block at a
 * time. It passes each step to _onStep, which shows partials and sends finished utterances through
 * _onUtterance to _deliver. The expected order is start, then stopCapture and drain, or cancel
 * instead. stopCapture sets _inputEnded so the loop closes the last utterance and opens _decoded,
 * which drain waits for before completing the file and storing the transcript.
 */
#include "data/speech/ondevice/ondevice_recorder.h"

#include "core/app_config.h"
#include "core/async.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/ondevice/ondevice_speech_error.h"
#include "data/speech/ondevice/sphinx_engine.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"

#include <QCoroFuture>
#include <QPointer>

#include <algorithm>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("OnDeviceRecorder");
const QString kTrace = QStringLiteral("ONDEVICE");

bool isBlank(const QString& s) {
    return s.trimmed().isEmpty();
}

// Blank text is still worth delivering when it carries a break.
bool worthDelivering(const QString& polished) {
    // Example: "\n" trims to blank but holds a newline, so it is delivered; "  " is not.
    return !isBlank(polished) || polished.contains(u'\n') || polished.contains(kParagraphSep);
}

// Gives the decoder back when the decoding coroutine ends, however it ends.
struct DecoderTurn {
    StreamingLatch latch;
    ~DecoderTurn() { latch.open(); }
};
} // namespace

OnDeviceRecorderOptions OnDeviceRecorderOptions::fromConfig(const AppConfig& config) {
    return {config.documentsDir()};
}

OnDeviceRecorder::OnDeviceRecorder(std::shared_ptr<SphinxEngine> engine, RecorderCallbacks callbacks,
                                   AppAudioRecorder& mic, Clock& clock, Scheduler& scheduler,
                                   OnDeviceRecorderOptions options, QObject* parent)
    : QObject(parent), _engine(std::move(engine)), _cb(std::move(callbacks)),
      _capture({options.documentsDir, QStringLiteral("ondevice"), kSampleRate, kTag, kTrace}, _cb, mic, clock,
               scheduler, [this](const QByteArray& pcm, qint64) { _onFrame(pcm); }) {}

OnDeviceRecorder::~OnDeviceRecorder() {
    // The decoding coroutine resumes later, finds us gone and gives the decoder back.
    _cancelled = true;
    _wake.open();
}

QCoro::Task<> OnDeviceRecorder::start(std::optional<InputDevice> device) {
    // _started is set before the model loads, so any second call returns at once, even after the
    // first one threw.
    if (_started) co_return;
    _started = true;
    QPointer<OnDeviceRecorder> self(this);
    // A local copy keeps the engine alive across the awaits even if this recorder is destroyed
    // meanwhile.
    const std::shared_ptr<SphinxEngine> engine = _engine;
    // The first recording of the run loads the model (about 0.3 s).
    std::optional<QString> modelProblem;
    try {
        co_await engine->load();
    } catch (const OnDeviceSpeechError& e) {
        modelProblem = e.message();
    }
    // The engine's message is prefixed: a load failing with "no model" throws "Speech recognition
    // unavailable: no model".
    if (modelProblem)
        throw OnDeviceSpeechError(QStringLiteral("Speech recognition unavailable: ") + *modelProblem);
    if (!self) co_return;
    co_await _capture.open(device);
    if (!self) co_return;
    _capture.run();
    // Set before the loop starts so that stopCapture and cancel leave opening _decoded to the
    // loop; without a loop they open it themselves.
    _decoding = true;
    fireAndForget(_decode());
    FormatLog::instance().log(kTrace, "recorder_start", {{"wav", _capture.audioPath()}});
}

void OnDeviceRecorder::_onFrame(const QByteArray& pcm) {
    // Frames after the input ended or after a cancel are dropped, so nothing is added once the
    // loop may already have finished.
    if (_cancelled || _inputEnded) return;
    _pending += pcm;
    if (_pending.size() >= kBlockBytes) _wakeDecoder();
}

void OnDeviceRecorder::_wakeDecoder() {
    _wake.open();
}

QCoro::Task<> OnDeviceRecorder::_decode() {
    QPointer<OnDeviceRecorder> self(this);
    const std::shared_ptr<SphinxEngine> engine = _engine;
    // Copied up front so the latch drain waits on is still opened after this object is gone.
    StreamingLatch decoded = _decoded;
    // A previous recording may still be finishing on the decoder: its utterances and ours never interleave.
    const StreamingLatch mine = co_await engine->acquire();
    DecoderTurn turn{mine};
    while (self && !_cancelled) {
        // Either a full block, or, once input ended, any remainder holding at least one 16-bit
        // sample.
        if (_pending.size() >= kBlockBytes || (_inputEnded && _pending.size() >= 2)) {
            // The mask keeps n even so no sample is split. With 5000 bytes pending, n is 3200.
            // After the end, 1801 pending gives 1800, and the last byte fails the `>= 2` test, so
            // the next pass finishes.
            const qsizetype n = std::min(_pending.size(), kBlockBytes) & ~qsizetype(1);
            QByteArray block = _pending.left(n);
            _pending.remove(0, n);
            _decodedBytes += n;
            // While true, caughtUp() reports false even with an empty buffer.
            _feeding = true;
            const SphinxDecoder::Step step = co_await engine->feed(std::move(block));
            if (!self) break;
            _feeding = false;
            _onStep(step.words, step.ended);
            continue;
        }
        if (_inputEnded) {
            // Every frame was decoded: close the last utterance.
            const QString words = co_await engine->finish();
            if (self && !_cancelled) _onStep(words, true);
            break;
        }
        // A fresh latch is needed because the previous one is already open and would not wait. A
        // frame arriving during the wait opens this new one through _wakeDecoder.
        _wake = StreamingLatch();
        const StreamingLatch wake = _wake;
        co_await wake.wait();
    }
    // Opened on every way out of the loop, cancellation included, so drain's wait always ends.
    decoded.open();
}

void OnDeviceRecorder::_onStep(const QString& words, bool ended) {
    if (ended) {
        _lastPartial.clear();
        _onUtterance(words);
        return;
    }
    if (words.isEmpty() || words == _lastPartial) return;
    _lastPartial = words;
    // A held opener is shown in front of the live words, so the draft reads "new note ..." while
    // the command is completed.
    if (_cb.onPartial) _cb.onPartial(_heldOpener.isEmpty() ? words : _heldOpener + u' ' + words);
}

void OnDeviceRecorder::_onUtterance(const QString& words) {
    QString text = words;
    if (isBlank(text) && _heldOpener.isEmpty()) {
        if (_cb.onPartial) _cb.onPartial(QString());
        return;
    }
    if (!_heldOpener.isEmpty()) {
        // Example: held "new" and utterance "note buy milk" become "new note buy milk".
        text = isBlank(text) ? _heldOpener : _heldOpener + u' ' + text.trimmed();
        _heldOpener.clear();
    }
    // "... call mum new" may be the start of "new note" in the next utterance.
    const CommandOpenerSplit split = splitTrailingCommandOpener(text);
    _heldOpener = split.opener;
    if (_cb.onPartial) _cb.onPartial(_heldOpener); // the held word stays in view, or the draft clears
    // The whole utterance was the opener: it stays held and nothing is delivered.
    if (isBlank(split.before)) return;
    const QString polished = collapseRepeats(applyVoiceCommands(split.before));
    FormatLog::instance().log(kTrace, "final", {{"text", polished}});
    if (!worthDelivering(polished)) return;
    _deliver(polished);
}

void OnDeviceRecorder::_deliver(const QString& polished) {
    // Set before the chunk goes out: the controller places the chunk's units by it.
    _transcribedMs = std::max(_transcribedMs, std::min(_decodedBytes / kBytesPerMs, recordedAudio()));
    _transcript = _transcript.isEmpty() ? polished : _transcript + u' ' + polished;
    if (_cb.appendChunk) _cb.appendChunk(polished);
}

QCoro::Task<> OnDeviceRecorder::stopCapture() {
    // Repeated calls, including the one drain makes, stop the capture only once.
    if (_stopRequested) co_return;
    _stopRequested = true;
    QPointer<OnDeviceRecorder> self(this);
    // The frames the capture still holds go to the file and the decoder like every other frame.
    co_await _capture.stop();
    if (!self) co_return;
    _inputEnded = true;
    _wakeDecoder();
    // No decoding loop ever ran, for instance because start failed, so nothing else would open the
    // latch drain waits on.
    if (!_decoding) _decoded.open();
}

QCoro::Task<> OnDeviceRecorder::drain() {
    if (_drained) co_return;
    QPointer<OnDeviceRecorder> self(this);
    if (!_stopRequested) co_await stopCapture();
    if (!self) co_return;
    const StreamingLatch decoded = _decoded;
    co_await decoded.wait();
    // Checked again after the wait: a second drain may have passed the first check while this one
    // was waiting.
    if (!self || _drained) co_return;
    _drained = true;
    // No utterance follows that could complete the command, so the held word goes out as it
    // stands.
    if (!_heldOpener.isEmpty()) {
        if (_cb.onPartial) _cb.onPartial(QString());
        _deliver(std::exchange(_heldOpener, QString()));
    }
    co_await _capture.finalizeFile();
    if (!self) co_return;
    const QString transcript = _transcript.trimmed();
    const std::optional<QString> recordingId = _capture.recordingId();
    // The text is stored only when there is some, the capture has a row id and a callback is set.
    if (!transcript.isEmpty() && recordingId && _cb.onSegTranscript) {
        co_await _cb.onSegTranscript(*recordingId, transcript);
        if (!self) co_return;
    }
    FormatLog::instance().log(kTrace, "recorder_drain", {{"chars", transcript.size()}});
}

QCoro::Task<> OnDeviceRecorder::cancel() {
    QPointer<OnDeviceRecorder> self(this);
    // _cancelled makes the loop stop without finishing the utterance and makes _onFrame drop
    // further frames.
    _stopRequested = _cancelled = true;
    _wakeDecoder();
    if (!_decoding) _decoded.open();
    co_await _capture.cancel();
    if (!self) co_return;
    // The file is completed on cancel as well.
    co_await _capture.finalizeFile();
}

} // namespace quorlin
