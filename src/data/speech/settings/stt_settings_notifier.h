#pragma once

#include "data/speech/settings/stt_settings.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <optional>

namespace quorlin {

class AppConfig;
class PreferenceStore;
class ProtectedStore;

// Preference and protected-store keys of the transcription settings.
namespace sttkeys {
inline constexpr const char* engine = "stt_engine";
inline constexpr const char* whisperModel = "stt_whisper_model";
inline constexpr const char* autoRecordOnOpen = "auto_record_on_open";
inline constexpr const char* oneNoteMode = "onenote_paragraph_mode";
inline constexpr const char* segmentMinutes = "segment_minutes";
inline constexpr const char* autoMeetingMinutes = "auto_meeting_minutes";
inline constexpr const char* oneNoteWriteHeader = "onenote_write_header";
inline constexpr const char* oneNoteSmartLabel = "onenote_smart_label";
inline constexpr const char* oneNoteSnipTitles = "onenote_snip_titles";
inline constexpr const char* stripPunctuation = "strip_punctuation";
inline constexpr const char* tasksPageId = "tasks_page_id";
inline constexpr const char* tasksPageLabel = "tasks_page_label";
inline constexpr const char* defaultWhisperApplied = "stt_engine_default_whisper_v49";
inline constexpr const char* defaultDeepgramApplied = "stt_engine_default_deepgram_v149";
inline constexpr const char* openAiKey = "openai_api_key"; // protected store
} // namespace sttkeys

// The user's speech-to-text settings as observable state, and the one place that decides which OpenAI key a
// request uses. One instance per process (AppServices).
//
// Created, it loads once: a pending key hand-off from the desktop is imported first, then the stored
// choices are read (first-run engine defaults applied, minutes clamped) and published; `loaded()` completes
// either way. Every setter persists first and publishes after, so a failed write leaves the state as it was
// and reaches the caller. The user's key stays in the protected store; the state only says whether it exists.
class SttSettingsNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the application's services")
    Q_PROPERTY(QString engineId READ engineId NOTIFY settingsChanged)
    Q_PROPERTY(QString engineLabel READ engineLabel NOTIFY settingsChanged)
    Q_PROPERTY(bool engineUsesOpenAiKey READ engineUsesOpenAiKey NOTIFY settingsChanged)
    Q_PROPERTY(QString whisperModel READ whisperModel NOTIFY settingsChanged)
    Q_PROPERTY(QString oneNoteModeId READ oneNoteModeId NOTIFY settingsChanged)
    Q_PROPERTY(double segmentMinutes READ segmentMinutes NOTIFY settingsChanged)
    Q_PROPERTY(double autoMeetingMinutes READ autoMeetingMinutes NOTIFY settingsChanged)
    Q_PROPERTY(bool oneNoteWriteHeader READ oneNoteWriteHeader NOTIFY settingsChanged)
    Q_PROPERTY(bool oneNoteSmartLabel READ oneNoteSmartLabel NOTIFY settingsChanged)
    Q_PROPERTY(bool oneNoteSnipTitles READ oneNoteSnipTitles NOTIFY settingsChanged)
    Q_PROPERTY(bool stripPunctuation READ stripPunctuation NOTIFY settingsChanged)
    Q_PROPERTY(QString tasksPageId READ tasksPageId NOTIFY settingsChanged)
    Q_PROPERTY(QString tasksPageLabel READ tasksPageLabel NOTIFY settingsChanged)
    Q_PROPERTY(bool hasOpenAiKey READ hasOpenAiKey NOTIFY settingsChanged)
    Q_PROPERTY(bool autoRecordOnOpen READ autoRecordOnOpen NOTIFY settingsChanged)
    Q_PROPERTY(bool hasEmbeddedKey READ hasEmbeddedKey NOTIFY settingsChanged)
    Q_PROPERTY(bool hasUsableKey READ hasUsableKey NOTIFY settingsChanged)
    // Shown once by the home screen as a short notice, then reset with clearKeyImportNotice().
    Q_PROPERTY(QString keyImportNotice READ keyImportNotice NOTIFY keyImportNoticeChanged)
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY loadFinished)
public:
    // Keys the deployment may configure ("openai_default_key", "deepgram_default_key"); both may be empty.
    struct DefaultKeys {
        QString openAi;
        QString deepgram;
    };
    static DefaultKeys defaultKeysFrom(const AppConfig& config);

    // `handoffPath`: where a key hand-off file may wait (empty: this build receives none).
    SttSettingsNotifier(PreferenceStore& preferences, ProtectedStore& keys, DefaultKeys defaults,
                        QString handoffPath = {}, QObject* parent = nullptr);

    const SttSettings& settings() const { return _settings; }
    // The configured Deepgram key, for the Deepgram recorder; empty when none is configured.
    QString deepgramKey() const { return _defaults.deepgram; }

    QCoro::Task<> setEngine(SttEngine engine);
    QCoro::Task<> setWhisperModel(QString model);
    QCoro::Task<> setOpenAiKey(QString key);
    QCoro::Task<> setSegmentMinutes(double minutes);
    QCoro::Task<> setAutoMeetingMinutes(double minutes);
    QCoro::Task<> setAutoRecordOnOpen(bool on);
    QCoro::Task<> setOneNoteWriteHeader(bool on);
    QCoro::Task<> setOneNoteSmartLabel(bool on);
    QCoro::Task<> setOneNoteSnipTitles(bool on);
    QCoro::Task<> setStripPunctuation(bool on);
    QCoro::Task<> setOneNoteMode(LiveOneNoteMode mode);
    QCoro::Task<> setTasksPage(QString label, QString pageId);
    QCoro::Task<> clearTasksPage();
    // Re-reads the stored key (the engine picker calls this before it opens). Never throws.
    QCoro::Task<> refreshKeyStatus();
    // The stored user key, or nothing (also on any failure).
    QCoro::Task<std::optional<QString>> readOpenAiKey();
    // The user's key, trimmed, when one is stored; else the configured default key; "" means none.
    QCoro::Task<QString> effectiveOpenAiKey();
    // Completes when the first load has finished, successfully or not.
    QCoro::Task<> loaded();
    bool isLoaded() const { return _loaded; }

    QString engineId() const { return sttEngineId(_settings.engine); }
    QString engineLabel() const { return sttEngineLabel(_settings.engine); }
    bool engineUsesOpenAiKey() const { return sttEngineUsesOpenAiKey(_settings.engine); }
    QString whisperModel() const { return _settings.whisperModel; }
    QString oneNoteModeId() const { return liveOneNoteModeId(_settings.oneNoteMode); }
    double segmentMinutes() const { return _settings.segmentMinutes; }
    double autoMeetingMinutes() const { return _settings.autoMeetingMinutes; }
    bool oneNoteWriteHeader() const { return _settings.oneNoteWriteHeader; }
    bool oneNoteSmartLabel() const { return _settings.oneNoteSmartLabel; }
    bool oneNoteSnipTitles() const { return _settings.oneNoteSnipTitles; }
    bool stripPunctuation() const { return _settings.stripPunctuation; }
    QString tasksPageId() const { return _settings.tasksPageId; }
    QString tasksPageLabel() const { return _settings.tasksPageLabel; }
    bool hasOpenAiKey() const { return _settings.hasOpenAiKey; }
    bool autoRecordOnOpen() const { return _settings.autoRecordOnOpen; }
    bool hasEmbeddedKey() const { return _settings.hasEmbeddedKey; }
    bool hasUsableKey() const { return _settings.hasUsableKey(!_defaults.openAi.isEmpty()); }
    QString keyImportNotice() const { return _keyImportNotice; }
    Q_INVOKABLE void clearKeyImportNotice();

    static constexpr const char* kKeyImportedNotice = "OpenAI key loaded from your PC — Whisper is ready to use.";
    static constexpr const char* kSettingsImportedNotice = "Speech settings loaded from your PC.";

signals:
    void settingsChanged();
    void keyImportNoticeChanged();
    void loadFinished();

private:
    QCoro::Task<> _load();
    QCoro::Task<> _maybeImportHandoff();
    QCoro::Task<std::optional<QString>> _readKeyQuietly();
    void _publish(const SttSettings& next);

    PreferenceStore& _preferences;
    ProtectedStore& _keys;
    DefaultKeys _defaults;
    QString _handoffPath;
    SttSettings _settings;
    QString _keyImportNotice;
    bool _loaded = false;
};

} // namespace quorlin
