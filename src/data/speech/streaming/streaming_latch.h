#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <vector>

namespace quorlin {

// Opens once; every coroutine waiting on it resumes from the event loop. Copies share one state, so a
// waiter may outlive the object that opens it.
class StreamingLatch {
public:
    StreamingLatch() : _state(std::make_shared<State>()) {}

    void open() {
        if (_state->open) return;
        _state->open = true;
        for (auto h : std::exchange(_state->waiters, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    bool isOpen() const { return _state->open; }

    QCoro::Task<> wait() const {
        const std::shared_ptr<State> state = _state; // keeps the state alive while this waits
        co_await Awaiter{state.get()};
    }

private:
    struct State {
        bool open = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    // A plain pointer: g++ 12 destroys the awaiter temporary of a co_await expression twice, which released an
    // owning pointer once too often.
    struct Awaiter {
        State* state;
        bool await_ready() const noexcept { return state->open; }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::shared_ptr<State> _state;
};

} // namespace quorlin
