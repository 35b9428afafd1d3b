/*
 * Captures a microphone through Qt Multimedia and emits 16-bit mono PCM at the wanted rate.
 * start() resolves the device, using the sound server's default when none is chosen or the chosen
 * one is gone, asks for the wanted format and, when the device refuses it, opens its preferred
 * format and converts through a PcmResampler. Data flows from the device's readyRead into
 * _onReadyRead, which feeds the watchdog and emits pcmReady. An error stop of the device, or the
 * watchdog's loss report, goes through _lost, which stops the capture and then emits failed().
 */
#include "data/audio/qt_audio_input_source.h"

#include "data/audio/audio_errors.h"
#include "data/audio/pcm_resampler.h"
#include "data/audio/pulse_default_source.h"

#include <QAudioSource>
#include <QMediaDevices>

namespace quorlin {

namespace {
// Maps Qt's sample formats to the resampler's; any other format yields nullopt, which start()
// treats as unusable.
std::optional<PcmSampleFormat> toPcm(QAudioFormat::SampleFormat f) {
    switch (f) {
    case QAudioFormat::UInt8: return PcmSampleFormat::UInt8;
    case QAudioFormat::Int16: return PcmSampleFormat::Int16;
    case QAudioFormat::Int32: return PcmSampleFormat::Int32;
    case QAudioFormat::Float: return PcmSampleFormat::Float;
    default: return std::nullopt;
    }
}

// Whether an input with this id is still listed; the watchdog uses it to tell a vanished device
// from silence.
bool listed(const QByteArray& id) {
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        if (d.id() == id) return true;
    return false;
}
} // namespace

QtAudioInputSource::QtAudioInputSource(QByteArray deviceId, int sampleRate, Clock& clock,
                                       Scheduler& scheduler, QObject* parent)
    : AudioInputSource(parent), _deviceId(std::move(deviceId)), _sampleRate(sampleRate),
      _watchdog(
          clock, scheduler, [this] { return listed(_device.id()); },
          [this](CaptureWatchdog::Loss loss) {
              _lost("The microphone " + _device.description() +
                    (loss == CaptureWatchdog::Loss::gone ? QStringLiteral(" was disconnected.")
                                                         : QStringLiteral(" stopped delivering audio.")));
          }) {}

// The sound server's default, matched against Qt's inputs by id; Qt's own default when the server
// has no default or it matches no listed input.
QAudioDevice QtAudioInputSource::_systemDefaultInput() {
    const QByteArray name = pulseDefaultSourceName();
    if (!name.isEmpty())
        for (const QAudioDevice& d : QMediaDevices::audioInputs())
            if (d.id() == name) return d;
    // No sound server to ask, or its default is not a listed input (a monitor): Qt's choice.
    return QMediaDevices::defaultAudioInput();
}

QtAudioInputSource::~QtAudioInputSource() {
    stop();
}

void QtAudioInputSource::start() {
    if (_running) return;
    // Cleared on every start, so a device from an earlier run is never reused.
    _device = QAudioDevice();
    if (!_deviceId.isEmpty()) {
        for (const QAudioDevice& d : QMediaDevices::audioInputs())
            if (d.id() == _deviceId) _device = d;
    }
    // A chosen microphone that has been unplugged since: record from the default rather than not at all.
    if (_device.isNull()) _device = _systemDefaultInput();
    if (_device.isNull())
        throw AudioCaptureError(QStringLiteral("No microphone found. Connect a microphone and try again."));

    QAudioFormat wanted;
    wanted.setSampleRate(_sampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    // The wanted format when the device takes it, else the device's preferred format.
    QAudioFormat format = _device.isFormatSupported(wanted) ? wanted : _device.preferredFormat();
    // Any mismatch, even in rate alone, goes through the resampler; a sample format it cannot
    // read, or no channels, fails the start.
    if (format != wanted) {
        if (!toPcm(format.sampleFormat()) || format.channelCount() < 1)
            throw AudioCaptureError("The microphone " + _device.description() +
                                    " offers no usable audio format.");
        _resampler = std::make_unique<PcmResampler>(format.sampleRate(), format.channelCount(),
                                                    *toPcm(format.sampleFormat()), _sampleRate);
    }

    _source = new QAudioSource(_device, format, this);
    _io = _source->start();
    // On failure the resampler is dropped too, so a later start begins clean.
    if (!_io || _source->error() != QAudio::NoError) {
        delete _source;
        _source = nullptr;
        _resampler.reset();
        throw AudioCaptureError("Cannot open the microphone " + _device.description() + ".");
    }
    // Set before the signals are connected, since both handlers ignore events while not running.
    _running = true;
    connect(_io, &QIODevice::readyRead, this, &QtAudioInputSource::_onReadyRead);
    connect(_source, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        // Only a stop with an error counts as a loss; a stop that stop() itself causes comes after
        // _running is false.
        if (_running && state == QAudio::StoppedState && _source->error() != QAudio::NoError)
            QMetaObject::invokeMethod(
                this,
                [this] { _lost("The microphone " + _device.description() + " stopped delivering audio."); },
                Qt::QueuedConnection); // stop() deletes the device object, which is still in its signal
    });
    _watchdog.start();
}

void QtAudioInputSource::_onReadyRead() {
    if (!_running || !_io) return;
    const QByteArray raw = _io->readAll();
    // An empty read does not count as audio for the watchdog.
    if (raw.isEmpty()) return;
    _watchdog.fed();
    QByteArray pcm = _resampler ? _resampler->convert(raw) : raw;
    // The resampler may hold samples back and return nothing yet.
    if (!pcm.isEmpty()) emit pcmReady(pcm);
}

void QtAudioInputSource::_lost(const QString& message) {
    stop();
    emit failed(message);
}

void QtAudioInputSource::stop() {
    // A second stop, or a stop after a failed start, does nothing.
    if (!_running) return;
    _running = false;
    _watchdog.stop();
    if (_source) {
        // Disconnected first, so stopping the device cannot reach _onReadyRead or the stateChanged
        // handler.
        _source->disconnect(this);
        if (_io) _io->disconnect(this);
        _source->stop();
        // Deleted now, not later: Qt's PulseAudio source runs the event loop in its destructor, which must
        // not happen inside a test's or the app's own deferred deletions. Never called from its signals.
        delete _source;
        _source = nullptr;
    }
    _resampler.reset();
}

} // namespace quorlin
