#pragma once

#include "core/scheduler.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>

#include <functional>

namespace quorlin {

class SupabaseConnector;
class SyncDatabase;

// The upload half of the sync client: while connected, it hands the connector one batch after another until
// the queue is empty, one pass at a time. A local write starts the next pass at most once a second
// (kThrottleMs after the previous one ended); a failed pass keeps its batch and the next try comes
// kRetryDelayMs later. Disconnecting stops it between requests; a request in flight finishes, and its batch
// is completed only if the whole pass got through.
class UploadLoop : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadingChanged)
public:
    static constexpr qint64 kThrottleMs = 1000;
    static constexpr qint64 kRetryDelayMs = 5000;

    UploadLoop(SyncDatabase& database, const Clock& clock, Scheduler& scheduler, QObject* parent = nullptr);
    ~UploadLoop() override;

    // Starts uploading through `connector` (which must outlive the loop's running state); stop() ends it.
    void start(SupabaseConnector& connector);
    void stop();
    bool isRunning() const { return _connector; }
    bool uploading() const { return _uploading; }

signals:
    void uploadingChanged();
    // After each pass: whether it got through, and whether the queue is now empty.
    void passFinished(bool ok, bool queueEmpty);

private:
    void _schedule(qint64 delayMs);
    QCoro::Task<> _run(quint64 generation);

    SyncDatabase& _database;
    const Clock& _clock;
    Scheduler& _scheduler;
    SupabaseConnector* _connector = nullptr;
    quint64 _generation = 0;
    bool _uploading = false;
    bool _again = false; // a write arrived during the pass
    qint64 _lastEndMs = -kThrottleMs;
    TimerHandle _timer;
    QMetaObject::Connection _watch;
};

} // namespace quorlin
