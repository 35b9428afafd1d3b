// The loopback sync backend run by hand, so that copies of the app on this machine can sync through it:
// a private PostgreSQL in a temporary folder (removed at exit) and the backend's auth and REST interfaces on
// 127.0.0.1. Writes an app configuration (backend address and public key, mode 0600) for the copies to use.
// Usage: quorlin_sync_backend --config-out <file> [--port <n>] [--user <email>:<password>]... [--token-lifetime <s>]

#include "fakes/sync_backend.h"
#include "support/private_postgres.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace quorlin::test;

namespace {
int g_signalPipe[2];
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"config-out", "Where to write the app configuration for the copies.", "file"});
    parser.addOption({"port", "Port on 127.0.0.1 (default: any free one).", "n", "0"});
    parser.addOption({"user", "A user who can sign in (repeatable).", "email:password"});
    parser.addOption({"token-lifetime", "Access token lifetime in seconds.", "s", "3600"});
    parser.process(app);
    if (!parser.isSet("config-out")) parser.showHelp(2);

    // SIGINT/SIGTERM end the event loop, so that the server and its folder are taken down.
    if (::pipe(g_signalPipe) != 0) return 1;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QSocketNotifier stopper(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    try {
        PrivatePostgres postgres;
        postgres.start();
        SyncBackend backend(postgres.connectionString());
        backend.setTokenLifetimeSecs(parser.value("token-lifetime").toInt());
        if (!backend.listen(quint16(parser.value("port").toUInt()))) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1:%s\n", qPrintable(parser.value("port")));
            return 1;
        }
        for (const QString& user : parser.values("user")) {
            const qsizetype colon = user.indexOf(':');
            if (colon <= 0) continue;
            backend.addUser(user.left(colon), user.mid(colon + 1));
            std::printf("user %s\n", qPrintable(user.left(colon)));
        }
        QFile config(parser.value("config-out"));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
        config.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        config.write(QJsonDocument(QJsonObject{{"supabase_url", backend.baseUrl()},
                                               {"supabase_anon_key", backend.publicKey()},
                                               {"powersync_url", "http://127.0.0.1:9"}})
                         .toJson());
        config.close();
        std::printf("listening %s (configuration in %s)\n", qPrintable(backend.baseUrl()),
                    qPrintable(config.fileName()));
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
