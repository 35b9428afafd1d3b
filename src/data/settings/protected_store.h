#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace quorlin {

class ProtectedStoreException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Keys and tokens. Reads of a missing key give nullopt; failures throw ProtectedStoreException.
// Every value read or written is registered with the log redactor so it can never reach a log line.
class ProtectedStore {
public:
    virtual ~ProtectedStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(const QString& key) = 0;
    virtual QCoro::Task<> write(const QString& key, const QString& value) = 0;
    virtual QCoro::Task<> remove(const QString& key) = 0;
    // Names where secrets are kept, for the Settings screen ("System keychain", "Private file ...").
    virtual QString backendDescription() const = 0;
};

class InMemoryProtectedStore final : public ProtectedStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<> write(const QString& key, const QString& value) override;
    QCoro::Task<> remove(const QString& key) override;
    QString backendDescription() const override { return QStringLiteral("Memory (test)"); }

private:
    QHash<QString, QString> _values;
};

// A JSON file readable and writable only by the current user (mode 0600 in a 0700 folder). Used when no
// keychain service answers. It is as strong as the account's file permissions: anyone who can read the
// user's files (an administrator, a backup) can read the keys.
class PrivateFileProtectedStore final : public ProtectedStore {
public:
    explicit PrivateFileProtectedStore(QString path);
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<> write(const QString& key, const QString& value) override;
    QCoro::Task<> remove(const QString& key) override;
    QString backendDescription() const override;

private:
    QHash<QString, QString> _load() const;
    void _save(const QHash<QString, QString>& values) const;
    QString _path;
};

// The system keychain through QtKeychain (Secret Service or KWallet on Linux, Credential Manager on
// Windows). The first time the keychain fails to answer, the store switches to `fallback` for the rest
// of the session, and reads also consult the fallback for keys written there earlier.
class KeychainProtectedStore final : public ProtectedStore {
public:
    KeychainProtectedStore(QString service, std::unique_ptr<ProtectedStore> fallback);
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<> write(const QString& key, const QString& value) override;
    QCoro::Task<> remove(const QString& key) override;
    QString backendDescription() const override;

private:
    QString _service;
    std::unique_ptr<ProtectedStore> _fallback;
    bool _useFallback = false;
};

} // namespace quorlin
