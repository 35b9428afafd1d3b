#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>

namespace quorlin {

// A timer started through a Scheduler. Cancelling is idempotent; dropping the handle does not cancel.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<bool> active) : _active(std::move(active)) {}
    void cancel() {
        if (_active) *_active = false;
    }
    bool isActive() const { return _active && *_active; }

private:
    std::shared_ptr<bool> _active;
};

// Single-shot and periodic timers and coroutine sleeps. Real code gets QtScheduler; tests get ManualTime,
// which fires due timers in order when the test advances the clock.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // `context` bounds the callback's life like QTimer::singleShot's receiver; nullptr means none.
    virtual TimerHandle singleShot(qint64 ms, QObject* context, std::function<void()> fn) = 0;
    virtual TimerHandle periodic(qint64 ms, QObject* context, std::function<void()> fn) = 0;

    QCoro::Task<> sleep(qint64 ms);
};

class QtScheduler final : public Scheduler {
public:
    TimerHandle singleShot(qint64 ms, QObject* context, std::function<void()> fn) override;
    TimerHandle periodic(qint64 ms, QObject* context, std::function<void()> fn) override;
};

// Test time: a clock that stands still until advanced, and a scheduler whose timers fire during advance().
class ManualTime final : public Clock, public Scheduler {
public:
    explicit ManualTime(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(9, 0)));

    QDateTime now() const override { return _now; }
    qint64 monotonicMs() const override { return _mono; }

    TimerHandle singleShot(qint64 ms, QObject* context, std::function<void()> fn) override;
    TimerHandle periodic(qint64 ms, QObject* context, std::function<void()> fn) override;

    // Moves time forward, firing every timer that falls due on the way, in due order.
    void advance(qint64 ms);
    void setNow(const QDateTime& t) { _now = t; }
    int pendingTimers() const;

private:
    struct Entry {
        std::shared_ptr<bool> active;
        QPointer<QObject> context;
        bool hasContext;
        qint64 period; // 0 for single-shot
        std::function<void()> fn;
    };
    TimerHandle _add(qint64 ms, qint64 period, QObject* context, std::function<void()> fn);

    QDateTime _now;
    qint64 _mono = 0;
    std::multimap<qint64, Entry> _due; // by monotonic due time; equal times keep insertion order
};

} // namespace quorlin
