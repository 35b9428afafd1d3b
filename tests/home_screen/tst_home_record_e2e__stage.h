#pragma once

// The whole program behind the home screen: the registry (`App`) with its real recording controller,
// recorders and library, the root window loaded as the app loads it, offscreen, and the virtual microphone
// playing a WAV file at real-time pace on manual time. The test drives the screen the way a user does (clicks
// on the record switch) and moves manual time on while the engines work.

#include "app/app_services.h"
#include "app/root_window.h"
#include "core/app_config.h"
#include "core/scheduler.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "fakes/deepgram_server.h"
#include "session/recording_controller.h"
#include "session/session_units.h"
#include "support/test_env.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quorlin::test {

struct StageOptions {
    QString documentsDir;        // empty: the user's Documents folder, as on a fresh install
    QString micFile;             // the virtual microphone
    QString deepgramKey;         // non-empty: the loopback Deepgram fake and this default key
    bool storesInMemory = true;  // false: the preference and key files a fresh install creates
    int width = 1280;
};

class HomeStage {
public:
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<DeepgramFakeServer> fake;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    explicit HomeStage(const StageOptions& o) {
        QStringList env{QStringLiteral("QUORLIN_MIC_FILE=") + o.micFile, QStringLiteral("QUORLIN_MIC_LOOP=0"),
                        QStringLiteral("QUORLIN_MIC_PACE=realtime")};
        if (!o.documentsDir.isEmpty()) env << "QUORLIN_DOCUMENTS_DIR=" + o.documentsDir;
        if (!o.deepgramKey.isEmpty()) {
            fake = std::make_unique<DeepgramFakeServer>(o.deepgramKey);
            env << "QUORLIN_DEEPGRAM_BASE_URL=" + fake->baseUrl() << "QUORLIN_DEEPGRAM_DEFAULT_KEY=" + o.deepgramKey;
        }
        ServiceOverrides overrides;
        if (o.storesInMemory) {
            overrides.preferences = PreferenceStore::inMemory();
            overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        }
        overrides.clock = &time;
        overrides.scheduler = &time;
        // The shipped defaults (service addresses, the on-device model folder), as in the installed program.
        services = std::make_unique<AppServices>(
            AppConfig::load("/nonexistent", env, testDataPath("../../config/defaults.json")), std::move(overrides));
        services->theme()->setForced("light");
        AppServices::setQmlInstance(services.get());
        engine = std::make_unique<QQmlApplicationEngine>();
        window = loadRootWindow(*engine);
        if (!window) throw std::runtime_error("the root window did not load");
        window->resize(o.width, 800);
    }

    ~HomeStage() {
        if (services) services->recording()->dispose();
        engine.reset();
        services.reset();
    }

    RecordingController& controller() { return *services->recording(); }

    // ---- items ----
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    QQuickItem* visibleItem(const QString& name, QQuickItem* under = nullptr) {
        QList<QQuickItem*> found;
        collect(under ? under : window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QString textOf(const QString& name, QQuickItem* under = nullptr) {
        QQuickItem* item = visibleItem(name, under);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    // What a text item shows, without the markup of its rich text (the live note box draws its draft and
    // caret with <font> tags).
    QString shownText(const QString& name, QQuickItem* under = nullptr) {
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        QString text = textOf(name, under);
        text.replace(tag, QStringLiteral(" "));
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        return text.replace(QStringLiteral("&amp;"), QStringLiteral("&")).simplified();
    }
    // A mouse click in the middle of the item, as a user's.
    bool click(const QString& name) {
        QQuickItem* item = visibleItem(name);
        if (!item) return false;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    bool shoot(const QString& name) {
        QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
        window->update();
        if (!swapped.wait()) return false;
        return window->grabWindow().save(
            QString("%1/home-e2e-%2-%3x800.png").arg(screenshotDir(), name).arg(window->width()));
    }

    // ---- time ----
    // Runs the event loop until `done`, moving manual time on in 20 ms steps (the microphone's pace) whenever
    // nothing else happens; at most `maxManualMs` of manual time. `catchUp`, when given, holds each step until
    // it is true (loopback traffic), at most two seconds of real time.
    bool driveUntil(const std::function<bool()>& done, qint64 maxManualMs,
                    const std::function<bool()>& catchUp = {}) {
        for (qint64 t = 0; t <= maxManualMs; t += 20) {
            if (pumpUntil(done, 20)) return true;
            time.advance(20);
            if (catchUp) pumpUntil(catchUp, 2000);
        }
        return done();
    }

    // ---- log ----
    // Problems logged since `from` (an index into the log): warnings and errors, formatted, except those of
    // the components named in `expected`.
    static QStringList problemsSince(qsizetype from, const QStringList& expected = {}) {
        QStringList out;
        const QList<LogEntry> entries = ErrorLog::instance().entries();
        for (qsizetype i = from; i < entries.size(); ++i)
            if (entries[i].level != LogLevel::Info && !expected.contains(entries[i].tag))
                out << entries[i].format();
        return out;
    }
};

} // namespace quorlin::test
