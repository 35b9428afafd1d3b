#pragma once

#include "data/audio/audio_input_source.h"
#include "data/audio/capture_watchdog.h"

#include <QAudioDevice>
#include <QPointer>

#include <memory>

class QAudioSource;
class QIODevice;

namespace quorlin {

class Clock;
class PcmResampler;
class Scheduler;

// A real input device through Qt Multimedia. Asks the device for 16-bit mono at the wanted rate and
// converts with swresample when the device cannot deliver that. Qt 6.4 opens the device's plain capture
// stream: it applies no gain control, echo cancellation or noise suppression of its own. A device that goes
// away during the capture is reported through failed() (see CaptureWatchdog).
class QtAudioInputSource final : public AudioInputSource {
    Q_OBJECT
public:
    // `deviceId` empty: the input the user made the default in the system's sound settings.
    QtAudioInputSource(QByteArray deviceId, int sampleRate, Clock& clock, Scheduler& scheduler,
                       QObject* parent = nullptr);
    ~QtAudioInputSource() override;

    void start() override;
    void stop() override;
    QString description() const override { return _device.description(); }

private:
    void _onReadyRead();
    void _lost(const QString& message);
    static QAudioDevice _systemDefaultInput();

    QByteArray _deviceId;
    int _sampleRate;
    QAudioDevice _device;
    QAudioSource* _source = nullptr;
    QPointer<QIODevice> _io;
    std::unique_ptr<PcmResampler> _resampler;
    CaptureWatchdog _watchdog;
    bool _running = false;
};

} // namespace quorlin
