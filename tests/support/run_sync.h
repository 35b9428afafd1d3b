/*
 * Runs a QCoro task to completion from synchronous test code by spinning a local QEventLoop until
 * a wrapper coroutine says it has finished. The wrapper (captureInto or captureVoid) awaits the
 * task, stores its value or exception in runSync's locals, sets `done` and quits the loop. runSync
 * then rethrows the stored exception or returns the value. A single-shot timer exits the loop with
 * code 1, and that turns into a runtime_error only while the task is still unfinished.
 */
#pragma once

// Runs a coroutine to completion from a test, rethrowing its exception and failing on a timeout.
// (QCoro::waitFor in 0.8 hangs when the task throws.)

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>

namespace quorlin::test {

namespace detail {
template <typename T>
QCoro::Task<> captureInto(QCoro::Task<T> t, std::optional<T>& out, std::exception_ptr& err, bool& done,
                          QEventLoop& loop) {
    try {
        out.emplace(co_await std::move(t));
    } catch (...) {
        err = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<> captureVoid(QCoro::Task<> t, std::exception_ptr& err, bool& done, QEventLoop& loop) {
    try {
        co_await std::move(t);
    } catch (...) {
        err = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template <typename T>
T runSync(QCoro::Task<T> task, int timeoutMs = 10000) {
    QEventLoop loop;
    std::optional<T> out;
    std::exception_ptr err;
    bool done = false;
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(1); });
    auto runner = detail::captureInto(std::move(task), out, err, done, loop);
    // The task may finish before exec() is reached, and then quit() had no running loop to stop.
    // So exec() is entered only when `done` is still false.
    if (!done && loop.exec() == 1 && !done) throw std::runtime_error("runSync: timeout");
    if (err) std::rethrow_exception(err);
    return std::move(*out);
}

inline void runSync(QCoro::Task<> task, int timeoutMs = 10000) {
    QEventLoop loop;
    std::exception_ptr err;
    bool done = false;
    QTimer::singleShot(timeoutMs, &loop, [&] { loop.exit(1); });
    auto runner = detail::captureVoid(std::move(task), err, done, loop);
    if (!done && loop.exec() == 1 && !done) throw std::runtime_error("runSync: timeout");
    if (err) std::rethrow_exception(err);
}

} // namespace quorlin::test
