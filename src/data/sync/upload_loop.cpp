/*
 * Runs upload passes through a connector, one at a time. start() watches the queue table and
 * schedules a pass at once; each pass calls uploadData until the queue is empty, an upload throws,
 * or the generation changes. The generation counter ties every scheduled timer and running pass to
 * the start() that made it, so anything left over after stop() or a new start() ends without
 * touching state. A failed pass reschedules after kRetryDelayMs, and a write seen during a pass
 * asks for another after kThrottleMs.
 */
#include "data/sync/upload_loop.h"

#include "core/async.h"
#include "data/database/sync_database.h"
#include "data/sync/supabase_connector.h"

#include <QTimer>

namespace quorlin {

UploadLoop::UploadLoop(SyncDatabase& database, const Clock& clock, Scheduler& scheduler, QObject* parent)
    : QObject(parent), _database(database), _clock(clock), _scheduler(scheduler) {}

UploadLoop::~UploadLoop() {
    stop();
}

void UploadLoop::start(SupabaseConnector& connector) {
    stop();
    _connector = &connector;
    ++_generation;
    _watch = connect(&_database, &SyncDatabase::tablesChanged, this, [this](const QSet<QString>& tables) {
        if (!tables.contains(QStringLiteral("ps_crud"))) return;
        // During a pass a write only sets _again; the running pass re-checks the queue itself.
        if (_uploading) {
            _again = true;
            return;
        }
        // Example: a pass ended at 10,000 ms and a write lands at 10,300 ms, so the delay is
        // 10,000 + 1,000 − 10,300 = 700 ms; at 11,500 ms it is 0. _lastEndMs starts at
        // −kThrottleMs, so the first write waits 0.
        _schedule(std::max<qint64>(0, _lastEndMs + kThrottleMs - _clock.monotonicMs()));
    });
    _schedule(0);
}

void UploadLoop::stop() {
    _connector = nullptr;
    // A running pass sees the new generation at its next check and exits without emitting; stop()
    // reports uploading false itself below.
    ++_generation;
    _timer.cancel();
    disconnect(_watch);
    if (_uploading) {
        _uploading = false;
        emit uploadingChanged();
    }
}

void UploadLoop::_schedule(qint64 delayMs) {
    // Only one timer at a time: a request while one is pending is dropped, even with a shorter
    // delay.
    if (!_connector || _timer.isActive()) return;
    const quint64 generation = _generation;
    const auto go = [this, generation] {
        // The generation is checked when the timer fires, so a timer outliving stop() or a restart
        // does nothing.
        if (generation == _generation && !_uploading) fireAndForget(_run(generation));
    };
    if (delayMs <= 0) {
        // Next turn of the event loop, not a timed wait.
        auto active = std::make_shared<bool>(true);
        // _timer holds this shot's shared flag; the callback runs only while it is set and clears
        // it when it fires.
        _timer = TimerHandle(active);
        QTimer::singleShot(0, this, [active, go] {
            if (!*active) return;
            *active = false;
            go();
        });
    } else {
        _timer = _scheduler.singleShot(delayMs, this, go);
    }
}

QCoro::Task<> UploadLoop::_run(quint64 generation) {
    _uploading = true;
    emit uploadingChanged();
    bool ok = true;
    bool empty = false;
    while (generation == _generation && _connector) {
        // Cleared on every iteration, so it records only writes after the latest queue check.
        _again = false;
        // Whether anything is queued, not how much: counting a long queue scans it (about 20 ms for 10,000).
        if (!_database.getOptional(QStringLiteral("SELECT 1 FROM ps_crud LIMIT 1"))) {
            empty = true;
            break;
        }
        try {
            co_await _connector->uploadData(_database);
        } catch (...) {
            ok = false; // logged by the connector; the batch stays queued
            break;
        }
    }
    if (generation != _generation) co_return; // stopped meanwhile: stop() already reported it
    _uploading = false;
    // The throttle in start() measures from this moment.
    _lastEndMs = _clock.monotonicMs();
    emit uploadingChanged();
    emit passFinished(ok, empty);
    if (!ok)
        _schedule(kRetryDelayMs);
    else if (_again)
        _schedule(kThrottleMs);
}

} // namespace quorlin
