/*
 * Carries the program from process start to the event loop. runApplication creates the guarded
 * application and, unless benchmarking, hands off to a running copy through the instance channel.
 * It then loads the configuration and gives its secrets to the redactor before the logs start, and
 * lists unfinished session audio. Next it builds the services and registers them for QML before
 * the root window loads. Finally it attaches the quit guard, starts sync, answers activation
 * requests and runs a one-shot recovery on the first swapped frame. The message hook keeps the
 * handler it replaced in a file-level pointer and chains to it.
 */
#include "app/startup.h"

#include "app/app_services.h"
#include "app/quit_guard.h"
#include "app/root_window.h"
#include "app/session_audio_recovery.h"
#include "core/async.h"
#include "data/backend/backend_client.h"
#include "data/sync/sync_engine.h"
#include "data/desktop/instance_channel.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/diagnostics/secret_redactor.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/selected_project_notifier.h"

#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSessionManager>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

// Links the QuorlinPlugin QML module plugin into the program so that its types are registered when
// the engine imports the module.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

namespace quorlin {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // When a handler throws, the exception's text is recorded as both the message and the
        // detail. Returning false reports the event as unhandled, and the loop keeps running.
        return QGuiApplication::notify(receiver, event);
    } catch (...) {
        const QString text = describeException(std::current_exception());
        ErrorLog::instance().error("UncaughtAsync", text, text);
        return false;
    }
}

namespace {
// This is the handler replaced by installUiErrorHook, and stays null until the hook is installed.
QtMessageHandler g_previousHandler = nullptr;

bool fromUiFramework(const QMessageLogContext& context) {
    // A null category or file counts as empty, so the message can only match on the other field.
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    const QByteArray file = context.file ? QByteArray(context.file) : QByteArray();
    return category.startsWith("qml") || category.startsWith("js") || category.startsWith("qt.qml") ||
           category.startsWith("qt.quick") || file.startsWith("qrc:") || file.endsWith(".qml");
}

void uiErrorHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Every message is passed on with secrets redacted, before and regardless of the checks below;
    // the previous handler does the printing.
    if (g_previousHandler) g_previousHandler(type, context, SecretRedactor::redact(message));
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        // Critical and fatal messages are recorded whatever their source; warnings only when they
        // come from QML or Qt Quick; debug and info never. Example: a warning in category
        // "default" from a .cpp file is only printed.
        if (type != QtWarningMsg || fromUiFramework(context)) {
            const QString where =
                context.file ? QStringLiteral("%1:%2").arg(QString::fromUtf8(context.file)).arg(context.line)
                             : QString();
            ErrorLog::instance().error("UiFrameworkError", message, message,
                                       where.isEmpty() ? std::nullopt : std::optional(where));
        }
    }
}
} // namespace

void installUiErrorHook() {
    g_previousHandler = qInstallMessageHandler(uiErrorHandler);
}

void startBackend(BackendClient& backend) {
    // The backend is passed as an argument rather than captured. A coroutine frame keeps copies of
    // its parameters, while captures live in the lambda object, and that object is a temporary
    // gone after this statement.
    fireAndForget([](BackendClient* backend) -> QCoro::Task<> {
        try {
            co_await backend->initialize();
        } catch (...) {
            ErrorLog::instance().warn(
                "Supabase", QStringLiteral("Init failed — sync unavailable this launch, app unaffected"),
                describeException(std::current_exception()));
        }
    }(&backend));
}

std::unique_ptr<QuitGuard> guardQuitting(QGuiApplication& app, QQuickWindow* window, AppServices& services) {
    // The guard asks the services for the recording each time it needs it, and quitting goes
    // through QCoreApplication::quit.
    auto guard = std::make_unique<QuitGuard>([&services] { return services.recordingIfMade(); },
                                             services.scheduler(), [] { QCoreApplication::quit(); });
    // The guard is owned by the returned pointer. Using g as the context object disconnects these
    // lambdas when the guard is destroyed.
    QuitGuard* g = guard.get();
    g->watchWindow(window);
    g->handleTerminationSignals();
    // At the end of a session the recording is finished at once instead of waiting.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, g,
                     [g](QSessionManager&) { g->finishForSessionEnd(); });
    QObject::connect(g, &QuitGuard::noticeShownChanged, window,
                     [g, window] { window->setProperty("finishingRecording", g->noticeShown()); });
    return guard;
}

static void bringToFront(QWindow* window) {
    // A minimized window is restored with showNormal; any other window is only shown. Raising and
    // activating follow in both cases.
    if (window->windowState() & Qt::WindowMinimized)
        window->showNormal();
    else
        window->show();
    window->raise();
    window->requestActivate();
}

static void startSessionAudioRecovery(AppServices& services, QStringList files) {
    if (files.isEmpty()) return;
    // The selected project is used when its id is set and not empty; otherwise the default project
    // is ensured. The services are captured by reference and live in runApplication's frame until
    // exec returns.
    auto projectId = [&services]() -> QCoro::Task<QString> {
        if (auto selected = services.selectedProject()->selectedId(); selected && !selected->isEmpty())
            co_return *selected;
        const Project project = co_await services.projects().ensureDefaultProject();
        co_return project.id;
    };
    // The arguments go through parameters for the same reason as in startBackend: the coroutine
    // frame must own them after this statement ends.
    fireAndForget([](AppServices* services, QStringList files,
                     std::function<QCoro::Task<QString>()> projectId) -> QCoro::Task<> {
        try {
            co_await recoverSessionAudio(std::move(files), services->recordings(), std::move(projectId));
        } catch (...) {
            ErrorLog::instance().warn("SessionRecovery",
                                      QStringLiteral("Recovering unfinished recordings failed"),
                                      describeException(std::current_exception()));
        }
    }(&services, std::move(files), std::move(projectId)));
}

int runApplication(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    GuardedApplication app(argc, argv);
    app.setOrganizationName("Quorlin");
    app.setApplicationName("Quorlin");
    app.setApplicationVersion(QStringLiteral(QUORLIN_VERSION));
    const bool exitOnFirstFrame = app.arguments().contains("--exit-on-first-frame");

    // One copy per user: a second launch brings the running one to the front and exits. (The start-up
    // benchmark launches copies in a row and measures each one.)
    std::unique_ptr<InstanceChannel> instance;
    if (!exitOnFirstFrame) {
        const QString name = InstanceChannel::defaultName();
        // A running copy that takes the request ends this launch with 0, and one that does not
        // answer ends it with 1. Only when no copy runs does start-up go on.
        switch (InstanceChannel::handOff(name, {InstanceRequest{QStringLiteral("activate"), {}}})) {
        case InstanceChannel::Handoff::delivered: return 0;
        case InstanceChannel::Handoff::unanswered:
            std::fprintf(stderr, "Quorlin is already running but does not answer. Close it and try again.\n");
            return 1;
        case InstanceChannel::Handoff::noneRunning: break;
        }
        instance = std::make_unique<InstanceChannel>(name);
        // If listening fails, the failure is only printed; this copy runs but does not hear later
        // launches.
        if (!instance->listen())
            std::fprintf(stderr, "Quorlin could not listen for other launches: %s\n",
                         qPrintable(instance->errorString()));
    }

    AppConfig config = AppConfig::load();
    // Secrets are registered before the logs start, so no logged text carries them.
    for (const QString& secret : config.secretValues()) SecretRedactor::add(secret);

    fireAndForget(ErrorLog::instance().init(config.documentsDir()));
    fireAndForget(FormatLog::instance().init(config.documentsDir()));
    for (const QString& warning : config.warnings()) ErrorLog::instance().warn("Config", warning);
    installUiErrorHook();

    // What earlier runs left unfinished; listed before anything of this run can record.
    const QStringList unfinished = listSessionAudio(QDir(config.documentsDir()).filePath("recordings"));

    AppServices services(config);
    // This must come before loadRootWindow, which needs the QML instance.
    AppServices::setQmlInstance(&services);
    startBackend(services.backend());

    QQmlApplicationEngine engine;
    QQuickWindow* window = loadRootWindow(engine, {.contentAfterFirstFrame = true});
    // If Main.qml fails to load, start-up ends with exit code 1.
    if (!window) return 1;

    // The guard lives until app.exec returns and is destroyed when runApplication returns.
    const std::unique_ptr<QuitGuard> quitGuard = guardQuitting(app, window, services);
    // Uploads resume for a user signed in at the last run, once the backend client has started.
    fireAndForget(services.syncEngine()->start());
    // The channel exists only when not benchmarking and no other copy was running.
    if (instance)
        QObject::connect(
            instance.get(), &InstanceChannel::requested, window, [window](const InstanceRequest& r) {
                // Any command other than activate is ignored.
                if (r.command != QLatin1String("activate")) return;
                ErrorLog::instance().info("InstanceChannel",
                                          QStringLiteral("Another launch brought the window to the front"));
                bringToFront(window);
            });
    // The repair reads the library: after the first frame, like the home screen.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [&services, unfinished] { startSessionAudioRecovery(services, unfinished); },
        Qt::SingleShotConnection);

    if (exitOnFirstFrame) {
        // For the start-up benchmark: the first frame, then the first frame that shows the frame and its
        // screen; then exit.
        bool firstShown = false;
        // firstShown and sinceStart are captured by reference; both live in this frame until exec
        // returns.
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&, window] {
            const auto ms = static_cast<long long>(sinceStart.elapsed());
            if (!firstShown) {
                firstShown = true;
                std::printf("first-frame %lld\n", ms);
                std::fflush(stdout);
            }
            // The program exits on the first frame whose window reports contentReady, which can be
            // the very first frame.
            if (window->property("contentReady").toBool()) {
                std::printf("content-frame %lld\n", ms);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        });
    }
    return app.exec();
}

} // namespace quorlin
