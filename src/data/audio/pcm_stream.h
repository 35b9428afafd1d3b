#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <deque>
#include <optional>

namespace quorlin {

// The PCM frames of one capture, in order, for one reader. Frames are 16-bit signed little-endian mono at
// sampleRate(), of whatever size the device produces (never assume a frame size). Frames queue up while
// the reader is busy, so nothing is dropped.
class PcmStream : public QObject {
    Q_OBJECT
public:
    explicit PcmStream(int sampleRate, QObject* parent = nullptr);
    ~PcmStream() override;

    // The next frame; nothing once the capture has ended (stopStream, or the end of a virtual microphone's
    // file) and every queued frame was read. Throws AudioCaptureError when the microphone was lost; the
    // frames before the loss are delivered first. One reader at a time.
    QCoro::Task<std::optional<QByteArray>> next();

    int sampleRate() const { return _sampleRate; }
    bool isEnded() const { return _ended; }
    qsizetype queuedFrames() const { return qsizetype(_queue.size()); }

    // Producer side, used by the recorder.
    void push(QByteArray frame);
    void finish();
    void fail(const QString& message);

signals:
    void demand(); // the reader waits on an empty queue

private:
    struct Awaiter;
    void _wake();

    int _sampleRate;
    std::deque<QByteArray> _queue;
    bool _ended = false;
    std::optional<QString> _error;
    std::coroutine_handle<> _waiter;
    bool _wakeQueued = false;
};

} // namespace quorlin
