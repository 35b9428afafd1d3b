#include "data/audio/quiet_recordings.h"

#include "data/settings/preference_store.h"

namespace quorlin {

QCoro::Task<> markQuietRecording(PreferenceStore& prefs, QString id) {
    try {
        QStringList ids = prefs.getStringList(kQuietIdsKey).value_or(QStringList{});
        if (ids.contains(id))
            co_return;
        ids.append(id);
        co_await prefs.setStringList(kQuietIdsKey, ids);
    } catch (...) {
        // A lost mark only means the recording is offered for transcription once more.
    }
}

QCoro::Task<QSet<QString>> loadQuietRecordingIds(PreferenceStore& prefs) {
    try {
        const QStringList ids = prefs.getStringList(kQuietIdsKey).value_or(QStringList{});
        co_return QSet<QString>(ids.begin(), ids.end());
    } catch (...) {
        co_return QSet<QString>{};
    }
}

} // namespace quorlin
