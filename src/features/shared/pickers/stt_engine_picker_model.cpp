/*
 * Lists the speech engines this platform offers as model rows. The stored choice, the key status
 * and the on-device model state come from the speech settings notifier and the app config. The row
 * set is fixed by engines(), and only subtitles and the selected mark vary. Every settings change
 * or load completion therefore runs _refresh, which re-announces those two roles and emits
 * rowsRefreshed for the footnote and selectedId properties. prepare waits for the settings to load
 * and re-reads the key status before emitting ready. choose writes the engine through the notifier
 * via _actions, which logs a failure and shows it through message.
 */
#include "features/shared/pickers/stt_engine_picker_model.h"

#include "app/app_services.h"
#include "core/app_config.h"
#include "core/async.h"
#include "data/speech/ondevice/sphinx_decoder.h"
#include "data/speech/settings/stt_settings_notifier.h"

namespace quorlin {

OnDeviceModelInfo OnDeviceModelInfo::fromConfig(const AppConfig& config) {
    const SphinxModelPaths paths = SphinxModelPaths::fromConfig(config);
    // No acoustic model path means the model folder is not configured: configured is false and
    // there is no missing path. Otherwise configured keeps its default of true, and the first
    // missing file decides whether the model counts as installed (empty when every file is
    // present).
    if (paths.acousticModel.isEmpty())
        return {QStringLiteral("PocketSphinx US English"), {}, false};
    return {QStringLiteral("PocketSphinx US English"), paths.firstMissing()};
}

QList<SttEngine> SttEnginePickerModel::engines() {
    QList<SttEngine> out;
    // The online recognizer row is listed only where the platform has one. Row indices in data()
    // follow this list's order.
    if (platformHasOnlineRecognizer()) out << SttEngine::phoneOnline;
    out << SttEngine::phoneOffline << SttEngine::whisper << SttEngine::realtime << SttEngine::deepgram;
    return out;
}

SttEnginePickerModel::SttEnginePickerModel(QObject* parent)
    : QAbstractListModel(parent),
      _actions(this, QStringLiteral("SttEnginePicker"), [this](const QString& text) { emit message(text); }) {}

void SttEnginePickerModel::setApp(AppServices* app) {
    // Attaches once. The on-device model is read before the settings are attached, so their first
    // refresh already shows the right subtitle. The final _refresh covers the case where settings
    // were set earlier and setSettings returns early.
    if (_app || !app) return;
    _app = app;
    _model = OnDeviceModelInfo::fromConfig(app->config());
    setSettings(app->sttSettings());
    _refresh();
}

void SttEnginePickerModel::setOnDeviceModel(const OnDeviceModelInfo& model) {
    _model = model;
    _refresh();
}

void SttEnginePickerModel::setSettings(SttSettingsNotifier* settings) {
    // Attaches once. Both settingsChanged and loadFinished refresh the rows, because subtitles and
    // the selected mark depend on values that may load after attachment.
    if (_settings || !settings) return;
    _settings = settings;
    connect(settings, &SttSettingsNotifier::settingsChanged, this, &SttEnginePickerModel::_refresh);
    connect(settings, &SttSettingsNotifier::loadFinished, this, &SttEnginePickerModel::_refresh);
    emit settingsChanged();
    _refresh();
}

QString SttEnginePickerModel::title(SttEngine engine) {
    return sttEngineLabel(engine);
}

QString SttEnginePickerModel::subtitle(SttEngine engine, bool hasUsableKey, const OnDeviceModelInfo& model,
                                       bool hasDeepgramKey) {
    // The checks run in order of precedence: a missing OpenAI key wins for the engines that use
    // one, then the on-device model state, then a missing Deepgram key, then the engine's fixed
    // text.
    if (sttEngineUsesOpenAiKey(engine) && !hasUsableKey)
        return QStringLiteral("Add your OpenAI key in Settings to use this");
    // engines() lists phoneOnline only where the recognizer exists, and the branch below also
    // requires its absence. The model-state texts therefore reach only the offline row on
    // platforms without a recognizer; elsewhere phoneOffline gets its plain text.
    const bool onDevice =
        engine == SttEngine::phoneOffline || (engine == SttEngine::phoneOnline && !platformHasOnlineRecognizer());
    if (onDevice && !platformHasOnlineRecognizer()) {
        // Traced: configured false gives the folder text, a non-empty missingPath gives the
        // not-installed text naming that file, and otherwise the model name is used, or
        // "on-device" when the name is empty.
        if (!model.configured)
            return QStringLiteral("The %1 model folder is not configured (setting pocketsphinx_model_dir) · "
                                  "install the pocketsphinx-en-us package")
                .arg(model.name);
        if (!model.missingPath.isEmpty())
            return QStringLiteral("The %1 model is not installed (%2 is missing) · install the "
                                  "pocketsphinx-en-us package")
                .arg(model.name, model.missingPath);
        const QString name = model.name.isEmpty() ? QStringLiteral("on-device") : model.name;
        return QStringLiteral("Live text · runs on this computer with the %1 model · no internet needed · lower "
                              "accuracy")
            .arg(name);
    }
    // hasDeepgramKey defaults to true, so callers that pass no key information get the normal
    // Deepgram text.
    if (engine == SttEngine::deepgram && !hasDeepgramKey)
        return QStringLiteral("Needs a Deepgram key in this installation's configuration (deepgram_default_key)");
    switch (engine) {
    case SttEngine::phoneOnline: return QStringLiteral("Live text as you speak · needs internet · good accuracy");
    case SttEngine::phoneOffline: return QStringLiteral("Live text · works with no signal · lower accuracy");
    case SttEngine::whisper: return QStringLiteral("Highest accuracy · transcribes after you stop");
    case SttEngine::realtime:
        return QStringLiteral("Live text as you speak · streams to OpenAI · needs a key + internet");
    // deepgram breaks out to the shared return below.
    case SttEngine::deepgram: break;
    }
    return QStringLiteral("Live text as you speak · noise-robust, no silence errors · internet");
}

QString SttEnginePickerModel::footnote(bool hasUsableKey) {
    return hasUsableKey ? QStringLiteral("Whisper records the clip and transcribes it after you press Stop — most "
                                         "accurate, but not live.")
                        : QStringLiteral("Whisper uses OpenAI and needs an API key (add it in Settings). It "
                                         "records the clip and transcribes after you press Stop — most accurate, "
                                         "but not live.");
}

QString SttEnginePickerModel::onDeviceGuide() {
    return QStringLiteral(
        "On-device works with no internet, and your voice never leaves this computer. It is good for the "
        "spoken commands (new note, new task, end meeting), short notes in a quiet room and the names of your "
        "projects and folders. Even on clear speech it gets about one word in eight wrong, and more with "
        "numbers, unusual names, accents or background noise: when every word matters, Deepgram or Whisper "
        "does much better.");
}

QString SttEnginePickerModel::footnote() const {
    return footnote(_hasUsableKey());
}

// Reports the id of the row marked selected, so a stored phone_online on a platform without an
// online recognizer reads as the offline row's id. When no listed engine matches, it falls back to
// the stored id, and it is empty before settings attach.
QString SttEnginePickerModel::selectedId() const {
    if (!_settings) return {};
    for (SttEngine engine : engines())
        if (_isSelected(engine)) return sttEngineId(engine);
    return _settings->engineId();
}

bool SttEnginePickerModel::_isSelected(SttEngine engine) const {
    if (!_settings) return false;
    const SttEngine current = _settings->settings().engine;
    if (current == engine) return true;
    // "phone_online" runs the on-device engine where there is no online recognizer.
    return engine == SttEngine::phoneOffline && current == SttEngine::phoneOnline && !platformHasOnlineRecognizer();
}

bool SttEnginePickerModel::_hasUsableKey() const {
    return _settings && _settings->hasUsableKey();
}

int SttEnginePickerModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(engines().size());
}

QVariant SttEnginePickerModel::data(const QModelIndex& index, int role) const {
    // Rows are mapped to engines() by index, recomputed on each call. Without settings the
    // Deepgram key counts as present, so no key warning appears.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const SttEngine engine = engines().at(index.row());
    switch (role) {
    case EngineIdRole: return sttEngineId(engine);
    case Qt::DisplayRole:
    case TitleRole: return title(engine);
    case SubtitleRole:
        return subtitle(engine, _hasUsableKey(), _model, !_settings || !_settings->deepgramKey().isEmpty());
    case SelectedRole: return _isSelected(engine);
    }
    return {};
}

QHash<int, QByteArray> SttEnginePickerModel::roleNames() const {
    return {{EngineIdRole, "engineId"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}, {SelectedRole, "selected"}};
}

void SttEnginePickerModel::_refresh() {
    // engines() always has at least four entries, and the row count never changes, so only the two
    // computed roles are re-announced.
    emit dataChanged(index(0), index(rowCount() - 1), {SubtitleRole, SelectedRole});
    emit rowsRefreshed();
}

void SttEnginePickerModel::prepare() {
    fireAndForget(prepareNow());
}

QCoro::Task<> SttEnginePickerModel::prepareNow() {
    // Both pointers are taken as QPointers before the first suspension, because the model or its
    // settings may be destroyed while awaiting. settings is re-checked between the awaits, and
    // self is checked before touching any member.
    QPointer<SttEnginePickerModel> self(this);
    QPointer<SttSettingsNotifier> settings = _settings;
    if (settings) {
        co_await settings->loaded();
        if (settings) co_await settings->refreshKeyStatus(); // never throws
    }
    if (!self) co_return;
    _refresh();
    emit ready();
}

void SttEnginePickerModel::choose(const QString& engineId) {
    // Detached form for QML; the text chooseNow returns has already been shown by _actions.
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(chooseNow(engineId)));
}

QCoro::Task<QString> SttEnginePickerModel::chooseNow(QString engineId) {
    // The work is a captureless coroutine over a QPointer. With no settings it writes nothing and
    // shows nothing, and a throwing setEngine is logged and shown by _actions.
    auto work = [](QPointer<SttSettingsNotifier> settings, QString id) -> QCoro::Task<QString> {
        if (settings) co_await settings->setEngine(sttEngineFromId(id));
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not change the speech engine"), work(_settings, engineId));
}

} // namespace quorlin
