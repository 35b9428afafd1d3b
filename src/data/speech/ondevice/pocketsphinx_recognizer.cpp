#include "data/speech/ondevice/pocketsphinx_recognizer.h"

#include "core/app_config.h"
#include "core/async.h"
#include "data/audio/audio_errors.h"
#include "data/audio/pcm_stream.h"
#include "data/diagnostics/error_log.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/ondevice_speech_error.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <QPointer>

#include <utility>

namespace quorlin {

namespace {
struct OpenedDecoder {
    std::shared_ptr<SphinxDecoder> decoder;
    QString problem;
};
} // namespace

PocketSphinxRecognizer::Options PocketSphinxRecognizer::Options::fromConfig(const AppConfig& config) {
    Options o;
    o.decoder.model = SphinxModelPaths::fromConfig(config);
    o.decoder.commandPhrases = onDeviceCommandPhrases();
    o.audioDir = QDir(config.documentsDir()).filePath(QStringLiteral("recordings"));
    return o;
}

PocketSphinxRecognizer::PocketSphinxRecognizer(Options options, AppAudioRecorder& recorder, QObject* parent)
    : SpeechRecognizer(parent), _options(std::move(options)), _recorder(recorder) {}

PocketSphinxRecognizer::~PocketSphinxRecognizer() {
    // Let a pump that waits for the next session end now (it sees _closing), and release a capture that is
    // still ours, which also ends a pump waiting for audio (it resumes later and finds us gone).
    _closing = true;
    emit _wake();
    if (_stream && !_stream->isEnded()) _recorder.dispose();
    // A job still running holds its own reference to the decoder; wait so it is freed before we return.
    _worker.waitForDone();
}

QCoro::Task<bool> PocketSphinxRecognizer::initialize() {
    if (_decoder) co_return true;
    QPointer<PocketSphinxRecognizer> self(this);
    auto job = [options = _options.decoder]() -> OpenedDecoder {
        try {
            return {std::shared_ptr<SphinxDecoder>(SphinxDecoder::open(options)), {}};
        } catch (const OnDeviceSpeechError& e) {
            return {nullptr, e.message()};
        } catch (const std::exception& e) {
            return {nullptr, QString::fromUtf8(e.what())};
        }
    };
    auto future = _worker.run(std::move(job));
    const OpenedDecoder opened = co_await future;
    if (!self) co_return false;
    if (!opened.decoder) throw OnDeviceSpeechError(opened.problem);
    if (!_decoder) _decoder = opened.decoder;
    co_return true;
}

QCoro::Task<> PocketSphinxRecognizer::listen(ListenRequest request) {
    Q_UNUSED(request); // PocketSphinx always runs on the device and always has partial results
    if (_listening) co_return;
    if (!_decoder) throw OnDeviceSpeechError(QStringLiteral("The on-device speech recognizer is not ready."));
    if (_inputEnded) throw OnDeviceSpeechError(QStringLiteral("The microphone input has ended."));
    _listening = true;
    _lastPartial.clear();
    if (!_stream) {
        QPointer<PocketSphinxRecognizer> self(this);
        const int generation = _generation;
        co_await _openAudioFile();
        if (!self) co_return;
        std::shared_ptr<PcmStream> stream;
        std::exception_ptr failure;
        try {
            if (generation == _generation) stream = co_await _recorder.startPcmStream(_options.device, kSampleRate);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            _listening = false;
            co_await _closeAudioFile();
            std::rethrow_exception(failure);
        }
        if (generation != _generation) { // stop() came first: this capture is not wanted any more
            if (stream) co_await _recorder.stopStream();
            if (self) co_await _closeAudioFile();
            co_return;
        }
        _stream = stream;
        _pumpRunning = true;
        fireAndForget(_pump(stream));
        // Announced once the microphone is open as well: a file whose capture did not start is not kept.
        if (_wav) emit audioFileOpened(_audioPath);
        if (!self) co_return;
    }
    emit status(QStringLiteral("listening"));
    emit _wake();
}

QCoro::Task<> PocketSphinxRecognizer::stop() {
    ++_generation;
    if (!_stream) {
        _listening = false;
        co_return;
    }
    QPointer<PocketSphinxRecognizer> self(this);
    const std::shared_ptr<PcmStream> stream = _stream;
    _draining = true;
    emit _wake();
    // Our capture may already have ended (end of a virtual microphone's file, or another capture took the
    // recorder over): then there is nothing of ours to stop.
    if (!stream->isEnded()) co_await _recorder.stopStream();
    if (!self) co_return;
    if (_pumpRunning) co_await qCoro(this, &PocketSphinxRecognizer::_pumpEnded);
    if (!self) co_return;
    co_await _closeAudioFile();
    if (!self) co_return;
    _stream.reset();
    _listening = false;
    _draining = false;
    _inputEnded = false;
}

qint64 PocketSphinxRecognizer::recordedAudioMs() const {
    return _wav ? _wav->durationMs() : _audioMs;
}

QCoro::Task<> PocketSphinxRecognizer::_openAudioFile() {
    _audioPath.clear();
    _audioMs = 0;
    _decodedBytes = 0;
    _transcribedMs = 0;
    _audioNotSavedReported = false;
    if (_options.audioDir.isEmpty()) co_return;
    QPointer<PocketSphinxRecognizer> self(this);
    const QString path = QDir(_options.audioDir)
                             .filePath(QStringLiteral("ondevice_") + QUuid::createUuid().toString(QUuid::Id128) +
                                       QStringLiteral(".wav"));
    try {
        if (!QDir().mkpath(_options.audioDir))
            throw std::runtime_error("cannot create the folder " + _options.audioDir.toStdString());
        auto wav = co_await StreamingWavWriter::open(path, kSampleRate);
        if (!self) co_return;
        _wav = std::move(wav);
        _audioPath = path;
    } catch (...) {
        // The words still count: recognition goes on without the audio, and the user is told.
        if (self) _reportAudioNotSaved(describeException(std::current_exception()));
    }
}

void PocketSphinxRecognizer::_checkAudioWrites(const StreamingWavWriter& wav) {
    if (!_audioNotSavedReported && wav.writeFailed())
        _reportAudioNotSaved(QStringLiteral("A write to %1 failed; it keeps the audio before it").arg(wav.path()));
}

void PocketSphinxRecognizer::_reportAudioNotSaved(const QString& why) {
    if (std::exchange(_audioNotSavedReported, true)) return;
    ErrorLog::instance().warn(
        QStringLiteral("OnDeviceSpeech"),
        QStringLiteral("The recording's audio is no longer saved (recognition goes on)"), why);
    emit audioWriteFailed();
}

QCoro::Task<> PocketSphinxRecognizer::_closeAudioFile() {
    if (!_wav) co_return;
    QPointer<PocketSphinxRecognizer> self(this);
    std::shared_ptr<StreamingWavWriter> wav(std::move(_wav));
    co_await wav->finalize();
    if (!self) co_return;
    _checkAudioWrites(*wav); // the last writes may have failed after the pump's last look
    _audioMs = wav->durationMs();
    if (_audioMs == 0) { // nothing was heard: no file to keep
        QFile::remove(wav->path());
        _audioPath.clear();
    }
}

// The text reported reflects the audio decoded so far: its position goes with it, set before the result is
// emitted so that listeners read the position of the text they are given.
void PocketSphinxRecognizer::_reportResult(const QString& words, bool isFinal) {
    _transcribedMs = _decodedBytes / (kSampleRate / 1000 * 2);
    emit result(words, isFinal);
}

void PocketSphinxRecognizer::_handle(const SphinxDecoder::Step& step) {
    if (step.ended) {
        _lastPartial.clear();
        if (!step.words.isEmpty())
            _reportResult(step.words, true);
        else
            emit error(QStringLiteral("error_no_match"), false);
        if (_listening) {
            _listening = false;
            emit status(QStringLiteral("notListening"));
        }
    } else if ((_listening || _draining) && !step.words.isEmpty() && step.words != _lastPartial) {
        _lastPartial = step.words;
        _reportResult(step.words, false);
    }
}

QCoro::Task<> PocketSphinxRecognizer::_pump(std::shared_ptr<PcmStream> stream) {
    QPointer<PocketSphinxRecognizer> self(this);
    const std::shared_ptr<SphinxDecoder> decoder = _decoder;
    QByteArray block;
    std::optional<QString> lost;
    auto decodeJob = [decoder](QByteArray pcm) {
        return [decoder, pcm = std::move(pcm)]() {
            return decoder->feed(reinterpret_cast<const qint16*>(pcm.constData()), pcm.size() / 2);
        };
    };
    for (;;) {
        if (!_listening && !_draining) {
            co_await qCoro(this, &PocketSphinxRecognizer::_wake);
            if (!self || _closing) co_return;
            continue;
        }
        std::optional<QByteArray> frame;
        try {
            frame = co_await stream->next();
        } catch (const AudioCaptureError& e) {
            lost = QString::fromUtf8(e.what());
        }
        if (!self) co_return;
        if (!frame) break;
        if (_wav) {
            _wav->add(*frame);
            _checkAudioWrites(*_wav); // a failed write shows on a later frame: the writer works behind us
        }
        block += *frame;
        if (block.size() >= kBlockBytes) {
            _decodedBytes += block.size();
            auto future = _worker.run(decodeJob(std::exchange(block, QByteArray())));
            const SphinxDecoder::Step step = co_await future;
            if (!self) co_return;
            _handle(step);
        }
    }
    // The input ended: recognise the rest and close the utterance.
    if (block.size() >= 2) {
        _decodedBytes += block.size();
        auto future = _worker.run(decodeJob(std::exchange(block, QByteArray())));
        const SphinxDecoder::Step step = co_await future;
        if (!self) co_return;
        _handle(step);
    }
    auto finishJob = [decoder]() { return decoder->finish(); };
    auto finished = _worker.run(std::move(finishJob));
    const QString words = co_await finished;
    if (!self) co_return;
    _lastPartial.clear();
    if (!words.isEmpty()) _reportResult(words, true);
    const bool wasListening = std::exchange(_listening, false);
    if (!_draining) {
        // Ended by itself: a lost microphone is an error; the end of a file is the end of the session.
        _inputEnded = true;
        if (lost)
            emit error(*lost, true);
        else if (wasListening)
            emit status(QStringLiteral("done"));
    }
    _pumpRunning = false;
    emit _pumpEnded();
}

} // namespace quorlin
