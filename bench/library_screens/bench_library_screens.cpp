// Opening and scrolling the library screens over 100,000 recordings (2 KB transcripts). The real root window
// shows each screen offscreen with the software scene graph at 1280x800: Files, Notes, Meetings, Projects, one
// project's page and the Trash (2,000 trashed recordings).
//
// Open: from the Folders screen, the router goes to the screen and the loop runs until a frame is swapped that
// shows the screen with its first rows; the figure is the wall time from the navigation to that frame (the
// worst of five openings). Scroll: the list's contentY moves by 40 pixels every 16 ms (2,500 px/s, a fast
// wheel) for three seconds; a frame's time is the event-loop work it costs (the window's update request up to
// frameSwapped, plus everything else the loop handled since the frame before), as wall time.
//
// Options: --rows N (default 100000), --opens N (default 5), --shot DIR (save each screen as it looks at
// the end of its scroll).
// Prints its headline figures last as "figure <name> <value> <unit>".

#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/project_repository.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "support/run_sync.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

// Links in the statically built QML plugin, so the root window's QML types can be found without
// loading a plugin at runtime.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;

namespace {

// Times the loop's work per swapped frame: the window's update request and, outside it, every other event.
class TimedApplication : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;

    // Only update requests sent to this window count as frames.
    QQuickWindow* watched = nullptr;
    bool measuring = false;
    // Set by the frameSwapped connection in main during an update request. notify checks it
    // afterwards to decide whether that request produced a frame.
    bool swapped = false;
    std::vector<double> frames; // work per frame, wall ms
    // begin() restarts this clock, and the scroll driver in main reads it to stop after three
    // seconds.
    QElapsedTimer clock;

    // Discards the frames and carried-over time from any earlier scroll before measuring starts.
    void begin() {
        frames.clear();
        _other = 0;
        clock.start();
        measuring = true;
    }

    // Times two kinds of dispatch: outermost events (depth 0) and update requests to the watched
    // window. A render that swaps becomes a frame worth its own time plus `_other`, the time the
    // loop spent since the last frame. A render that does not swap is added to `_other`. When a
    // render runs inside an outer event, its time goes into `_renderInsideTop`, which the outer
    // event subtracts. Example: a 5 ms event with a 3 ms swapping render inside it yields a 3 ms
    // frame (plus the earlier `_other`), and 2 ms carried toward the next frame.
    bool notify(QObject* receiver, QEvent* event) override {
        if (!measuring) return QGuiApplication::notify(receiver, event);
        // `_inRender == 0` makes an update request nested inside a render part of the outer
        // render, not a frame of its own.
        const bool render = event->type() == QEvent::UpdateRequest && receiver == watched && _inRender == 0;
        const bool top = _depth == 0;
        qint64 start = 0;
        if (top || render) start = clock.nsecsElapsed();
        if (render) {
            ++_inRender;
            swapped = false;
        }
        ++_depth;
        const bool result = QGuiApplication::notify(receiver, event);
        --_depth;
        if (render) {
            --_inRender;
            const double wall = (clock.nsecsElapsed() - start) / 1e6;
            if (!top) _renderInsideTop += wall;
            if (swapped) {
                frames.push_back(wall + _other);
                _other = 0;
            } else {
                _other += wall;
            }
        }
        if (top && !render) {
            _other += (clock.nsecsElapsed() - start) / 1e6 - _renderInsideTop;
            _renderInsideTop = 0;
        }
        return result;
    }

private:
    // Nesting depth of notify calls; 0 means the event came straight from the loop.
    int _depth = 0;
    int _inRender = 0;
    double _other = 0, _renderInsideTop = 0;
};

// storeLibrary picks a sentence with rng() % 12, so that modulus must match the length of this
// list.
const char* const kSentences[] = {
    "Pick up the dry cleaning before six and ask about the stain on the blue jacket.",
    "The quarterly numbers look better than expected, mostly because of the new pricing in the north region.",
    "Remember to water the tomatoes twice this week while it stays this hot.",
    "Idea for the talk: start with the failed prototype and what it taught us about onboarding.",
    "Anna prefers the second layout, but she wants the search field moved to the top.",
    "Book the train to Leeds for the twelfth and check whether the hotel near the station has parking.",
    "We went through the roadmap for the next quarter and agreed to ship the offline mode first.",
    "Priya raised the question of hiring another tester before the launch.",
    "The migration is blocked on the vendor's answer about the export format.",
    "Action items: Sam drafts the announcement, Lea checks the legal wording, and I update the timeline.",
    "Most of the support tickets this week were about exports failing on large projects.",
    "Call the landlord about the boiler; it made that knocking noise again this morning.",
};

// `rows` recordings in three projects, one every four minutes back from `now`, written as one sync batch:
// 45 % notes, 15 % meetings, 10 % tasks and 30 % recordings without a kind (a third of them two minutes or
// longer); transcripts of about 2 KB; the last 2,000 trashed within the retention.
void storeLibrary(SyncDatabase& sync, const QStringList& projects, const QDateTime& now, int rows) {
    // A fixed seed gives the same library, with the same kinds, durations and titles, on every
    // run.
    std::mt19937 rng(5);
    QList<RemoteRowChange> batch;
    batch.reserve(rows);
    const qint64 nowSecs = now.toSecsSinceEpoch();
    for (int i = 0; i < rows; ++i) {
        QString text;
        while (text.size() < 2000) text += (text.isEmpty() ? "" : " ") + QString::fromUtf8(kSentences[rng() % 12]);
        const unsigned k = rng() % 100;
        // k runs from 0 to 99: 0–44 gives dictation, 45–59 meeting, 60–69 task and 70–99 no kind.
        const QString kind = k < 45 ? "dictation" : k < 60 ? "meeting" : k < 70 ? "task" : "";
        // Meetings last 600,000 to 2,999,999 ms. One kindless row in three lasts 120,000 to
        // 719,999 ms, and every other row 5,000 to 104,999 ms. The extra rng() is drawn only for
        // kindless rows, so reordering these checks would change the generated library.
        const qint64 durationMs = kind == "meeting" ? 600'000 + qint64(rng() % 2'400'000)
                                  : kind.isEmpty() && rng() % 3 == 0 ? 120'000 + qint64(rng() % 600'000)
                                                                     : 5'000 + qint64(rng() % 100'000);
        // One title in four is empty (rng() % 4 == 0). created_at steps back 240 s per row: row 0
        // is 240 s before now, row 1 is 480 s before.
        QJsonObject data{{"project_id", projects[int(rng() % unsigned(projects.size()))]},
                         {"title", rng() % 4 ? QStringLiteral("Recording %1").arg(i) : QString()},
                         {"transcript", text},
                         {"audio_path", ""},
                         {"kind", kind},
                         {"duration_ms", durationMs},
                         {"created_at", nowSecs - 240 * qint64(i + 1)}};
        // The last 2,000 rows are trashed one hour apart. The very last row was trashed 3,600 s
        // ago, the first trashed row 2,000 × 3,600 = 7,200,000 s ago.
        if (i >= rows - 2000) data.insert("deleted_at", nowSecs - 3600 * qint64(rows - i));
        // Ids are zero-padded to six digits (rec-000042), so ids sort in creation order for fewer
        // than 1,000,000 rows.
        batch.append({RemoteRowChange::Kind::Put, "recordings", QStringLiteral("rec-%1").arg(i, 6, 10, QChar('0')), data});
    }
    // Applied as one remote batch, the same way a device receives a library from sync.
    sync.applyRemoteChanges(batch);
}

// Points HOME and the XDG directories into the temporary directory, so the app under test reads
// and writes its settings and data there. The runtime directory is made owner-only, as Qt expects,
// and no session bus address is inherited.
void isolateHome(const QString& root) {
    for (const char* sub : {"config", "data", "cache", "runtime", "Documents"}) QDir(root).mkpath(sub);
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Depth-first walk of the item tree that collects every item with this objectName.
void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
    if (root->objectName() == name) out << root;
    for (auto* child : root->childItems()) collect(child, name, out);
}
// Several items can share a name, so only the first visible one is returned. nullptr means none is
// visible.
QQuickItem* visibleItem(QQuickWindow* window, const QString& name) {
    QList<QQuickItem*> found;
    collect(window->contentItem(), name, found);
    for (auto* i : found)
        if (i->isVisible()) return i;
    return nullptr;
}

// Polls `done` every 1 ms on a local loop until it holds or `ms` has passed. The result is `done`
// checked one last time, so a timeout returns false. If `done` already holds, the loop is never
// entered.
template <typename F> bool spinUntil(F done, int ms) {
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() > ms) loop.quit();
    });
    poll.start(1);
    if (!done()) loop.exec();
    return done();
}
void spinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Linearly interpolated percentile with p from 0 to 100. Of 5 values, p = 50 gives the middle one.
// Of 4 values, rank 1.5 gives the midpoint of the second and third.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double rank = p / 100.0 * (v.size() - 1);
    const size_t lo = size_t(std::floor(rank));
    const size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - lo);
}

struct Screen {
    QString name;     // figure name
    QString location; // route
    QString item;     // the screen's objectName
    QString list;     // its ListView's objectName
};

} // namespace

int main(int argc, char** argv) {
    // Set before the application object exists, because that is when the platform plugin and
    // scene-graph backend are chosen. An explicitly given platform or update idle time is kept,
    // and the software backend is always used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "16");
    QTemporaryDir home;
    // The home directory is switched before anything reads the environment.
    isolateHome(home.path());

    TimedApplication app(argc, argv);
    int rows = 100'000, opens = 5;
    QString shots;
    const QStringList args = app.arguments();
    // Each option takes the value after it, so an option given last without a value is ignored.
    // Rows are held to at least 3,000 and openings to at least one.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows")) rows = std::max(3000, args[i + 1].toInt());
        if (args[i] == QLatin1String("--opens")) opens = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--shot")) shots = args[i + 1];
    }

    QTemporaryDir documents;
    // One ManualTime serves as both clock and scheduler, so created_at and the trash times in
    // storeLibrary are measured from a single fixed moment.
    ManualTime time(QDateTime(QDate(2026, 3, 4), QTime(10, 0)));
    ServiceOverrides overrides;
    overrides.preferences = PreferenceStore::inMemory();
    overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
    overrides.clock = &time;
    overrides.scheduler = &time;
    auto services = std::make_unique<AppServices>(
        AppConfig::load(QStringLiteral("/nonexistent"), {QStringLiteral("QUORLIN_DOCUMENTS_DIR=") + documents.path()}),
        std::move(overrides));
    services->theme()->setForced(QStringLiteral("light"));
    // Three projects are created synchronously. Their ids seed storeLibrary, and the project
    // screen opens "Work".
    const QString inbox = test::runSync(services->projects().ensureDefaultProject()).id;
    const QString work = test::runSync(services->projects().create(QStringLiteral("Work"))).id;
    const QString home2 = test::runSync(services->projects().create(QStringLiteral("Home"))).id;
    QElapsedTimer filling;
    filling.start();
    // The whole library is written before the QML engine loads, so every screen opens over the
    // full data set.
    storeLibrary(services->database().syncDatabase(), {inbox, work, home2}, time.now(), rows);
    std::printf("%d recordings written in %.1f s\n", rows, filling.elapsed() / 1000.0);

    // The service instance is registered before the root window loads, so the QML can reach the
    // services while it loads.
    AppServices::setQmlInstance(services.get());
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadRootWindow(engine);
    if (!window) {
        std::fprintf(stderr, "the root window did not load\n");
        return 1;
    }
    window->resize(1280, 800);
    window->show();
    app.watched = window;
    // A direct connection sets `swapped` as soon as the signal is emitted, so notify sees it when
    // the update request returns.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&app] { app.swapped = true; },
                     Qt::DirectConnection);

    // Each entry holds the figure name, the route, the screen's objectName and its list's
    // objectName.
    const QList<Screen> screens{{"files", "/files", "filesScreen", "filesList"},
                                {"notes", "/dictation", "notesScreen", "notesList"},
                                {"meetings", "/meetings", "meetingsScreen", "meetingsList"},
                                {"projects", "/projects", "projectsScreen", "projectsList"},
                                {"project", "/projects/" + work, "projectDetailScreen", "projectList"},
                                {"trash", "/trash", "trashScreen", "trashList"}};

    struct Result {
        QString name;
        double openMax = 0, openMedian = 0, dataMedian = 0;
        double scrollP50 = 0, scrollP99 = 0, scrollMax = 0;
        size_t scrollFrames = 0;
        int count = 0;
    };
    QList<Result> results;
    for (const Screen& s : screens) {
        Result r;
        r.name = s.name;
        std::vector<double> openMs, dataMs;
        for (int n = 0; n < opens; ++n) {
            // Every opening starts from the Folders screen, waits up to 20 s for it to show, then
            // settles for 300 ms. This way each timing starts from the same state.
            services->router()->go(QStringLiteral("/folders"));
            if (!spinUntil([&] { return visibleItem(window, QStringLiteral("foldersScreen")) != nullptr; }, 20000)) {
                std::fprintf(stderr, "the folders screen did not show\n");
                return 1;
            }
            spinFor(300);
            // A frame counts once it shows the screen with rows in its list.
            bool shown = false;
            qint64 shownAtNs = 0;
            QElapsedTimer sinceGo;
            // Checked on every swapped frame: the screen and its list must be visible, and the
            // list's content item must have a visible child with height. Only the first such frame
            // is recorded.
            const auto conn = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
                if (shown) return;
                QQuickItem* list = visibleItem(window, s.list);
                if (!list || !visibleItem(window, s.item)) return;
                QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
                bool rowShown = false;
                if (content)
                    for (QQuickItem* child : content->childItems())
                        if (child->isVisible() && child->height() > 0) rowShown = true;
                if (!rowShown) return;
                shown = true;
                shownAtNs = sinceGo.nsecsElapsed();
            }, Qt::DirectConnection);
            // The clock starts just before navigating, so routing is included in the opening time.
            sinceGo.start();
            services->router()->go(s.location);
            qint64 rowsAtNs = 0; // when the list first had rows, before they were drawn
            // Also notes, at the polling resolution of 1 ms, when the list first reports a count.
            // If rows were not seen before the frame, dataMs falls back to the frame time.
            const bool ok = spinUntil([&] {
                if (!rowsAtNs)
                    if (QQuickItem* list = visibleItem(window, s.list); list && list->property("count").toInt() > 0)
                        rowsAtNs = sinceGo.nsecsElapsed();
                return shown;
            }, 60000);
            dataMs.push_back((rowsAtNs ? rowsAtNs : shownAtNs) / 1e6);
            // The frame check is dropped before the next opening so it cannot fire for the wrong
            // navigation.
            QObject::disconnect(conn);
            if (!ok) {
                std::fprintf(stderr, "%s showed no rows\n", qPrintable(s.name));
                return 1;
            }
            openMs.push_back(shownAtNs / 1e6);
        }
        r.openMax = *std::max_element(openMs.begin(), openMs.end());
        r.openMedian = percentile(openMs, 50);
        r.dataMedian = percentile(dataMs, 50);

        // Let the list settle (the rest of a paged list, caches), then scroll it.
        QQuickItem* list = visibleItem(window, s.list);
        // Waits until the list's count can be read and is above zero, then settles for 1.5 s
        // before scrolling.
        spinUntil([&] { return !QQmlProperty::read(list, "count").isNull() && list->property("count").toInt() > 0; }, 60000);
        spinFor(1500);
        r.count = list->property("count").toInt();
        // The scroll range starts as contentHeight minus the visible height, clamped at 0. For
        // example, 8,000 − 700 gives 7,300 px.
        const double maxY = [&] {
            const double extent = list->property("contentHeight").toDouble() - list->height();
            return std::max(0.0, extent);
        }();
        QTimer driver;
        driver.setTimerType(Qt::PreciseTimer);
        double y = list->property("contentY").toDouble();
        const double y0 = y;
        bool finished = false;
        // Stops after 3,000 ms on app.clock. begin() restarts that clock just before the driver
        // starts, so every scroll lasts three seconds.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (app.clock.elapsed() >= 3000) {
                finished = true;
                return;
            }
            // Estimated extents grow while delegates are made: keep going down, wrap to the top at the end.
            y += 40;
            const double limit = std::max(maxY, list->property("contentHeight").toDouble() - list->height());
            // Past the end of the range, the position goes back to the starting contentY, so the
            // scroll keeps producing frames for the full three seconds.
            if (y > y0 + limit) y = y0;
            list->setProperty("contentY", y);
        });
        app.begin();
        driver.start(16);
        spinUntil([&] { return finished; }, 20000);
        driver.stop();
        // Turning measuring off returns notify to plain dispatch for the next screen's openings.
        app.measuring = false;
        r.scrollFrames = app.frames.size();
        r.scrollP50 = percentile(app.frames, 50);
        r.scrollP99 = percentile(app.frames, 99);
        r.scrollMax = app.frames.empty() ? 0 : *std::max_element(app.frames.begin(), app.frames.end());
        // The screenshot is taken after the scroll, so it shows the screen as it ended up.
        if (!shots.isEmpty()) window->grabWindow().save(shots + "/library-" + s.name + ".png");
        results << r;
        std::printf("%-9s %6d rows: rows in the list after %.1f ms (median), first frame with rows median %.1f ms, worst %.1f ms; scroll %zu frames, p50 %.2f ms, p99 %.2f ms, "
                    "max %.2f ms\n",
                    qPrintable(s.name), r.count, r.dataMedian, r.openMedian, r.openMax, r.scrollFrames, r.scrollP50, r.scrollP99,
                    r.scrollMax);
        std::fflush(stdout);
    }

    // The first three fields of /proc/loadavg are printed to show how busy the machine was. Where
    // the file cannot be read, the line is skipped.
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("machine load average (1, 5, 15 min): %s\n",
                    loadavg.readAll().split(' ').mid(0, 3).join(' ').constData());
    for (const Result& r : results) {
        // The headline figures per screen are the worst of its openings and the 99th-percentile
        // scroll frame.
        std::printf("figure library_%s_open_ms %.1f ms\n", qPrintable(r.name), r.openMax);
        std::printf("figure library_%s_scroll_p99_ms %.2f ms\n", qPrintable(r.name), r.scrollP99);
    }
    return 0;
}
