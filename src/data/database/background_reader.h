#pragma once

#include "data/database/sqlite_connection.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>
#include <type_traits>

namespace quorlin {

// The outcome of a job run off the event loop: a value, or the message of the error that stopped it.
template <typename T>
struct ReadOutcome {
    std::optional<T> value;
    QString error;
};

// Runs big reads on one background thread with its own read-only connection to the database file, so that
// the event loop never waits for them (WAL lets this reader run beside the writer on the GUI thread).
// Jobs run one at a time in the order given and see the data committed when they start.
class BackgroundReader {
public:
    explicit BackgroundReader(QString path);
    ~BackgroundReader(); // waits for the running job, then closes the connection

    // `job(SqliteConnection&)` runs on the reader thread; errors are caught and returned as messages.
    template <typename Job>
    auto run(Job job) -> QFuture<ReadOutcome<std::invoke_result_t<Job&, SqliteConnection&>>> {
        using T = std::invoke_result_t<Job&, SqliteConnection&>;
        auto state = _state;
        auto task = [state, job = std::move(job)]() mutable -> ReadOutcome<T> {
            ReadOutcome<T> out;
            try {
                out.value.emplace(job(state->connection()));
            } catch (const std::exception& e) {
                out.error = QString::fromUtf8(e.what());
            } catch (...) {
                out.error = QStringLiteral("unknown error");
            }
            return out;
        };
        return QtConcurrent::run(&_pool, std::move(task));
    }

    void waitForDone() { _pool.waitForDone(); }

private:
    struct State {
        QString path;
        std::unique_ptr<SqliteConnection> conn;
        SqliteConnection& connection();
    };
    std::shared_ptr<State> _state;
    QThreadPool _pool;
};

} // namespace quorlin
