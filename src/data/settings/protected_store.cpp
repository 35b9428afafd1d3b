/*
 * Stores secrets behind one interface in three ways: a hash in memory, a private JSON file
 * rewritten whole on each change, and the system keychain reached through QtKeychain with that
 * file as fallback. KeychainProtectedStore decides once per run: start() makes a single probe
 * read, and every read, write and remove awaits it first. If the keychain answers, keys still in
 * the file are moved into it and tracked in _inFile until the file drops them. Otherwise every
 * call goes to the file. Values passing through reads and writes are handed to SecretRedactor.
 */
#include "data/settings/protected_store.h"

#include "data/diagnostics/error_log.h"
#include "data/diagnostics/secret_redactor.h"
#include "data/settings/corrupt_file.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include <qt6keychain/keychain.h>

namespace quorlin {

QCoro::Task<std::optional<QString>> InMemoryProtectedStore::read(const QString& key) {
    if (!_values.contains(key)) co_return std::nullopt;
    SecretRedactor::add(_values.value(key));
    co_return _values.value(key);
}

QCoro::Task<> InMemoryProtectedStore::write(const QString& key, const QString& value) {
    SecretRedactor::add(value);
    _values.insert(key, value);
    co_return;
}

QCoro::Task<> InMemoryProtectedStore::remove(const QString& key) {
    // Removing an absent key does nothing.
    _values.remove(key);
    co_return;
}

PrivateFileProtectedStore::PrivateFileProtectedStore(QString path, const Clock* clock)
    : _path(std::move(path)), _clock(clock) {}

QString PrivateFileProtectedStore::backendDescription() const {
    return QStringLiteral("Private file readable only by your user account (%1)").arg(_path);
}

// No cache is kept: every read, write and remove reloads the file here, so each call sees what is
// on disk.
QHash<QString, QString> PrivateFileProtectedStore::_load() {
    QHash<QString, QString> out;
    QFile file(_path);
    // A file that does not exist is an empty store, not an error.
    if (!file.exists()) return out;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
        file.close();
        if (err.error != QJsonParseError::NoError)
            problem = err.errorString();
        else if (!doc.isObject())
            problem = QStringLiteral("not a JSON object");
        const QJsonObject obj = doc.object();
        // The loop stops at the first value that is not text. The keys gathered before it are
        // dropped as well, because any problem ends in an empty result or a throw.
        for (auto it = obj.begin(); problem.isEmpty() && it != obj.end(); ++it) {
            if (!it->isString())
                problem = QStringLiteral("a value is not text");
            else
                out.insert(it.key(), it->toString());
        }
    }
    if (problem.isEmpty()) return out;

    // Treating the file as empty would let the next write drop every key in it: keep it under another name.
    QString moveError;
    const QDateTime now = _clock ? _clock->now() : QDateTime::currentDateTime();
    const QString aside = moveCorruptFileAside(_path, now, &moveError);
    // The file could not be moved aside. Every call loads first, so this throw reaches all of them
    // until the file is readable or gone.
    if (aside.isEmpty()) {
        ErrorLog::instance().error("ProtectedStore",
                                   "Key file " + _path + " cannot be read (" + problem +
                                       ") and cannot be moved aside; keys are not saved",
                                   moveError);
        throw ProtectedStoreException(("Cannot read the key file: " + problem).toStdString());
    }
    ErrorLog::instance().warn("ProtectedStore", "Key file " + _path + " could not be read (" + problem +
                                                    "); moved it to " + aside + " and started with no keys");
    // After a successful move the store is empty, so the next write starts a new file that holds
    // only its own key.
    return {};
}

void PrivateFileProtectedStore::_save(const QHash<QString, QString>& values) const {
    const QString dir = QFileInfo(_path).absolutePath();
    QDir().mkpath(dir);
    // The folder is set to owner-only read, write and enter on every save, even when it already
    // existed.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QJsonObject obj;
    for (auto it = values.begin(); it != values.end(); ++it) obj.insert(it.key(), it.value());
    // The old file stays in place until commit, so a throw before it leaves the previous keys
    // untouched.
    QSaveFile file(_path);
    // Permissions are set on the temporary file before any secret is written into it.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw ProtectedStoreException(("Cannot write the key file: " + file.errorString()).toStdString());
    // The file holds a flat object mapping each key to text, which is the only shape _load
    // accepts.
    file.write(QJsonDocument(obj).toJson(QJsonDocument::Compact));
    if (!file.commit())
        throw ProtectedStoreException(("Cannot write the key file: " + file.errorString()).toStdString());
}

QCoro::Task<std::optional<QString>> PrivateFileProtectedStore::read(const QString& key) {
    const auto values = _load();
    if (!values.contains(key)) co_return std::nullopt;
    // The value is registered with the redactor only after it has been found.
    SecretRedactor::add(values.value(key));
    co_return values.value(key);
}

QCoro::Task<QHash<QString, QString>> PrivateFileProtectedStore::readAll() {
    const auto values = _load();
    for (const QString& value : values) SecretRedactor::add(value);
    co_return values;
}

QCoro::Task<> PrivateFileProtectedStore::write(const QString& key, const QString& value) {
    SecretRedactor::add(value);
    // Read, modify, write: the whole file is loaded, one key changed, and the whole file saved.
    auto values = _load();
    values.insert(key, value);
    _save(values);
    co_return;
}

QCoro::Task<> PrivateFileProtectedStore::remove(const QString& key) {
    auto values = _load();
    // remove returns the number of entries removed, so an absent key causes no rewrite.
    if (values.remove(key) > 0) _save(values);
    co_return;
}

namespace {
// Maps QtKeychain errors onto what the store acts on: a missing key, no service at all (which
// sends the run to the file), or an error from a service that exists.
KeychainBackend::Outcome outcomeOf(QKeychain::Error e) {
    switch (e) {
    case QKeychain::NoError: return KeychainBackend::Outcome::Ok;
    case QKeychain::EntryNotFound: return KeychainBackend::Outcome::NotFound;
    // Without a session bus or without libsecret, QtKeychain answers OtherError at once.
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError: return KeychainBackend::Outcome::NoService;
    // Any other code means a service answered, so the store keeps the keychain and raises the
    // error.
    default: return KeychainBackend::Outcome::Failed;
    }
}

template <typename Job> QCoro::Task<KeychainBackend::Result> runJob(Job* job) {
    // The job objects live on the caller's stack, so they must not delete themselves after
    // finished.
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    KeychainBackend::Result result{outcomeOf(job->error()), {}, {}};
    // Only a failure carries a message. The value stays empty here, and read fills it in.
    if (result.outcome != KeychainBackend::Outcome::Ok) result.message = job->errorString();
    co_return result;
}
} // namespace

QCoro::Task<KeychainBackend::Result> QtKeychainBackend::read(const QString& key) {
    QKeychain::ReadPasswordJob job(_service);
    job.setKey(key);
    auto result = co_await runJob(&job);
    // The text is taken only on Ok, so on NotFound the value stays empty.
    if (result.outcome == Outcome::Ok) result.value = job.textData();
    co_return result;
}

QCoro::Task<KeychainBackend::Result> QtKeychainBackend::write(const QString& key, const QString& value) {
    QKeychain::WritePasswordJob job(_service);
    job.setKey(key);
    job.setTextData(value);
    co_return co_await runJob(&job);
}

QCoro::Task<KeychainBackend::Result> QtKeychainBackend::remove(const QString& key) {
    QKeychain::DeletePasswordJob job(_service);
    job.setKey(key);
    co_return co_await runJob(&job);
}

KeychainProtectedStore::KeychainProtectedStore(QString service,
                                               std::unique_ptr<PrivateFileProtectedStore> fallback)
    : KeychainProtectedStore(std::make_unique<QtKeychainBackend>(std::move(service)), std::move(fallback)) {}

KeychainProtectedStore::KeychainProtectedStore(std::unique_ptr<KeychainBackend> keychain,
                                               std::unique_ptr<PrivateFileProtectedStore> fallback)
    : _keychain(std::move(keychain)), _fallback(std::move(fallback)) {}

QString KeychainProtectedStore::backendDescription() const {
    switch (_state) {
    case State::Keychain: return QStringLiteral("System keychain");
    case State::Fallback: return _fallback->backendDescription();
    // Both Unknown and Probing fall through to this text.
    default: return QStringLiteral("Looking for the system keychain");
    }
}

QCoro::Task<> KeychainProtectedStore::start() {
    // The first caller runs the probe itself. A caller arriving while it runs waits for
    // probeFinished, and calls after the decision return at once.
    if (_state == State::Unknown) {
        _state = State::Probing;
        co_await _probe();
        co_return;
    }
    while (_state == State::Probing) co_await qCoro(this, &KeychainProtectedStore::probeFinished);
}

QCoro::Task<> KeychainProtectedStore::_probe() {
    const QString probeKey = QString::fromLatin1(kProbeKey);
    // Only the outcome matters, so NotFound for the probe key counts as a working keychain.
    const KeychainBackend::Result probe = co_await _keychain->read(probeKey);
    // Only NoService chooses the file. Failed, like Ok and NotFound, keeps the keychain for the
    // whole run.
    if (probe.outcome == KeychainBackend::Outcome::NoService) {
        _state = State::Fallback;
        ErrorLog::instance().warn("ProtectedStore",
                                  "No system keychain found; keys and tokens are kept unencrypted in " +
                                      _fallback->path(),
                                  probe.message);
    } else {
        // Keys left in the file by a run without a keychain are the newest copies: move them in.
        QHash<QString, QString> inFile;
        // A throwing file read is logged and treated as no keys, so the probe still reaches a
        // decision.
        try {
            inFile = co_await _fallback->readAll();
        } catch (const std::exception& e) {
            ErrorLog::instance().error("ProtectedStore", "Cannot read keys left in " + _fallback->path(),
                                       QString::fromUtf8(e.what()));
        }
        int notMoved = 0;
        for (auto it = inFile.cbegin(); it != inFile.cend(); ++it) {
            // Every key is recorded before its move, and a successful move removes it again, so
            // only keys whose move failed stay in _inFile.
            _inFile.insert(it.key());
            if (!co_await _moveToKeychain(it.key(), it.value())) ++notMoved;
        }
        // The state changes only after the moves, so calls waiting in start() find those keys
        // already in the keychain.
        _state = State::Keychain;
        ErrorLog::instance().info("ProtectedStore", "Keys and tokens are kept in the system keychain");
        if (notMoved > 0)
            ErrorLog::instance().warn("ProtectedStore",
                                      QString("%1 keys could not be moved from %2 into the "
                                              "system keychain; trying again when each is used")
                                          .arg(notMoved)
                                          .arg(_fallback->path()));
    }
    // Both signals fire in either branch, and probeFinished releases the callers waiting in
    // start().
    emit backendChanged();
    emit probeFinished();
}

QCoro::Task<bool> KeychainProtectedStore::_moveToKeychain(const QString& key, const QString& value) {
    const KeychainBackend::Result written = co_await _keychain->write(key, value);
    // When the keychain write fails, the file copy and the _inFile entry both stay.
    if (written.outcome != KeychainBackend::Outcome::Ok) co_return false;
    try {
        // The file copy is deleted only after the keychain holds the value, so a failure between
        // the two leaves a duplicate, never a loss.
        co_await _fallback->remove(key);
        _inFile.remove(key);
    } catch (const std::exception&) {
        co_return false; // still the file's value until the file lets go of it
    }
    co_return true;
}

QCoro::Task<std::optional<QString>> KeychainProtectedStore::read(const QString& key) {
    co_await start();
    if (_state == State::Fallback) co_return co_await _fallback->read(key);
    // A key still in the file is served from the file, because that copy is the newer one, and its
    // move is tried again.
    if (_inFile.contains(key)) {
        const std::optional<QString> newer = co_await _fallback->read(key);
        if (!newer) {
            // The file no longer holds the key, so from now on the keychain value is the one read.
            _inFile.remove(key);
        } else {
            co_await _moveToKeychain(key, *newer);
            // The file value is returned whether or not the move succeeded.
            co_return newer;
        }
    }
    const KeychainBackend::Result result = co_await _keychain->read(key);
    if (result.outcome == KeychainBackend::Outcome::Ok) {
        SecretRedactor::add(result.value);
        co_return result.value;
    }
    // Any other outcome throws rather than falling back to the file.
    if (result.outcome == KeychainBackend::Outcome::NotFound) co_return std::nullopt;
    throw ProtectedStoreException(("Keychain read failed: " + result.message).toStdString());
}

QCoro::Task<> KeychainProtectedStore::write(const QString& key, const QString& value) {
    SecretRedactor::add(value);
    co_await start();
    if (_state == State::Fallback) {
        co_await _fallback->write(key, value);
        co_return;
    }
    // In keychain mode the value goes only to the keychain. A failure throws and leaves any file
    // copy as it was.
    const KeychainBackend::Result result = co_await _keychain->write(key, value);
    if (result.outcome != KeychainBackend::Outcome::Ok)
        throw ProtectedStoreException(("Keychain write failed: " + result.message).toStdString());
    // The keychain now holds the newest value, whatever the file still says.
    if (_inFile.remove(key)) co_await _fallback->remove(key);
}

QCoro::Task<> KeychainProtectedStore::remove(const QString& key) {
    co_await start();
    if (_state == State::Fallback) {
        co_await _fallback->remove(key);
        co_return;
    }
    const KeychainBackend::Result result = co_await _keychain->remove(key);
    // NotFound counts as success, so removing an absent key does not throw.
    if (result.outcome != KeychainBackend::Outcome::Ok &&
        result.outcome != KeychainBackend::Outcome::NotFound)
        throw ProtectedStoreException(("Keychain delete failed: " + result.message).toStdString());
    // The file copy must go too, or a later read would bring the removed value back from the file.
    if (_inFile.remove(key)) co_await _fallback->remove(key);
}

} // namespace quorlin
