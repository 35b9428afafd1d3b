#include "app/startup.h"

#include "app/app_services.h"
#include "app/root_window.h"
#include "core/async.h"
#include "data/backend/backend_client.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/diagnostics/secret_redactor.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

namespace quorlin {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (...) {
        const QString text = describeException(std::current_exception());
        ErrorLog::instance().error("UncaughtAsync", text, text);
        return false;
    }
}

namespace {
QtMessageHandler g_previousHandler = nullptr;

bool fromUiFramework(const QMessageLogContext& context) {
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    const QByteArray file = context.file ? QByteArray(context.file) : QByteArray();
    return category.startsWith("qml") || category.startsWith("js") || category.startsWith("qt.qml") ||
           category.startsWith("qt.quick") || file.startsWith("qrc:") || file.endsWith(".qml");
}

void uiErrorHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler) g_previousHandler(type, context, SecretRedactor::redact(message));
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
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

int runApplication(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    GuardedApplication app(argc, argv);
    app.setOrganizationName("Quorlin");
    app.setApplicationName("Quorlin");
    app.setApplicationVersion(QStringLiteral(QUORLIN_VERSION));
    const bool exitOnFirstFrame = app.arguments().contains("--exit-on-first-frame");

    AppConfig config = AppConfig::load();
    for (const QString& secret : config.secretValues()) SecretRedactor::add(secret);

    fireAndForget(ErrorLog::instance().init(config.documentsDir()));
    fireAndForget(FormatLog::instance().init(config.documentsDir()));
    for (const QString& warning : config.warnings()) ErrorLog::instance().warn("Config", warning);
    installUiErrorHook();

    AppServices services(config);
    AppServices::setQmlInstance(&services);
    startBackend(services.backend());

    QQmlApplicationEngine engine;
    QQuickWindow* window = loadRootWindow(engine, {.contentAfterFirstFrame = true});
    if (!window) return 1;

    if (exitOnFirstFrame) {
        // For the start-up benchmark: the first frame, then the first frame that shows the frame and its
        // screen; then exit.
        bool firstShown = false;
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&, window] {
            const auto ms = static_cast<long long>(sinceStart.elapsed());
            if (!firstShown) {
                firstShown = true;
                std::printf("first-frame %lld\n", ms);
                std::fflush(stdout);
            }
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
