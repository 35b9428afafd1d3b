#pragma once

#include "data/audio/audio_input_source.h"

#include <QAudioDevice>
#include <QPointer>

#include <memory>

class QAudioSource;
class QIODevice;
class QMediaDevices;

namespace quorlin {

class PcmResampler;

// A real input device through Qt Multimedia. Asks the device for 16-bit mono at the wanted rate and
// converts with swresample when the device cannot deliver that. Qt 6.4 opens the device's plain capture
// stream: it applies no gain control, echo cancellation or noise suppression of its own.
class QtAudioInputSource final : public AudioInputSource {
    Q_OBJECT
public:
    // `deviceId` empty: the system's default input.
    QtAudioInputSource(QByteArray deviceId, int sampleRate, QObject* parent = nullptr);
    ~QtAudioInputSource() override;

    void start() override;
    void stop() override;
    QString description() const override { return _device.description(); }

private:
    void _onReadyRead();
    void _checkStillPresent();
    void _lost(const QString& message);

    QByteArray _deviceId;
    int _sampleRate;
    QAudioDevice _device;
    QAudioSource* _source = nullptr;
    QPointer<QIODevice> _io;
    QMediaDevices* _devices = nullptr;
    std::unique_ptr<PcmResampler> _resampler;
    bool _running = false;
};

} // namespace quorlin
