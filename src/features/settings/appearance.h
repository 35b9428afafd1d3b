#pragma once

#include <QString>

namespace quorlin {

class AppConfig;
class PreferenceStore;

// The user's appearance choice: "system" (follow the desktop), "light" or "dark", stored as the preference
// "appearance". Until the user chooses, the configuration's "theme" (if any) decides.
namespace appearance {
inline constexpr auto kPreferenceKey = "appearance";
// "system", "light" or "dark"; anything else reads as "system".
QString normalized(const QString& mode);
// The mode the theme starts with: the stored choice, else the configuration's.
QString startupMode(const AppConfig& config, const PreferenceStore& preferences);
// What ThemeMode::setForced takes for a mode ("" follows the system).
inline QString forcedFor(const QString& mode) {
    const QString m = normalized(mode);
    return m == QLatin1String("system") ? QString() : m;
}
} // namespace appearance

} // namespace quorlin
