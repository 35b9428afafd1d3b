/*
 * Plays a WAV file as if it were a microphone. start walks the RIFF chunks to find the format and
 * the data, builds a resampler to the wanted rate and, unless pace is fast, arms a periodic timer.
 * Each tick, or each requestMore call in fast pace, goes through _deliver. _deliver reads whole
 * frames, loops or ends at the data's end, and emits pcmReady with converted audio. _end flushes
 * the resampler before ended; stop (also run by the destructor) cancels the timer and closes the
 * file, and _running guards every entry point.
 */
#include "data/audio/wav_file_input_source.h"

#include "core/app_config.h"
#include "core/clock.h"
#include "data/audio/audio_errors.h"
#include "data/audio/pcm_resampler.h"

#include <QFileInfo>
#include <QtEndian>

namespace quorlin {

VirtualMicSettings VirtualMicSettings::fromConfig(const AppConfig& config) {
    VirtualMicSettings s;
    s.file = config.value("mic_file").trimmed();
    // Only the word "fast", in any case, selects fast pace; anything else, including an empty
    // value, means real time.
    s.fast = config.value("mic_pace").trimmed().compare("fast", Qt::CaseInsensitive) == 0;
    const QString loop = config.value("mic_loop").trimmed().toLower();
    // Only "1", "true" or "yes", compared after lowering, turn looping on.
    s.loop = loop == "1" || loop == "true" || loop == "yes";
    return s;
}

WavFileInputSource::WavFileInputSource(VirtualMicSettings settings, int sampleRate, Clock& clock,
                                       Scheduler& scheduler, QObject* parent)
    : AudioInputSource(parent), _settings(std::move(settings)), _sampleRate(sampleRate), _clock(clock),
      _scheduler(scheduler) {}

WavFileInputSource::~WavFileInputSource() {
    stop();
}

QString WavFileInputSource::description() const {
    return "Virtual microphone (" + QFileInfo(_settings.file).fileName() + ")";
}

void WavFileInputSource::start() {
    if (_running)
        return;
    // One message is shared by every format rejection below.
    const QString unusable =
        "The virtual microphone file " + _settings.file + " is not a 16-bit PCM WAV file.";
    _file.setFileName(_settings.file);
    if (!_file.open(QIODevice::ReadOnly))
        throw AudioCaptureError("Cannot open the virtual microphone file " + _settings.file + ": " +
                                _file.errorString());
    // Walk the RIFF chunks: files from other tools carry LIST or fact chunks and extensible fmt chunks.
    const QByteArray riff = _file.read(12);
    if (riff.size() < 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE")
        throw AudioCaptureError(unusable);
    int channels = 0, bits = 0, format = 0;
    while (true) {
        const QByteArray head = _file.read(8);
        if (head.size() < 8)
            throw AudioCaptureError(unusable);
        // The chunk size sits in bytes 4 to 7 of each 8-byte chunk header and does not include the
        // pad byte.
        const quint32 size = qFromLittleEndian<quint32>(head.constData() + 4);
        if (head.startsWith("fmt ")) {
            // Reading the whole chunk also consumes the extra bytes of an extensible fmt chunk;
            // only the first 16 bytes are decoded.
            const QByteArray fmt = _file.read(size);
            if (fmt.size() < 16)
                throw AudioCaptureError(unusable);
            format = qFromLittleEndian<quint16>(fmt.constData());
            channels = qFromLittleEndian<quint16>(fmt.constData() + 2);
            _inRate = int(qFromLittleEndian<quint32>(fmt.constData() + 4));
            bits = qFromLittleEndian<quint16>(fmt.constData() + 14);
            // RIFF chunks are padded to an even length, so an odd size is followed by one pad byte
            // that must be skipped.
            if (size % 2)
                _file.read(1);
        } else if (head.startsWith("data")) {
            _dataStart = _file.pos();
            const qint64 rest = _file.size() - _dataStart;
            // A header never finalised says 0 (or too much): the file's length is the truth then.
            _dataBytes = (size == 0 || size > rest) ? rest : size;
            break;
        } else if (!_file.seek(_file.pos() + size + (size % 2))) {
            throw AudioCaptureError(unusable);
        }
    }
    // Accepts format 1 or 0xFFFE with 16 bits per sample, any channel count of at least one, and a
    // positive rate.
    if ((format != 1 && format != 0xFFFE) || bits != 16 || channels < 1 || _inRate <= 0)
        throw AudioCaptureError(unusable);
    _frameBytes = 2 * channels;
    // Trims the data to whole frames: 1003 data bytes in stereo, with 4-byte frames, become 1000,
    // so no pass ends in the middle of a frame.
    _dataBytes -= _dataBytes % _frameBytes;
    // A new resampler is built on every start from the file's rate and channel count, with output
    // at _sampleRate.
    _resampler = std::make_unique<PcmResampler>(_inRate, channels, PcmSampleFormat::Int16, _sampleRate);
    _readInData = 0;
    _framesDelivered = 0;
    // This is the pace baseline for _tick; _framesDelivered counts from here.
    _startedMs = _clock.monotonicMs();
    _running = true;
    if (!_settings.fast)
        _timer = _scheduler.periodic(kTickMs, this, [this] { _tick(); });
}

void WavFileInputSource::_tick() {
    if (!_running)
        return;
    // Deliver what the wall clock says is due, so timer jitter never changes the pace over time.
    const qint64 due = (_clock.monotonicMs() - _startedMs) * _inRate / 1000;
    if (due > _framesDelivered)
        _deliver(due - _framesDelivered);
}

void WavFileInputSource::requestMore() {
    if (_running && _settings.fast)
        _deliver(qint64(_inRate) * kFastFrameMs / 1000);
}

bool WavFileInputSource::_deliver(qint64 frames) {
    QByteArray raw;
    while (frames > 0 && _running) {
        if (_readInData >= _dataBytes) {
            // Without looping the read stops at the end. An empty data chunk also stops it,
            // because rewinding would yield no bytes and the loop would never finish.
            if (!_settings.loop || _dataBytes == 0)
                break;
            // Looping rewinds to the start of the data chunk, not the start of the file, so header
            // bytes are never read as samples.
            if (!_file.seek(_dataStart)) {
                stop();
                emit failed("The virtual microphone stopped delivering audio.");
                return false;
            }
            _readInData = 0;
        }
        // Reads never go past the end of the data chunk, so chunks that follow it are never taken
        // as audio.
        const qint64 want = std::min(frames * _frameBytes, _dataBytes - _readInData);
        const QByteArray got = _file.read(want);
        if (got.size() < want) {
            // The file got shorter under us: as if the device had been unplugged.
            if (!got.isEmpty())
                emit pcmReady(_resampler->convert(got));
            stop();
            emit failed("The virtual microphone was disconnected.");
            return false;
        }
        // Bytes gather across loop passes and are converted in one call, so each _deliver emits
        // pcmReady at most once on success.
        raw += got;
        _readInData += want;
        frames -= want / _frameBytes;
        _framesDelivered += want / _frameBytes;
    }
    if (!raw.isEmpty()) {
        const QByteArray pcm = _resampler->convert(raw);
        // The resampler may hold input back and return nothing yet.
        if (!pcm.isEmpty())
            emit pcmReady(pcm);
    }
    // _end runs only after a non-looping pass has consumed all the data; because stop clears
    // _running, it runs once.
    if (_running && _readInData >= _dataBytes && !_settings.loop)
        _end();
    return true;
}

void WavFileInputSource::_end() {
    // The tail is taken before stop and emitted after it, so the last resampled samples arrive
    // before ended.
    const QByteArray tail = _resampler ? _resampler->flush() : QByteArray();
    stop();
    if (!tail.isEmpty())
        emit pcmReady(tail);
    emit ended();
}

void WavFileInputSource::stop() {
    // A second call, or the destructor after _end, does nothing.
    if (!_running)
        return;
    _running = false;
    _timer.cancel();
    _file.close();
}

} // namespace quorlin
