#include "data/audio/pcm_stream.h"

#include "data/audio/audio_errors.h"

#include <QMetaObject>

namespace quorlin {

struct PcmStream::Awaiter {
    PcmStream& stream;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept { stream._waiter = h; }
    void await_resume() const noexcept {}
};

PcmStream::PcmStream(int sampleRate, QObject* parent) : QObject(parent), _sampleRate(sampleRate) {}

PcmStream::~PcmStream() = default;

QCoro::Task<std::optional<QByteArray>> PcmStream::next() {
    while (true) {
        if (!_queue.empty()) {
            QByteArray frame = std::move(_queue.front());
            _queue.pop_front();
            co_return frame;
        }
        if (_error)
            throw AudioCaptureError(*_error);
        if (_ended)
            co_return std::nullopt;
        emit demand(); // a source paced by its reader may push right here
        if (!_queue.empty())
            continue;
        co_await Awaiter{*this};
    }
}

void PcmStream::_wake() {
    // Resume the reader from the event loop, never from inside a producer's callback: the reader may stop
    // the capture, which must not happen while the device is still in its own signal.
    if (!_waiter || _wakeQueued)
        return;
    _wakeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _wakeQueued = false;
            if (auto h = std::exchange(_waiter, {}))
                h.resume();
        },
        Qt::QueuedConnection);
}

void PcmStream::push(QByteArray frame) {
    if (_ended || _error || frame.isEmpty())
        return;
    _queue.push_back(std::move(frame));
    _wake();
}

void PcmStream::finish() {
    if (_ended || _error)
        return;
    _ended = true;
    _wake();
}

void PcmStream::fail(const QString& message) {
    if (_ended || _error)
        return;
    _error = message;
    _wake();
}

} // namespace quorlin
