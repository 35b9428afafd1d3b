/*
 * Checks that failures at startup and at run time are recorded while the application keeps
 * running: exceptions from fire-and-forget coroutines and from slots run by the event loop, QML
 * engine errors, and a backend whose init fails; it also checks that a stored session is restored
 * and that registered secrets never reach either log. initTestCase isolates the home folder,
 * initialises the error and format logs in a temporary folder and installs the UI error hook
 * before any test runs. main builds a GuardedApplication, so an exception thrown through the event
 * loop reaches an object that can record it. Each check reads the singleton ErrorLog's in-memory
 * entries or the full log files.
 */
#include "app/startup.h"
#include "core/app_config.h"
#include "core/async.h"
#include "data/backend/backend_client.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/diagnostics/secret_redactor.h"
#include "data/settings/protected_store.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using quorlin::test::runSync;

namespace {
// Matches the tag exactly and the message by substring over every entry the singleton log holds,
// so entries from earlier test functions are searched too.
bool hasEntry(const QString& tag, const QString& messagePart) {
    for (const auto& e : ErrorLog::instance().entries())
        if (e.tag == tag && e.message.contains(messagePart)) return true;
    return false;
}
// The one-millisecond sleep makes the throw happen on a later event-loop turn, after fireAndForget
// has returned, so it can only be caught by the uncaught-async path and not by the caller.
QCoro::Task<> failLater() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error("background task blew up");
}
} // namespace

class TestStartupGuard : public QObject {
    Q_OBJECT
    QTemporaryDir _docs;

private slots:
    void initTestCase() {
        test::isolateHome();
        // Both logs must be initialised before the hook is installed and before any test writes;
        // the secret test reads back the files they write here.
        runSync(ErrorLog::instance().init(_docs.path()));
        runSync(FormatLog::instance().init(_docs.path()));
        installUiErrorHook();
    }

    void uncaughtAsyncIsRecordedAndAppRuns() {
        // Nothing awaits the task; QTRY_VERIFY keeps processing events until the guard has logged
        // the exception.
        fireAndForget(failLater());
        QTRY_VERIFY(hasEntry("UncaughtAsync", "background task blew up"));
        // An exception thrown by a slot reaches the application object and is recorded too.
        QTimer::singleShot(0, [] { throw std::runtime_error("thrown through the event loop"); });
        QTRY_VERIFY(hasEntry("UncaughtAsync", "thrown through the event loop"));
    }

    void uiFrameworkErrorsAreRecorded() {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The component calls a function that does not exist when it completes; the engine's error
        // must come through the hook installed in initTestCase under the UiFrameworkError tag.
        component.setData("import QtQuick\nItem { Component.onCompleted: undefinedFunction() }", QUrl("qrc:/probe.qml"));
        std::unique_ptr<QObject> item(component.create());
        QTRY_VERIFY(hasEntry("UiFrameworkError", "undefinedFunction"));
    }

    void backendFailureLeavesAppUsable() {
        InMemoryProtectedStore secrets;
        QNetworkAccessManager network;
        SystemClock clock;
        QtScheduler scheduler;
        // With a config folder that does not exist and no environment values, startBackend is
        // expected to fail: whenReady resolves false, an entry is logged and isAvailable stays
        // false, and the test carries on running.
        BackendClient backend(AppConfig::load("/nonexistent", {}), secrets, network, clock, scheduler);
        startBackend(backend);
        QVERIFY(!runSync(backend.whenReady()));
        QVERIFY(hasEntry("Supabase", "Init failed — sync unavailable this launch, app unaffected"));
        QVERIFY(!backend.isAvailable());
    }

    void backendRestoresStoredSession() {
        InMemoryProtectedStore secrets;
        BackendSession session{"access-xyz-123", "refresh-abc-456", 1900000000, "user-1", "ada@example.com"};
        // The session is written under kSessionKey before the client is built, so startBackend
        // finds it in the store and currentSession returns the same user id.
        runSync(secrets.write(BackendClient::kSessionKey, QString::fromUtf8(session.toJson())));
        QNetworkAccessManager network;
        SystemClock clock;
        QtScheduler scheduler;
        BackendClient backend(AppConfig::load("/nonexistent", {"QUORLIN_SUPABASE_URL=http://127.0.0.1:9",
                                                                "QUORLIN_SUPABASE_ANON_KEY=anon-key-xyz"}),
                              secrets, network, clock, scheduler);
        startBackend(backend);
        QVERIFY(runSync(backend.whenReady()));
        QCOMPARE(backend.currentSession()->userId, QString("user-1"));
    }

    void keysNeverReachTheLogFiles() {
        // Built at run time so the repository never holds anything shaped like a real key.
        const QString canary = QStringLiteral("sk-") + QStringLiteral("canary-7f3a9c1e5b2d4680aa");
        const QString tokenCanary = "tok-canary-31415926535";
        const AppConfig config = AppConfig::load("/nonexistent", {"QUORLIN_OPENAI_DEFAULT_KEY=" + canary});
        // Only the config's secret values are registered with SecretRedactor; the token canary
        // goes into the protected store alone, yet the checks below expect it absent from both
        // logs as well.
        for (const QString& s : config.secretValues()) SecretRedactor::add(s);
        InMemoryProtectedStore secrets;
        runSync(secrets.write("cloud_token:onenote", tokenCanary));

        // The key is passed through the message, the details and a header-like string, and then
        // through the format log and a qWarning, so each path into the files is exercised.
        ErrorLog::instance().error("Whisper", "request failed with key " + canary, "Bearer " + tokenCanary,
                                   "header: Authorization: Bearer " + canary);
        FormatLog::instance().log("WHISPER", "request", {{"auth", "Bearer " + canary}, {"token", tokenCanary}});
        qWarning("qml: leaked %s", qPrintable(canary));

        const QString errors = runSync(ErrorLog::instance().readFullLog());
        const QString traces = runSync(FormatLog::instance().readFullLog());
        QVERIFY(errors.contains("request failed with key [redacted]"));
        QVERIFY(traces.contains("auth=\"Bearer [redacted]\""));
        // Each secret is checked against both files on disk and against the formatted in-memory
        // entries.
        for (const QString& secret : {canary, tokenCanary}) {
            QVERIFY2(!errors.contains(secret), "key found in error_log.txt");
            QVERIFY2(!traces.contains(secret), "key found in transcript_format.log");
            for (const auto& e : ErrorLog::instance().entries())
                QVERIFY(!e.format().contains(secret));
        }
    }
};

int main(int argc, char** argv) {
    // GuardedApplication rather than a plain application object: the slot exception in
    // uncaughtAsyncIsRecordedAndAppRuns depends on it to be recorded instead of ending the
    // process.
    quorlin::GuardedApplication app(argc, argv);
    TestStartupGuard test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup_guard.moc"
