#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace quorlin {

// One opened microphone, real or virtual, delivering 16-bit signed little-endian mono PCM at the rate it
// was created for. Everything above it (the recorder, its file and stream modes) is the same for both.
class AudioInputSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioInputSource() override = default;

    // Opens the device. Throws AudioCaptureError with a message for the user when it cannot.
    virtual void start() = 0;
    // Closes the device; no signal follows. Safe to call more than once.
    virtual void stop() = 0;
    // Sources that deliver as fast as they are read produce their next frame when asked; others ignore it.
    virtual void requestMore() {}
    virtual QString description() const = 0;

signals:
    void pcmReady(const QByteArray& frame);
    void failed(const QString& message); // the device was lost; nothing more will arrive
    void ended();                        // the input came to its end (a virtual microphone's file)
    // The capture goes on from another input, named as the user knows it (the system default changed).
    void switched(const QString& description);
};

} // namespace quorlin
