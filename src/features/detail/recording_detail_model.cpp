/*
 * Backs the detail page of one recording. Once both the app services and the recording id are set,
 * _attach opens watched queries for the row, its folder placements and the project list. _onRow
 * copies the stored title and transcript into editable fields without overwriting unsaved typing.
 * Edits restart a delayed _save that writes through the recordings repository and sets _ownWrite,
 * so the row change it causes does not reset the fields. Retry transcription, move, file and
 * delete are awaitable coroutines; their void forms fire and forget.
 */
#include "features/detail/recording_detail_model.h"

#include "app/app_services.h"
#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/ondevice_speech_error.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "data/speech/whisper/whisper_client.h"
#include "data/transcript/transcript_markers.h"
#include "features/detail/stored_audio_recognizer.h"
#include "features/folders/folder_state.h"
#include "features/shared/card/recording_card_actions.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace quorlin {

namespace {
constexpr auto kTag = "RecordingDetail";
constexpr auto kSegmentPrefix = "Segment ";

// An already finished task for the early returns of the awaitable actions.
QCoro::Task<QString> nothing() {
    co_return QString();
}

QVariantList sortedByName(QVariantList list) {
    // Orders folder entries by their "name" value using the locale's collation.
    std::sort(list.begin(), list.end(), [](const QVariant& a, const QVariant& b) {
        return QString::localeAwareCompare(a.toMap().value("name").toString(), b.toMap().value("name").toString())
               < 0;
    });
    return list;
}
} // namespace

RecordingDetailModel::RecordingDetailModel(QObject* parent)
    : QObject(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

RecordingDetailModel::RecordingDetailModel(AppServices& app, const QString& recordingId, Transcriber* onDevice,
                                           QObject* parent)
    : RecordingDetailModel(parent) {
    // Only retryNow reads the override; the attach itself runs once both the id and the app are
    // set.
    _onDeviceOverride = onDevice;
    setRecordingId(recordingId);
    setApp(&app);
}

RecordingDetailModel::~RecordingDetailModel() {
    // Timers are cancelled first so they cannot fire during destruction, then pending edits are
    // written synchronously.
    _saveTimer.cancel();
    _savedTimer.cancel();
    _save();
}

void RecordingDetailModel::setApp(AppServices* app) {
    // The app can be set only once; later calls and null are ignored.
    if (_app || !app) return;
    _app = app;
    emit appChanged();
    _attach();
}

void RecordingDetailModel::setRecordingId(const QString& id) {
    // The id can be set only once; later calls and empty ids are ignored.
    if (!_id.isEmpty() || id.isEmpty()) return;
    _id = id;
    emit appChanged();
    _attach();
}

void RecordingDetailModel::_setStatus(Status status, const QString& error) {
    if (_status == status && _error == error) return;
    _status = status;
    _error = error;
    emit statusChanged();
}

void RecordingDetailModel::_attach() {
    // Runs once, and only after both the app and the id are present; _watch marks it as done.
    if (!_app || _id.isEmpty() || _watch) return;
    try {
        Library* library = _app->library();
        _watch = library->recordings().watchById(_id);
        connect(_watch.get(), &WatchedQueryBase::resultChanged, this, &RecordingDetailModel::_onRow);
        connect(_watch.get(), &WatchedQueryBase::failed, this,
                [this](const QString& text) { _setStatus(Status::Failed, text); });

        _placements = library->folders().watchPlacementsOf(_id);
        connect(_placements.get(), &WatchedQueryBase::resultChanged, this, &RecordingDetailModel::_updateFolders);
        connect(&library->folderState(), &FolderState::foldersChanged, this, &RecordingDetailModel::_updateFolders);

        _projectList = _app->projects().watchAllWithCounts();
        connect(_projectList.get(), &WatchedQueryBase::resultChanged, this, &RecordingDetailModel::_updateProjects);

        _cardActions = new RecordingCardActions(this);
        _cardActions->setLibrary(library);
        connect(_cardActions, &RecordingCardActions::message, this, &RecordingDetailModel::message);
        // The retry text names the engine by whether a key is there.
        connect(_app->sttSettings(), &SttSettingsNotifier::settingsChanged, this,
                &RecordingDetailModel::retryChanged);
        // A query that already holds a result would send no change signal, so the row is read now.
        if (_watch->hasResult()) _onRow();
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"), QString::fromUtf8(e.what()));
        _setStatus(Status::Failed, QString::fromUtf8(e.what()));
    }
}

// Titles starting with "Segment " show as an empty field, so the heading falls back to kind and
// date.
QString RecordingDetailModel::_fieldTitle(const QString& stored) {
    return stored.startsWith(QLatin1String(kSegmentPrefix)) ? QString() : stored;
}

void RecordingDetailModel::_onRow() {
    const std::optional<Recording>& row = _watch->result();
    if (!row) {
        const bool wasShown = _row.has_value();
        _row.reset();
        _saveTimer.cancel();
        _setStatus(Status::NotFound);
        emit recordingChanged();
        // recordingLeft fires only when a shown row vanished after this page started deleting it.
        if (wasShown && _deleting) emit recordingLeft();
        return;
    }
    const bool first = !_row;
    // The flag is consumed by the first row after a save, taken as that save's echo.
    const bool ownEcho = std::exchange(_ownWrite, false);
    const std::optional<Recording> before = _row;
    _row = row;

    // A field takes the stored text when the page opens, and afterwards only when the row changed elsewhere
    // and the field holds nothing unsaved: the user's typing is never overwritten.
    const QString storedTitle = _fieldTitle(row->title).trimmed();
    const QString storedTranscript = row->transcript.trimmed();
    if (first) {
        _titleText = storedTitle;
        _transcriptText = fieldText(storedTranscript);
        _savedTitle = storedTitle;
        _savedTranscript = storedTranscript;
        emit titleTextChanged();
        emit transcriptTextChanged();
    } else if (!ownEcho) {
        // The stored title changed elsewhere and the field still equals the last saved value, so
        // nothing unsaved would be lost.
        if (before->title != row->title && _titleText.trimmed() == _savedTitle) {
            _titleText = _savedTitle = storedTitle;
            emit titleTextChanged();
        }
        // The field is compared in stored form, so a blank line typed for a paragraph break still
        // matches the saved text.
        if (before->transcript != row->transcript && storedText(_transcriptText).trimmed() == _savedTranscript) {
            _savedTranscript = storedTranscript;
            _transcriptText = fieldText(storedTranscript);
            emit transcriptTextChanged();
        }
    }

    const QString path = row->audioPath.trimmed();
    // Left empty unless the path names an existing file on this device.
    _audioFile = !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
    // The speaker sidecar belongs to the audio file, so it is re-read only when the path changes.
    if (first || !before || before->audioPath != row->audioPath) _readSpeakers();
    _setStatus(Status::Found);
    emit recordingChanged();
    emit retryChanged();
    if (first) _updateFolders();
    // The "current" flag in the project list depends on the row's project.
    if (first || before->projectId != row->projectId) _updateProjects();
}

void RecordingDetailModel::_updateProjects() {
    if (!_projectList || !_projectList->hasResult()) return;
    QVariantList list;
    for (const Project& p : _projectList->result())
        list << QVariantMap{{"id", p.id}, {"name", p.name}, {"current", _row && _row->projectId == p.id}};
    // An unchanged list emits nothing.
    if (list == _projects) return;
    _projects = list;
    emit projectsChanged();
}

void RecordingDetailModel::_readSpeakers() {
    _turns.clear();
    const QString path = _row ? _row->audioPath.trimmed() : QString();
    if (path.isEmpty()) return;
    QFile file(speakerSidecarPath(path));
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    // A damaged sidecar shows no speakers; the transcript is still there.
    if (auto turns = decodeSpeakerSidecar(file.readAll())) _turns = *turns;
}

void RecordingDetailModel::_updateFolders() {
    if (!_app || !_placements || !_placements->hasResult()) return;
    QSet<QString> holding;
    for (const FolderMembershipRow& m : _placements->result()) holding.insert(m.folderId);
    QVariantList in, out;
    try {
        for (const FolderRow& f : _app->library()->folderState().liveFolders())
            (holding.contains(f.id) ? in : out) << QVariantMap{{"id", f.id}, {"name", f.name}};
    } catch (const std::exception&) {
        // The folder state is not loaded yet; its change signal comes back here.
        return; // the folder state is not loaded yet; its change signal comes back here
    }
    in = sortedByName(in);
    out = sortedByName(out);
    if (in == _folders && out == _folderChoices) return;
    _folders = in;
    _folderChoices = out;
    emit foldersChanged();
}

// ---- text ----

QString RecordingDetailModel::kindLabel(const QString& kind, qint64 durationMs) {
    if (kind == QLatin1String("task")) return QStringLiteral("Task");
    if (kind == QLatin1String("meeting")) return QStringLiteral("Meeting");
    if (kind == QLatin1String("dictation")) return QStringLiteral("Note");
    // Other kinds fall back to the duration: 90,000 ms gives "Note", 120,000 ms gives "Meeting".
    return durationMs < 120'000 ? QStringLiteral("Note") : QStringLiteral("Meeting");
}

QString RecordingDetailModel::dateText(const QDateTime& at) {
    return QLocale(QLocale::English).toString(at.toLocalTime(), QStringLiteral("MMM d, yyyy · h:mm AP"));
}

QString RecordingDetailModel::headingFor(const Recording& row) {
    const QString title = row.title.trimmed();
    if (!title.isEmpty() && !title.startsWith(QLatin1String(kSegmentPrefix))) return title;
    return kindLabel(row.kind, row.durationMs) + QStringLiteral(" · ") + dateText(row.createdAt);
}

QString RecordingDetailModel::clockText(qint64 ms) {
    const qint64 secs = std::max<qint64>(0, ms) / 1000;
    // Hours are dropped: 3,725,000 ms is 3725 s, shown as "02:05".
    return QStringLiteral("%1:%2").arg((secs / 60) % 60, 2, 10, QLatin1Char('0')).arg(secs % 60, 2, 10, QLatin1Char('0'));
}

QString RecordingDetailModel::turnStartText(qint64 ms) {
    const qint64 secs = std::max<qint64>(0, ms) / 1000;
    // Minutes are not wrapped or padded: 3,725,000 ms gives "62:05"; negative times show "0:00".
    return QStringLiteral("%1:%2").arg(secs / 60).arg(secs % 60, 2, 10, QLatin1Char('0'));
}

QString RecordingDetailModel::fieldText(const QString& stored) {
    QString out = stored;
    out.replace(kParagraphSep, QStringLiteral("\n\n"));
    return out;
}

QString RecordingDetailModel::storedText(const QString& field) {
    // A blank line (however many) is a paragraph break; a single line break stays what it is.
    static const QRegularExpression blankLines(QStringLiteral("[ \\t]*\\n([ \\t]*\\n)+[ \\t]*"));
    QString out = field;
    out.replace(blankLines, QString(kParagraphSep));
    return out;
}

QString RecordingDetailModel::heading() const {
    return _row ? headingFor(*_row) : QString();
}

QString RecordingDetailModel::metaText() const {
    if (!_row) return {};
    const QString project = _row->projectName.trimmed().isEmpty() ? QStringLiteral("No project") : _row->projectName;
    return project + QStringLiteral(" · ") + dateText(_row->createdAt);
}

bool RecordingDetailModel::hasAudio() const {
    // Audio kept only under a storage key counts too, which is when audioError reports it cannot
    // play here.
    return _row && (!_row->audioPath.trimmed().isEmpty() || !_row->audioKey.trimmed().isEmpty());
}

QString RecordingDetailModel::audioError() const {
    // No fetcher brings audio from storage to this device yet: audio kept only there cannot play here.
    return hasAudio() && _audioFile.isEmpty() ? QString::fromUtf8(kNoAudioHere) : QString();
}

QVariantList RecordingDetailModel::speakerTurns() const {
    // Fewer than two distinct speakers shows no turns; speakers are numbered from 1.
    if (distinctSpeakers(_turns) < 2) return {};
    QVariantList out;
    for (const SpeakerTurn& t : _turns)
        out << QVariantMap{{"speaker", QStringLiteral("Speaker %1").arg(t.speaker + 1)},
                           {"start", QStringLiteral("· ") + turnStartText(t.start)},
                           {"startMs", t.start},
                           {"endMs", t.end},
                           {"text", t.text}};
    return out;
}

bool RecordingDetailModel::showRetry() const {
    return hasAudio() && _row && _row->transcript.trimmed().isEmpty();
}

bool RecordingDetailModel::retryUsesWhisper() const {
    return _app && _app->sttSettings()->hasUsableKey();
}

QString RecordingDetailModel::retryText() const {
    return retryUsesWhisper()
               ? QStringLiteral("Your recording is safe — play it above. Retry sends it to Whisper with your OpenAI "
                                "key (you need a connection).")
               : QStringLiteral("Your recording is safe — play it above. There is no OpenAI key, so retry "
                                "transcribes it on this computer with the on-device engine (no connection needed).");
}

// ---- editing ----

void RecordingDetailModel::setTitleText(const QString& text) {
    if (text == _titleText) return;
    _titleText = text;
    emit titleTextChanged();
    _scheduleSave();
}

void RecordingDetailModel::setTranscriptText(const QString& text) {
    if (text == _transcriptText) return;
    _transcriptText = text;
    emit transcriptTextChanged();
    _scheduleSave();
}

void RecordingDetailModel::_scheduleSave() {
    if (!_app) return;
    _saveTimer.cancel();
    // Each change restarts the timer, so the save runs kSaveDelayMs after the last edit.
    _saveTimer = _app->scheduler().singleShot(kSaveDelayMs, this, [this] { _save(); });
}

void RecordingDetailModel::saveNow() {
    _saveTimer.cancel();
    _save();
}

void RecordingDetailModel::_save() {
    if (!_app || !_row) return;
    const QString title = _titleText.trimmed();
    const QString transcript = storedText(_transcriptText).trimmed();
    // Both values are compared in trimmed, stored form, so whitespace-only changes write nothing.
    if (title == _savedTitle && transcript == _savedTranscript) return;
    try {
        TranscriptUpdate update;
        // An emptied title field keeps the stored title.
        update.title = title.isEmpty() ? _row->title : title;
        // Set before the write so the resulting row change is taken as an echo; cleared again if
        // the write throws.
        _ownWrite = true;
        _app->library()->recordings().updateTranscript(_id, transcript, update);
    } catch (const std::exception& e) {
        // The edits stay in the fields and are tried again with the next change or when the page goes.
        _ownWrite = false;
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not save an edit"), QString::fromUtf8(e.what()));
        return;
    }
    _savedTitle = title;
    _savedTranscript = transcript;
    if (!_savedShown) {
        _savedShown = true;
        emit savedShownChanged();
    }
    _savedTimer.cancel();
    // Each save restarts the period during which the saved indicator is shown.
    _savedTimer = _app->scheduler().singleShot(kSavedShownMs, this, [this] {
        _savedShown = false;
        emit savedShownChanged();
    });
}

// ---- actions ----

void RecordingDetailModel::toggleListen() {
    if (_cardActions && _row) _cardActions->setListen(_id, !_row->listen);
}

QCoro::Task<QString> RecordingDetailModel::retryNow() {
    // Retry needs a local audio path; a recording kept only under a storage key returns an empty
    // result.
    if (!_app || !_row || _retrying || _row->audioPath.trimmed().isEmpty()) co_return QString();
    _retrying = true;
    _retryError.clear();
    emit retryChanged();
    QPointer<RecordingDetailModel> self(this);
    QPointer<AppServices> app = _app;
    const QString id = _id;
    const QString path = _row->audioPath.trimmed();
    QString shown, failure;
    try {
        // A non-empty key sends the file to Whisper; otherwise the on-device engine transcribes
        // it.
        const QString key = (co_await app->sttSettings()->effectiveOpenAiKey()).trimmed();
        QString text;
        if (!key.isEmpty()) {
            text = co_await app->whisperClient().transcribe(key, app->sttSettings()->whisperModel(), path);
        } else {
            // The member reads below are unsafe once the model is gone.
            if (!self) co_return QString();
            Transcriber* engine = _onDeviceOverride;
            if (!engine) {
                // Created on first use and kept for later retries on this page.
                if (!_onDevice) {
                    SphinxDecoderOptions options;
                    options.model = SphinxModelPaths::fromConfig(app->config());
                    options.commandPhrases = onDeviceCommandPhrases();
                    _onDevice = std::make_unique<StoredAudioRecognizer>(options);
                }
                engine = _onDevice.get();
            }
            text = co_await engine->transcribe({}, {}, path);
        }
        // The awaits may outlast the model, the app or the row, so each is checked before writing.
        if (!self || !app || !_row) co_return QString();
        text = text.trimmed();
        if (text.isEmpty()) {
            failure = QString::fromUtf8(kEmptyResult);
        } else {
            TranscriptUpdate update;
            // With no stored title, the update carries none.
            if (!_row->title.trimmed().isEmpty()) update.title = _row->title; // a title the user gave stays
            app->library()->recordings().updateTranscript(id, text, update);
            shown = QString::fromUtf8(kTranscribed);
        }
    } catch (const WhisperException& e) {
        failure = e.message();
    } catch (const OnDeviceSpeechError& e) {
        failure = e.message();
    } catch (...) {
        failure = QStringLiteral("Retry failed: ") + describeException(std::current_exception());
    }
    if (!failure.isEmpty())
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not transcribe a recording again"), failure);
    // A deleted model is not touched; the success text is still returned.
    if (!self) co_return shown;
    // The error belongs under the retry button, not in a passing message.
    _retrying = false;
    _retryError = failure;
    emit retryChanged();
    if (!shown.isEmpty()) emit message(shown);
    // Returns the success text if any, else the failure text.
    co_return shown.isEmpty() ? failure : shown;
}

void RecordingDetailModel::retry() {
    // Adapts the string task to the void task fireAndForget takes.
    fireAndForget([](QCoro::Task<QString> t) -> QCoro::Task<> { co_await std::move(t); }(retryNow()));
}

QCoro::Task<QString> RecordingDetailModel::moveToProjectNow(QString projectId) {
    if (!_app || !_row || projectId.isEmpty() || projectId == _row->projectId) return nothing();
    // The work captures copies and a QPointer rather than this, so it can run after the model is
    // gone.
    auto work = [](QPointer<AppServices> app, QString id, QString project) -> QCoro::Task<QString> {
        if (!app) co_return QString();
        app->library()->recordings().moveToProject(id, project);
        co_return QStringLiteral("Moved");
    };
    return _actions.run(QStringLiteral("Could not move a recording"), work(_app, _id, projectId));
}

QCoro::Task<QString> RecordingDetailModel::fileIntoNow(QString folderId) {
    if (!_app || folderId.isEmpty()) return nothing();
    auto work = [](QPointer<AppServices> app, QString id, QString folder) -> QCoro::Task<QString> {
        if (!app) co_return QString();
        co_await app->library()->folders().fileInto(folder, id);
        co_return QStringLiteral("Added to folder");
    };
    return _actions.run(QStringLiteral("Could not file a recording"), work(_app, _id, folderId));
}

QCoro::Task<QString> RecordingDetailModel::deleteNow() {
    if (!_cardActions || !_row) return nothing();
    // Pending edits are written before the row moves to the trash.
    saveNow(); // the trashed row keeps the last edits
    // Makes the row's disappearance emit recordingLeft.
    _deleting = true;
    return _cardActions->moveToTrashNow(_id);
}

void RecordingDetailModel::moveToProject(const QString& projectId) {
    fireAndForget([](QCoro::Task<QString> t) -> QCoro::Task<> { co_await std::move(t); }(moveToProjectNow(projectId)));
}

void RecordingDetailModel::fileInto(const QString& folderId) {
    fireAndForget([](QCoro::Task<QString> t) -> QCoro::Task<> { co_await std::move(t); }(fileIntoNow(folderId)));
}

void RecordingDetailModel::deleteRecording() {
    fireAndForget([](QCoro::Task<QString> t) -> QCoro::Task<> { co_await std::move(t); }(deleteNow()));
}

} // namespace quorlin
