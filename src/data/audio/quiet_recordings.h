#pragma once

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace quorlin {

class PreferenceStore;

// Recordings whose audio turned out silent. The resume scan marks them so they are not sent for
// transcription again, and the session list hides them while they have no transcript. The list only grows.
inline constexpr const char* kQuietIdsKey = "resume_quiet_ids";

QCoro::Task<> markQuietRecording(PreferenceStore& prefs, QString id);     // never throws
QCoro::Task<QSet<QString>> loadQuietRecordingIds(PreferenceStore& prefs); // empty on any failure

namespace detail {
inline bool transcriptIsBlank(const QString& t) {
    return t.trimmed().isEmpty();
}
inline bool transcriptIsBlank(const std::optional<QString>& t) {
    return !t || t->trimmed().isEmpty();
}
} // namespace detail

// Keeps the recordings in order, except those without a transcript whose id is quiet. Works on any record
// with `id` and `transcript` members.
template <typename R> QList<R> hideQuietPending(const QList<R>& recordings, const QSet<QString>& quietIds) {
    QList<R> kept;
    kept.reserve(recordings.size());
    for (const R& r : recordings)
        if (!(quietIds.contains(r.id) && detail::transcriptIsBlank(r.transcript)))
            kept.append(r);
    return kept;
}

} // namespace quorlin
