/*
 * Sets up a one-thread pool. The read-only connection opens lazily, inside the first job.
 */
#include "data/database/background_reader.h"

namespace quorlin {

BackgroundReader::BackgroundReader(QString path) : _state(std::make_shared<State>()) {
    _state->path = std::move(path);
    _pool.setMaxThreadCount(1);
    // A negative timeout means the pool thread never expires, so every job runs on the same
    // thread.
    _pool.setExpiryTimeout(-1);
}

BackgroundReader::~BackgroundReader() {
    _pool.waitForDone();
    _state->conn.reset();
}

SqliteConnection& BackgroundReader::State::connection() {
    if (!conn) conn = SqliteConnection::open(path, SqliteConnection::Mode::ReadOnly);
    return *conn;
}

} // namespace quorlin
