#pragma once

#include "data/speech/settings/live_onenote_mode.h"

#include <QString>

#include <optional>

namespace quorlin {

// The speech-to-text engine; each value is stored by its text id.
enum class SttEngine { phoneOnline, phoneOffline, whisper, realtime, deepgram };

QString sttEngineId(SttEngine engine);       // "phone_online", "phone_offline", "whisper", "realtime", "deepgram"
SttEngine sttEngineFromId(const QString& id); // exact match, else `deepgram`
QString sttEngineLabel(SttEngine engine);    // the settings screen's name for it, as this platform runs it
// Whether the platform has an online recognizer of its own (phones). Where it has none, `phoneOnline` runs the
// on-device engine like `phoneOffline`, and the engine list offers only the on-device row.
bool platformHasOnlineRecognizer();
bool sttEngineUsesOpenAiKey(SttEngine engine); // whisper and realtime

struct SttSettings;

// The fields to change in SttSettings::copyWith; absent ones keep their value.
struct SttSettingsChange {
    std::optional<SttEngine> engine = std::nullopt;
    std::optional<QString> whisperModel = std::nullopt;
    std::optional<LiveOneNoteMode> oneNoteMode = std::nullopt;
    std::optional<double> segmentMinutes = std::nullopt;
    std::optional<double> autoMeetingMinutes = std::nullopt;
    std::optional<bool> oneNoteWriteHeader = std::nullopt;
    std::optional<bool> oneNoteSmartLabel = std::nullopt;
    std::optional<bool> oneNoteSnipTitles = std::nullopt;
    std::optional<bool> stripPunctuation = std::nullopt;
    std::optional<QString> tasksPageId = std::nullopt;
    std::optional<QString> tasksPageLabel = std::nullopt;
    std::optional<bool> hasOpenAiKey = std::nullopt;
    std::optional<bool> autoRecordOnOpen = std::nullopt;
    std::optional<bool> hasEmbeddedKey = std::nullopt;
};

// The user's transcription settings, as a value: a change makes a new one (copyWith). The user's OpenAI key
// never lives here, only whether one is stored.
struct SttSettings {
    static constexpr const char* kDefaultWhisperModel = "gpt-4o-transcribe";

    SttEngine engine = SttEngine::deepgram;
    QString whisperModel = QString::fromLatin1(kDefaultWhisperModel);
    LiveOneNoteMode oneNoteMode = LiveOneNoteMode::custom;
    double segmentMinutes = 1.0;     // chunk length of the chunked Whisper recorder, 0.5..120
    double autoMeetingMinutes = 0.0; // a dictation becomes a meeting after this long; 0 = never; 0..120
    bool oneNoteWriteHeader = true;
    bool oneNoteSmartLabel = false;
    bool oneNoteSnipTitles = false;
    bool stripPunctuation = false;
    QString tasksPageId;
    QString tasksPageLabel;
    bool hasOpenAiKey = false;   // a user key is in the protected store
    bool autoRecordOnOpen = false;
    bool hasEmbeddedKey = false; // the deployment configures a default OpenAI key

    SttSettings copyWith(const SttSettingsChange& change) const;
    // A request can be made: a user key, or a default key from the deployment.
    bool hasUsableKey(bool defaultOpenAiKeyConfigured = false) const {
        return hasOpenAiKey || hasEmbeddedKey || defaultOpenAiKeyConfigured;
    }

    static double clampSegmentMinutes(double minutes);     // 0.5..120 (NaN reads as the default 1.0)
    static double clampAutoMeetingMinutes(double minutes); // 0..120 (NaN reads as 0)
    // "2" for whole numbers, else two decimals without trailing zeros ("0.5", "1.25").
    static QString formatMinutes(double minutes);
    static QString formatSegmentMinutes(double minutes) { return formatMinutes(clampSegmentMinutes(minutes)); }

    bool operator==(const SttSettings&) const = default;
};

} // namespace quorlin
