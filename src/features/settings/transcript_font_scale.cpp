/*
 * Keeps the transcript scale in memory, always normalized. The constructor reads the stored value
 * once, and each change is written to the preference store in the background.
 */
#include "features/settings/transcript_font_scale.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/settings/preference_store.h"

#include <cmath>

namespace quorlin {

TranscriptFontScaleNotifier::TranscriptFontScaleNotifier(PreferenceStore& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences) {
    // A missing preference leaves the default of 1.0.
    if (const auto stored = preferences.getDouble(kPreferenceKey)) _scale = normalized(*stored);
}

// Examples: 1.45 + 0.15 gives 1.6; 1.6 + 0.15 = 1.75 clamps to 1.6; 0.85 + 0.15 rounds to exactly
// 1.0, absorbing floating-point drift; NaN gives 1.0.
double TranscriptFontScaleNotifier::normalized(double scale) {
    if (!std::isfinite(scale)) return 1.0;
    return std::round(std::clamp(scale, kMin, kMax) * 100.0) / 100.0;
}

QString TranscriptFontScaleNotifier::percentLabel() const {
    return QString::number(qRound(_scale * 100.0)) + u'%';
}

void TranscriptFontScaleNotifier::_set(double scale) {
    const double next = normalized(scale);
    // A step that clamps back to the current value, such as increasing at 1.6, emits nothing and
    // writes nothing.
    if (std::abs(next - _scale) < 1e-9) return;
    _scale = next;
    emit scaleChanged();
    // The size applies at once; a failed write only means it is not remembered.
    auto store = [](PreferenceStore& preferences, double value) -> QCoro::Task<> {
        try {
            co_await preferences.setDouble(QString::fromLatin1(kPreferenceKey), value);
        } catch (const std::exception& e) {
            ErrorLog::instance().warn(QStringLiteral("Settings"), QStringLiteral("Could not store the text size"),
                                      QString::fromUtf8(e.what()));
        }
    };
    fireAndForget(store(_preferences, next));
}

} // namespace quorlin
