#pragma once

#include "data/database/background_reader.h"
#include "data/database/sqlite_connection.h"

#include <QFutureWatcher>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <utility>

namespace quorlin {

class AppDatabase;

// Untyped part of a watched query: listens for changes to the tables it reads and re-runs the query at most
// once per event-loop turn, however many writes happened in that turn. `resultChanged` is emitted only when
// the new result differs from the previous one.
class WatchedQueryBase : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Background, // run on the database's reader thread (big lists: the event loop never waits)
        Inline      // run on the caller's thread at once (small queries; the first result is there on return)
    };

    const QSet<QString>& tables() const { return _tables; }
    bool hasResult() const { return _hasResult; }
    QString lastError() const { return _lastError; }
    int runCount() const { return _runCount; } // queries run so far (for tests and diagnostics)

signals:
    void resultChanged(); // read result() in the slot
    void failed(const QString& message);

protected:
    WatchedQueryBase(AppDatabase& db, QSet<QString> tables, Mode mode, QObject* parent);
    void _begin(); // call at the end of the derived constructor
    // Runs the query: Inline returns after the result is stored; Background calls _finished later.
    virtual void _launch() = 0;
    void _finished(bool changed, const QString& error);
    SqliteConnection& _connection(); // the database's connection (this thread)
    BackgroundReader& _reader();

    AppDatabase& _db;
    Mode _mode;
    bool _hasResult = false;

private:
    void _onTablesChanged(const QSet<QString>& tables);
    void _schedule();
    void _fire();

    QSet<QString> _tables;
    bool _scheduled = false;
    bool _running = false;
    bool _dirty = false;
    int _runCount = 0;
    QString _lastError;
};

// A query that keeps its result up to date. T is what the mapper makes of the rows (e.g. QList<RecordingRow>)
// and must be comparable with ==. In Background mode the mapper and the comparison run on the reader thread, so
// the mapper must not touch shared state.
template <typename T>
class WatchedQuery : public WatchedQueryBase {
public:
    using Mapper = std::function<T(const SqlRows&)>;
    // Works out the bound parameters afresh before every run, on the owner's thread: for lists whose window
    // moves with the clock (the trash shows only the last 30 days), so the clock is never read on the reader.
    using ParamsProvider = std::function<QVariantList()>;

    WatchedQuery(AppDatabase& db, QString sql, QVariantList params, QSet<QString> tables, Mapper map,
                 Mode mode = Mode::Background, QObject* parent = nullptr)
        : WatchedQueryBase(db, std::move(tables), mode, parent), _sql(std::move(sql)), _params(std::move(params)),
          _map(std::move(map)), _result(std::make_shared<const T>()) {
        _begin();
    }
    WatchedQuery(AppDatabase& db, QString sql, ParamsProvider params, QSet<QString> tables, Mapper map,
                 Mode mode = Mode::Background, QObject* parent = nullptr)
        : WatchedQueryBase(db, std::move(tables), mode, parent), _sql(std::move(sql)),
          _paramsProvider(std::move(params)), _map(std::move(map)), _result(std::make_shared<const T>()) {
        _begin();
    }

    // The latest result (default-constructed until the first run has finished).
    const T& result() const { return *_result; }
    std::shared_ptr<const T> sharedResult() const { return _result; }

protected:
    void _launch() override;

private:
    struct Run {
        std::shared_ptr<const T> value;
        bool changed = false;
    };
    static constexpr int kChunkRows = 2000;

    static Run _compute(SqliteConnection& conn, const QString& sql, const QVariantList& params, const Mapper& map,
                        const std::shared_ptr<const T>& previous, bool hadResult) {
        std::shared_ptr<const T> value;
        if constexpr (requires(T& list, const T& other, qsizetype i) {
                          list.append(other);
                          list[i] = other[i];
                          other[i] == other[i];
                      }) {
            // Lists are mapped in pieces, and every row equal to one of the previous result reuses that row's
            // data, so a refresh after a small change costs little memory on top of the list already held.
            T rows;
            qsizetype j = 0; // walks the previous list alongside; copes with single insertions and removals
            const T& old = *previous;
            conn.forEachChunk(sql, params, kChunkRows, [&](const SqlRows& chunk) {
                T mapped = map(chunk);
                for (qsizetype i = 0; i < mapped.size(); ++i) {
                    if (j < old.size() && mapped[i] == old[j]) {
                        mapped[i] = old[j++];
                    } else if (j + 1 < old.size() && mapped[i] == old[j + 1]) {
                        mapped[i] = old[j + 1];
                        j += 2;
                    }
                }
                rows.append(std::move(mapped));
            });
            value = std::make_shared<const T>(std::move(rows));
        } else {
            value = std::make_shared<const T>(map(conn.getAll(sql, params)));
        }
        Run run;
        run.changed = !hadResult || !(*value == *previous);
        run.value = run.changed ? std::move(value) : previous;
        return run;
    }

    QString _sql;
    QVariantList _params;
    ParamsProvider _paramsProvider;
    Mapper _map;
    std::shared_ptr<const T> _result;
};

// Rows as they come, for queries that need no mapping.
using WatchedRows = WatchedQuery<SqlRows>;

template <typename T>
void WatchedQuery<T>::_launch() {
    if (_paramsProvider) _params = _paramsProvider();
    if (_mode == Mode::Inline) {
        try {
            Run run = _compute(_connection(), _sql, _params, _map, _result, _hasResult);
            _result = run.value;
            _finished(run.changed, {});
        } catch (const std::exception& e) {
            _finished(false, QString::fromUtf8(e.what()));
        }
        return;
    }
    auto job = [sql = _sql, params = _params, map = _map, previous = _result,
                had = _hasResult](SqliteConnection& conn) { return _compute(conn, sql, params, map, previous, had); };
    auto* watcher = new QFutureWatcher<ReadOutcome<Run>>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const ReadOutcome<Run> out = watcher->result();
        if (out.value) {
            if (out.value->changed) {
                // Free the previous result on the reader thread: a list of 100,000 rows takes tens of
                // milliseconds to destroy.
                auto old = std::exchange(_result, out.value->value);
                _reader().run([old = std::move(old)](SqliteConnection&) mutable {
                    old.reset();
                    return true;
                });
            }
            _finished(out.value->changed, {});
        } else {
            _finished(false, out.error);
        }
    });
    watcher->setFuture(_reader().run(std::move(job)));
}

} // namespace quorlin
