// Frame times of the home screen while recording. The real root window shows the home screen offscreen with
// the software scene graph at 1280x800 over a library of 200 stored units (notes, tasks and meetings), with a
// stand-in for the recording controller whose side states the benchmark drives in real time for 30 s: the mic
// level changes every 50 ms (as the capture's level provider does), the live note grows by a few words every
// 500 ms with a streaming draft after them, and the durations tick every second.
//
// The offscreen platform renders on demand (an update request when something changed or an animation runs,
// served 16 ms later here as on a 60 Hz display), so a frame's time is the event-loop work it costs: the handling of the window's update request (polish,
// synchronisation, rendering and the flush, up to frameSwapped) plus every other event handled on the loop
// since the frame before (the level and text changes with the bindings they trigger, animation ticks, timers).
// Both are taken as wall time and as this thread's CPU time; on the shared build machine the wall figure also
// holds the time other processes had the core.
//
// Options: --seconds N (length of the recording, default 30), --worst N (print the N worst frames),
// --shot FILE (save the window as it looks at the end).
// Prints its headline figures last as "figure <name> <value> <unit>".

#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "session/recording_side_states.h"
#include "features/home/screen/home_screen_model.h"
#include "session/session_units.h"
#include "session/transcript_editor.h"
#include "fakes/stand_in_recording.h"
#include "support/run_sync.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJSValue>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::StandInRecording;

namespace {

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Stamp {
    qint64 wallNs = 0;
    double cpuMs = 0;
};

// One rendered frame: its own rendering and the loop's other work since the frame before.
struct Frame {
    double atMs = 0; // since the measurement began
    double renderWallMs = 0, renderCpuMs = 0;
    double otherWallMs = 0, otherCpuMs = 0;
    double intervalMs = 0; // since the previous frame was swapped
    double workWallMs() const { return renderWallMs + otherWallMs; }
    double workCpuMs() const { return renderCpuMs + otherCpuMs; }
};

// Times every event the loop handles: the window's update requests (a frame when it swapped) and, outside
// them, everything else.
class TimedApplication : public QGuiApplication {
public:
    using QGuiApplication::QGuiApplication;

    QQuickWindow* watched = nullptr;
    bool measuring = false;
    bool swapped = false; // set by frameSwapped during an update request
    std::vector<Frame> frames;
    QElapsedTimer clock;
    int unswappedUpdates = 0;

    void begin() {
        frames.clear();
        frames.reserve(4096);
        _otherWall = 0;
        _otherCpu = 0;
        _lastSwapNs = -1;
        unswappedUpdates = 0;
        clock.start();
        measuring = true;
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (!measuring) return QGuiApplication::notify(receiver, event);
        const bool render = event->type() == QEvent::UpdateRequest && receiver == watched && _inRender == 0;
        const bool top = _depth == 0;
        Stamp start;
        if (top || render) start = now();
        if (render) {
            ++_inRender;
            swapped = false;
        }
        ++_depth;
        const bool result = QGuiApplication::notify(receiver, event);
        --_depth;
        if (render) {
            --_inRender;
            const Stamp end = now();
            const double wall = (end.wallNs - start.wallNs) / 1e6;
            const double cpu = end.cpuMs - start.cpuMs;
            if (!top) {
                _renderInsideTop += wall;
                _renderCpuInsideTop += cpu;
            }
            if (swapped) {
                Frame f;
                f.atMs = end.wallNs / 1e6;
                f.renderWallMs = wall;
                f.renderCpuMs = cpu;
                f.otherWallMs = _otherWall;
                f.otherCpuMs = _otherCpu;
                f.intervalMs = _lastSwapNs < 0 ? 0 : (end.wallNs - _lastSwapNs) / 1e6;
                _lastSwapNs = end.wallNs;
                frames.push_back(f);
                _otherWall = 0;
                _otherCpu = 0;
            } else {
                ++unswappedUpdates;
                _otherWall += wall;
                _otherCpu += cpu;
            }
        }
        if (top && !render) {
            const Stamp end = now();
            // The part of this event spent rendering a frame nested in it is already counted there.
            _otherWall += (end.wallNs - start.wallNs) / 1e6 - _renderInsideTop;
            _otherCpu += end.cpuMs - start.cpuMs - _renderCpuInsideTop;
            _renderInsideTop = 0;
            _renderCpuInsideTop = 0;
        }
        return result;
    }

private:
    Stamp now() const { return {clock.nsecsElapsed(), threadCpuMs()}; }

    int _depth = 0;
    int _inRender = 0;
    double _otherWall = 0, _otherCpu = 0;
    double _renderInsideTop = 0, _renderCpuInsideTop = 0;
    qint64 _lastSwapNs = -1;
};

const char* const kNoteSentences[] = {
    "Pick up the dry cleaning before six and ask about the stain on the blue jacket.",
    "The quarterly numbers look better than expected, mostly because of the new pricing in the north region.",
    "Remember to water the tomatoes twice this week while it stays this hot.",
    "Idea for the talk: start with the failed prototype and what it taught us about onboarding.",
    "Anna prefers the second layout, but she wants the search field moved to the top.",
    "Book the train to Leeds for the twelfth and check whether the hotel near the station has parking.",
    "The bakery on Mill Street closes early on Wednesdays.",
    "Try the lemon and thyme marinade again, but with less salt this time.",
    "Most of the support tickets this week were about exports failing on large projects.",
    "Call the landlord about the boiler; it made that knocking noise again this morning.",
    "We should write down the release checklist so that nobody has to remember it.",
    "Ben said the invoice went out on Monday, so the payment should arrive by the end of the month.",
};
const char* const kTaskSentences[] = {
    "Send the signed contract back to Maria.",
    "Renew the car insurance before Friday.",
    "Order new ink cartridges for the office printer.",
    "Reply to the school about the trip on the ninth.",
    "Move the design review to Thursday afternoon.",
    "Upload the photos from the workshop to the shared folder.",
    "Ask Tom for the updated budget sheet.",
    "Cancel the unused streaming subscription.",
};
const char* const kMeetingSentences[] = {
    "We went through the roadmap for the next quarter and agreed to ship the offline mode first.",
    "Priya raised the question of hiring another tester before the launch.",
    "The migration is blocked on the vendor's answer about the export format.",
    "Everyone agreed that the weekly sync can move to thirty minutes.",
    "Action items: Sam drafts the announcement, Lea checks the legal wording, and I update the timeline.",
    "The customer call went well; they want a pilot with two teams starting in March.",
    "Budget for the conference travel is approved, but only for three people.",
};
const char* const kDictationWords =
    "So the plan for tomorrow is to meet the supplier at nine and go through the delivery schedule for the "
    "spring line. Then we need to decide whether the smaller boxes are worth the extra cost, because the "
    "warehouse keeps asking about space and the last two shipments arrived damaged. That is something I want "
    "to raise with them directly. After that I have the call with the design team about the new labels, and "
    "in the afternoon I should finally sort out the expenses from the trip to Berlin, including the taxi "
    "receipts that are still in my bag and the hotel bill that came by email on Friday evening.";

template <size_t N> QString pick(const char* const (&pool)[N], std::mt19937& rng) {
    return QString::fromUtf8(pool[rng() % N]);
}

// 200 stored units, newest every 15 minutes back: 60 % notes, 25 % tasks, 15 % meetings, 1 to 3 sentences.
void storeUnits(AppServices& services, const QString& projectId, const QDateTime& now) {
    std::mt19937 rng(7);
    AppDatabase& db = services.database();
    db.writeTransaction([&] {
    for (int i = 0; i < 200; ++i) {
        const unsigned kind = rng() % 100;
        const int sentences = 1 + int(rng() % 3);
        QString text, title, kindName;
        qint64 durationMs = 0;
        if (kind < 60) {
            kindName = QStringLiteral("dictation");
            for (int s = 0; s < sentences; ++s) text += (s ? " " : "") + pick(kNoteSentences, rng);
            title = rng() % 2 ? QStringLiteral("Note ") + QString::number(i) : QString();
            durationMs = 5'000 + qint64(rng() % 40'000);
        } else if (kind < 85) {
            kindName = QStringLiteral("task");
            text = pick(kTaskSentences, rng);
            durationMs = 3'000 + qint64(rng() % 6'000);
        } else {
            kindName = QStringLiteral("meeting");
            for (int s = 0; s < sentences; ++s) text += (s ? QStringLiteral("\u2029") : QString()) + pick(kMeetingSentences, rng);
            title = QStringLiteral("Meeting ") + QString::number(i);
            durationMs = 10 * 60'000 + qint64(rng() % (40 * 60'000));
        }
        const Recording r = services.recordings().insert(QString(), durationMs, projectId, text,
                                                         NewRecordingOptions{kindName, title});
        RecordingsCompanion change;
        change.createdAt = now.addSecs(-60 * 15 * (i + 1));
        db.update(change, r.id);
    }
    });
}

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

void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
    if (root->objectName() == name) out << root;
    for (auto* child : root->childItems()) collect(child, name, out);
}
QQuickItem* visibleItem(QQuickWindow* window, const QString& name) {
    QList<QQuickItem*> found;
    collect(window->contentItem(), name, found);
    for (auto* i : found)
        if (i->isVisible()) return i;
    return nullptr;
}

// Runs the loop until `done` holds, for at most `ms` of real time; the loop sleeps between events.
template <typename F> bool spinUntil(F done, int ms) {
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() > ms) loop.quit();
    });
    poll.start(5);
    if (!done()) loop.exec();
    return done();
}
void spinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A speech-like mic level: syllables at about 4 per second, louder and quieter phrases, short pauses.
class LevelSource {
public:
    double next(double tSeconds) {
        const double phrase = 0.55 + 0.45 * std::sin(tSeconds * 0.9) * std::sin(tSeconds * 0.37 + 1.0);
        const bool pause = std::fmod(tSeconds, 7.0) > 6.2;
        const double syllable = 0.5 + 0.5 * std::sin(tSeconds * 2 * M_PI * 4.1);
        const double noise = std::uniform_real_distribution<double>(0.0, 0.04)(_rng);
        return pause ? noise * 0.5 : std::clamp(0.32 * phrase * syllable + noise, 0.0, 1.0);
    }

private:
    std::mt19937 _rng{11};
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double rank = p / 100.0 * (v.size() - 1);
    const size_t lo = size_t(std::floor(rank));
    const size_t hi = std::min(v.size() - 1, lo + 1);
    return v[lo] + (v[hi] - v[lo]) * (rank - lo);
}

} // namespace

int main(int argc, char** argv) {
    // The figures are those of the software scene graph on the offscreen platform, whatever the caller's setup.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    // The offscreen platform serves an update request after 5 ms, so it would render up to 200 frames a second
    // of one change each; 16 ms paces the frames as a 60 Hz display does.
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "16");
    QTemporaryDir home;
    isolateHome(home.path());

    TimedApplication app(argc, argv);
    int seconds = 30;
    int worst = 0;
    QString shot;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds")) seconds = std::max(1, args[i + 1].toInt());
        if (args[i] == QLatin1String("--worst")) worst = std::max(0, args[i + 1].toInt());
        if (args[i] == QLatin1String("--shot")) shot = args[i + 1];
    }

    QTemporaryDir documents;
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
    const QString projectId = test::runSync(services->projects().ensureDefaultProject()).id;
    storeUnits(*services, projectId, time.now());

    StandInRecording rec(time);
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
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&app] { app.swapped = true; },
                     Qt::DirectConnection);

    // A fresh home page, built after the library holds its units.
    services->router()->go(QStringLiteral("/trash"));
    spinFor(200);
    services->router()->go(QStringLiteral("/"));
    QQuickItem* screen = nullptr;
    if (!spinUntil([&] { return (screen = visibleItem(window, QStringLiteral("homeScreen"))) != nullptr; }, 20000)) {
        std::fprintf(stderr, "the home screen did not show\n");
        return 1;
    }
    screen->setProperty("recording", QVariant::fromValue<QObject*>(&rec));
    HomeScreenModel* model = nullptr;

    if (!spinUntil([&] {
            model = screen->findChild<HomeScreenModel*>(QStringLiteral("homeScreenModel"));
            return model && model->units() == &rec.unitsObject;
        }, 20000)) {

        std::fprintf(stderr, "the home screen did not take the stand-in recording\n");
        return 1;
    }
    test::runSync(model->openNow(), 30000); // seeds the stack from the stored units
    // The stack shows what the screen seeded from the stored units (it may read them a page at a time).
    if (!spinUntil([&] { return rec.unitsObject.count() > 0 && model->stack()->rowCount() == rec.unitsObject.count(); },
                   30000)) {
        std::fprintf(stderr, "the unit stack holds %d units, the session %lld\n", model->stack()->rowCount(),
                     qint64(rec.unitsObject.count()));
        return 1;
    }
    spinFor(1500); // the first frames of the filled stack, the fonts and glyph caches

    // The recording: the phase, a fresh note, and the mic's signal.
    LevelSource levels;
    const QStringList words = QString::fromUtf8(kDictationWords).split(u' ');
    qsizetype nextWord = 0;
    std::mt19937 rng(3);
    auto takeWords = [&](int n) {
        QStringList out;
        for (int i = 0; i < n; ++i) out << words[(nextWord++) % words.size()];
        return out.join(u' ');
    };

    rec.editorObject.reset();
    rec.side.setMicLost(false);
    rec.side.setMicSignalSeen(true);
    rec.side.setFreshDictation(true);

    const qint64 durationMs = qint64(seconds) * 1000;
    QString draft;
    qint64 levelDue = 0, wordsDue = 500, advancedTo = 0;
    int levelChanges = 0, textChanges = 0;
    QTimer driver;
    driver.setTimerType(Qt::PreciseTimer);
    driver.setSingleShot(true);
    bool finished = false;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        const qint64 elapsed = app.clock.elapsed();
        if (elapsed > advancedTo) {
            time.advance(elapsed - advancedTo); // the home screen's one-second ticker runs on it
            advancedTo = elapsed;
        }
        if (elapsed >= durationMs) {
            finished = true;
            return;
        }
        if (elapsed >= levelDue) {
            rec.side.setMicLevel(levels.next(elapsed / 1000.0));
            ++levelChanges;
            levelDue += 50;
        }
        if (elapsed >= wordsDue) {
            // The streaming engine's draft becomes final and a new draft follows it.
            if (!draft.isEmpty()) rec.editorObject.appendFinalChunk(draft);
            draft = takeWords(2 + int(rng() % 3));
            rec.side.setRealtimeDraft(draft);
            ++textChanges;
            wordsDue += 500;
        }
        driver.start(int(std::max<qint64>(0, std::min(levelDue, wordsDue) - app.clock.elapsed())));
    });

    app.begin();
    const double cpuAtStart = threadCpuMs();
    rec.setPhase(QStringLiteral("recording"));
    driver.start(0);
    QEventLoop recording;
    QObject::connect(&driver, &QTimer::timeout, &recording, [&] {
        if (finished) recording.quit();
    });
    recording.exec();
    app.measuring = false;
    const double realSeconds = app.clock.elapsed() / 1000.0;
    // All the loop's work over the run, per second: steadier than the tail of the frame times on a shared machine.
    const double loopCpuPerSecond = (threadCpuMs() - cpuAtStart) / realSeconds;

    // The run measures what the user sees: the live note box in sight at the top of the unit window.
    QQuickItem* liveBox = visibleItem(window, QStringLiteral("liveNoteBox"));
    QQuickItem* unitWindow = visibleItem(window, QStringLiteral("unitWindow"));
    if (!liveBox || !unitWindow || !visibleItem(window, QStringLiteral("levelMeter"))) {
        std::fprintf(stderr, "the live note box or the level meter was not shown\n");
        return 1;
    }
    const QRectF boxInWindow = liveBox->mapRectToItem(unitWindow, liveBox->boundingRect());
    if (boxInWindow.top() < 0 || boxInWindow.top() > 20) {
        std::fprintf(stderr, "the live note box is out of sight (its top at %.0f in the unit window)\n",
                     boxInWindow.top());
        return 1;
    }
    if (!shot.isEmpty()) window->grabWindow().save(shot);
    const std::vector<Frame> frames = app.frames;
    if (frames.size() < 10) {
        std::fprintf(stderr, "only %zu frames were rendered\n", frames.size());
        return 1;
    }
    std::vector<double> work, workCpu, render, renderCpu, other, interval;
    for (const Frame& f : frames) {
        work.push_back(f.workWallMs());
        workCpu.push_back(f.workCpuMs());
        render.push_back(f.renderWallMs);
        renderCpu.push_back(f.renderCpuMs);
        other.push_back(f.otherWallMs);
        if (f.intervalMs > 0) interval.push_back(f.intervalMs);
    }
    if (worst > 0) {
        std::vector<Frame> sorted = frames;
        std::sort(sorted.begin(), sorted.end(), [](const Frame& a, const Frame& b) { return a.workWallMs() > b.workWallMs(); });
        std::printf("worst frames (at ms: render wall/cpu, other work wall/cpu)\n");
        for (int i = 0; i < worst && i < int(sorted.size()); ++i)
            std::printf("  %8.0f: %6.2f / %6.2f, %6.2f / %6.2f\n", sorted[i].atMs, sorted[i].renderWallMs,
                        sorted[i].renderCpuMs, sorted[i].otherWallMs, sorted[i].otherCpuMs);
    }
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("machine load average (1, 5, 15 min): %s\n",
                    loadavg.readAll().split(' ').mid(0, 3).join(' ').constData());
    std::printf("%d units on the stack\n", model->stack()->rowCount());
    std::printf("%.1f s of recording, %zu frames (%.1f per second), %d level changes, %d text changes, "
                "%d update requests without a frame; live note: %lld characters\n",
                realSeconds, frames.size(), frames.size() / realSeconds, levelChanges, textChanges,
                app.unswappedUpdates, qint64(rec.editorObject.boxText().size()));
    std::printf("event-loop thread CPU: %.1f ms per second\n", loopCpuPerSecond);
    std::printf("%-34s %8s %8s %8s\n", "per frame, ms", "p50", "p99", "max");
    auto row = [](const char* name, const std::vector<double>& v) {
        std::printf("%-34s %8.2f %8.2f %8.2f\n", name, percentile(v, 50), percentile(v, 99),
                    v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
    };
    row("frame work (wall)", work);
    row("frame work (thread CPU)", workCpu);
    row("  rendering (wall)", render);
    row("  rendering (thread CPU)", renderCpu);
    row("  other loop work (wall)", other);
    row("interval between frames (wall)", interval);

    std::printf("figure home_frames_count %zu frames\n", frames.size());
    std::printf("figure home_frame_p50_ms %.2f ms\n", percentile(work, 50));
    std::printf("figure home_frame_p99_ms %.2f ms\n", percentile(work, 99));
    std::printf("figure home_frame_max_ms %.2f ms\n", *std::max_element(work.begin(), work.end()));
    std::printf("figure home_frame_cpu_p99_ms %.2f ms\n", percentile(workCpu, 99));
    std::printf("figure home_loop_cpu_ms_per_s %.1f ms\n", loopCpuPerSecond);
    std::printf("figure home_render_p99_ms %.2f ms\n", percentile(render, 99));
    return 0;
}

