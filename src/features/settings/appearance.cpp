/*
 * Reduces the stored or configured appearance to "system", "light" or "dark".
 */
#include "features/settings/appearance.h"

#include "core/app_config.h"
#include "data/settings/preference_store.h"

namespace quorlin::appearance {

QString normalized(const QString& mode) {
    // " Dark " reads as "dark"; empty or unknown text is "system".
    const QString m = mode.trimmed().toLower();
    return m == QLatin1String("light") || m == QLatin1String("dark") ? m : QStringLiteral("system");
}

QString startupMode(const AppConfig& config, const PreferenceStore& preferences) {
    // Any stored preference wins, even an unknown one, which then gives "system" rather than the
    // configuration's theme.
    if (const auto stored = preferences.getString(QString::fromLatin1(kPreferenceKey)))
        return normalized(*stored);
    return normalized(config.value("theme"));
}

} // namespace quorlin::appearance
