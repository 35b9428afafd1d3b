/*
 * Runs one microphone capture at a time, either into an .m4a file or as a PCM stream returned to
 * the caller. The source from _openSource pushes frames into a PcmStream. For a file, start()
 * opens the encoder on the serial worker; _pumpToFile then sends each frame to the worker,
 * finishes the file and emits _pumpFinished. _endCapture stops the source and the stream, then
 * waits on _pumpFinished until the FileCapture is done, which is how stop() and cancel() know the
 * file is closed. _fileCapture marks the live file recording, and code that resumes after an await
 * compares it with its own capture to notice a stop that came in between.
 */
#include "data/audio/audio_recorder.h"

#include "core/app_config.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "data/audio/aac_file_encoder.h"
#include "data/audio/audio_errors.h"
#include "data/audio/pulse_api.h"
#include "data/audio/pulse_input_source.h"
#include "data/audio/qt_audio_input_source.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/serial_worker.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QUuid>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("AudioRecorder");

} // namespace

// One file recording: its encoder (used only on the worker) and how its end went.
struct AppAudioRecorder::FileCapture {
    // Shared so that jobs queued on the worker keep the encoder alive after the recorder drops the
    // capture.
    std::shared_ptr<AacFileEncoder> encoder = std::make_shared<AacFileEncoder>();
    bool writeFailed = false; // reported once; later frames are read and dropped
    bool done = false;        // the file is closed
};

AudioRecorderOptions AudioRecorderOptions::fromConfig(const AppConfig& config) {
    AudioRecorderOptions o;
    o.recordingsDir = QDir(config.documentsDir()).filePath("recordings");
    o.virtualMic = VirtualMicSettings::fromConfig(config);
    return o;
}

AppAudioRecorder::AppAudioRecorder(AudioRecorderOptions options, Clock& clock, Scheduler& scheduler,
                                   QObject* parent)
    : QObject(parent), _options(std::move(options)), _clock(clock), _scheduler(scheduler),
      _worker(std::make_unique<SerialWorker>()) {}

AppAudioRecorder::~AppAudioRecorder() {
    dispose();
}

std::optional<qint64> AppAudioRecorder::elapsedMs() const {
    if (!_stopwatchStart) return std::nullopt;
    return _clock.monotonicMs() - *_stopwatchStart;
}

std::unique_ptr<AudioInputSource> AppAudioRecorder::_openSource(const std::optional<InputDevice>& device,
                                                                int sampleRate) {
    // No device and the virtual id both pick the virtual microphone when it is enabled. When it is
    // disabled, the virtual id falls through as an empty id.
    const bool wantsVirtual = !device || device->id == kVirtualMicId;
    if (_options.virtualMic.enabled() && wantsVirtual)
        return std::make_unique<WavFileInputSource>(_options.virtualMic, sampleRate, _clock, _scheduler);
    const QByteArray id = device && device->id != kVirtualMicId ? device->id.toUtf8() : QByteArray();
    // Through libpulse wherever it is present: Qt's capture cannot keep the server from moving it.
    if (PulseInputSource::isSupported())
        return std::make_unique<PulseInputSource>(id, sampleRate, _clock, _scheduler);
    return std::make_unique<QtAudioInputSource>(id, sampleRate, _clock, _scheduler);
}

void AppAudioRecorder::_wire(const std::shared_ptr<PcmStream>& stream) {
    PcmStream* s = stream.get();
    AudioInputSource* src = _source.get();
    connect(src, &AudioInputSource::pcmReady, s, &PcmStream::push);
    connect(src, &AudioInputSource::ended, s, &PcmStream::finish);
    connect(s, &PcmStream::demand, src, &AudioInputSource::requestMore);
    // A lost device fails the stream, which ends the pump's read with AudioCaptureError, and the
    // UI is told as well.
    connect(src, &AudioInputSource::failed, this, [this, s](const QString& message) {
        ErrorLog::instance().warn(kTag, "Microphone lost during capture", message);
        s->fail(message);
        emit captureFailed(message);
    });
    connect(src, &AudioInputSource::switched, this, [this](const QString& description) {
        ErrorLog::instance().info(kTag, "Recording input followed the system default to " + description);
        emit microphoneSwitched(QStringLiteral("Now recording from %1").arg(description));
    });
}

QCoro::Task<> AppAudioRecorder::start(std::optional<InputDevice> device) {
    if (isRecording()) co_return;
    if (!QDir().mkpath(_options.recordingsDir))
        throw AudioFileError("Cannot create the recordings folder " + _options.recordingsDir);
    const QString path =
        QDir(_options.recordingsDir).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + ".m4a");

    // The stream rate, the source rate and the encoder's input rate are all 16000 here and must
    // stay equal.
    auto stream = std::make_shared<PcmStream>(16000);
    _source = _openSource(device, 16000);
    _wire(stream);
    // If the device will not open, the source is dropped before any member marks a capture, so the
    // recorder stays idle.
    try {
        _source->start();
    } catch (...) {
        _source.reset();
        throw;
    }
    // These are set before the file open is awaited, so a stop() or cancel() during that await
    // finds a recording to end.
    _stream = stream;
    _filePath = path;
    _stopwatchStart = _clock.monotonicMs();

    auto capture = std::make_shared<FileCapture>();
    _fileCapture = capture;
    auto openJob = [encoder = capture->encoder, path]() -> QString {
        try {
            encoder->open(path, 16000);
            return {};
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    };
    const QString problem = co_await _worker->run(std::move(openJob));
    if (!problem.isEmpty()) {
        // If a stop came during the open, those members were cleared already and may now belong to
        // a later capture, so they are left alone.
        if (_fileCapture == capture) {
            _source->stop();
            _source.reset();
            _stream->finish();
            _stream.reset();
            _fileCapture.reset();
            _filePath.reset();
            _stopwatchStart.reset();
        }
        // Marking the capture done and signalling releases any _endCapture that is waiting on this
        // capture.
        capture->done = true;
        emit _pumpFinished();
        // Removes whatever the failed open left on disk.
        QFile::remove(path);
        throw AudioFileError(problem);
    }
    if (_fileCapture != capture) {
        // Stopped or cancelled while the file was being created: just close it.
        auto closeJob = [encoder = capture->encoder] {
            try {
                encoder->finish();
            } catch (...) {
            }
        };
        co_await _worker->run(std::move(closeJob));
        capture->done = true;
        emit _pumpFinished();
        co_return;
    }
    // The pump runs detached; its progress is seen only through capture->done and _pumpFinished.
    fireAndForget(_pumpToFile(stream, capture));
}

void AppAudioRecorder::_fileWriteFailed(const std::shared_ptr<FileCapture>& capture, const QString& problem) {
    // Only the first failure per capture is logged and reported.
    if (capture->writeFailed) return;
    capture->writeFailed = true;
    ErrorLog::instance().error(kTag, "Cannot write the recording", problem);
    emit captureFailed("The recording can no longer be saved: " + problem);
}

QCoro::Task<> AppAudioRecorder::_pumpToFile(std::shared_ptr<PcmStream> stream,
                                            std::shared_ptr<FileCapture> capture) {
    QPointer<AppAudioRecorder> self(this);
    while (true) {
        std::optional<QByteArray> frame;
        try {
            frame = co_await stream->next();
        } catch (const AudioCaptureError&) {
            frame.reset(); // already logged where the loss was seen; what was encoded stays
        }
        // A missing frame means the stream ended or failed; a null self means the recorder was
        // destroyed during the await.
        if (!self || !frame) break;
        if (capture->writeFailed)
            continue; // keep reading so the device's queue stays empty until the caller ends the recording
        auto encodeJob = [encoder = capture->encoder, pcm = std::move(*frame)]() -> QString {
            try {
                encoder->write(pcm.constData(), pcm.size());
                return {};
            } catch (const std::exception& e) {
                return QString::fromUtf8(e.what());
            }
        };
        // One frame at a time, so that a full disk is told while the user is still talking.
        const QString problem = co_await _worker->run(std::move(encodeJob));
        if (!self) co_return;
        if (!problem.isEmpty()) _fileWriteFailed(capture, problem);
    }
    if (!self) co_return;
    QString problem;
    // After a write failure the file is not finished, so the encoder's destructor abandons it
    // without a trailer.
    if (!capture->writeFailed) {
        auto finishJob = [encoder = capture->encoder]() -> QString {
            try {
                encoder->finish();
                return {};
            } catch (const std::exception& e) {
                return QString::fromUtf8(e.what());
            }
        };
        problem = co_await _worker->run(std::move(finishJob));
        if (!self) co_return;
    }
    if (!problem.isEmpty()) _fileWriteFailed(capture, problem);
    capture->done = true;
    emit _pumpFinished();
}

QCoro::Task<std::optional<QString>> AppAudioRecorder::_endCapture() {
    if (_source) {
        _source->stop();
        // Releasing and then deleting later keeps the source alive if this call came from inside
        // one of its own signals.
        _source.release()->deleteLater(); // we may be inside one of its signals
    }
    if (_stream) _stream->finish();
    _stream.reset();
    _stopwatchStart.reset();
    // Taken before any await, so the path is still returned if the recorder is destroyed while
    // waiting.
    std::optional<QString> path = std::exchange(_filePath, std::nullopt);
    if (auto capture = std::exchange(_fileCapture, nullptr)) {
        QPointer<AppAudioRecorder> self(this);
        // _pumpFinished is shared by every capture, so a signal from another capture can wake this
        // loop; it waits again until this one is done.
        while (!capture->done) {
            co_await qCoro(this, &AppAudioRecorder::_pumpFinished);
            if (!self) co_return path;
        }
    }
    co_return path;
}

QCoro::Task<std::optional<RecordingResult>> AppAudioRecorder::stop() {
    if (!isRecording()) co_return std::nullopt;
    // Read before _endCapture clears the stopwatch.
    const qint64 elapsed = elapsedMs().value_or(0);
    const std::optional<QString> path = co_await _endCapture();
    if (!path) co_return std::nullopt;
    co_return RecordingResult{*path, elapsed};
}

QCoro::Task<> AppAudioRecorder::cancel() {
    if (!isRecording()) co_return;
    const std::optional<QString> path = co_await _endCapture();
    // Removed only after _endCapture has waited for the file to be closed.
    if (path && QFile::exists(*path)) QFile::remove(*path);
}

QCoro::Task<std::shared_ptr<PcmStream>> AppAudioRecorder::startPcmStream(std::optional<InputDevice> device,
                                                                         int sampleRate) {
    // Unlike start(), which returns when busy, this ends the current capture first. A stream
    // capture has no file and no _fileCapture.
    if (isRecording()) co_await _endCapture();
    auto stream = std::make_shared<PcmStream>(sampleRate);
    _source = _openSource(device, sampleRate);
    _wire(stream);
    try {
        _source->start();
    } catch (...) {
        _source.reset();
        throw;
    }
    _stream = stream;
    _stopwatchStart = _clock.monotonicMs();
    co_return stream;
}

QCoro::Task<> AppAudioRecorder::stopStream() {
    if (!isRecording()) co_return;
    co_await _endCapture();
}

QCoro::Task<QList<InputDevice>> AppAudioRecorder::listInputDevices() {
    QList<InputDevice> devices;
    try {
        if (_options.virtualMic.enabled()) {
            // Built only to read its description; it is never started.
            const WavFileInputSource probe(_options.virtualMic, 16000, _clock, _scheduler);
            devices.append(InputDevice{kVirtualMicId, probe.description()});
        }
        // The sound server's own list where there is one, so that a process that records never starts Qt's
        // PulseAudio client (whose exit-time teardown races its own thread).
        if (const std::optional<PulseSourceList> pulse = pulseSourceList()) {
            for (const PulseSourceInfo& s : pulse->sources)
                if (!s.monitor) devices.append(InputDevice{QString::fromUtf8(s.name), s.description});
        } else {
            for (const QAudioDevice& d : QMediaDevices::audioInputs())
                devices.append(InputDevice{QString::fromUtf8(d.id()), d.description()});
        }
    } catch (...) {
        // Any failure gives an empty list rather than a partial one.
        devices.clear();
    }
    co_return devices;
}

void AppAudioRecorder::dispose() {
    if (_source) {
        _source->stop();
        _source.reset();
    }
    if (_stream) _stream->finish();
    _stream.reset();
    _stopwatchStart.reset();
    _filePath.reset();
    if (auto capture = std::exchange(_fileCapture, nullptr)) {
        // Close the file properly even at shutdown; the pump stops with us.
        _worker->run([encoder = capture->encoder] {
            try {
                encoder->finish();
            } catch (...) {
            }
        });
        _worker->waitForDone();
    }
}

} // namespace quorlin
