// Process start to first frame of the main window, against an empty Qt Quick window in the same run, first
// with an empty library and then with 10,000 recordings. Each program is launched alternately; the time runs
// from QProcess::start until the child prints its "first-frame" line, so it includes loading libraries, QML
// and the first render.
#include "../database/library_fill.h"
#include "data/database/sync_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace quorlin;

namespace {
double launchOnce(const QString& program, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, {"--exit-on-first-frame"});
    while (p.waitForReadyRead(20000)) {
        if (p.readAllStandardOutput().contains("first-frame")) {
            const double ms = t.nsecsElapsed() / 1e6;
            p.waitForFinished(10000);
            return ms;
        }
    }
    std::fprintf(stderr, "%s did not show a frame: %s\n", qPrintable(program), p.readAllStandardError().constData());
    return -1;
}

struct Medians {
    double app;
    double emptyWindow;
};

double median(std::vector<double> v);

// Launches the app and the empty window alternately `runs` times after one warm-up launch of each.
std::optional<Medians> measure(const char* label, const QProcessEnvironment& env, int runs) {
    std::vector<double> appTimes, emptyTimes;
    launchOnce(QUORLIN_APP_PATH, env); // warm the file cache for both
    launchOnce(EMPTY_WINDOW_PATH, env);
    for (int i = 0; i < runs; ++i) {
        const double a = launchOnce(QUORLIN_APP_PATH, env);
        const double e = launchOnce(EMPTY_WINDOW_PATH, env);
        if (a < 0 || e < 0) return std::nullopt;
        appTimes.push_back(a);
        emptyTimes.push_back(e);
        std::printf("%s, run %d: app %.1f ms, empty window %.1f ms\n", label, i + 1, a, e);
    }
    return Medians{median(appTimes), median(emptyTimes)};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS") > 0 ? qEnvironmentVariableIntValue("BENCH_RUNS") : 9;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("QUORLIN_DOCUMENTS_DIR", home.path() + "/Documents");
    if (!env.contains("QT_QPA_PLATFORM")) env.insert("QT_QPA_PLATFORM", "offscreen");

    // An empty library, then the same home with 10,000 recordings (2 KB transcripts, about 21 MB).
    const auto empty = measure("empty library", env, runs);
    if (!empty) return 1;
    {
        auto db = openSyncDatabase(home.path() + "/Documents");
        bench::fill(*db, 10000);
    }
    const auto full = measure("10,000 recordings", env, runs);
    if (!full) return 1;
    std::printf("figure startup_app_first_frame_p50 %.1f ms\n", empty->app);
    std::printf("figure startup_empty_window_first_frame_p50 %.1f ms\n", empty->emptyWindow);
    std::printf("figure startup_ratio %.2f x\n", empty->app / empty->emptyWindow);
    std::printf("figure startup_app_10k_first_frame_p50 %.1f ms\n", full->app);
    std::printf("figure startup_ratio_10k %.2f x\n", full->app / full->emptyWindow);
    return 0;
}
