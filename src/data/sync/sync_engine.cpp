/*
 * Keeps the upload half of sync connected while a user is signed in and no recording runs, and
 * publishes that state to the UI as properties. start() and signIn() first wait for the backend
 * client to finish starting, then call _connect(), which obtains the database and builds one
 * UploadLoop and one SupabaseConnector on first use and starts the loop. _disconnect() only stops
 * the loop and keeps both objects, so a later _connect() restarts the same loop. The pending count
 * is re-read from the upload queue when the queue table changes outside a pass and when each pass
 * ends, and each change to it or to the connection emits statusChanged.
 */
#include "data/sync/sync_engine.h"

#include "core/async.h"
#include "data/backend/backend_client.h"
#include "data/backend/backend_errors.h"
#include "data/database/sync_database.h"
#include "data/database/upload_queue.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/sync/supabase_connector.h"
#include "data/sync/upload_loop.h"

#include <QCoroSignal>

namespace quorlin {

namespace {
constexpr auto kTag = "SyncEngine";
}

SyncEngine::SyncEngine(BackendClient& backend, DatabaseProvider database, const Clock& clock, Scheduler& scheduler,
                       QString syncEndpoint, RecordingProbe recordingProbe, QObject* parent)
    : QObject(parent), _backend(backend), _databaseProvider(std::move(database)), _clock(clock),
      _scheduler(scheduler), _endpoint(std::move(syncEndpoint)), _recordingProbe(std::move(recordingProbe)) {
    // backendReady and backendAvailable both read straight from the client, so its signal is
    // forwarded as is.
    connect(&_backend, &BackendClient::initializedChanged, this, &SyncEngine::backendStateChanged);
    // accountChanged fires on every session change, sign-in included, so accountEmail follows the
    // client's session.
    connect(&_backend, &BackendClient::sessionChanged, this, [this] {
        // The server ended the session (a rejected refresh): nothing more can be uploaded, nothing local goes.
        if (!_backend.currentSession() && _connected) _disconnect();
        emit accountChanged();
    });
}

SyncEngine::~SyncEngine() {
    // Stops the loop so no pass is scheduled while the engine and the objects it owns are torn
    // down.
    _disconnect();
}

QString SyncEngine::accountEmail() const {
    const auto session = _backend.currentSession();
    return session ? session->email : QString();
}

bool SyncEngine::backendReady() const {
    return _backend.isInitialized();
}

bool SyncEngine::backendAvailable() const {
    return _backend.isAvailable();
}

bool SyncEngine::uploading() const {
    return _uploads && _uploads->uploading();
}

QString SyncEngine::statusText() const {
    // Not being connected wins over an upload still reported by the loop.
    if (!_connected) return QStringLiteral("Connecting…");
    if (uploading()) return QStringLiteral("Syncing…");
    // No download yet, so no completed sync to date the line with.
    return QStringLiteral("Connected");
}

QString SyncEngine::uploadText() const {
    // With _pending 1 this gives "1 change not uploaded yet."; with 3, "3 changes not uploaded
    // yet."
    if (_pending == 0) return QStringLiteral("Every change on this device is uploaded.");
    return QStringLiteral("%1 change%2 not uploaded yet.").arg(_pending).arg(_pending == 1 ? "" : "s");
}

// Waits for at most one initializedChanged, up to kBackendReadyWaitMs (20,000 ms), then reads the
// state again, so false covers both a timeout and a client that started but is unavailable.
QCoro::Task<bool> SyncEngine::_waitForBackend() {
    if (!_backend.isInitialized())
        co_await qCoro(&_backend, &BackendClient::initializedChanged, std::chrono::milliseconds(kBackendReadyWaitMs));
    co_return _backend.isInitialized() && _backend.isAvailable();
}

void SyncEngine::_connect() {
    // The provider is called once and the pointer kept, so the tablesChanged handler is connected
    // only once however often the engine reconnects.
    if (!_database) {
        _database = &_databaseProvider();
        connect(_database, &SyncDatabase::tablesChanged, this, [this](const QSet<QString>& tables) {
            // While a pass runs, its end refreshes the count once instead of after every batch.
            if (tables.contains(QStringLiteral("ps_crud")) && !uploading()) _refreshPending();
        });
    }
    // Built once and reused by every later connect; the status and pending handlers are therefore
    // connected only once.
    if (!_uploads) {
        _uploads = std::make_unique<UploadLoop>(*_database, _clock, _scheduler);
        connect(_uploads.get(), &UploadLoop::uploadingChanged, this, &SyncEngine::statusChanged);
        connect(_uploads.get(), &UploadLoop::passFinished, this, [this] { _refreshPending(); });
    }
    _uploads->stop();
    // The connector keeps no state between calls, so one serves every connection; a pass of the previous
    // connection may still be finishing its request with it.
    if (!_connector) _connector = std::make_unique<SupabaseConnector>(_backend, _clock, _endpoint);
    _uploads->start(*_connector);
    _connected = true;
    FormatLog::instance().log("SYNC", "powersync_connect", {{"endpoint", _endpoint}});
    // Shows the queue size at once instead of after the first pass ends.
    _refreshPending();
    emit statusChanged();
}

void SyncEngine::_disconnect() {
    if (_uploads) _uploads->stop();
    // The loop is stopped on every call, but statusChanged fires only on a real change from
    // connected to disconnected, so sign-out, session loss and destruction together emit it once.
    if (!_connected) return;
    _connected = false;
    emit statusChanged();
}

void SyncEngine::_refreshPending() {
    // Before the database is provided or while it is closed, the count keeps its last value (0 at
    // first).
    if (!_database || !_database->isOpen()) return;
    const int n = int(uploadqueue::pendingCount(_database->connection()));
    if (n == _pending) return;
    _pending = n;
    emit statusChanged();
}

QCoro::Task<> SyncEngine::start() {
    try {
        const bool ready = co_await _waitForBackend();
        if (!ready) {
            // A client that never initialised is an error and reaches the warning below; one that
            // initialised but is unavailable returns quietly.
            if (!_backend.isInitialized()) throw std::runtime_error("backend did not start within 20 s");
            co_return; // started without sync (already reported as the "Supabase" warning)
        }
        // Signed out at launch: stays disconnected until signIn connects.
        if (!_backend.currentSession()) co_return;
        // While the probe reports a recording, start leaves sync off.
        if (_recordingProbe && _recordingProbe()) co_return;
        _connect();
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Sync start failed (app unaffected — will retry on next launch)"),
                                  describeException(std::current_exception()));
    }
}

QCoro::Task<std::optional<QString>> SyncEngine::signIn(QString email, QString password) {
    try {
        const bool ready = co_await _waitForBackend();
        if (!ready) co_return QStringLiteral("Sync client did not start this launch.");
        // The trimmed address is used for both the sign-in and the log; the password is passed as
        // typed.
        const QString trimmed = email.trimmed();
        const std::optional<BackendSession> session = co_await _backend.signInWithPassword(trimmed, password);
        if (!session) co_return QStringLiteral("No session — check the credentials.");
        FormatLog::instance().log("SYNC", "signed_in", {{"email", trimmed}});
        // Sign-in still succeeds when a recording blocks connecting; only the connection is
        // skipped.
        if (!(_recordingProbe && _recordingProbe())) _connect();
        co_return std::nullopt;
    } catch (const BackendAuthException& e) {
        co_return QString::fromStdString(e.what());
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Sign-in failed"), describeException(std::current_exception()));
        co_return QStringLiteral("Could not sign in — check the connection and try again.");
    }
}

QCoro::Task<> SyncEngine::signOut() {
    try {
        // Uploading stops before the backend sign-out, and stays stopped even if that call throws.
        _disconnect();
        co_await _backend.signOut();
        FormatLog::instance().log("SYNC", "signed_out");
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Sign-out issue (harmless)"),
                                  describeException(std::current_exception()));
    }
}

void SyncEngine::signInFromUi(const QString& email, const QString& password) {
    // self and the strings are coroutine parameters rather than lambda captures, so they are
    // copied into the coroutine frame and outlive the temporary lambda.
    fireAndForget([](SyncEngine* self, QString email, QString password) -> QCoro::Task<> {
        const std::optional<QString> message = co_await self->signIn(email, password);
        // An empty message means success.
        emit self->signInFinished(message.value_or(QString()));
    }(this, email, password));
}

void SyncEngine::signOutFromUi() {
    fireAndForget([](SyncEngine* self) -> QCoro::Task<> {
        co_await self->signOut();
        emit self->signOutFinished();
    }(this));
}

} // namespace quorlin
