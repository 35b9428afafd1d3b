// Library search figures: full-text search over 100,000 recordings with 2 KB transcripts (one-word, prefix
// and common-word queries, end to end through the background reader), the longest event-loop stall while
// searches run and while the index catches up after a sync batch, the index's size, and what the index adds
// to an insert (view inserts against a plain table, and the indexing each row costs later in drain steps).
// The data set is generated here: transcripts drawn from a Zipf-distributed vocabulary of 30,000 words.
// Prints "figure <name> <value> <unit>" lines last.
//
//   build/bench/bench_library            (100,000 recordings; a few minutes)
//   build/bench/bench_library --quick    (10,000 recordings)

#include "core/clock.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/recording_search.h"
#include "data/search/search_query.h"
#include "../database/library_fill.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace quorlin;

namespace {

// One result line; figures keeps them in the order they were produced so main can print them all
// again at the end.
struct Figure {
    QString name;
    double value;
    QString unit;
};
std::vector<Figure> figures;

// Prints each figure as soon as it is known and flushes, so a stage that runs for minutes shows
// its results while the later stages are still running.
void figure(const QString& name, double value, const QString& unit) {
    figures.push_back({name, value, unit});
    std::printf("  %s = %.2f %s\n", qPrintable(name), value, qPrintable(unit));
    std::fflush(stdout);
}

// Nearest-rank percentile on a sorted copy: index ceil(p·n)−1, clamped to the last element. For 10
// values, p = 0.5 gives index 4, p = 0.95 gives ceil(9.5)−1 = 9 (the largest), and p = 1.0 always
// gives the maximum. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(std::ceil(p * double(v.size())) - 1))];
}

// Words of 3 to 10 random letters; word i is drawn with weight 1/(i+1).
class Vocabulary {
public:
    // The fixed seed 42 makes the word list, and every text drawn afterwards, the same on each
    // run. Duplicates are rejected, so the list ends with exactly `size` distinct words of 3 +
    // bounded(8) = 3 to 10 letters.
    explicit Vocabulary(int size) : _rng(42) {
        QSet<QString> seen;
        while (_words.size() < size) {
            QString w;
            const int n = 3 + int(_rng.bounded(8));
            for (int i = 0; i < n; ++i) w += QChar('a' + int(_rng.bounded(26)));
            if (seen.contains(w)) continue;
            seen.insert(w);
            _words << w;
        }
        // The running sums of the weights 1/(i+1) form the table draw() searches; the first three
        // entries are 1, 1.5 and 1.833.
        double sum = 0;
        for (int i = 0; i < size; ++i) _cumulative.push_back(sum += 1.0 / (i + 1));
    }
    const QString& draw() {
        // A uniform x below the total weight, and the first running sum not below x, picks word i
        // with probability proportional to 1/(i+1). With three words (total 1.833), x = 1.2 lands
        // on 1.5, which is word 1.
        const double x = _rng.generateDouble() * _cumulative.back();
        const auto it = std::lower_bound(_cumulative.begin(), _cumulative.end(), x);
        return _words[int(it - _cumulative.begin())];
    }
    // Appends words and spaces until the text reaches `chars`, then cuts it to exactly `chars`, so
    // the last word may be cut in the middle. The overshoot is at most one word of 10 letters plus
    // a space, which is within the extra 16 reserved.
    QString text(int chars) {
        QString t;
        t.reserve(chars + 16);
        while (t.size() < chars) {
            t += draw();
            t += QLatin1Char(' ');
        }
        t.truncate(chars);
        return t;
    }

private:
    QRandomGenerator _rng;
    QStringList _words;
    std::vector<double> _cumulative;
};

// These 13 names line up one for one with the 13 values from rowValues and the 13 placeholders in
// searchStage's insert.
const QString kColumns = QStringLiteral(
    "id, project_id, title, audio_path, audio_key, transcript, duration_ms, created_at, summary, "
    "summary_key_ideas_json, summary_actions_json, summary_model, kind");

// Ids are "rec-<i>" without padding, which the UPDATEs in searchStage rebuild the same way. Every
// row goes to proj-1 with kind dictation, and created_at grows by one with i.
QVariantList rowValues(int i, const QString& title, const QString& transcript) {
    return {QStringLiteral("rec-%1").arg(i), QStringLiteral("proj-1"), title, QString(), QString(), transcript,
            qlonglong(60000), qlonglong(1700000000 + i), QString(), QStringLiteral("[]"), QStringLiteral("[]"),
            QString(), QStringLiteral("dictation")};
}

// Runs a coroutine to completion on a local event loop. If the task finishes without suspending,
// `out` is already set and exec is skipped: the quit it issued came before exec and would not end
// a later exec. `t` keeps the coroutine alive until the function returns.
template <typename T> T await(QCoro::Task<T> task) {
    std::optional<T> out;
    QEventLoop loop;
    auto run = [&]() -> QCoro::Task<> {
        out = co_await std::move(task);
        loop.quit();
    };
    auto t = run();
    if (!out) loop.exec();
    return *out;
}

// Measures the longest gap between 2 ms ticks of the event loop while `work` runs.
struct StallMeter {
    // Fires every 2 ms. On an idle loop, worst stays near 2 ms; anything that blocks the loop
    // longer shows up as a longer gap between two ticks.
    QTimer tick;
    QElapsedTimer since;
    double worst = 0;
    StallMeter() {
        tick.setInterval(2);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            worst = std::max(worst, double(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
    }
    // Resets the worst gap and times the first gap from here, so the figure covers only the work
    // between start() and stop().
    void start() {
        worst = 0;
        since.start();
        tick.start();
    }
    double stop() {
        tick.stop();
        return worst;
    }
};

// The same layouts as bench_database's insert stage (all 18 columns), with the search index in place.
void insertStage(Vocabulary& words, int transcriptChars) {
    QTemporaryDir dir;
    SystemClock clock;
    // Each stage gets a fresh database in its own temporary directory, removed when the stage
    // returns.
    auto sync = openSyncDatabase(dir.path());
    AppDatabase db(sync, clock);
    db.execute("INSERT INTO projects (id, name, is_default, created_at) VALUES ('proj-1', 'Inbox', 1, 1700000000)");
    // A plain table with the same 18 columns and no search index. It is the baseline that the view
    // inserts are compared against.
    db.execute(QStringLiteral("CREATE TABLE plain_recordings (%1, PRIMARY KEY (id))").arg(bench::kRecordingColumns));
    constexpr int kRows = 10000;
    // The transcripts are generated before any timing, so text generation is not counted in the
    // insert figures.
    QList<QString> texts;
    for (int i = 0; i < kRows; ++i) texts << words.text(transcriptChars);
    // `offset` keeps the ids distinct across runs: run 2 writes ids 20,000 to 29,999. All 10,000
    // rows go in one write transaction.
    auto timeInserts = [&](const QString& table, int offset) {
        const QString sql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, bench::kRecordingColumns, bench::marks(18));
        QElapsedTimer t;
        t.start();
        db.writeTransaction([&] {
            for (int i = 0; i < kRows; ++i) db.execute(sql, bench::recordingValues(offset + i, texts[i]));
        });
        return double(t.nsecsElapsed()) / 1e6;
    };
    // Each figure is the best of the five runs, so a single slow run caused by outside load does
    // not set the figure.
    double plain = 1e9, view = 1e9, drain = 1e9;
    for (int run = 0; run < 5; ++run) {
        plain = std::min(plain, timeInserts("plain_recordings", run * kRows));
        view = std::min(view, timeInserts("recordings", run * kRows));
        QElapsedTimer t;
        t.start();
        // Indexes the rows that the view inserts left pending. It is timed apart from the inserts,
        // because the app pays this cost later, not at insert time.
        db.searchIndex().catchUp();
        drain = std::min(drain, double(t.nsecsElapsed()) / 1e6);
        // Empties ps_crud after each run so the rows this run put there do not pile up into the
        // next run.
        db.execute("DELETE FROM ps_crud");
    }
    const QString n = QString::number(transcriptChars);
    figure("plain_insert_10k_" + n, plain, "ms");
    figure("view_insert_10k_" + n, view, "ms");
    // For example, 300 ms for the view against 100 ms for the plain table gives 3.00x.
    figure("view_insert_ratio_" + n, view / plain, "x");
    // Paid later, in drain steps on the event loop, not by the insert.
    figure("index_drain_10k_" + n, drain, "ms");
    // Converts ms per 10,000 rows to µs per row: 500 ms becomes 500 × 1000 / 10,000 = 50 µs.
    figure("index_drain_per_recording_" + n, drain * 1000 / kRows, "us");
}

void searchStage(Vocabulary& words, int count) {
    std::printf("search: %d recordings with 2 KB transcripts\n", count);
    QTemporaryDir dir;
    SystemClock clock;
    auto sync = openSyncDatabase(dir.path());
    // Writes go through `sync` while reads, the index and search go through `db`; both refer to
    // the same database.
    auto db = std::make_unique<AppDatabase>(sync, clock);
    db->execute("INSERT INTO projects (id, name, is_default, created_at) VALUES ('proj-1', 'Inbox', 1, 1700000000)");
    // As a device receiving its library from sync: straight into the internal table.
    const QString sql = QStringLiteral("INSERT INTO ps_data__recordings (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                            .arg(kColumns);
    // Writes in chunks of 10,000 rows, one transaction each, and clamps the last chunk. For 25,000
    // rows the chunks are 0–9,999, 10,000–19,999 and 20,000–24,999. Each row has a 24-character
    // title and a 2,048-character transcript.
    for (int start = 0; start < count; start += 10000) {
        sync->writeTransaction([&] {
            for (int i = start; i < std::min(count, start + 10000); ++i)
                sync->execute(sql, rowValues(i, words.text(24), words.text(2048)));
        });
    }
    QElapsedTimer build;
    build.start();
    // Everything was written behind the index's back, so this single catchUp indexes the whole
    // library. That makes it the figure for a full index build.
    db->searchIndex().catchUp();
    figure(QStringLiteral("index_build_%1").arg(count), double(build.nsecsElapsed()) / 1e6, "ms");
    // Checkpoints and truncates the WAL first, so dbstat's page sizes reflect everything written
    // so far.
    db->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    const double indexBytes =
        db->get("SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'recording\\_search%' ESCAPE '\\'").value(0).toDouble();
    const double tableBytes = db->get("SELECT sum(pgsize) FROM dbstat WHERE name = 'ps_data__recordings'").value(0).toDouble();
    figure(QStringLiteral("index_size_%1").arg(count), indexBytes / 1048576.0, "MB");
    figure("index_size_per_recording", indexBytes / count, "bytes");
    figure("index_size_vs_table", indexBytes / tableBytes, "x");

    // Query words by how many recordings hold them.
    db->execute("CREATE VIRTUAL TABLE temp.search_terms USING fts5vocab(main, recording_search, 'row')");
    // Returns up to n terms of at least 6 letters that appear in lo to hi recordings, in
    // alphabetical order, so the same words are picked on every run.
    auto termsWith = [&](int lo, int hi, int n) {
        QStringList out;
        for (const SqlRow& r : db->getAll("SELECT term FROM temp.search_terms WHERE doc BETWEEN ? AND ? AND "
                                          "length(term) >= 6 ORDER BY term LIMIT ?",
                                          {lo, hi, n}))
            out << r.value(0).toString();
        return out;
    };
    // Scales the document-count bands with the library size. It is 1 for both 10,000 and 100,000
    // recordings, so rare means 100 to 300 recordings and common means 3,000 to 8,000.
    const int scale = std::max(1, count / 100000);
    const QStringList rare = termsWith(100 * scale, 300 * scale, 20);
    const QStringList common = termsWith(3000 * scale, 8000 * scale, 10);
    RecordingSearch search(*db);
    StallMeter stall;
    // Runs every query five times. Each search is awaited end to end through the background reader
    // while the stall meter ticks over all rounds. It records p50 and p95 latency and returns the
    // worst loop stall seen.
    auto measure = [&](const QString& name, const QStringList& typed) {
        std::vector<double> ms;
        stall.start();
        for (int round = 0; round < 5; ++round) {
            for (const QString& t : typed) {
                QElapsedTimer q;
                q.start();
                const QList<SearchHit> hits = await(search.find(search::buildMatchQuery(t), {}));
                ms.push_back(double(q.nsecsElapsed()) / 1e6);
                if (hits.isEmpty()) std::printf("  (no result for %s)\n", qPrintable(t));
            }
        }
        const double worst = stall.stop();
        figure(name + "_p50", percentile(ms, 0.5), "ms");
        figure(name + "_p95", percentile(ms, 0.95), "ms");
        return worst;
    };
    QStringList prefixes;
    // Rare terms have at least 6 letters, so their first four letters are always a proper prefix.
    for (const QString& w : rare) prefixes << w.left(4);
    QStringList twoWords;
    // Pairs a common word with a rare one for each even i. With 20 rare and 10 common words this
    // makes 10 queries, from common[0] + rare[1] to common[8] + rare[19].
    for (int i = 0; i + 1 < rare.size(); i += 2) twoWords << common[i % common.size()] + " " + rare[i + 1];
    double worst = measure("search_one_word", rare);
    worst = std::max(worst, measure("search_prefix", prefixes));
    worst = std::max(worst, measure("search_two_words", twoWords));
    worst = std::max(worst, measure("search_common_word", common));
    figure("search_max_loop_stall", worst, "ms");

    // The index catching up on the event loop after a sync batch of 2,000 changed transcripts.
    sync->writeTransaction([&] {
        for (int i = 0; i < 2000; ++i)
            sync->execute("UPDATE ps_data__recordings SET transcript = ? WHERE id = ?",
                          {words.text(2048), QStringLiteral("rec-%1").arg(i * 7 % count)});
    });
    QEventLoop loop;
    // Connected before the drain is scheduled, so the progress report with 0 rows left cannot be
    // missed. It ends the local loop that the drain steps run on.
    QObject::connect(&db->searchIndex(), &SearchIndex::progressed, &loop, [&](qint64 left) {
        if (left == 0) loop.quit();
    });
    QElapsedTimer t;
    t.start();
    stall.start();
    // Drain steps now run on this loop, between the stall meter's ticks. The timer and the meter
    // therefore both cover the whole catch-up.
    db->searchIndex().scheduleDrain();
    loop.exec();
    figure("drain_2000_changes", double(t.nsecsElapsed()) / 1e6, "ms");
    figure("drain_max_loop_stall", stall.stop(), "ms");

    // Where a long step comes from: 16-row drains timed one by one, with the WAL's automatic checkpoint
    // on (as the app runs) and off.
    for (const bool checkpoints : {true, false}) {
        // 1,000 pages is SQLite's usual auto-checkpoint threshold; 0 turns automatic checkpoints
        // off.
        db->execute(checkpoints ? "PRAGMA wal_autocheckpoint = 1000" : "PRAGMA wal_autocheckpoint = 0");
        // A different spread of ids, (i·11 + 3) mod count, so this batch rewrites other rows than
        // the batch before.
        sync->writeTransaction([&] {
            for (int i = 0; i < 2000; ++i)
                sync->execute("UPDATE ps_data__recordings SET transcript = ? WHERE id = ?",
                              {words.text(2048), QStringLiteral("rec-%1").arg((i * 11 + 3) % count)});
        });
        std::vector<double> steps;
        for (;;) {
            QElapsedTimer one;
            one.start();
            // Each call indexes up to 16 pending rows. The final call, which returns 0, is not
            // counted as a step.
            if (db->searchIndex().drain(16) == 0) break;
            steps.push_back(double(one.nsecsElapsed()) / 1e6);
        }
        const QString suffix = checkpoints ? "" : "_no_autocheckpoint";
        figure("drain_step16_p50" + suffix, percentile(steps, 0.5), "ms");
        // A percentile of 1.0 gives the single slowest step.
        figure("drain_step16_max" + suffix, percentile(steps, 1.0), "ms");
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // One vocabulary is shared by all stages. Its generator keeps running, so each stage gets
    // different text while the whole run stays reproducible.
    Vocabulary words(30000);
    std::printf("insert: 10,000 recordings, one transaction, best of 5\n");
    // Insert cost is measured for short transcripts (300 characters) and for 2 KB ones.
    insertStage(words, 300);
    insertStage(words, 2048);
    searchStage(words, quick ? 10000 : 100000);
    std::printf("\n");
    // Repeats every figure at the end in a fixed "figure <name> <value> <unit>" form, so the
    // results can be read from the last lines.
    for (const Figure& f : figures) std::printf("figure %s %.2f %s\n", qPrintable(f.name), f.value, qPrintable(f.unit));
    return 0;
}
