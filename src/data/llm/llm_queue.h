#pragma once

#include <QCoroTask>

#include <coroutine>
#include <deque>

namespace quorlin {

// Admission to the language-model servers: at most `maxInFlight` requests at a time (one by default: a local
// Ollama server answers one request after the other anyway, and a burst of titles after a long session must
// not stall a summary the user is waiting for). Waiting requests go in order, those the user started before
// background titles.
//
//   co_await queue.acquire(LlmQueue::Priority::background);
//   LlmQueue::Release done(queue); // frees the slot when the request ends, also by an exception
class LlmQueue {
public:
    enum class Priority { user, background };

    explicit LlmQueue(int maxInFlight = 1) : _max(maxInFlight) {}
    LlmQueue(const LlmQueue&) = delete;
    LlmQueue& operator=(const LlmQueue&) = delete;

    struct Acquire {
        LlmQueue& queue;
        Priority priority;
        bool await_ready() noexcept { return queue._tryTake(); }
        void await_suspend(std::coroutine_handle<> h) { queue._wait(priority, h); }
        void await_resume() const noexcept {}
    };
    // Completes once a slot is free; the caller then owns it until release().
    Acquire acquire(Priority priority) { return Acquire{*this, priority}; }
    void release();

    class Release {
    public:
        explicit Release(LlmQueue& q) : _q(q) {}
        ~Release() { _q.release(); }
        Release(const Release&) = delete;
        Release& operator=(const Release&) = delete;

    private:
        LlmQueue& _q;
    };

    int inFlight() const { return _inFlight; }
    int waiting() const { return int(_user.size() + _background.size()); }
    int peakInFlight() const { return _peak; }

private:
    bool _tryTake();
    void _wait(Priority priority, std::coroutine_handle<> h);

    int _max;
    int _inFlight = 0;
    int _peak = 0;
    std::deque<std::coroutine_handle<>> _user, _background;
};

} // namespace quorlin
