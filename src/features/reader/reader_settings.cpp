/*
 * Keeps the reader's playback mode, rate and voice in memory, loading them once from the
 * preference store in the constructor and writing each later change back without waiting for the
 * write. Each setter ignores a value equal to the current one, so changed() fires and a write
 * starts only on a real change. With no store the settings still work but nothing is kept.
 */
#include "features/reader/reader_settings.h"

#include "core/async.h"
#include "data/settings/preference_store.h"

#include <cmath>

namespace quorlin {

ReaderSettings::ReaderSettings(PreferenceStore* preferences, QObject* parent)
    : QObject(parent), _preferences(preferences), _mode(QString::fromUtf8(kAlwaysTts)) {
    if (!_preferences) return;
    const QString mode = _preferences->getString(kModeKey).value_or(QString());
    // Only the non-default mode is taken from the store; a missing key or any other text leaves
    // "alwaysTts".
    if (mode == QLatin1String(kRecordingElseTts)) _mode = mode;
    const double rate = _preferences->getDouble(kRateKey).value_or(0.0);
    // A stored NaN or infinity is ignored and the rate stays 0; a finite value is clamped, so a
    // stored 3.0 loads as 1.0.
    if (std::isfinite(rate)) _rate = qBound(-1.0, rate, 1.0);
    _voice = _preferences->getString(kVoiceKey).value_or(QString());
}

void ReaderSettings::setPlaybackMode(const QString& mode) {
    if (mode != QLatin1String(kAlwaysTts) && mode != QLatin1String(kRecordingElseTts)) return;
    if (mode == _mode) return;
    _mode = mode;
    emit changed();
    if (_preferences) fireAndForget(_preferences->setString(kModeKey, mode));
}

void ReaderSettings::setRate(double rate) {
    if (!std::isfinite(rate)) return;
    // Clamps, then rounds to the nearest 0.05: 0.33 becomes round(6.6) / 20 = 0.35, and -1.7
    // becomes -1.0.
    const double value = std::round(qBound(-1.0, rate, 1.0) * 20.0) / 20.0;
    // qFuzzyCompare cannot compare against zero, so both sides are shifted into 1..3 first;
    // without this, a change from 0 to 0 would still count as different.
    if (qFuzzyCompare(value + 2.0, _rate + 2.0)) return;
    _rate = value;
    emit changed();
    if (_preferences) fireAndForget(_preferences->setDouble(kRateKey, value));
}

void ReaderSettings::setVoice(const QString& voice) {
    if (voice == _voice) return;
    _voice = voice;
    emit changed();
    if (_preferences) fireAndForget(_preferences->setString(kVoiceKey, voice));
}

} // namespace quorlin
