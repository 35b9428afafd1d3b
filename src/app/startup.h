#pragma once

#include <QGuiApplication>

namespace quorlin {

class AppServices;
class BackendClient;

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

// The whole start-up: logs, error hooks, backend, registry and the root window. Returns the exit code.
int runApplication(int argc, char** argv);

} // namespace quorlin
