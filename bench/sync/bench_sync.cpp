// Upload figures against the loopback backend on a private PostgreSQL (the backend runs on its own thread, so
// the event-loop figures are the app's alone): requests per 100 queued inserts on one table, ops per request
// for the changes recorded sessions make, and draining 10,000 queued recordings with 2 KB transcripts (time,
// and the longest stall of the event loop meanwhile). Prints "figure <name> <value> <unit>" lines last.

#include "core/app_config.h"
#include "core/async.h"
#include "core/scheduler.h"
#include "data/backend/backend_client.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/database/upload_queue.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/protected_store.h"
#include "data/sync/supabase_connector.h"
#include "data/sync/upload_loop.h"
#include "fakes/sync_backend.h"
#include "support/private_postgres.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// One result line, kept so every figure can be printed again together after the progress output.
struct Figure {
    QString name;
    double value;
    QString unit;
};
// Filled in the order figure() is called; main prints them in that order at the end.
std::vector<Figure> figures;

// Prints and flushes at once so progress shows while the run continues, then stores the value for
// the final summary.
void figure(const QString& name, double value, const QString& unit) {
    figures.push_back({name, value, unit});
    std::printf("  %s = %.2f %s\n", qPrintable(name), value, qPrintable(unit));
    std::fflush(stdout);
}

// The backend on a thread of its own; every call to it goes there and waits.
class BackendThread {
public:
    // The thread runs before the context moves so the blocking call below has an event loop to run
    // on; the backend is created and starts listening on that thread.
    explicit BackendThread(const QString& conninfo) {
        _thread.start();
        _context.moveToThread(&_thread);
        run([&] {
            _backend = new SyncBackend(conninfo);
            _backend->listen();
        });
    }
    // The backend is deleted on its own thread before the thread quits; once its loop has stopped,
    // a blocking queued call would never return.
    ~BackendThread() {
        run([&] { delete _backend; });
        _thread.quit();
        _thread.wait();
    }
    // The caller blocks until f has run on the backend thread, so lambdas may capture the caller's
    // locals by reference; it must not be called from the backend thread itself.
    template <typename F> void run(F f) { QMetaObject::invokeMethod(&_context, f, Qt::BlockingQueuedConnection); }
    int requests(const QString& prefix) {
        int n = 0;
        run([&] { n = _backend->requestCount(prefix); });
        return n;
    }
    void clear() { run([&] { _backend->clearRequests(); }); }
    SyncBackend* backend() { return _backend; }

private:
    QThread _thread;
    QObject _context;
    SyncBackend* _backend = nullptr;
};

// One client device: its own temporary documents directory, database, secrets and backend client.
// Each measurement builds a fresh one so no queue carries over.
struct Device {
    SystemClock clock;
    QtScheduler scheduler;
    QTemporaryDir documents;
    QNetworkAccessManager network;
    InMemoryProtectedStore secrets;
    std::unique_ptr<BackendClient> client;
    std::shared_ptr<SyncDatabase> db;
    std::unique_ptr<SupabaseConnector> connector;

    // The backend's URL and public key are read on the backend thread and written into config
    // before the client is built and initialised.
    Device(BackendThread& backend) {
        AppConfig config = AppConfig::load("/nonexistent", {});
        QString url, key;
        backend.run([&] {
            url = backend.backend()->baseUrl();
            key = backend.backend()->publicKey();
        });
        config.set("supabase_url", url);
        config.set("supabase_anon_key", key);
        client = std::make_unique<BackendClient>(config, secrets, network, clock, scheduler);
        wait(client->initialize());
        db = openSyncDatabase(documents.path());
        connector = std::make_unique<SupabaseConnector>(*client, clock, "http://127.0.0.1:9");
    }

    // Runs a task to completion in a nested event loop. The done flag covers a task that finishes
    // inside fireAndForget: quit() before exec() has no effect, so exec() would otherwise never
    // return.
    static void wait(QCoro::Task<> task) {
        QEventLoop loop;
        bool done = false;
        fireAndForget([](QCoro::Task<> t, bool* done, QEventLoop* loop) -> QCoro::Task<> {
            co_await std::move(t);
            *done = true;
            loop->quit();
        }(std::move(task), &done, &loop));
        if (!done) loop.exec();
    }
    // The coroutine takes its arguments by value so they live in its frame; captures of a
    // temporary lambda would die before the task resumes.
    void signIn(const QString& email, const QString& password) {
        wait([](BackendClient* c, QString e, QString p) -> QCoro::Task<> {
            co_await c->signInWithPassword(e, p);
        }(client.get(), email, password));
    }
    // Repeats upload rounds until the queue reports no pending operations, so it returns only once
    // everything is sent.
    void drainOnce() {
        while (uploadqueue::pendingCount(db->connection()) > 0) wait(connector->uploadData(*db));
    }
};

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// One database server and one backend serve all three measurements, and each block uses its own
// device.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PrivatePostgres postgres;
    postgres.start();
    BackendThread backend(postgres.connectionString());
    // The user is created once; each device signs in as it.
    backend.run([&] { backend.backend()->addUser("bench@example.com", "bench-password"); });

    {
        std::printf("requests per 100 queued inserts on one table\n");
        Device device(backend);
        device.signIn("bench@example.com", "bench-password");
        // All 100 inserts share one write transaction, and each one queues an upload operation.
        device.db->writeTransaction([&] {
            for (int i = 0; i < 100; ++i)
                device.db->execute("insert into recordings (id, title, transcript, duration_ms, created_at) "
                                   "values (?, ?, ?, ?, ?)",
                                   {newId(), QString("r%1").arg(i), "words", 1000, 1800000000});
        });
        // Clearing here leaves only the drain's requests in the count, not the sign-in's; only
        // paths under "/rest/" are counted.
        backend.clear();
        device.drainOnce();
        figure("sync_requests_per_100_inserts", backend.requests("/rest/"), "requests");
    }

    {
        std::printf("recorded sessions: 20 recordings made as the recording controller makes them\n");
        Device device(backend);
        device.signIn("bench@example.com", "bench-password");
        AppDatabase database(device.db, device.clock);
        ProjectRepository projects(database);
        RecordingRepository recordings(database, device.clock);
        Project project;
        // The default project's id is needed for every insert below.
        Device::wait([](ProjectRepository* p, Project* out) -> QCoro::Task<> {
            *out = co_await p->ensureDefaultProject();
        }(&projects, &project));
        // Each session: the row at the start, its length at the end, the final text, an AI title, the
        // audio key once the audio is uploaded.
        for (int i = 0; i < 20; ++i) {
            const Recording r = recordings.insert(QString("/tmp/rec%1.wav").arg(i), 0, project.id, QString());
            recordings.setDuration(r.id, 60000 + i);
            recordings.updateTranscript(r.id, QString("The words of session %1.").arg(i));
            recordings.setTitle(r.id, QString("Session %1").arg(i));
            device.db->execute("update recordings set audio_key = ? where id = ?", {"rec_" + r.id + ".m4a", r.id});
        }
        // Counted before the drain, so ops per request is what was queued divided by the requests
        // that sent it.
        const qint64 ops = uploadqueue::pendingCount(device.db->connection());
        backend.clear();
        device.drainOnce();
        const int requests = backend.requests("/rest/");
        std::printf("  %lld ops in %d requests\n", qlonglong(ops), requests);
        figure("sync_session_mix_ops_per_request", double(ops) / requests, "ops/request");
    }

    {
        std::printf("draining 10,000 queued recordings with 2 KB transcripts through the upload loop\n");
        Device device(backend);
        device.signIn("bench@example.com", "bench-password");
        // "word " is 5 characters, so 410 repeats give 2050 and left(2048) keeps exactly 2048.
        const QString transcript = QString("word ").repeated(410).left(2048);
        device.db->writeTransaction([&] {
            for (int i = 0; i < 10000; ++i)
                device.db->execute("insert into recordings (id, title, transcript, duration_ms, created_at) "
                                   "values (?, ?, ?, ?, ?)",
                                   {newId(), QString("r%1").arg(i), transcript, 1000 + i, 1800000000 + i});
        });
        // The loop stops at the first pass that fails or finds the queue empty, which ends the
        // timed drain.
        UploadLoop loop(*device.db, device.clock, device.scheduler);
        QEventLoop until;
        QObject::connect(&loop, &UploadLoop::passFinished, &until, [&](bool ok, bool empty) {
            if (!ok || empty) until.quit();
        });
        // Gaps between ticks of a 1-ms timer: the longest is the longest the loop was busy with one thing (or
        // the process waited for a core). The same timer on an idle loop for as long is the baseline.
        std::vector<double> gaps;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // Gaps are in milliseconds: nanoseconds divided by 1e6.
            gaps.push_back(sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        // Sorts gaps in place. p99 takes index 0.99 × (count − 1), truncated: 1000 gaps give index
        // 989. 16 ms is about one frame at 60 Hz.
        const auto summary = [&gaps](const char* what) {
            std::sort(gaps.begin(), gaps.end());
            const double longest = gaps.empty() ? 0 : gaps.back();
            const double p99 = gaps.empty() ? 0 : gaps[size_t(0.99 * double(gaps.size() - 1))];
            const auto over = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 16.0; });
            std::printf("  %s: %zu ticks, longest gap %.1f ms, p99 %.1f ms, %lld gaps over 16 ms\n", what, gaps.size(),
                        longest, p99, qlonglong(over));
            return longest;
        };
        backend.clear();
        QElapsedTimer took;
        took.start();
        sinceTick.start();
        // The ticker starts before the upload loop so a stall at its very start is measured too.
        ticker.start(1);
        loop.start(*device.connector);
        until.exec();
        const double secs = took.nsecsElapsed() / 1e9;
        ticker.stop();
        loop.stop();
        const double longest = summary("while draining");
        gaps.clear();
        QEventLoop idle;
        // The baseline runs for the drain's length in whole milliseconds on an otherwise idle
        // event loop.
        QTimer::singleShot(int(secs * 1000), &idle, &QEventLoop::quit);
        sinceTick.restart();
        ticker.start(1);
        idle.exec();
        ticker.stop();
        const double idleLongest = summary("idle loop, same length (baseline)");
        std::printf("  %d requests, %lld left in the queue\n", backend.requests("/rest/"),
                    qlonglong(uploadqueue::pendingCount(device.db->connection())));
        figure("sync_drain_10k_recordings", secs, "s");
        figure("sync_drain_longest_stall", longest, "ms");
        figure("sync_idle_longest_stall_baseline", idleLongest, "ms");
    }

    for (const Figure& f : figures) std::printf("figure %s %.2f %s\n", qPrintable(f.name), f.value, qPrintable(f.unit));
    return 0;
}
