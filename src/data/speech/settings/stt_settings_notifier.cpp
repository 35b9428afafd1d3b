/*
 * Owns the current SttSettings and rebuilds them at construction from the preference store and the
 * protected key store. Before that rebuild it imports the key hand-off file, if there is one.
 * Every setter first writes its store and then publishes a copy made with copyWith.
 * settingsChanged fires only when the new value differs from the old. loaded() lets callers wait
 * for the first load. Key status is derived from the stored user key and the deployment's default
 * OpenAI key, and the key itself never enters the settings value.
 */
#include "data/speech/settings/stt_settings_notifier.h"

#include "core/app_config.h"
#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/settings/key_handoff_io.h"

#include <QCoroSignal>

namespace quorlin {

namespace {
// An absent key and a key of only whitespace both count as no key.
bool notBlank(const std::optional<QString>& key) { return key && !key->trimmed().isEmpty(); }
} // namespace

// Both defaults are trimmed; an empty value means the deployment configures none.
SttSettingsNotifier::DefaultKeys SttSettingsNotifier::defaultKeysFrom(const AppConfig& config) {
    return {config.value("openai_default_key").trimmed(), config.value("deepgram_default_key").trimmed()};
}

SttSettingsNotifier::SttSettingsNotifier(PreferenceStore& preferences, ProtectedStore& keys, DefaultKeys defaults,
                                         QString handoffPath, QObject* parent)
    : QObject(parent), _preferences(preferences), _keys(keys), _defaults(std::move(defaults)),
      _handoffPath(std::move(handoffPath)) {
    // Set before the asynchronous load, so hasUsableKey reflects a deployment key even before
    // _load publishes.
    _settings.hasEmbeddedKey = !_defaults.openAi.isEmpty();
    // The load runs detached; callers that need its result await loaded().
    fireAndForget(_load());
}

void SttSettingsNotifier::_publish(const SttSettings& next) {
    // Uses the defaulted member-wise ==, so a write that changes nothing emits no signal.
    if (next == _settings) return;
    _settings = next;
    emit settingsChanged();
}

void SttSettingsNotifier::clearKeyImportNotice() {
    if (_keyImportNotice.isEmpty()) return;
    _keyImportNotice.clear();
    emit keyImportNoticeChanged();
}

// Returns at once after the first load. Otherwise it waits for loadFinished, which _load emits
// whether the load succeeded or threw.
QCoro::Task<> SttSettingsNotifier::loaded() {
    if (_loaded) co_return;
    co_await qCoro(this, &SttSettingsNotifier::loadFinished);
}

QCoro::Task<> SttSettingsNotifier::_load() {
    try {
        // The import runs first so that the key, engine and model it writes are the ones read back
        // below.
        co_await _maybeImportHandoff();
        const std::optional<QString> key = co_await _readKeyQuietly();

        const std::optional<QString> storedEngine = _preferences.getString(sttkeys::engine);
        SttEngine engine;
        if (storedEngine) {
            // An unknown stored id reads as deepgram.
            engine = sttEngineFromId(*storedEngine);
        } else if (_defaults.deepgram.isEmpty()) {
            // A fresh desktop install without a configured Deepgram key: Deepgram could not transcribe
            // anything, so start on the on-device recognizer, which needs no key.
            engine = SttEngine::phoneOffline;
        } else {
            engine = SttEngine::deepgram;
        }

        // These one-time switches run once per configured default; after that, the flag keeps the
        // user's later choice. They also override an engine just imported from a hand-off file. On
        // a first run with both defaults configured, both flags are set and deepgram, written
        // last, wins.
        if (!_defaults.openAi.isEmpty() && _preferences.getBool(sttkeys::defaultWhisperApplied) != true) {
            co_await _preferences.setString(sttkeys::engine, sttEngineId(SttEngine::whisper));
            co_await _preferences.setBool(sttkeys::defaultWhisperApplied, true);
            engine = SttEngine::whisper;
        }
        if (!_defaults.deepgram.isEmpty() && _preferences.getBool(sttkeys::defaultDeepgramApplied) != true) {
            co_await _preferences.setString(sttkeys::engine, sttEngineId(SttEngine::deepgram));
            co_await _preferences.setBool(sttkeys::defaultDeepgramApplied, true);
            engine = SttEngine::deepgram;
        }

        // The stored value is read as a double, or as an int for a value stored whole. It is
        // clamped below, so a stored 0.2 becomes 0.5 and 5 becomes 5.0.
        double segment = 1.0;
        if (const auto d = _preferences.getDouble(sttkeys::segmentMinutes)) segment = *d;
        else if (const auto i = _preferences.getInt(sttkeys::segmentMinutes)) segment = double(*i);
        double autoMeeting = 0.0;
        if (const auto d = _preferences.getDouble(sttkeys::autoMeetingMinutes)) autoMeeting = *d;
        else if (const auto i = _preferences.getInt(sttkeys::autoMeetingMinutes)) autoMeeting = double(*i);

        SttSettings next;
        next.engine = engine;
        // A blank model would make every upload fail; it reads as the default.
        const QString model = _preferences.getString(sttkeys::whisperModel).value_or(QString()).trimmed();
        next.whisperModel = model.isEmpty() ? QString::fromLatin1(SttSettings::kDefaultWhisperModel) : model;
        next.autoRecordOnOpen = _preferences.getBool(sttkeys::autoRecordOnOpen).value_or(false);
        // An unset mode reads as the empty id, which gives custom.
        next.oneNoteMode = liveOneNoteModeFromId(_preferences.getString(sttkeys::oneNoteMode).value_or(QString()));
        next.segmentMinutes = SttSettings::clampSegmentMinutes(segment);
        next.autoMeetingMinutes = SttSettings::clampAutoMeetingMinutes(autoMeeting);
        next.oneNoteWriteHeader = _preferences.getBool(sttkeys::oneNoteWriteHeader).value_or(true);
        next.oneNoteSmartLabel = _preferences.getBool(sttkeys::oneNoteSmartLabel).value_or(false);
        next.oneNoteSnipTitles = _preferences.getBool(sttkeys::oneNoteSnipTitles).value_or(false);
        next.stripPunctuation = _preferences.getBool(sttkeys::stripPunctuation).value_or(false);
        next.tasksPageId = _preferences.getString(sttkeys::tasksPageId).value_or(QString());
        next.tasksPageLabel = _preferences.getString(sttkeys::tasksPageLabel).value_or(QString());
        // A key that failed to read counts as absent, because _readKeyQuietly turns errors into
        // nothing.
        next.hasOpenAiKey = notBlank(key);
        next.hasEmbeddedKey = !_defaults.openAi.isEmpty();
        _publish(next);
    } catch (...) {
        // The state keeps what was last published; the screens work with it.
        ErrorLog::instance().warn("SttSettings", "Could not load the speech settings",
                                  describeException(std::current_exception()));
    }
    // Reached after success and after a caught failure alike, so loaded() waiters are always
    // released.
    _loaded = true;
    emit loadFinished();
}

QCoro::Task<> SttSettingsNotifier::_maybeImportHandoff() {
    const std::optional<HandoffImport> handoff = co_await readKeyHandoff(_handoffPath);
    if (!handoff) co_return;
    QString engineId;
    try {
        // If any write here throws, the later steps are skipped and the file is not cleared.
        // readKeyHandoff then sees it again at the next start.
        if (!handoff->openAiKey.isEmpty()) co_await _keys.write(sttkeys::openAiKey, handoff->openAiKey);
        if (handoff->engine && !handoff->engine->isEmpty()) {
            // The id is normalized by a round trip, so an unknown engine id is stored as
            // "deepgram".
            engineId = sttEngineId(sttEngineFromId(*handoff->engine));
            co_await _preferences.setString(sttkeys::engine, engineId);
        }
        // A model of only whitespace is not imported, so the stored model stays as it was.
        if (handoff->whisperModel && !handoff->whisperModel->trimmed().isEmpty())
            co_await _preferences.setString(sttkeys::whisperModel, handoff->whisperModel->trimmed());
        // The file is cleared only after every write has succeeded.
        co_await clearKeyHandoff(_handoffPath);
        // The notice tells a settings-only import apart from one that brought a key.
        _keyImportNotice = QString::fromUtf8(handoff->openAiKey.isEmpty() ? kSettingsImportedNotice : kKeyImportedNotice);
        emit keyImportNoticeChanged();
        FormatLog::instance().log("HANDOFF", "imported",
                                  {{"hasKey", !handoff->openAiKey.isEmpty()}, {"engine", engineId}});
    } catch (...) {
        FormatLog::instance().log("HANDOFF", "import_failed", {{"err", describeException(std::current_exception())}});
    }
}

QCoro::Task<std::optional<QString>> SttSettingsNotifier::_readKeyQuietly() {
    try {
        // Any read failure yields nothing, so callers see it the same as a missing key.
        co_return co_await _keys.read(sttkeys::openAiKey);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> SttSettingsNotifier::readOpenAiKey() { return _readKeyQuietly(); }

QCoro::Task<QString> SttSettingsNotifier::effectiveOpenAiKey() {
    const std::optional<QString> key = co_await _readKeyQuietly();
    // The trimmed user key wins; otherwise the deployment default is returned, which is empty when
    // none is configured.
    if (notBlank(key)) co_return key->trimmed();
    // QCoro 0.8 moves out of an lvalue given to co_return: the member would be empty from the second call on.
    const QString fallback = _defaults.openAi;
    co_return fallback;
}

QCoro::Task<> SttSettingsNotifier::refreshKeyStatus() {
    const std::optional<QString> key = co_await _readKeyQuietly();
    // Both flags are recomputed, since the stored key may have changed outside this object.
    _publish(_settings.copyWith({.hasOpenAiKey = notBlank(key), .hasEmbeddedKey = !_defaults.openAi.isEmpty()}));
}

QCoro::Task<> SttSettingsNotifier::setEngine(SttEngine engine) {
    // The store is written before publishing. If the write throws, the published settings stay
    // unchanged.
    co_await _preferences.setString(sttkeys::engine, sttEngineId(engine));
    _publish(_settings.copyWith({.engine = engine}));
}

QCoro::Task<> SttSettingsNotifier::setWhisperModel(QString model) {
    const QString trimmed = model.trimmed();
    // Clearing the field goes back to the default model rather than sending uploads without one.
    if (trimmed.isEmpty()) co_await _preferences.remove(sttkeys::whisperModel);
    else co_await _preferences.setString(sttkeys::whisperModel, trimmed);
    // The published model matches what _load would read back: the default after a removal,
    // otherwise the trimmed text.
    _publish(_settings.copyWith(
        {.whisperModel = trimmed.isEmpty() ? QString::fromLatin1(SttSettings::kDefaultWhisperModel) : trimmed}));
}

QCoro::Task<> SttSettingsNotifier::setOpenAiKey(QString key) {
    const QString trimmed = key.trimmed();
    // An empty or whitespace-only key deletes the stored one rather than storing a blank.
    if (trimmed.isEmpty()) co_await _keys.remove(sttkeys::openAiKey);
    else co_await _keys.write(sttkeys::openAiKey, trimmed);
    _publish(_settings.copyWith({.hasOpenAiKey = !trimmed.isEmpty()}));
}

QCoro::Task<> SttSettingsNotifier::setSegmentMinutes(double minutes) {
    // The value is clamped before storing, so the stored and published values always agree, e.g.
    // 0.2 becomes 0.5 in both.
    const double clamped = SttSettings::clampSegmentMinutes(minutes);
    co_await _preferences.setDouble(sttkeys::segmentMinutes, clamped);
    _publish(_settings.copyWith({.segmentMinutes = clamped}));
}

QCoro::Task<> SttSettingsNotifier::setAutoMeetingMinutes(double minutes) {
    // For example, 200 is stored as 120; 0 means a dictation never becomes a meeting.
    const double clamped = SttSettings::clampAutoMeetingMinutes(minutes);
    co_await _preferences.setDouble(sttkeys::autoMeetingMinutes, clamped);
    _publish(_settings.copyWith({.autoMeetingMinutes = clamped}));
}

QCoro::Task<> SttSettingsNotifier::setAutoRecordOnOpen(bool on) {
    co_await _preferences.setBool(sttkeys::autoRecordOnOpen, on);
    _publish(_settings.copyWith({.autoRecordOnOpen = on}));
}

QCoro::Task<> SttSettingsNotifier::setOneNoteWriteHeader(bool on) {
    co_await _preferences.setBool(sttkeys::oneNoteWriteHeader, on);
    _publish(_settings.copyWith({.oneNoteWriteHeader = on}));
}

QCoro::Task<> SttSettingsNotifier::setOneNoteSmartLabel(bool on) {
    co_await _preferences.setBool(sttkeys::oneNoteSmartLabel, on);
    _publish(_settings.copyWith({.oneNoteSmartLabel = on}));
}

QCoro::Task<> SttSettingsNotifier::setOneNoteSnipTitles(bool on) {
    co_await _preferences.setBool(sttkeys::oneNoteSnipTitles, on);
    _publish(_settings.copyWith({.oneNoteSnipTitles = on}));
}

QCoro::Task<> SttSettingsNotifier::setStripPunctuation(bool on) {
    co_await _preferences.setBool(sttkeys::stripPunctuation, on);
    _publish(_settings.copyWith({.stripPunctuation = on}));
}

QCoro::Task<> SttSettingsNotifier::setOneNoteMode(LiveOneNoteMode mode) {
    co_await _preferences.setString(sttkeys::oneNoteMode, liveOneNoteModeId(mode));
    _publish(_settings.copyWith({.oneNoteMode = mode}));
}

QCoro::Task<> SttSettingsNotifier::setTasksPage(QString label, QString pageId) {
    // The id is written before the label, and nothing is published until both writes have
    // finished.
    co_await _preferences.setString(sttkeys::tasksPageId, pageId);
    co_await _preferences.setString(sttkeys::tasksPageLabel, label);
    _publish(_settings.copyWith({.tasksPageId = pageId, .tasksPageLabel = label}));
}

// Clearing stores empty strings instead of removing the entries; _load reads them back as empty.
QCoro::Task<> SttSettingsNotifier::clearTasksPage() { return setTasksPage(QString(), QString()); }

} // namespace quorlin
