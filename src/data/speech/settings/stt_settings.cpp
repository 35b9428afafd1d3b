/*
 * Maps each SttEngine to its stored text id and its settings-screen label, and back. It also holds
 * the SttSettings value helpers: copyWith, the two clamps and the minutes formatter. Labels depend
 * on whether the build has the platform's online recognizer, which is decided at compile time.
 */
#include "data/speech/settings/stt_settings.h"

#include <QtGlobal>

#include <cmath>

namespace quorlin {

QString sttEngineId(SttEngine engine) {
    switch (engine) {
    case SttEngine::phoneOnline: return QStringLiteral("phone_online");
    case SttEngine::phoneOffline: return QStringLiteral("phone_offline");
    case SttEngine::whisper: return QStringLiteral("whisper");
    case SttEngine::realtime: return QStringLiteral("realtime");
    case SttEngine::deepgram: return QStringLiteral("deepgram");
    }
    // Reached only for a value outside the enum. It then shares the id of deepgram, the fallback
    // engine.
    return QStringLiteral("deepgram");
}

// Tries each engine's id in turn; the match is exact and case-sensitive. For example, "Whisper"
// and "" both give deepgram.
SttEngine sttEngineFromId(const QString& id) {
    for (SttEngine e : {SttEngine::phoneOnline, SttEngine::phoneOffline, SttEngine::whisper, SttEngine::realtime,
                        SttEngine::deepgram})
        if (sttEngineId(e) == id) return e;
    return SttEngine::deepgram;
}

// Decided at compile time: true only on Android builds.
bool platformHasOnlineRecognizer() {
#ifdef Q_OS_ANDROID
    return true;
#else
    return false;
#endif
}

QString sttEngineLabel(SttEngine engine) {
    switch (engine) {
    case SttEngine::phoneOnline:
        // Without an online recognizer the on-device engine runs for this choice too (an id handed over
        // from a phone).
        if (!platformHasOnlineRecognizer()) return QStringLiteral("On-device (offline)");
        return QStringLiteral("Phone — Google (online)");
    case SttEngine::phoneOffline:
        return platformHasOnlineRecognizer() ? QStringLiteral("Phone — on-device (offline)")
                                             : QStringLiteral("On-device (offline)");
    case SttEngine::whisper: return QStringLiteral("Whisper (OpenAI)");
    case SttEngine::realtime: return QStringLiteral("Whisper Instant (live)");
    case SttEngine::deepgram: return QStringLiteral("Deepgram (Nova-3 live)");
    }
    return {};
}

bool sttEngineUsesOpenAiKey(SttEngine engine) { return engine == SttEngine::whisper || engine == SttEngine::realtime; }

// Each set field replaces the copy's value as given, with no clamping here. The notifier's setters
// clamp before they call it.
SttSettings SttSettings::copyWith(const SttSettingsChange& c) const {
    SttSettings s = *this;
    if (c.engine) s.engine = *c.engine;
    if (c.whisperModel) s.whisperModel = *c.whisperModel;
    if (c.oneNoteMode) s.oneNoteMode = *c.oneNoteMode;
    if (c.segmentMinutes) s.segmentMinutes = *c.segmentMinutes;
    if (c.autoMeetingMinutes) s.autoMeetingMinutes = *c.autoMeetingMinutes;
    if (c.oneNoteWriteHeader) s.oneNoteWriteHeader = *c.oneNoteWriteHeader;
    if (c.oneNoteSmartLabel) s.oneNoteSmartLabel = *c.oneNoteSmartLabel;
    if (c.oneNoteSnipTitles) s.oneNoteSnipTitles = *c.oneNoteSnipTitles;
    if (c.stripPunctuation) s.stripPunctuation = *c.stripPunctuation;
    if (c.tasksPageId) s.tasksPageId = *c.tasksPageId;
    if (c.tasksPageLabel) s.tasksPageLabel = *c.tasksPageLabel;
    if (c.hasOpenAiKey) s.hasOpenAiKey = *c.hasOpenAiKey;
    if (c.autoRecordOnOpen) s.autoRecordOnOpen = *c.autoRecordOnOpen;
    if (c.hasEmbeddedKey) s.hasEmbeddedKey = *c.hasEmbeddedKey;
    return s;
}

double SttSettings::clampSegmentMinutes(double minutes) {
    // Checked first because std::clamp returns NaN unchanged, and NaN would fall through every
    // comparison.
    if (std::isnan(minutes)) return 1.0;
    // Infinities land on the bounds: +inf gives 120, and -inf or 0.2 gives 0.5.
    return std::clamp(minutes, 0.5, 120.0);
}

double SttSettings::clampAutoMeetingMinutes(double minutes) {
    if (std::isnan(minutes)) return 0.0;
    return std::clamp(minutes, 0.0, 120.0);
}

QString SttSettings::formatMinutes(double minutes) {
    // Whole numbers print without a decimal point, e.g. 2.0 gives "2". The 1e15 bound keeps the
    // qint64 conversion well inside its range.
    if (std::isfinite(minutes) && minutes == std::floor(minutes) && std::abs(minutes) < 1e15)
        return QString::number(qint64(minutes));
    // For example, 1.10 is formatted as "1.10", then loses its trailing zero to give "1.1"; 0.5
    // gives "0.50", then "0.5".
    QString text = QString::number(minutes, 'f', 2);
    // A text without a decimal point is left as it is, so no zero in front of a point is ever
    // chopped.
    if (text.contains('.')) {
        while (text.endsWith('0')) text.chop(1);
        if (text.endsWith('.')) text.chop(1);
    }
    return text;
}

} // namespace quorlin
