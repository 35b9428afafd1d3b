#include "data/llm/llm_queue.h"

#include <QTimer>

#include <algorithm>

namespace quorlin {

bool LlmQueue::_tryTake() {
    if (_inFlight >= _max || waiting() > 0) return false;
    _peak = std::max(_peak, ++_inFlight);
    return true;
}

void LlmQueue::_wait(Priority priority, std::coroutine_handle<> h) {
    (priority == Priority::user ? _user : _background).push_back(h);
}

void LlmQueue::release() {
    --_inFlight;
    auto& from = !_user.empty() ? _user : _background;
    if (from.empty()) return;
    const std::coroutine_handle<> next = from.front();
    from.pop_front();
    _peak = std::max(_peak, ++_inFlight); // the slot passes to the next one directly
    // Resumed from the event loop, not inside the request that just ended (whose frame is still unwinding).
    QTimer::singleShot(0, [next] { next.resume(); });
}

} // namespace quorlin
