/*
 * Tracks for QML whether an Anthropic key is stored, while the key itself stays in the protected
 * store. The constructor starts one detached read; setKey() updates the flags itself, and
 * whenLoaded() waits for the first changed().
 */
#include "data/claude/claude_settings.h"

#include "core/async.h"
#include "data/settings/protected_store.h"

#include <QCoroSignal>

namespace quorlin {

ClaudeSettingsNotifier::ClaudeSettingsNotifier(ProtectedStore& store, QObject* parent)
    : QObject(parent), _store(store) {
    fireAndForget(_load());
}

QCoro::Task<> ClaudeSettingsNotifier::_load() {
    bool has = false;
    try {
        const std::optional<QString> key = co_await _store.read(kKeyName);
        has = key && !key->trimmed().isEmpty();
    } catch (...) {
        has = false; // an unreadable store counts as no key
    }
    if (!_loaded) { // a setKey() that finished first has the newer answer
        _hasKey = has;
        _loaded = true;
        emit changed();
    }
}

QCoro::Task<> ClaudeSettingsNotifier::whenLoaded() {
    // Waits for the next changed(), which both _load() and setKey() emit once _loaded is set.
    if (!_loaded) co_await qCoro(this, &ClaudeSettingsNotifier::changed);
}

QCoro::Task<> ClaudeSettingsNotifier::setKey(QString key) {
    key = key.trimmed();
    if (key.isEmpty())
        co_await _store.remove(kKeyName);
    else
        co_await _store.write(kKeyName, key);
    // Reached only after the store call succeeded, so a failed write or remove leaves hasKey as it
    // was.
    _hasKey = !key.isEmpty();
    _loaded = true;
    emit changed();
}

QCoro::Task<QString> ClaudeSettingsNotifier::readKey() {
    try {
        const std::optional<QString> key = co_await _store.read(kKeyName);
        co_return key ? key->trimmed() : QString();
    } catch (...) {
        co_return QString();
    }
}

} // namespace quorlin
