/*
 * Two timer back ends share one handle type: each timer shares a heap bool with its TimerHandle,
 * cancelling only clears that bool, and the firing side checks the bool and the context's liveness
 * before it runs the callback. QtScheduler gives each timer its own heap QTimer, which deletes
 * itself. ManualTime keeps due entries in a multimap keyed by monotonic time and runs them only
 * inside advance(). Scheduler::sleep suspends the coroutine on a single-shot timer from whichever
 * back end it is called on.
 */
#include "core/scheduler.h"

#include <QCoreApplication>
#include <QThread>

namespace quorlin {

namespace {
struct SleepAwaiter {
    Scheduler& scheduler;
    qint64 ms;
    // A zero or negative delay does not suspend, so sleep(0) continues at once without a trip
    // through the event loop.
    bool await_ready() const noexcept { return ms <= 0; }
    void await_suspend(std::coroutine_handle<> h) { scheduler.singleShot(ms, nullptr, [h] { h.resume(); }); }
    void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<> Scheduler::sleep(qint64 ms) { co_await SleepAwaiter{*this, ms}; }

static TimerHandle startQtTimer(qint64 ms, QObject* context, std::function<void()> fn, bool repeat) {
    auto active = std::make_shared<bool>(true);
    // A cancelled timer is deleted on its next tick; parenting it to the application also frees one whose
    // tick never comes (the loop ended first) when the application object goes.
    QObject* owner = QCoreApplication::instance();
    // A QObject cannot have a parent in another thread, so off the application's thread the timer
    // has no parent and only its own deleteLater frees it.
    auto* timer = new QTimer(owner && owner->thread() == QThread::currentThread() ? owner : nullptr);
    timer->setSingleShot(!repeat);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    if (context) QObject::connect(context, &QObject::destroyed, timer, &QObject::deleteLater);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, active, guard, hasContext, fn = std::move(fn), repeat] {
        if (!*active || (hasContext && !guard)) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        // The flag is cleared before fn runs, so isActive() is already false inside the callback.
        if (!repeat) {
            *active = false;
            timer->deleteLater();
        }
        fn();
    });
    // QTimer takes an int, so delays above INT_MAX milliseconds (about 24.8 days) are clamped.
    timer->start(int(std::min<qint64>(ms, std::numeric_limits<int>::max())));
    return TimerHandle(active);
}

TimerHandle QtScheduler::singleShot(qint64 ms, QObject* context, std::function<void()> fn) {
    return startQtTimer(ms, context, std::move(fn), false);
}

TimerHandle QtScheduler::periodic(qint64 ms, QObject* context, std::function<void()> fn) {
    return startQtTimer(ms, context, std::move(fn), true);
}

ManualTime::ManualTime(QDateTime start) : _now(std::move(start)) {}

TimerHandle ManualTime::_add(qint64 ms, qint64 period, QObject* context, std::function<void()> fn) {
    auto active = std::make_shared<bool>(true);
    _due.emplace(_mono + std::max<qint64>(ms, 0),
                 Entry{active, QPointer<QObject>(context), context != nullptr, period, std::move(fn)});
    return TimerHandle(active);
}

TimerHandle ManualTime::singleShot(qint64 ms, QObject* context, std::function<void()> fn) {
    return _add(ms, 0, context, std::move(fn));
}

TimerHandle ManualTime::periodic(qint64 ms, QObject* context, std::function<void()> fn) {
    // A period of 0 marks a single-shot entry, so periodic(0) repeats every 1 ms.
    return _add(ms, std::max<qint64>(ms, 1), context, std::move(fn));
}

void ManualTime::advance(qint64 ms) {
    const qint64 target = _mono + ms;
    // Each pass takes the earliest entry, so a timer that a callback schedules before the target
    // also fires in this advance.
    while (!_due.empty() && _due.begin()->first <= target) {
        auto node = _due.extract(_due.begin());
        Entry& e = node.mapped();
        const qint64 step = node.key() - _mono;
        _mono = node.key();
        _now = _now.addMSecs(step);
        if (!*e.active || (e.hasContext && !e.context)) continue;
        if (e.period > 0) {
            // The entry is queued again before fn runs. With periodic(100) at time 0, advance(250)
            // fires at 100 and at 200, then leaves the clock at 250 with the next firing due at
            // 300.
            _due.emplace(_mono + e.period, e);
        } else {
            *e.active = false;
        }
        e.fn();
    }
    _now = _now.addMSecs(target - _mono);
    _mono = target;
}

int ManualTime::pendingTimers() const {
    int n = 0;
    for (const auto& [due, e] : _due)
        if (*e.active && (!e.hasContext || e.context)) ++n;
    return n;
}

} // namespace quorlin
