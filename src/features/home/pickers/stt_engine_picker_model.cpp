/*
 * Presents the five speech engines as list rows for a QML picker; each row's title, subtitle and
 * selected flag are worked out on read from the attached settings notifier. Once setSettings
 * attaches a notifier, its settingsChanged and loadFinished signals run _refresh, which
 * re-announces the rows' changeable roles and the footnote and selectedId properties. prepare
 * waits for the settings to load and the key status to be re-read before emitting ready. choose
 * hands the engine change to UserActions, whose reported text comes back out as message.
 */
#include "features/home/pickers/stt_engine_picker_model.h"

#include "core/async.h"
#include "data/speech/settings/stt_settings_notifier.h"

namespace quorlin {

namespace {
// Row order of the picker: row i shows kEngines[i], and rowCount reports this array's length.
constexpr SttEngine kEngines[] = {SttEngine::phoneOnline, SttEngine::phoneOffline, SttEngine::whisper,
                                  SttEngine::realtime, SttEngine::deepgram};
constexpr int kEngineCount = int(std::size(kEngines));
} // namespace

SttEnginePickerModel::SttEnginePickerModel(QObject* parent)
    : QAbstractListModel(parent),
      _actions(this, QStringLiteral("SttEnginePicker"), [this](const QString& text) { emit message(text); }) {}

// Attaches the first non-null notifier only; later calls, null included, are ignored. The closing
// _refresh makes views already bound re-read subtitles and selection from it.
void SttEnginePickerModel::setSettings(SttSettingsNotifier* settings) {
    if (_settings || !settings) return;
    _settings = settings;
    connect(settings, &SttSettingsNotifier::settingsChanged, this, &SttEnginePickerModel::_refresh);
    connect(settings, &SttSettingsNotifier::loadFinished, this, &SttEnginePickerModel::_refresh);
    emit settingsChanged();
    _refresh();
}

QString SttEnginePickerModel::title(SttEngine engine) {
    switch (engine) {
    case SttEngine::phoneOnline: return QStringLiteral("Phone — Google (online)");
    case SttEngine::phoneOffline: return QStringLiteral("Phone — on-device (offline)");
    case SttEngine::whisper: return QStringLiteral("Whisper (OpenAI)");
    case SttEngine::realtime: return QStringLiteral("Whisper Instant (live)");
    case SttEngine::deepgram: break;
    }
    // Deepgram breaks out of the switch, so its title comes from this return, as would any value
    // the switch does not list.
    return QStringLiteral("Deepgram (Nova-3 live)");
}

QString SttEnginePickerModel::subtitle(SttEngine engine, bool hasUsableKey) {
    // The key check comes first: an engine that sttEngineUsesOpenAiKey marks, with no usable key,
    // shows the add-a-key hint instead of its own description.
    if (sttEngineUsesOpenAiKey(engine) && !hasUsableKey)
        return QStringLiteral("Add your OpenAI key in Settings to use this");
    switch (engine) {
    case SttEngine::phoneOnline: return QStringLiteral("Live text as you speak · needs internet · good accuracy");
    case SttEngine::phoneOffline: return QStringLiteral("Live text · works with no signal · lower accuracy");
    case SttEngine::whisper: return QStringLiteral("Highest accuracy · transcribes after you stop");
    case SttEngine::realtime:
        return QStringLiteral("Live text as you speak · streams to OpenAI · needs a key + internet");
    case SttEngine::deepgram: break;
    }
    return QStringLiteral("Live text as you speak · noise-robust, no silence errors · internet");
}

QString SttEnginePickerModel::footnote(bool hasUsableKey) {
    return hasUsableKey ? QStringLiteral("Whisper records the clip and transcribes it after you tap Stop — most "
                                         "accurate, but not live.")
                        : QStringLiteral("Whisper uses OpenAI and needs an API key (add it in Settings). It "
                                         "records the clip and transcribes after you tap Stop — most accurate, "
                                         "but not live.");
}

QString SttEnginePickerModel::footnote() const {
    return footnote(_hasUsableKey());
}

QString SttEnginePickerModel::selectedId() const {
    return _settings ? _settings->engineId() : QString();
}

bool SttEnginePickerModel::_hasUsableKey() const {
    return _settings && _settings->hasUsableKey();
}

int SttEnginePickerModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : kEngineCount;
}

QVariant SttEnginePickerModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, out-of-range or foreign indexes before kEngines is indexed by row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const SttEngine engine = kEngines[index.row()];
    switch (role) {
    case EngineIdRole: return sttEngineId(engine);
    // DisplayRole falls through to the title.
    case Qt::DisplayRole:
    case TitleRole: return title(engine);
    case SubtitleRole: return subtitle(engine, _hasUsableKey());
    // False for every row while no notifier is attached.
    case SelectedRole: return _settings && _settings->settings().engine == engine;
    }
    return {};
}

QHash<int, QByteArray> SttEnginePickerModel::roleNames() const {
    return {{EngineIdRole, "engineId"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}, {SelectedRole, "selected"}};
}

void SttEnginePickerModel::_refresh() {
    // Titles and engine ids never change, so only the key-dependent subtitle and the selection are
    // announced, across all five rows.
    emit dataChanged(index(0), index(kEngineCount - 1), {SubtitleRole, SelectedRole});
    emit rowsRefreshed();
}

void SttEnginePickerModel::prepare() {
    fireAndForget(prepareNow());
}

QCoro::Task<> SttEnginePickerModel::prepareNow() {
    // The model and the notifier may both be destroyed while a step is awaited. With no notifier,
    // the rows are still refreshed and ready is still emitted.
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
    // The Task<QString> is awaited inside a Task<> wrapper so fireAndForget can run it; its result
    // is dropped.
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(chooseNow(engineId)));
}

QCoro::Task<QString> SttEnginePickerModel::chooseNow(QString engineId) {
    // The work takes the notifier as a QPointer and the id by value, so its frame holds its own
    // copies and does not reach back into this model. A null notifier skips the change, and the
    // result is always an empty string.
    auto work = [](QPointer<SttSettingsNotifier> settings, QString id) -> QCoro::Task<QString> {
        if (settings) co_await settings->setEngine(sttEngineFromId(id));
        co_return QString();
    };
    return _actions.run(QStringLiteral("Could not change the speech engine"), work(_settings, engineId));
}

} // namespace quorlin
