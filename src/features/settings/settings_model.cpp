/*
 * Backs the Settings screen. Each getter builds a display string from one of four sources: the
 * speech settings notifier, the protected key store, the theme, or the app config. All four are
 * reached through the single AppServices pointer, and each getter returns an empty or default
 * value while no app is attached. setApp connects the change signals of those sources to this
 * model's NOTIFY signals, so QML reads the texts again when they change. Most write actions wrap a
 * small coroutine that receives a QPointer to its target and runs through _actions.run with a
 * failure message. The Q_INVOKABLE forms detach that task; the Now forms return the text to show.
 */
#include "features/settings/settings_model.h"

#include "app/app_services.h"
#include "core/async.h"
#include "core/theme_mode.h"
#include "data/audio/whisper_limits.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "features/settings/appearance.h"
#include "features/settings/transcript_font_scale.h"

#include <QDesktopServices>
#include <QDir>
#include <QLocale>
#include <QUrl>

#include <cmath>

namespace quorlin {

namespace {
// Tag handed to UserActions for every action this model runs.
constexpr auto kTag = "Settings";

// Empty when the build defines no QUORLIN_BUILD_NUMBER, so versionLabel then leaves out the
// parenthesised part.
QString buildNumber() {
#ifdef QUORLIN_BUILD_NUMBER
    return QStringLiteral(QUORLIN_BUILD_NUMBER);
#else
    return {};
#endif
}
} // namespace

// Every text UserActions produces is re-emitted as message(), so the page shows results and
// failures through one signal.
SettingsModel::SettingsModel(QObject* parent)
    : QObject(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

// Attaches at once under the same once-only rule as setApp.
SettingsModel::SettingsModel(AppServices& app, QObject* parent) : SettingsModel(parent) {
    setApp(&app);
}

SettingsModel::~SettingsModel() = default;

// Only the first non-null app attaches. Later calls and a null change nothing, so the signal
// connections are never made twice. _app is a QPointer, so it becomes null if the services object
// is destroyed, and every getter then falls back to its empty value.
void SettingsModel::setApp(AppServices* app) {
    if (_app || !app) return;
    _app = app;
    SttSettingsNotifier* settings = app->sttSettings();
    connect(settings, &SttSettingsNotifier::settingsChanged, this, &SettingsModel::keysChanged);
    // Texts read before loading finished were built from defaults, so once loading ends the key,
    // auto-meeting and segment texts are sent again.
    connect(settings, &SttSettingsNotifier::loadFinished, this, [this] {
        emit keysChanged();
        emit autoMeetingTextChanged();
        emit segmentTextChanged();
    });
    connect(&app->protectedStore(), &ProtectedStore::backendChanged, this, &SettingsModel::keysChanged);
    connect(app->theme(), &ThemeMode::darkChanged, this, &SettingsModel::appearanceChanged);
    // A key stored or removed elsewhere since the last look counts at once.
    fireAndForget([](QPointer<SttSettingsNotifier> stt) -> QCoro::Task<> {
        // The coroutine holds only a QPointer, so if the notifier is destroyed while loading is
        // awaited, the refresh is skipped instead of touching a dead object.
        if (stt) co_await stt->loaded();
        if (stt) co_await stt->refreshKeyStatus(); // never throws
    }(settings));
    // Every property group is announced once, because QML may already have read them all while no
    // app was set.
    emit appChanged();
    emit appearanceChanged();
    emit keysChanged();
    emit autoMeetingTextChanged();
    emit segmentTextChanged();
}

SttSettingsNotifier* SettingsModel::stt() const {
    return _app ? _app->sttSettings() : nullptr;
}

TranscriptFontScaleNotifier* SettingsModel::fontScale() const {
    return _app ? _app->transcriptFontScale() : nullptr;
}

ProtectedStore* SettingsModel::_keyStoreObject() const {
    return _app ? &_app->protectedStore() : nullptr;
}

ThemeMode* SettingsModel::_theme() const {
    return _app ? _app->theme() : nullptr;
}

// Example: " 1,5 " is trimmed to "1,5", becomes "1.5", and the C locale reads it as 1.5 whatever
// the system locale. Text that does not parse, or parses to an infinite or NaN value, gives
// nothing.
std::optional<double> SettingsModel::parseMinutes(const QString& text) {
    QString t = text.trimmed();
    t.replace(u',', u'.');
    bool ok = false;
    const double value = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Example: (" 1.2.0 ", "45") gives "Quorlin 1.2.0 (45)". A blank build gives "Quorlin 1.2.0". A
// blank version gives an empty label even when a build is given.
QString SettingsModel::versionLabel(const QString& version, const QString& build) {
    if (version.trimmed().isEmpty()) return {};
    QString label = QStringLiteral("Quorlin ") + version.trimmed();
    if (!build.trimmed().isEmpty()) label += QStringLiteral(" (") + build.trimmed() + u')';
    return label;
}

QString SettingsModel::versionLabel() const {
    return versionLabel(QStringLiteral(QUORLIN_VERSION), buildNumber());
}

// With no app attached, 0.0 minutes is formatted.
QString SettingsModel::autoMeetingText() const {
    const auto* s = stt();
    return SttSettings::formatMinutes(s ? s->autoMeetingMinutes() : 0.0);
}

// With no app attached, one minute is formatted.
QString SettingsModel::segmentText() const {
    const auto* s = stt();
    return SttSettings::formatSegmentMinutes(s ? s->segmentMinutes() : 1.0);
}

// The cap shown is WhisperLimits::maxPcmDurationMinutes cut to a whole number by the int
// conversion.
QString SettingsModel::segmentHelp() const {
    return QStringLiteral("Any interval you choose (e.g. 0.5, 2, 15). Intervals over ~%1 min are auto-capped per "
                          "segment so Whisper never rejects a file. Minimum 30 seconds.")
        .arg(int(WhisperLimits::maxPcmDurationMinutes));
}

// With no theme, appearance::normalized receives an empty string and decides what that becomes.
QString SettingsModel::appearance() const {
    const ThemeMode* theme = _theme();
    return appearance::normalized(theme ? theme->forced() : QString());
}

// A key saved on the device takes precedence over the built-in one. Having neither gives an empty
// status.
QString SettingsModel::keyStatus() const {
    const auto* s = stt();
    if (!s) return {};
    if (s->hasOpenAiKey()) return QStringLiteral("Saved on device");
    if (s->hasEmbeddedKey()) return QStringLiteral("Built into app");
    return {};
}

QString SettingsModel::keyPlaceholder() const {
    const auto* s = stt();
    if (s && s->hasOpenAiKey()) return QStringLiteral("Saved — paste a new key to replace");
    if (s && s->hasEmbeddedKey()) return QStringLiteral("Built in — paste only to override");
    return QStringLiteral("sk-…");
}

bool SettingsModel::keyStoreIsFallback() const {
    const ProtectedStore* store = _keyStoreObject();
    return store && store->usingFallback();
}

// Three cases. A fallback store gets the warning about missing encryption. A description beginning
// with "Looking" is shown as it is, plus an ellipsis. Any other description is named as the place
// keys are kept.
QString SettingsModel::keyStore() const {
    const ProtectedStore* store = _keyStoreObject();
    if (!store) return {};
    const QString description = store->backendDescription();
    if (store->usingFallback())
        return QStringLiteral("Keys are kept in: ") + description +
               QStringLiteral(". No system keychain is running, so they are not encrypted. Start a keyring "
                              "(GNOME Keyring or KWallet) and reopen Quorlin to keep them encrypted.");
    if (description.startsWith(QLatin1String("Looking"))) return description + QStringLiteral("…");
    return QStringLiteral("Keys are kept in: ") + description + u'.';
}

// The built-in-key wording is used only while no own key is saved. Both wordings fill in the
// storage phrase chosen by keyStoreIsFallback.
QString SettingsModel::keyHelp() const {
    const auto* s = stt();
    const QString where = keyStoreIsFallback() ? QStringLiteral("kept in a private file on this computer")
                                               : QStringLiteral("stored encrypted on this device");
    if (s && s->hasEmbeddedKey() && !s->hasOpenAiKey())
        return QStringLiteral("This install already includes an OpenAI key — Whisper works with no entry. Paste "
                              "here only if you want to use your own key instead (%1).")
            .arg(where);
    return QStringLiteral("Only needed for the Whisper engines. Create a key on the API keys page of "
                          "platform.openai.com (separate from a ChatGPT subscription). It is %1; transcription "
                          "costs about $0.006 per minute of audio.")
        .arg(where);
}

// Native separators make the path read as the platform shows it. The result is empty without an
// app, and openLibraryFolder treats empty as nothing to open.
QString SettingsModel::libraryFolder() const {
    return _app ? QDir::toNativeSeparators(_app->config().documentsDir()) : QString();
}

// Moves the task into a coroutine that only awaits it and hands that to fireAndForget. The result
// text is dropped here; only the Now forms return it to a caller.
void SettingsModel::_start(QCoro::Task<QString> action) {
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(action)));
}

// The lambda receives the QPointer and the already-parsed value as parameters, so its coroutine
// frame owns copies. With no settings, or text that did not parse, it stores nothing and still
// succeeds.
QCoro::Task<QString> SettingsModel::submitAutoMeetingNow(QString text) {
    auto work = [](QPointer<SttSettingsNotifier> settings, std::optional<double> typed) -> QCoro::Task<QString> {
        if (settings && typed) co_await settings->setAutoMeetingMinutes(*typed);
        co_return QString();
    };
    // self guards the emit after the await, in case this model is destroyed while the write runs.
    QPointer<SettingsModel> self(this);
    const QString shown = co_await _actions.run(QStringLiteral("Could not store the auto-meeting minutes"),
                                                work(stt(), parseMinutes(text)));
    // The field shows the stored value again, also when the text was not a number or the write failed.
    if (self) emit autoMeetingTextChanged();
    co_return shown;
}

// Same flow as submitAutoMeetingNow, applied to the segment minutes.
QCoro::Task<QString> SettingsModel::submitSegmentNow(QString text) {
    auto work = [](QPointer<SttSettingsNotifier> settings, std::optional<double> typed) -> QCoro::Task<QString> {
        if (settings && typed) co_await settings->setSegmentMinutes(*typed);
        co_return QString();
    };
    QPointer<SettingsModel> self(this);
    const QString shown = co_await _actions.run(QStringLiteral("Could not store the segment minutes"),
                                                work(stt(), parseMinutes(text)));
    if (self) emit segmentTextChanged();
    co_return shown;
}

// Whitespace-only input stores nothing and shows nothing. Whether the store is the fallback is
// read before the await, so the success text names where the key went when it was requested.
QCoro::Task<QString> SettingsModel::saveOpenAiKeyNow(QString text) {
    const QString key = text.trimmed();
    if (key.isEmpty()) co_return QString();
    auto work = [](QPointer<SttSettingsNotifier> settings, QString value, bool fallback) -> QCoro::Task<QString> {
        if (!settings) co_return QString();
        co_await settings->setOpenAiKey(value);
        co_return fallback ? QStringLiteral("OpenAI key saved (private file, not encrypted)")
                           : QStringLiteral("OpenAI key saved (encrypted)");
    };
    co_return co_await _actions.run(QStringLiteral("Could not save the OpenAI key"),
                                    work(stt(), key, keyStoreIsFallback()),
                                    {QStringLiteral("Couldn’t save the key — it was not stored"), {}});
}

// Removal writes an empty key through the same setter used for saving.
QCoro::Task<QString> SettingsModel::removeOpenAiKeyNow() {
    auto work = [](QPointer<SttSettingsNotifier> settings) -> QCoro::Task<QString> {
        if (!settings) co_return QString();
        co_await settings->setOpenAiKey(QString());
        co_return QStringLiteral("OpenAI key removed");
    };
    co_return co_await _actions.run(QStringLiteral("Could not remove the OpenAI key"), work(stt()),
                                    {QStringLiteral("Couldn’t remove the key — try again"), {}});
}

// A blank model name is ignored without any message.
QCoro::Task<QString> SettingsModel::submitWhisperModelNow(QString text) {
    const QString model = text.trimmed();
    if (model.isEmpty()) co_return QString();
    auto work = [](QPointer<SttSettingsNotifier> settings, QString value) -> QCoro::Task<QString> {
        if (!settings) co_return QString();
        co_await settings->setWhisperModel(value);
        co_return QStringLiteral("Whisper model saved");
    };
    co_return co_await _actions.run(QStringLiteral("Could not store the Whisper model"), work(stt(), model));
}

QCoro::Task<QString> SettingsModel::setAppearanceNow(QString mode) {
    // Normalizing first means the theme and the stored preference both get the same normalized
    // mode, even for unexpected input.
    const QString chosen = appearance::normalized(mode);
    if (ThemeMode* theme = _theme()) theme->setForced(appearance::forcedFor(chosen));
    auto work = [](QPointer<AppServices> app, QString value) -> QCoro::Task<QString> {
        if (app) co_await app->preferences().setString(QString::fromLatin1(appearance::kPreferenceKey), value);
        co_return QString();
    };
    // The look changes at once; a failed write only means the next start does not remember it.
    co_return co_await _actions.run(QStringLiteral("Could not store the appearance"), work(_app, chosen),
                                    {QStringLiteral("Couldn’t remember the appearance for the next start"), {}});
}

// The toggles call _actions.start directly and have no Now form, so no caller can await them.
void SettingsModel::setStripPunctuation(bool on) {
    auto work = [](QPointer<SttSettingsNotifier> settings, bool value) -> QCoro::Task<QString> {
        if (settings) co_await settings->setStripPunctuation(value);
        co_return QString();
    };
    _actions.start(QStringLiteral("Could not store the punctuation setting"), work(stt(), on));
}

void SettingsModel::setAutoRecordOnOpen(bool on) {
    auto work = [](QPointer<SttSettingsNotifier> settings, bool value) -> QCoro::Task<QString> {
        if (settings) co_await settings->setAutoRecordOnOpen(value);
        co_return QString();
    };
    _actions.start(QStringLiteral("Could not store the start-up recording setting"), work(stt(), on));
}

// The id is converted by liveOneNoteModeFromId before the write; what an unrecognised id becomes
// is decided there.
void SettingsModel::setSegmentation(const QString& modeId) {
    auto work = [](QPointer<SttSettingsNotifier> settings, LiveOneNoteMode mode) -> QCoro::Task<QString> {
        if (settings) co_await settings->setOneNoteMode(mode);
        co_return QString();
    };
    _actions.start(QStringLiteral("Could not store the recording segmentation"),
                   work(stt(), liveOneNoteModeFromId(modeId)));
}

// The folder is created first so that opening does not fail just because nothing has been saved
// yet. If the desktop cannot open it, the path is shown instead.
void SettingsModel::openLibraryFolder() {
    const QString folder = libraryFolder();
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        emit message(QStringLiteral("Couldn’t open the folder — it is ") + folder);
}

} // namespace quorlin
