#pragma once

#include "data/audio/audio_recorder.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/diagnostics/serial_worker.h"
#include "data/speech/ondevice/speech_recognizer.h"
#include "data/speech/ondevice/sphinx_decoder.h"

#include <memory>
#include <optional>

namespace quorlin {

class PcmStream;

// The desktop's on-device recognizer: PocketSphinx over the microphone's PCM stream.
//
// The microphone opens with the first listening session of a recording and stays open until stop(), so
// the audio between two sessions (the transcriber's restart delay) waits in the stream's queue and is
// recognised at the start of the next session: no word is lost to a restart. A session ends when the
// decoder's voice-activity detector hears speech give way to about half a second of silence.
//
// Decoding runs on one worker thread, 100 ms of audio per job, never on the event loop; results come back
// to the GUI thread. The decoder is created once (initialize(), about 0.3 s) and reused.
class PocketSphinxRecognizer final : public SpeechRecognizer {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 16000;
    static constexpr qsizetype kBlockBytes = kSampleRate / 10 * 2; // 100 ms of 16-bit mono

    struct Options {
        SphinxDecoderOptions decoder;
        std::optional<InputDevice> device; // nothing: the default input (or the virtual microphone)
        // Where each recording's audio is written (ondevice_<random>.wav); empty: not kept.
        QString audioDir;
        // The configured model folder and the command phrases of the app.
        static Options fromConfig(const AppConfig& config);
    };

    PocketSphinxRecognizer(Options options, AppAudioRecorder& recorder, QObject* parent = nullptr);
    ~PocketSphinxRecognizer() override;

    QCoro::Task<bool> initialize() override;
    QCoro::Task<> listen(ListenRequest request) override;
    QCoro::Task<> stop() override;
    bool isListening() const override { return _listening; }
    QString audioPath() const override { return _audioPath; }
    qint64 recordedAudioMs() const override;
    qint64 transcribedAudioMs() const override { return _transcribedMs; }

signals:
    void _wake();
    void _pumpEnded();

private:
    QCoro::Task<> _pump(std::shared_ptr<PcmStream> stream);
    void _handle(const SphinxDecoder::Step& step);
    void _reportResult(const QString& words, bool isFinal);
    QCoro::Task<> _openAudioFile();
    QCoro::Task<> _closeAudioFile();
    void _checkAudioWrites(const StreamingWavWriter& wav);
    void _reportAudioNotSaved(const QString& why);

    Options _options;
    AppAudioRecorder& _recorder;
    SerialWorker _worker;
    std::shared_ptr<SphinxDecoder> _decoder;
    std::shared_ptr<PcmStream> _stream; // the open capture, from the first session to stop()
    // Everything the capture delivered, written as the pump takes it from the stream (so a stop, which
    // recognises what is still queued, completes it). Audio goes to disk whatever the decoder makes of it.
    std::unique_ptr<StreamingWavWriter> _wav;
    QString _audioPath;
    qint64 _audioMs = 0; // the closed file's length
    // Audio of this recording handed to the decoder, and how much of it there was when the latest result
    // was reported: positions in the recording's audio (the file), whatever the pauses between sessions.
    qint64 _decodedBytes = 0;
    qint64 _transcribedMs = 0;
    bool _audioNotSavedReported = false;
    QString _lastPartial;
    bool _listening = false;
    bool _draining = false;   // stop(): recognise what the stream still holds
    bool _pumpRunning = false;
    bool _inputEnded = false; // the capture ended by itself (end of a virtual microphone's file, loss)
    bool _closing = false;    // being destroyed
    int _generation = 0;      // raised by stop(), so a microphone that opens after it is closed again
};

} // namespace quorlin
