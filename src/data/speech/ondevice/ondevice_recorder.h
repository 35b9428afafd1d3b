#pragma once

#include "core/scheduler.h"
#include "data/speech/speech_recorder.h"
#include "data/speech/streaming/live_capture.h"
#include "data/speech/streaming/streaming_latch.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace quorlin {

class AppAudioRecorder;
class AppConfig;
class Clock;
class SphinxEngine;

struct OnDeviceRecorderOptions {
    QString documentsDir; // the WAV file goes to <documentsDir>/recordings
    static OnDeviceRecorderOptions fromConfig(const AppConfig& config);
};

// A recording on the on-device engine: PocketSphinx over the shared live capture, delivering its text the
// way the cloud recorders do. The capture (LiveCapture) writes every frame to the session's WAV file,
// writes the session's row at the start, reports levels and watches the microphone (a lost one is reopened
// with back-off). Every frame then waits for the decoder, which runs 100 ms blocks on its worker thread,
// never on the event loop: the running hypothesis goes to onPartial, and each finished utterance (the
// decoder heard speech give way to about half a second of silence) becomes a final chunk (voice commands
// turned into markers, repeats collapsed) for appendChunk. A trailing word that may begin a command ("new")
// waits for the next utterance. transcribedAudio() is the position in the WAV file the delivered text
// reaches: the decoder takes the same frames in the same order as the file.
class OnDeviceRecorder final : public QObject, public SpeechRecorder {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 16000;
    static constexpr qsizetype kBlockBytes = kSampleRate / 10 * 2; // 100 ms of 16-bit mono
    static constexpr qint64 kBytesPerMs = kSampleRate / 1000 * 2;

    OnDeviceRecorder(std::shared_ptr<SphinxEngine> engine, RecorderCallbacks callbacks, AppAudioRecorder& mic,
                     Clock& clock, Scheduler& scheduler, OnDeviceRecorderOptions options,
                     QObject* parent = nullptr);
    ~OnDeviceRecorder() override;

    // Loads the model (once per run of the app) and opens the capture. Throws OnDeviceSpeechError (model),
    // AudioFileError or AudioCaptureError, leaving no file and no row behind.
    QCoro::Task<> start(std::optional<InputDevice> device = std::nullopt) override;
    // Releases the microphone; the audio it held is still recognised by drain().
    QCoro::Task<> stopCapture() override;
    // Recognises every frame captured, delivers the last words, completes the file and stores the session's
    // text on its row.
    QCoro::Task<> drain() override;
    QCoro::Task<> cancel() override;

    QString audioPath() const { return _capture.audioPath(); }
    qint64 recordedAudio() const { return _capture.recordedMs(); }
    qint64 transcribedAudio() const { return _transcribedMs; }
    QString transcript() const { return _transcript; }
    // Audio captured and not yet handed to the decoder (ms).
    qint64 pendingAudioMs() const { return _pending.size() / kBytesPerMs; }
    bool caughtUp() const override { return !_feeding && _pending.size() < kBlockBytes; }

private:
    void _onFrame(const QByteArray& pcm);
    void _wakeDecoder();
    QCoro::Task<> _decode();
    void _onStep(const QString& words, bool ended);
    void _onUtterance(const QString& words);
    void _deliver(const QString& polished);

    std::shared_ptr<SphinxEngine> _engine;
    RecorderCallbacks _cb;
    LiveCapture _capture;
    QByteArray _pending;      // captured, waiting for the decoder
    qint64 _decodedBytes = 0; // handed to the decoder: the WAV position its words reach
    qint64 _transcribedMs = 0;
    QString _lastPartial;
    QString _heldOpener;
    QString _transcript;
    StreamingLatch _wake;    // opened when there is something for the decoder to do
    StreamingLatch _decoded; // the decoder took the last frame and closed the last utterance
    bool _started = false, _decoding = false, _stopRequested = false, _inputEnded = false, _cancelled = false,
         _drained = false;
    bool _feeding = false; // a block is on the decoder
};

} // namespace quorlin
