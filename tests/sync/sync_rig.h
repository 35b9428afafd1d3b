/*
 * SyncRig builds the fixture in its constructor, in this order: the private server, a fake backend
 * on it that reads the rig's ManualTime, one user, a sync database in a temporary documents
 * folder, and then the client and connector through restartClient. Tests drive it with signIn,
 * insertRecording and upload, then compare pending() with serverCount().
 */
#pragma once

// What the upload tests share: a private PostgreSQL, the loopback backend on it, and this device's side
// (library database, backend client, connector) on one injected clock.

#include "core/app_config.h"
#include "core/scheduler.h"
#include "data/backend/backend_client.h"
#include "data/database/sync_database.h"
#include "data/database/upload_queue.h"
#include "data/settings/protected_store.h"
#include "data/sync/supabase_connector.h"
#include "fakes/sync_backend.h"
#include "support/private_postgres.h"
#include "support/run_sync.h"

#include <QNetworkAccessManager>
#include <QtTest>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace quorlin::test {

inline QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct SyncRig {
    static constexpr auto kEmail = "ada@example.com";
    static constexpr auto kPassword = "correct horse battery";

    // The start instant is 1900000000 epoch seconds. Backend, client and connector all read this
    // one clock, so token expiry and server timestamps move only through time.advance.
    ManualTime time{QDateTime::fromSecsSinceEpoch(1900000000)};
    // Members are destroyed in reverse declaration order. So the connector goes before the client
    // it was built on, the client before the store, network manager and clock it was given, and
    // the backend before the server under it.
    PrivatePostgres postgres;
    std::unique_ptr<SyncBackend> backend;
    QTemporaryDir documents;
    QNetworkAccessManager network;
    InMemoryProtectedStore secrets;
    std::unique_ptr<BackendClient> client;
    std::shared_ptr<SyncDatabase> db;
    std::unique_ptr<SupabaseConnector> connector;
    QString userId;

    SyncRig() {
        postgres.start();
        backend = std::make_unique<SyncBackend>(postgres.connectionString(), &time);
        if (!backend->listen()) throw std::runtime_error("backend cannot listen");
        userId = backend->addUser(kEmail, kPassword);
        db = openSyncDatabase(documents.path());
        restartClient();
    }

    AppConfig config() const {
        AppConfig c = AppConfig::load("/nonexistent", {});
        c.set("supabase_url", backend->baseUrl());
        c.set("supabase_anon_key", backend->publicKey());
        c.set("powersync_url", "http://127.0.0.1:9/");
        return c;
    }

    // A new client on the same protected store, as after a restart of the app.
    void restartClient() {
        if (client) QTRY_VERIFY(!client->isRefreshing()); // a timer-started refresh may be on its way
        // The connector was built on *client, so it is dropped before that client is replaced.
        connector.reset();
        client = std::make_unique<BackendClient>(config(), secrets, network, time, time);
        // initialize reads the shared `secrets`, so a session stored by the previous client
        // carries over to the new one.
        runSync(client->initialize());
        connector = std::make_unique<SupabaseConnector>(*client, time, "http://127.0.0.1:9/");
    }

    void signIn() {
        const auto session = runSync(client->signInWithPassword(kEmail, kPassword));
        if (!session) throw std::runtime_error("sign-in gave no session");
    }

    // One upload pass; true when it got through.
    bool upload() {
        try {
            runSync(connector->uploadData(*db), 60000);
            return true;
        } catch (...) {
            return false;
        }
    }

    // Counts the changes still queued locally.
    qint64 pending() { return uploadqueue::pendingCount(db->connection()); }

    void insertRecording(const QString& id, const QString& title, qint64 durationMs = 1000,
                         std::optional<qint64> createdAt = 1800000000) {
        // An empty createdAt binds a NULL created_at. The transcript comes from the title, so "r3"
        // gets "text of r3".
        db->execute("insert into recordings (id, title, duration_ms, created_at, transcript) values (?, ?, ?, ?, ?)",
                    {id, title, durationMs, createdAt ? QVariant(*createdAt) : QVariant(), "text of " + title});
    }

    int serverCount(const QString& table = "recordings") {
        // Reads the server's public schema through the backend's own query, not through the client
        // under test.
        return backend->query("select count(*) from public." + table).value()->toInt();
    }
};

} // namespace quorlin::test
