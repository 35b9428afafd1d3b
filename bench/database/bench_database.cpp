// Database figures: writes through the replicated views against a plain table, the storage layout of the
// internal tables, the refresh of the watched list of all live recordings, event-loop stalls during that
// refresh, and peak memory with 100,000 recordings loaded. Prints "figure <name> <value> <unit>" lines last.
//
//   build-db/bench/bench_database            (all stages; about a minute)
//   build-db/bench/bench_database --quick    (10,000-recording stages only)
//   build-db/bench/bench_database --refresh-100k (the 100,000-recording refresh alone, for a profiler)
//   build-db/bench/bench_database --memory [--followed]  (the memory stage alone, as the child runs it)
//   --no-copy-at-load (with any of these): lists do not keep a copy of their first result, so the first row
//   change copies the list as it did before; for comparing both in one sitting.

#include "core/clock.h"
#include "data/database/app_database.h"
#include "data/database/keyed_list_model.h"
#include "data/database/sync_database.h"
#include "data/database/watched_query.h"
#include "library_fill.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

using namespace quorlin;
using namespace quorlin::bench;

namespace {

struct Figure {
    QString name;
    double value;
    QString unit;
};
std::vector<Figure> figures;
bool noCopyAtLoad = false; // --no-copy-at-load

void figure(const QString& name, double value, const QString& unit) {
    figures.push_back({name, value, unit});
    std::printf("  %s = %.2f %s\n", qPrintable(name), value, qPrintable(unit));
    std::fflush(stdout);
}

// The list as a screen holds it: an item model following the watched query.
class RecordingListModel : public KeyedListModelOf<RecordingRow> {
public:
    using KeyedListModelOf::follow;

protected:
    QHash<int, QByteArray> _roles() const override { return {{FirstRole, "title"}}; }
    QVariant _rowData(const RecordingRow& row, int) const override { return row.title; }
};

// Runs the event loop until the model shows a change (any row signal).
bool waitForModel(QAbstractItemModel& model, int timeoutMs) {
    QEventLoop loop;
    bool got = false;
    auto done = [&] {
        got = true;
        loop.quit();
    };
    QList<QMetaObject::Connection> cs{
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &loop, done),
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &loop, done),
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &loop, done),
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &loop, done),
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &loop, done)};
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    for (const auto& c : cs) QObject::disconnect(c);
    return got;
}

// Newest first, as kListQuery orders.
bool newestFirst(const RecordingRow& a, const RecordingRow& b) {
    const qint64 x = a.createdAt.toSecsSinceEpoch(), y = b.createdAt.toSecsSinceEpoch();
    return x != y ? x > y : a.id < b.id;
}

// Runs the event loop until the query reports a new result.
bool waitForResult(WatchedQueryBase& query, int timeoutMs) {
    QEventLoop loop;
    bool got = false;
    auto c = QObject::connect(&query, &WatchedQueryBase::resultChanged, &loop, [&] {
        got = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return got;
}

// CPU time used by the calling thread: what this thread did, whatever else the machine was running.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

long peakRssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// ---- 1. writes through the view vs a plain table; JSON vs typed internal tables ----

const char* kJsonLayout = R"SQL(
CREATE TABLE ps_json__recordings (id TEXT PRIMARY KEY NOT NULL, data TEXT);
CREATE VIEW recordings_json (id, project_id, title, audio_path, audio_key, transcript, duration_ms, created_at, summary,
  summary_key_ideas_json, summary_actions_json, summary_generated_at, summary_model, kind, listen, listen_excluded,
  updated_at, deleted_at) AS SELECT id,
  CAST(data ->> '$.project_id' AS TEXT), CAST(data ->> '$.title' AS TEXT), CAST(data ->> '$.audio_path' AS TEXT),
  CAST(data ->> '$.audio_key' AS TEXT), CAST(data ->> '$.transcript' AS TEXT), CAST(data ->> '$.duration_ms' AS INTEGER),
  CAST(data ->> '$.created_at' AS INTEGER), CAST(data ->> '$.summary' AS TEXT),
  CAST(data ->> '$.summary_key_ideas_json' AS TEXT), CAST(data ->> '$.summary_actions_json' AS TEXT),
  CAST(data ->> '$.summary_generated_at' AS INTEGER), CAST(data ->> '$.summary_model' AS TEXT),
  CAST(data ->> '$.kind' AS TEXT), CAST(data ->> '$.listen' AS INTEGER), CAST(data ->> '$.listen_excluded' AS INTEGER),
  CAST(data ->> '$.updated_at' AS INTEGER), CAST(data ->> '$.deleted_at' AS INTEGER)
  FROM ps_json__recordings;
CREATE TRIGGER recordings_json_insert INSTEAD OF INSERT ON recordings_json FOR EACH ROW BEGIN
  INSERT INTO ps_json__recordings (id, data) VALUES (NEW.id, json_object('project_id', NEW.project_id, 'title', NEW.title,
    'audio_path', NEW.audio_path, 'audio_key', NEW.audio_key, 'transcript', NEW.transcript, 'duration_ms', NEW.duration_ms,
    'created_at', NEW.created_at, 'summary', NEW.summary, 'summary_key_ideas_json', NEW.summary_key_ideas_json,
    'summary_actions_json', NEW.summary_actions_json, 'summary_generated_at', NEW.summary_generated_at,
    'summary_model', NEW.summary_model, 'kind', NEW.kind, 'listen', NEW.listen, 'listen_excluded', NEW.listen_excluded,
    'updated_at', NEW.updated_at, 'deleted_at', NEW.deleted_at));
  INSERT INTO ps_crud (data, tx_id) VALUES (json_object('op', 'PUT', 'type', 'recordings', 'id', NEW.id, 'data',
    json_patch('{}', (SELECT data FROM ps_json__recordings WHERE id = NEW.id))), 0);
END;
)SQL";

double timeInserts(SyncDatabase& db, const QString& table, int count, int transcriptBytes, int offset) {
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, kRecordingColumns, marks(18));
    QElapsedTimer t;
    t.start();
    db.writeTransaction([&] {
        for (int i = 0; i < count; ++i)
            db.execute(sql, recordingValues(offset + i, transcriptOf(i, transcriptBytes)));
    });
    return double(t.nsecsElapsed()) / 1e6;
}

double timeScan(SyncDatabase& db, const QString& table) {
    QElapsedTimer t;
    t.start();
    const SqlRows rows =
        db.getAll(QStringLiteral("SELECT %1 FROM %2 ORDER BY created_at DESC").arg(kRecordingColumns, table));
    Q_UNUSED(rows);
    return double(t.nsecsElapsed()) / 1e6;
}

void insertStage() {
    std::printf("insert: 10,000 recordings (300-character transcripts), one transaction, best of 5\n");
    QTemporaryDir dir;
    auto db = openSyncDatabase(dir.path());
    // The baseline is the table as it was before replication: the same columns with `id` as primary key.
    db->execute(
        QStringLiteral("CREATE TABLE plain_recordings (%1, PRIMARY KEY (id))").arg(kRecordingColumns));
    db->execute(QString::fromLatin1(kJsonLayout));
    constexpr int kRows = 10000;
    double bestView = 1e9, bestPlain = 1e9, bestJson = 1e9;
    for (int run = 0; run < 5; ++run) {
        // Fresh ids per run so every insert is a real insert; the three layouts alternate in each run.
        bestPlain = std::min(bestPlain, timeInserts(*db, "plain_recordings", kRows, 300, run * kRows));
        bestView = std::min(bestView, timeInserts(*db, "recordings", kRows, 300, run * kRows));
        bestJson = std::min(bestJson, timeInserts(*db, "recordings_json", kRows, 300, run * kRows));
        db->execute(QStringLiteral("DELETE FROM ps_crud"));
    }
    figure("plain_insert_10k", bestPlain, "ms");
    figure("view_insert_10k", bestView, "ms");
    figure("json_view_insert_10k", bestJson, "ms");
    figure("view_insert_ratio", bestView / bestPlain, "x");
    figure("json_view_insert_ratio", bestJson / bestPlain, "x");
    // Full scans of 50,000 rows ordered by created_at (the list of all recordings).
    double typedScan = 1e9, jsonScan = 1e9, plainScan = 1e9;
    for (int run = 0; run < 3; ++run) {
        typedScan = std::min(typedScan, timeScan(*db, "recordings"));
        jsonScan = std::min(jsonScan, timeScan(*db, "recordings_json"));
        plainScan = std::min(plainScan, timeScan(*db, "plain_recordings"));
    }
    figure("plain_scan_50k", plainScan, "ms");
    figure("view_scan_50k", typedScan, "ms");
    figure("json_view_scan_50k", jsonScan, "ms");
}

// ---- 2. watched list refresh and event-loop stalls ----

const QString kListQuery = QStringLiteral(
    "SELECT r.id, r.project_id, r.title, r.audio_path, r.audio_key, substr(r.transcript, 1, 200) AS "
    "transcript, "
    "r.duration_ms, r.created_at, r.summary, r.summary_key_ideas_json, r.summary_actions_json, "
    "r.summary_generated_at, r.summary_model, r.kind, r.listen, r.listen_excluded, r.updated_at, "
    "r.deleted_at, "
    "p.name AS project_name FROM recordings r JOIN projects p ON p.id = r.project_id "
    "WHERE r.deleted_at IS NULL ORDER BY r.created_at DESC, r.id");

void refreshStage(int count, int iterations) {
    std::printf("refresh: watched list of %d live recordings (2 KB transcripts), %d updates\n", count,
                iterations);
    QTemporaryDir dir;
    SystemClock clock;
    auto sync = openSyncDatabase(dir.path());
    fill(*sync, count);
    AppDatabase db(sync, clock);
    auto query =
        db.watch<QList<RecordingRow>>(kListQuery, {}, {"recordings", "projects"}, &RecordingRow::fromRows);
    // A one-row change re-reads that row only (the update names its id) and reaches the model as row signals.
    query->followRows("recordings", &newestFirst);
    if (noCopyAtLoad) query->setSpareFromRows(std::numeric_limits<int>::max());
    auto* list = query.get();
    RecordingListModel model;
    model.follow(std::move(query));

    // A 1 ms ticker on the event loop: the longest gap between ticks is the longest stall.
    QElapsedTimer sinceTick;
    double maxGapMs = 0;
    bool measuring = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (measuring) maxGapMs = std::max(maxGapMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    ticker.start();
    sinceTick.start();

    QElapsedTimer first;
    first.start();
    if (!waitForModel(model, 120000)) qFatal("first result did not arrive");
    figure(QStringLiteral("list_first_load_%1").arg(count), double(first.nsecsElapsed()) / 1e6, "ms");
    if (list->result().size() != count || model.rowCount() != count) qFatal("unexpected list size");

    // Refresh = from the committed update to the change shown by the list model on the event loop. The update
    // itself (one commit with synchronous=FULL, so one fsync) is timed apart; the stall figure covers the
    // refresh only.
    std::vector<double> refresh, commit, guiCpu;
    for (int i = 0; i < iterations; ++i) {
        QElapsedTimer t;
        t.start();
        RecordingsCompanion c;
        c.title = QStringLiteral("Renamed %1").arg(i);
        db.update(c, QStringLiteral("rec-%1").arg((i * 7919) % count));
        commit.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        // Odd rounds run without the ticker so that its own work does not count in the CPU figure.
        const bool tick = i % 2 == 0;
        if (tick)
            ticker.start();
        else
            ticker.stop();
        sinceTick.restart();
        measuring = tick;
        const double cpuBefore = threadCpuMs();
        if (!waitForModel(model, 120000)) qFatal("refresh did not arrive");
        if (!tick) guiCpu.push_back(threadCpuMs() - cpuBefore);
        measuring = false;
        refresh.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("  refreshes in order (ms):");
    for (double r : refresh) std::printf(" %.1f", r);
    std::printf("\n");
    figure(QStringLiteral("update_commit_%1_p50").arg(count), percentile(commit, 0.5), "ms");
    figure(QStringLiteral("refresh_%1_p50").arg(count), percentile(refresh, 0.5), "ms");
    figure(QStringLiteral("refresh_%1_p95").arg(count), percentile(refresh, 0.95), "ms");
    // Upper bound for any stall caused by the refresh: all the event-loop thread's CPU time during one
    // refresh.
    figure(QStringLiteral("gui_thread_cpu_per_refresh_%1_max").arg(count),
           *std::max_element(guiCpu.begin(), guiCpu.end()), "ms");
    figure(QStringLiteral("max_loop_stall_%1").arg(count), maxGapMs, "ms");
    // The same ticker with nothing to do for as long as the refreshes took: the machine's own scheduling
    // noise.
    double total = 0;
    for (double r : refresh) total += r;
    maxGapMs = 0;
    ticker.start();
    QEventLoop idle;
    QTimer::singleShot(int(total), &idle, &QEventLoop::quit);
    sinceTick.restart();
    measuring = true;
    idle.exec();
    measuring = false;
    figure(QStringLiteral("max_loop_gap_idle_%1").arg(count), maxGapMs, "ms");
}

// Peak memory of a process that holds the watched list of 100,000 recordings, through its first load and
// five refreshes. Runs in a child process so that the other stages do not count. `followed`: the list
// follows row changes and is shown by a list model, as in refreshStage (it keeps a spare copy of its rows);
// otherwise every refresh runs the whole query.
void memoryStage(bool followed) {
    const QString suffix = followed ? QStringLiteral("_followed") : QString();
    QTemporaryDir dir;
    SystemClock clock;
    auto sync = openSyncDatabase(dir.path());
    fill(*sync, 100000);
    figure("rss_peak_before_list" + suffix, double(peakRssKb()) / 1024.0, "MB");
    AppDatabase db(sync, clock);
    auto query =
        db.watch<QList<RecordingRow>>(kListQuery, {}, {"recordings", "projects"}, &RecordingRow::fromRows);
    auto* list = query.get();
    RecordingListModel model;
    if (followed) {
        query->followRows("recordings", &newestFirst);
        if (noCopyAtLoad) query->setSpareFromRows(std::numeric_limits<int>::max());
        model.follow(std::move(query));
    }
    const auto next = [&] { return followed ? waitForModel(model, 120000) : waitForResult(*list, 120000); };
    if (!next()) qFatal("first result did not arrive");
    figure("rss_peak_list_loaded" + suffix, double(peakRssKb()) / 1024.0, "MB");
    for (int i = 0; i < 5; ++i) {
        RecordingsCompanion c;
        c.title = QStringLiteral("Renamed %1").arg(i);
        db.update(c, QStringLiteral("rec-%1").arg(i * 15013));
        if (!next()) qFatal("refresh did not arrive");
    }
    db.insert(RecordingsCompanion::insert("proj-1", "/new.wav")); // a new row shifts every position by one
    if (!next()) qFatal("refresh did not arrive");
    figure("peak_rss_100k" + suffix, double(peakRssKb()) / 1024.0, "MB");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    noCopyAtLoad = app.arguments().contains(QStringLiteral("--no-copy-at-load"));
    if (app.arguments().contains(QStringLiteral("--memory"))) {
        memoryStage(app.arguments().contains(QStringLiteral("--followed")));
        for (const Figure& f : figures)
            std::printf("figure %s %.2f %s\n", qPrintable(f.name), f.value, qPrintable(f.unit));
        return 0;
    }
    if (app.arguments().contains(QStringLiteral("--refresh-100k"))) { // for profiling one stage
        refreshStage(100000, 10);
        return 0;
    }
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    insertStage();
    refreshStage(10000, 20);
    if (!quick) {
        refreshStage(100000, 10);
        for (const bool followed : {false, true}) {
            std::printf("memory: 100,000 recordings in the watched list%s (child process)\n",
                        followed ? ", following row changes" : "");
            QProcess child;
            QStringList args{QStringLiteral("--memory")};
            if (followed) args << QStringLiteral("--followed");
            if (noCopyAtLoad) args << QStringLiteral("--no-copy-at-load");
            child.start(app.applicationFilePath(), args);
            child.waitForFinished(600000);
            for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 4 && parts[0] == "figure")
                    figure(QString::fromUtf8(parts[1]), parts[2].toDouble(), QString::fromUtf8(parts[3]));
            }
        }
    }
    std::printf("\n");
    for (const Figure& f : figures)
        std::printf("figure %s %.2f %s\n", qPrintable(f.name), f.value, qPrintable(f.unit));
    return 0;
}
