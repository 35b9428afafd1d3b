/*
 * Holds the current LLM settings, which are loaded from the preference store at construction. On
 * each change it publishes the new value first and then writes it to the store.
 */
#include "data/llm/llm_settings.h"

#include "data/settings/preference_store.h"

namespace quorlin {

LlmSettingsNotifier::LlmSettingsNotifier(PreferenceStore& preferences, QString defaultUrl, QObject* parent)
    : QObject(parent), _preferences(preferences) {
    _settings.serverUrl = defaultUrl.trimmed();
    _settings.modelName = QString::fromLatin1(kDefaultModel);
    if (auto url = preferences.getString(kUrlKey)) _settings.serverUrl = url->trimmed();
    if (auto model = preferences.getString(kModelKey)) _settings.modelName = model->trimmed();
    if (auto on = preferences.getBool(kDiscoveryKey)) _settings.discoveryEnabled = *on;
}

void LlmSettingsNotifier::_publish(LlmSettings next) {
    // Equal settings emit nothing, so setting a value to what it already holds raises no changed
    // signal, though the store is still written.
    if (next == _settings) return;
    _settings = std::move(next);
    emit changed();
}

QCoro::Task<> LlmSettingsNotifier::setServerUrl(QString url) {
    LlmSettings next = _settings;
    next.serverUrl = url.trimmed();
    // Publishing before the write completes means listeners see the new value at once, while the
    // store write is still pending.
    _publish(next);
    co_await _preferences.setString(kUrlKey, next.serverUrl);
}

QCoro::Task<> LlmSettingsNotifier::setModelName(QString name) {
    LlmSettings next = _settings;
    next.modelName = name.trimmed();
    _publish(next);
    co_await _preferences.setString(kModelKey, next.modelName);
}

QCoro::Task<> LlmSettingsNotifier::setDiscoveryEnabled(bool on) {
    LlmSettings next = _settings;
    next.discoveryEnabled = on;
    _publish(next);
    co_await _preferences.setBool(kDiscoveryKey, on);
}

} // namespace quorlin
