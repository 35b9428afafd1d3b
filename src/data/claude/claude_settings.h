#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace quorlin {

class ProtectedStore;

// Whether an Anthropic key is stored. The key itself lives only in the protected store (under
// "anthropic_api_key") and is read from there each time a request needs it.
class ClaudeSettingsNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the service registry")
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
public:
    static constexpr auto kKeyName = "anthropic_api_key";

    // Starts with no key and reads the store once.
    explicit ClaudeSettingsNotifier(ProtectedStore& store, QObject* parent = nullptr);

    bool hasKey() const { return _hasKey; }
    bool loaded() const { return _loaded; }
    // Trimmed; a non-empty key is stored, an empty one removes the stored key. Store failures reach the caller.
    QCoro::Task<> setKey(QString key);
    // The stored key trimmed, or "" (also when the store fails).
    QCoro::Task<QString> readKey();
    QCoro::Task<> whenLoaded();

signals:
    void changed();

private:
    QCoro::Task<> _load();
    ProtectedStore& _store;
    bool _hasKey = false;
    bool _loaded = false;
};

} // namespace quorlin
