/*
 * Keeps the mapped result of one SQL query current, asking the `Params` callback for fresh bound
 * values at the start of every launch. The query then runs either at once on `_connection()`
 * (Inline mode) or as a job handed to `_reader()`, whose outcome comes back through a
 * QFutureWatcher owned by this object. Each run maps the rows into a new value and compares it
 * with the previous one. Only a differing value, or the first run, replaces `_result` and reports
 * a change, so an unchanged result keeps its identity. Errors reach `_finished` as the exception
 * text or the reader's error.
 */
#pragma once

#include "data/database/app_database.h"
#include "data/database/watched_query.h"

#include <QFutureWatcher>

#include <functional>
#include <memory>

namespace quorlin {

// A watched query whose bound parameters are worked out afresh before every run, on the owner's thread.
// For lists with a window that moves with the clock (the trash shows only the last 30 days): the clock is
// read here, never on the reader thread. Otherwise it behaves like WatchedQuery<T>.
template <typename T> class MovingWindowQuery : public WatchedQueryBase {
public:
    using Mapper = std::function<T(const SqlRows&)>;
    using Params = std::function<QVariantList()>;

    MovingWindowQuery(AppDatabase& db, QString sql, Params params, QSet<QString> tables, Mapper map,
                      Mode mode = Mode::Background, QObject* parent = nullptr)
        : WatchedQueryBase(db, std::move(tables), mode, parent), _sql(std::move(sql)),
          _params(std::move(params)), _map(std::move(map)), _result(std::make_shared<const T>()) {
        _begin();
    }

    const T& result() const { return *_result; }
    std::shared_ptr<const T> sharedResult() const { return _result; }

protected:
    void _launch() override {
        // The callback is called here, before the job is built, so it never runs on the reader;
        // the job captures the resulting list by value.
        const QVariantList params = _params();
        if (_mode == Mode::Inline) {
            try {
                Run run = _compute(_connection(), _sql, params, _map, _result, _hasResult);
                _result = run.value;
                _finished(run.changed, {});
            } catch (const std::exception& e) {
                _finished(false, QString::fromUtf8(e.what()));
            }
            return;
        }
        // The job captures copies of the SQL, the mapper and the previous result, so it reads no
        // member of this object while the reader runs it.
        auto job = [sql = _sql, params, map = _map, previous = _result, had = _hasResult](
                       SqliteConnection& conn) { return _compute(conn, sql, params, map, previous, had); };
        auto* watcher = new QFutureWatcher<ReadOutcome<Run>>(this);
        QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            // deleteLater rather than delete, because this lambda is running inside the watcher's
            // own finished signal.
            watcher->deleteLater();
            const ReadOutcome<Run> out = watcher->result();
            if (out.value) {
                _result = out.value->value;
                _finished(out.value->changed, {});
            } else {
                _finished(false, out.error);
            }
        });
        watcher->setFuture(_reader().run(std::move(job)));
    }

private:
    struct Run {
        std::shared_ptr<const T> value;
        bool changed = false;
    };
    static Run _compute(SqliteConnection& conn, const QString& sql, const QVariantList& params,
                        const Mapper& map, const std::shared_ptr<const T>& previous, bool hadResult) {
        auto value = std::make_shared<const T>(map(conn.getAll(sql, params)));
        Run run;
        // The first run always counts as changed, even when the rows map to a value equal to the
        // empty initial T. An equal later value keeps the old pointer, so holders of
        // sharedResult() still see the same object.
        run.changed = !hadResult || !(*value == *previous);
        run.value = run.changed ? std::move(value) : previous;
        return run;
    }

    QString _sql;
    Params _params;
    Mapper _map;
    // Starts as a default-constructed T, so result() is usable before the first run finishes.
    std::shared_ptr<const T> _result;
};

} // namespace quorlin
