#pragma once

#include <QDateTime>
#include <QElapsedTimer>

namespace quorlin {

// Wall time and monotonic time, injected into every service that reads the clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;     // local wall time, millisecond precision at least
    virtual qint64 monotonicMs() const = 0; // never goes backwards
    qint64 nowSecs() const { return now().toSecsSinceEpoch(); }
};

class SystemClock final : public Clock {
public:
    SystemClock() { _started.start(); }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 monotonicMs() const override { return _started.elapsed(); }

private:
    QElapsedTimer _started;
};

} // namespace quorlin
