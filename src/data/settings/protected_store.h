#pragma once

#include "core/clock.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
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
class ProtectedStore : public QObject {
    Q_OBJECT
    // For the Settings screen: where secrets are kept, and whether that is the unencrypted fallback.
    Q_PROPERTY(QString backendDescription READ backendDescription NOTIFY backendChanged)
    Q_PROPERTY(bool usingFallback READ usingFallback NOTIFY backendChanged)
public:
    virtual QCoro::Task<std::optional<QString>> read(const QString& key) = 0;
    virtual QCoro::Task<> write(const QString& key, const QString& value) = 0;
    virtual QCoro::Task<> remove(const QString& key) = 0;
    // Names where secrets are kept ("System keychain", "Private file ...").
    virtual QString backendDescription() const = 0;
    virtual bool usingFallback() const { return false; }

signals:
    void backendChanged();
};

class InMemoryProtectedStore final : public ProtectedStore {
    Q_OBJECT
public:
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<> write(const QString& key, const QString& value) override;
    QCoro::Task<> remove(const QString& key) override;
    QString backendDescription() const override { return QStringLiteral("Memory (test)"); }

private:
    QHash<QString, QString> _values;
};

// A JSON file readable and writable only by the current user (mode 0600 in a 0700 folder). Used when no
// keychain service exists. It is as strong as the account's file permissions: anyone who can read the
// user's files (an administrator, a backup) can read the keys.
// A file that cannot be read or parsed is moved aside to <name>.corrupt-<time> (logged with its path) and
// the store starts empty; if it cannot be moved, every call throws rather than write over it.
class PrivateFileProtectedStore final : public ProtectedStore {
    Q_OBJECT
public:
    explicit PrivateFileProtectedStore(QString path, const Clock* clock = nullptr);
    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<> write(const QString& key, const QString& value) override;
    QCoro::Task<> remove(const QString& key) override;
    QString backendDescription() const override;
    bool usingFallback() const override { return true; }

    QCoro::Task<QHash<QString, QString>> readAll();
    QString path() const { return _path; }

private:
    QHash<QString, QString> _load();
    void _save(const QHash<QString, QString>& values) const;
    QString _path;
    const Clock* _clock;
};

// One keychain service seen as a table of text values. QtKeychainBackend is the real one; tests use a fake.
class KeychainBackend {
public:
    enum class Outcome {
        Ok,
        NotFound,
        NoService, // nothing answers: no Secret Service/KWallet, no session bus, no backend library
        Failed,    // a service answered with an error (locked, access denied, timeout, ...)
    };
    struct Result {
        Outcome outcome = Outcome::Ok;
        QString value;   // the text read, for a read that succeeded
        QString message; // why it failed; never contains a value
    };
    virtual ~KeychainBackend() = default;
    virtual QCoro::Task<Result> read(const QString& key) = 0;
    virtual QCoro::Task<Result> write(const QString& key, const QString& value) = 0;
    virtual QCoro::Task<Result> remove(const QString& key) = 0;
};

class QtKeychainBackend final : public KeychainBackend {
public:
    explicit QtKeychainBackend(QString service) : _service(std::move(service)) {}
    QCoro::Task<Result> read(const QString& key) override;
    QCoro::Task<Result> write(const QString& key, const QString& value) override;
    QCoro::Task<Result> remove(const QString& key) override;

private:
    QString _service;
};

// The system keychain, with the private file as a fallback chosen once per run.
//
// The first call (or start()) probes the keychain with one read. A service that answers at all, even with
// an error, is used for the whole run: errors then raise to the caller and never move secrets elsewhere.
// Only when nothing answers does the run use the private file, and it says so in the diagnostics log and
// through usingFallback/backendDescription.
//
// Keys written to the file in an earlier run without a keychain are newer than any keychain copy (every
// keychain write and removal deletes the file's copy), so a run with a keychain moves them into it at start;
// a key whose move failed is moved again on its next use, and until then its file value is the one read.
class KeychainProtectedStore final : public ProtectedStore {
    Q_OBJECT
public:
    KeychainProtectedStore(QString service, std::unique_ptr<PrivateFileProtectedStore> fallback);
    KeychainProtectedStore(std::unique_ptr<KeychainBackend> keychain,
                           std::unique_ptr<PrivateFileProtectedStore> fallback);

    // Probes the keychain once; later calls complete at once (or when the running probe ends). Never throws.
    QCoro::Task<> start();
    bool decided() const { return _state == State::Keychain || _state == State::Fallback; }

    QCoro::Task<std::optional<QString>> read(const QString& key) override;
    QCoro::Task<> write(const QString& key, const QString& value) override;
    QCoro::Task<> remove(const QString& key) override;
    QString backendDescription() const override;
    bool usingFallback() const override { return _state == State::Fallback; }

    static constexpr const char* kProbeKey = "quorlin-keychain-probe";

signals:
    void probeFinished();

private:
    enum class State { Unknown, Probing, Keychain, Fallback };
    QCoro::Task<> _probe();
    QCoro::Task<bool> _moveToKeychain(const QString& key, const QString& value);

    std::unique_ptr<KeychainBackend> _keychain;
    std::unique_ptr<PrivateFileProtectedStore> _fallback;
    State _state = State::Unknown;
    QSet<QString> _inFile; // keys the file still holds while the keychain is in use
};

} // namespace quorlin
