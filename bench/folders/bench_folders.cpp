// Folder tree figures on a synced library of 5,000 folders and 50,000 memberships that arrives with cycles
// (back edges and pairs of folders that hold only each other), duplicate and dangling memberships: loading
// the watched inputs, the top-level list, the child counts and the subtree walks, each as the 95th
// percentile of repeated runs, and how the counts and walks grow from 5,000 to 50,000 memberships (ratio
// of the fastest runs).
// Prints "figure <name> <value> <unit>" lines last.
//
//   build-folders/bench/bench_folders

#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/repositories/folder_graph.h"
#include "data/repositories/folder_repository.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

using namespace quorlin;

namespace {

constexpr int kFolders = 5000;
constexpr int kRootFolders = 50;
constexpr int kMemberships = 50000;
constexpr int kRecordings = 30000;
constexpr int kRuns = 60;

struct Figure {
    QString name;
    double value;
    QString unit;
};
std::vector<Figure> figures;

void figure(const QString& name, double value, const QString& unit) {
    figures.push_back({name, value, unit});
    std::printf("  %s = %.3f %s\n", qPrintable(name), value, qPrintable(unit));
    std::fflush(stdout);
}

double lastMinMs = 0; // fastest run of the last p95Ms call: the least disturbed by other load, for growth ratios

// 95th percentile of `runs` timings of `work`, in milliseconds.
double p95Ms(const std::function<void()>& work, int runs = kRuns) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    lastMinMs = ms.front();
    std::printf("    (median %.3f ms, min %.3f ms over %d runs)\n", ms[ms.size() / 2], ms.front(), runs);
    return ms[size_t(std::ceil(0.95 * runs)) - 1];
}

QString folderId(int i) { return QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')); }
QString recordingId(int i) { return QStringLiteral("r%1").arg(i, 6, 10, QLatin1Char('0')); }

RemoteRowChange put(const QString& table, const QString& id, QJsonObject data) {
    data.insert("created_at", 1700000000);
    return {RemoteRowChange::Kind::Put, table, id, data};
}

// The synced library: a random tree below 50 roots, 60 back edges that close cycles, 20 pairs of folders
// holding only each other, recordings filed once or more, 300 duplicates and 300 dangling memberships.
QList<RemoteRowChange> syncedLibrary(const QString& projectId) {
    std::mt19937 rng(42);
    QList<RemoteRowChange> rows;
    rows << put("projects", projectId, {{"name", "Inbox"}, {"is_default", true}});
    for (int i = 0; i < kFolders; ++i) {
        QJsonObject f{{"name", QStringLiteral("Folder %1").arg((i * 7919) % kFolders)}};
        if (i % 500 == 499) f.insert("deleted_at", 1700000100);
        rows << put("folders", folderId(i), f);
    }
    for (int i = 0; i < kRecordings; ++i) {
        QJsonObject r{{"project_id", projectId}, {"audio_path", ""}};
        if (i % 50 == 0) r.insert("deleted_at", 1700000200);
        rows << put("recordings", recordingId(i), r);
    }
    int membership = 0;
    const auto place = [&](const QString& parent, const QString& member, bool isFolder) {
        rows << put("folder_memberships", QStringLiteral("m%1").arg(membership++),
                    {{"folder_id", parent}, {"member_id", member}, {"member_is_folder", isFolder},
                     {"position", double(membership % 97) * 1024}});
    };
    constexpr int kPairs = 20;
    const int treeEnd = kFolders - 2 * kPairs;
    for (int i = kRootFolders; i < treeEnd; ++i) place(folderId(int(rng() % unsigned(i))), folderId(i), true);
    for (int p = 0; p < kPairs; ++p) {
        const int a = treeEnd + 2 * p, b = a + 1;
        place(folderId(a), folderId(b), true);
        place(folderId(b), folderId(a), true);
    }
    for (int i = 0; i < 60; ++i) { // an ancestor placed below a later folder: a cycle through the tree
        const int child = kRootFolders + int(rng() % unsigned(treeEnd - kRootFolders));
        place(folderId(child), folderId(int(rng() % unsigned(child))), true);
    }
    for (int i = 0; i < 300; ++i) place(folderId(int(rng() % kFolders)), QStringLiteral("missing%1").arg(i), false);
    const int folderPlacements = membership;
    for (int i = 0; membership < kMemberships - 300; ++i)
        place(folderId(int(rng() % kFolders)), recordingId(i % kRecordings), false);
    for (int i = 0; i < 300; ++i) { // the same member in the same folder again
        const int dup = folderPlacements + int(rng() % unsigned(membership - folderPlacements));
        const QJsonObject d = rows[rows.size() - membership + dup].data;
        place(d.value("folder_id").toString(), d.value("member_id").toString(), false);
    }
    return rows;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ManualTime time;
    AppDatabase db(openSyncDatabase(dir.path()), time);
    FolderRepository repo(db, time);

    QElapsedTimer t;
    t.start();
    db.syncDatabase().applyRemoteChanges(syncedLibrary(QStringLiteral("p-1")));
    std::printf("synced library written in %.0f ms\n", t.nsecsElapsed() / 1e6);

    // The watched inputs, loaded the way the state loads them (on the reader thread in the app).
    QList<FolderRow> folders;
    QList<FolderMembershipRow> memberships, placements;
    QSet<QString> liveRecordings;
    figure("load_live_folders_p95", p95Ms([&] {
               folders = db.select<FolderRow>("SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY name");
           }, 10), "ms");
    figure("load_live_memberships_p95", p95Ms([&] { memberships = repo.liveMemberships(); }, 10), "ms");
    placements = db.select<FolderMembershipRow>(
        "SELECT * FROM folder_memberships WHERE member_is_folder = 1 AND deleted_at IS NULL");
    for (const SqlRow& r : db.getAll("SELECT r.id FROM recordings r JOIN projects p ON p.id = r.project_id "
                                     "WHERE r.deleted_at IS NULL"))
        liveRecordings.insert(r.value(0).toString());
    std::printf("%lld live folders, %lld memberships (%lld folder placements), %lld live recordings\n",
                qlonglong(folders.size()), qlonglong(memberships.size()), qlonglong(placements.size()),
                qlonglong(liveRecordings.size()));
    if (memberships.size() != kMemberships) {
        std::fprintf(stderr, "unexpected membership count\n");
        return 1;
    }
    QSet<QString> liveFolderIds;
    for (const auto& f : folders) liveFolderIds.insert(f.id);
    const QStringList order{folderId(3), folderId(1), QStringLiteral("gone")};

    qsizetype roots = 0;
    figure("root_folders_p95", p95Ms([&] { roots = rootFolderList(folders, placements, order).size(); }), "ms");
    qsizetype counted = 0;
    const auto counts = [&](const QList<FolderMembershipRow>& ms) {
        counted = childCountsByFolder(liveFolderIds, liveRecordings, ms).size();
    };
    figure("child_counts_p95", p95Ms([&] { counts(memberships); }), "ms");
    qsizetype walked = 0;
    const auto walks = [&](const QList<FolderMembershipRow>& ms) {
        walked = orderedSubtreeRecordingIds(ms, folderId(0)).size() + folderSubtreeRecordingIds(ms, folderId(0)).size();
    };
    figure("subtree_walks_p95", p95Ms([&] { walks(memberships); }), "ms");
    std::printf("%lld root folders, %lld count entries, %lld ids walked from %s\n", qlonglong(roots),
                qlonglong(counted), qlonglong(walked), qPrintable(folderId(0)));

    // Growth: the same 5,000 folders with a tenth of the memberships (a random sample of all kinds).
    QList<FolderMembershipRow> shuffled = memberships;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    const QList<FolderMembershipRow> tenth = shuffled.mid(0, kMemberships / 10);
    figure("child_counts_5k_memberships_p95", p95Ms([&] { counts(tenth); }), "ms");
    const double small = lastMinMs;
    p95Ms([&] { counts(shuffled); });
    figure("child_counts_growth_5k_to_50k", lastMinMs / small, "x");
    figure("subtree_walks_5k_memberships_p95", p95Ms([&] { walks(tenth); }), "ms");
    const double walkSmall = lastMinMs;
    p95Ms([&] { walks(shuffled); });
    figure("subtree_walks_growth_5k_to_50k", lastMinMs / walkSmall, "x");

    std::printf("\n");
    for (const Figure& f : figures) std::printf("figure %s %.3f %s\n", qPrintable(f.name), f.value, qPrintable(f.unit));
    return 0;
}
