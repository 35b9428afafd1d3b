#pragma once

#include <QString>

namespace quorlin {

// How a recording is segmented for live document append: `custom` transcribes live on the chosen interval
// in segments, `none` makes one continuous compact recording.
enum class LiveOneNoteMode { custom, none };

inline QString liveOneNoteModeId(LiveOneNoteMode mode) {
    return mode == LiveOneNoteMode::none ? QStringLiteral("none") : QStringLiteral("custom");
}
// Any text other than "none" reads as `custom`.
inline LiveOneNoteMode liveOneNoteModeFromId(const QString& id) {
    return id == QLatin1String("none") ? LiveOneNoteMode::none : LiveOneNoteMode::custom;
}

} // namespace quorlin
