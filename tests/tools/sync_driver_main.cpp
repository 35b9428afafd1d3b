// A headless copy of the app's sync side for the kill tests: the library database in its own documents folder,
// the repositories, a file-backed protected store, the backend client and the sync engine, driven by commands
// on stdin, one per line:
//   make-changes <r> <t>   queue changes as recording sessions would: the default project, r new recordings,
//                          then t title changes; answered "changes <queued>"
//   sign-in <email> <password>   answered "signed-in" or "error <message>"; connects
//   start                  connects with the session stored by an earlier run
//   quit
// Prints "drained" whenever the upload queue has become empty while connected.
// Usage: quorlin_sync_driver <documents folder> <backend address> <public key file>

#include "core/app_config.h"
#include "core/async.h"
#include "core/scheduler.h"
#include "data/backend/backend_client.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/database/upload_queue.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/protected_store.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using namespace quorlin;

namespace {
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: quorlin_sync_driver <documents> <backend address> <public key file>\n");
        return 2;
    }
    const QString documents = args[1];
    QDir().mkpath(documents);
    QFile keyFile(args[3]);
    if (!keyFile.open(QIODevice::ReadOnly)) return 2;

    AppConfig config = AppConfig::load("/nonexistent", {});
    config.set("supabase_url", args[2]);
    config.set("supabase_anon_key", QString::fromUtf8(keyFile.readAll()).trimmed());
    config.set("powersync_url", "http://127.0.0.1:9");
    config.set("documents_dir", documents);

    SystemClock clock;
    QtScheduler scheduler;
    QNetworkAccessManager network;
    PrivateFileProtectedStore secrets(QDir(documents).filePath("keys.json"), &clock);
    BackendClient backend(config, secrets, network, clock, scheduler);
    std::shared_ptr<SyncDatabase> sync = openSyncDatabase(documents);
    AppDatabase database(sync, clock);
    ProjectRepository projects(database);
    RecordingRepository recordings(database, clock);
    SyncEngine engine(backend, [&sync]() -> SyncDatabase& { return *sync; }, clock, scheduler, config.powersyncUrl());

    bool wasDrained = false;
    QObject::connect(&engine, &SyncEngine::statusChanged, &engine, [&] {
        const bool drained = engine.connected() && !engine.uploading() && engine.pendingChanges() == 0;
        if (drained && !wasDrained) say("drained");
        wasDrained = drained;
    });
    fireAndForget(backend.initialize());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        if (!std::fgets(buffer, sizeof buffer, stdin)) {
            input.setEnabled(false);
            return;
        }
        const QStringList words = QString::fromUtf8(buffer).trimmed().split(' ', Qt::SkipEmptyParts);
        const QString command = words.value(0);
        if (command == "make-changes") {
            fireAndForget([](ProjectRepository* projects, RecordingRepository* recordings, SyncDatabase* sync,
                             int inserts, int renames) -> QCoro::Task<> {
                const Project project = co_await projects->ensureDefaultProject();
                QStringList ids;
                for (int i = 0; i < inserts; ++i)
                    ids << recordings->insert(QString(), 1000 + i, project.id, QString("Spoken words number %1.").arg(i)).id;
                for (int i = 0; i < renames && !ids.isEmpty(); ++i)
                    recordings->setTitle(ids[i % ids.size()], QString("Renamed %1").arg(i));
                say(QString("changes %1").arg(uploadqueue::pendingCount(sync->connection())));
            }(&projects, &recordings, sync.get(), words.value(1).toInt(), words.value(2).toInt()));
        } else if (command == "sign-in") {
            fireAndForget([](SyncEngine* engine, QString email, QString password) -> QCoro::Task<> {
                const std::optional<QString> error = co_await engine->signIn(email, password);
                say(error ? "error " + *error : QString("signed-in"));
            }(&engine, words.value(1), words.value(2)));
        } else if (command == "start") {
            fireAndForget(engine.start());
        } else if (command == "quit") {
            app.quit();
        }
    });
    say("ready");
    return app.exec();
}
