#include "data/settings/protected_store.h"

#include "data/diagnostics/error_log.h"
#include "data/diagnostics/secret_redactor.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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
    _values.remove(key);
    co_return;
}

PrivateFileProtectedStore::PrivateFileProtectedStore(QString path) : _path(std::move(path)) {}

QString PrivateFileProtectedStore::backendDescription() const {
    return QStringLiteral("Private file readable only by your user account (%1)").arg(_path);
}

QHash<QString, QString> PrivateFileProtectedStore::_load() const {
    QHash<QString, QString> out;
    QFile file(_path);
    if (!file.exists()) return out;
    if (!file.open(QIODevice::ReadOnly))
        throw ProtectedStoreException(("Cannot read the key file: " + file.errorString()).toStdString());
    const QJsonObject obj = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = obj.begin(); it != obj.end(); ++it) out.insert(it.key(), it->toString());
    return out;
}

void PrivateFileProtectedStore::_save(const QHash<QString, QString>& values) const {
    const QString dir = QFileInfo(_path).absolutePath();
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QJsonObject obj;
    for (auto it = values.begin(); it != values.end(); ++it) obj.insert(it.key(), it.value());
    QSaveFile file(_path);
    // Permissions are set on the temporary file before any secret is written into it.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw ProtectedStoreException(("Cannot write the key file: " + file.errorString()).toStdString());
    file.write(QJsonDocument(obj).toJson(QJsonDocument::Compact));
    if (!file.commit())
        throw ProtectedStoreException(("Cannot write the key file: " + file.errorString()).toStdString());
}

QCoro::Task<std::optional<QString>> PrivateFileProtectedStore::read(const QString& key) {
    const auto values = _load();
    if (!values.contains(key)) co_return std::nullopt;
    SecretRedactor::add(values.value(key));
    co_return values.value(key);
}

QCoro::Task<> PrivateFileProtectedStore::write(const QString& key, const QString& value) {
    SecretRedactor::add(value);
    auto values = _load();
    values.insert(key, value);
    _save(values);
    co_return;
}

QCoro::Task<> PrivateFileProtectedStore::remove(const QString& key) {
    auto values = _load();
    if (values.remove(key) > 0) _save(values);
    co_return;
}

KeychainProtectedStore::KeychainProtectedStore(QString service, std::unique_ptr<ProtectedStore> fallback)
    : _service(std::move(service)), _fallback(std::move(fallback)) {}

QString KeychainProtectedStore::backendDescription() const {
    return _useFallback ? _fallback->backendDescription() : QStringLiteral("System keychain");
}

namespace {
bool keychainUnavailable(QKeychain::Error e) {
    return e == QKeychain::NoBackendAvailable || e == QKeychain::OtherError || e == QKeychain::NotImplemented ||
           e == QKeychain::AccessDenied;
}

template <typename Job>
QCoro::Task<QKeychain::Error> runJob(Job* job) {
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}
} // namespace

QCoro::Task<std::optional<QString>> KeychainProtectedStore::read(const QString& key) {
    if (!_useFallback) {
        QKeychain::ReadPasswordJob job(_service);
        job.setKey(key);
        const auto err = co_await runJob(&job);
        if (err == QKeychain::NoError) {
            SecretRedactor::add(job.textData());
            co_return job.textData();
        }
        if (!keychainUnavailable(err)) {
            if (err == QKeychain::EntryNotFound) co_return co_await _fallback->read(key);
            throw ProtectedStoreException(("Keychain read failed: " + job.errorString()).toStdString());
        }
        _useFallback = true;
        ErrorLog::instance().warn("ProtectedStore", "System keychain unavailable; using " +
                                                        _fallback->backendDescription(),
                                  job.errorString());
    }
    co_return co_await _fallback->read(key);
}

QCoro::Task<> KeychainProtectedStore::write(const QString& key, const QString& value) {
    SecretRedactor::add(value);
    if (!_useFallback) {
        QKeychain::WritePasswordJob job(_service);
        job.setKey(key);
        job.setTextData(value);
        const auto err = co_await runJob(&job);
        if (err == QKeychain::NoError) {
            co_await _fallback->remove(key); // no stale copy left behind in the file
            co_return;
        }
        if (!keychainUnavailable(err))
            throw ProtectedStoreException(("Keychain write failed: " + job.errorString()).toStdString());
        _useFallback = true;
        ErrorLog::instance().warn("ProtectedStore", "System keychain unavailable; using " +
                                                        _fallback->backendDescription(),
                                  job.errorString());
    }
    co_await _fallback->write(key, value);
}

QCoro::Task<> KeychainProtectedStore::remove(const QString& key) {
    if (!_useFallback) {
        QKeychain::DeletePasswordJob job(_service);
        job.setKey(key);
        const auto err = co_await runJob(&job);
        if (err != QKeychain::NoError && err != QKeychain::EntryNotFound && !keychainUnavailable(err))
            throw ProtectedStoreException(("Keychain delete failed: " + job.errorString()).toStdString());
        if (keychainUnavailable(err)) _useFallback = true;
    }
    co_await _fallback->remove(key);
}

} // namespace quorlin
