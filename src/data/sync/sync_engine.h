#pragma once

#include "core/clock.h"
#include "core/scheduler.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorlin {

class BackendClient;
class SupabaseConnector;
class SyncDatabase;
class UploadLoop;

// Decides when the library is replicated: signs the user in and out of the backend and connects the upload
// loop (with a fresh connector) while a user is signed in and no recording runs. This version uploads local
// changes only; downloading other devices' changes is not built yet.
class SyncEngine : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The sync engine is a service: App.sync")
    // The signed-in user's address; empty when signed out.
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountChanged)
    // The backend client finished starting (whatever the outcome), and whether it can be used.
    Q_PROPERTY(bool backendReady READ backendReady NOTIFY backendStateChanged)
    Q_PROPERTY(bool backendAvailable READ backendAvailable NOTIFY backendStateChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY statusChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY statusChanged)
    // Local changes waiting in the upload queue (0 before the library is open).
    Q_PROPERTY(int pendingChanges READ pendingChanges NOTIFY statusChanged)
    // The settings card's status line and upload line.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString uploadText READ uploadText NOTIFY statusChanged)
public:
    using DatabaseProvider = std::function<SyncDatabase&()>;
    using RecordingProbe = std::function<bool()>;
    static constexpr qint64 kBackendReadyWaitMs = 20000;

    SyncEngine(BackendClient& backend, DatabaseProvider database, const Clock& clock, Scheduler& scheduler,
               QString syncEndpoint, RecordingProbe recordingProbe = {}, QObject* parent = nullptr);
    ~SyncEngine() override;

    // Connects for a user signed in at launch; never fails to the caller.
    QCoro::Task<> start();
    // nullopt on success, otherwise the message to show.
    QCoro::Task<std::optional<QString>> signIn(QString email, QString password);
    // Stops uploading and signs out; the local database stays as it is.
    QCoro::Task<> signOut();

    QString accountEmail() const;
    bool backendReady() const;
    bool backendAvailable() const;
    bool connected() const { return _connected; }
    bool uploading() const;
    int pendingChanges() const { return _pending; }
    QString statusText() const;
    QString uploadText() const;

    Q_INVOKABLE void signInFromUi(const QString& email, const QString& password);
    Q_INVOKABLE void signOutFromUi();

signals:
    void accountChanged();
    void backendStateChanged();
    void statusChanged();
    // The answer to signInFromUi/signOutFromUi: empty on success.
    void signInFinished(const QString& message);
    void signOutFinished();

private:
    QCoro::Task<bool> _waitForBackend();
    void _connect();
    void _disconnect();
    void _refreshPending();

    BackendClient& _backend;
    DatabaseProvider _databaseProvider;
    const Clock& _clock;
    Scheduler& _scheduler;
    QString _endpoint;
    RecordingProbe _recordingProbe;
    SyncDatabase* _database = nullptr;
    std::unique_ptr<SupabaseConnector> _connector;
    std::unique_ptr<UploadLoop> _uploads;
    bool _connected = false;
    int _pending = 0;
};

} // namespace quorlin
