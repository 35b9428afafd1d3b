#pragma once

#include "data/audio/pcm_stream.h"
#include "data/audio/wav_file_input_source.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace quorlin {

class AacFileEncoder;
class AppConfig;
class AudioInputSource;
class Clock;
class Scheduler;
class SerialWorker;

// An input device as the microphone picker shows it. No device (std::nullopt) means the system default.
struct InputDevice {
    QString id;
    QString label;
    bool operator==(const InputDevice&) const = default;
};

// The end of a file recording: where it is and how long it ran (wall time, whole milliseconds).
struct RecordingResult {
    QString path;
    qint64 elapsedMs = 0;
};

struct AudioRecorderOptions {
    QString recordingsDir; // file recordings go here (created when needed)
    VirtualMicSettings virtualMic;
    // <documents_dir>/recordings and the mic_file / mic_pace / mic_loop keys.
    static AudioRecorderOptions fromConfig(const AppConfig& config);
};

// The application's one gateway to the microphone. Two modes, one at a time: a file recording (AAC-LC,
// 16 kHz mono, 16 kbit/s in ".m4a", encoded on a background thread) or a stream of raw PCM frames
// (16-bit signed little-endian mono at the caller's rate). With a virtual microphone configured, the
// default device is that WAV file; the rest of the path is the same.
class AppAudioRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kVirtualMicId = "quorlin-virtual-mic";

    AppAudioRecorder(AudioRecorderOptions options, Clock& clock, Scheduler& scheduler,
                     QObject* parent = nullptr);
    ~AppAudioRecorder() override;

    // Starts a file recording unless a capture is already running. Throws AudioCaptureError (no device)
    // or AudioFileError (cannot create the file).
    QCoro::Task<> start(std::optional<InputDevice> device = std::nullopt);
    // Ends any capture; yields the file recording's result, or nothing if no file recording ran. After a
    // write failure (already told through captureFailed) the result is the file as far as it was written.
    QCoro::Task<std::optional<RecordingResult>> stop();
    // Ends any capture and deletes the file of a file recording.
    QCoro::Task<> cancel();
    // Ends any running capture, then opens the device for PCM at `sampleRate` (16000 or 24000). The stream
    // reports a lost device as an error from next(). Throws AudioCaptureError when no device can be opened.
    QCoro::Task<std::shared_ptr<PcmStream>> startPcmStream(std::optional<InputDevice> device = std::nullopt,
                                                           int sampleRate = 16000);
    // Ends the PCM capture: the stream delivers what it holds, then ends.
    QCoro::Task<> stopStream();
    // The input devices (the virtual microphone first when configured); empty on any failure.
    QCoro::Task<QList<InputDevice>> listInputDevices();
    // Releases the device. The recorder can still be started again afterwards.
    void dispose();

    bool isRecording() const { return _source != nullptr; }
    bool isRecordingToFile() const { return _fileCapture != nullptr; }
    std::optional<qint64> elapsedMs() const; // since the capture started; nothing when idle

signals:
    // The capture cannot go on as asked: the device was lost, or the file can no longer be written (disk
    // full). Sent at once, once per cause; the capture stays open until stop(), cancel() or stopStream().
    void captureFailed(const QString& message);
    // With no microphone chosen, the capture followed the system default to another input: "Now recording
    // from <input>", once per change, for the screen to show. The capture goes on.
    void microphoneSwitched(const QString& message);
    void _pumpFinished();

private:
    std::unique_ptr<AudioInputSource> _openSource(const std::optional<InputDevice>& device, int sampleRate);
    void _wire(const std::shared_ptr<PcmStream>& stream);
    struct FileCapture;
    void _fileWriteFailed(const std::shared_ptr<FileCapture>& capture, const QString& problem);
    QCoro::Task<> _pumpToFile(std::shared_ptr<PcmStream> stream, std::shared_ptr<FileCapture> capture);
    QCoro::Task<std::optional<QString>> _endCapture();

    AudioRecorderOptions _options;
    Clock& _clock;
    Scheduler& _scheduler;
    std::unique_ptr<AudioInputSource> _source;
    std::shared_ptr<PcmStream> _stream;
    std::shared_ptr<FileCapture> _fileCapture; // the file recording in progress
    std::unique_ptr<SerialWorker> _worker;     // encodes and writes, in order
    std::optional<qint64> _stopwatchStart;
    std::optional<QString> _filePath;
};

} // namespace quorlin
