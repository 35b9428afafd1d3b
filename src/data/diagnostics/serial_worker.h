#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace quorlin {

// One background thread that runs jobs strictly in the order they were posted.
// Used for disk work that must not stall the event loop but must keep its order (log appends, file writes).
class SerialWorker {
public:
    SerialWorker() {
        _pool.setMaxThreadCount(1);
        _pool.setExpiryTimeout(-1);
    }
    template <typename F>
    auto run(F&& job) {
        return QtConcurrent::run(&_pool, std::forward<F>(job));
    }
    // Blocks until every posted job has run. For shutdown and tests only.
    void waitForDone() { _pool.waitForDone(); }

private:
    QThreadPool _pool;
};

} // namespace quorlin
