#pragma once

#include <QGuiApplication>

#include <memory>

class QQuickWindow;

namespace quorlin {

class AppServices;
class BackendClient;
class QuitGuard;

// The application object: an exception that reaches the event loop is recorded as "UncaughtAsync"
// instead of ending the process.
class GuardedApplication : public QGuiApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Routes Qt's warnings from QML and Qt Quick into the error log as "UiFrameworkError" after printing them.
void installUiErrorHook();

// Starts the backend client; a failure is recorded as the "Supabase" warning and the app runs without sync.
void startBackend(BackendClient& backend);

// Makes quitting wait for the recording (see QuitGuard): the window's close and SIGTERM/SIGINT/SIGHUP; the
// session manager's end of session finishes the recording at once. The window's `finishingRecording` follows
// the guard's notice.
std::unique_ptr<QuitGuard> guardQuitting(QGuiApplication& app, QQuickWindow* window, AppServices& services);

// The whole start-up: logs, error hooks, backend, registry and the root window. Returns the exit code.
int runApplication(int argc, char** argv);

} // namespace quorlin
