/*
 * Keeps the detail sheet's view of one session unit current while the session list, the opener's
 * data and the stored row change. Each input setter ends in _onUnitsChanged, which snapshots the
 * list's unit, emits the unit and duration signals, follows the stored row and recomputes the
 * audio file. _followRow watches the row by id and the folder state, and both feed _updateAudio
 * and _updateFolders, which emit only when their result differs. Deleting goes through the shared
 * trash action, which is handed a callback that removes the unit from the list and asks the sheet
 * to close.
 */
#include "features/shared/card/unit_detail_model.h"

#include "app/app_services.h"
#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "features/folders/folder_state.h"
#include "session/recording_side_states.h"
#include "features/home/screen/home_screen_model.h"
#include "features/home/screen/home_text.h"
#include "features/shared/card/recording_card.h"
#include "session/session_units_model.h"
#include "features/shared/trash_action.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>

namespace quorlin {

namespace {
constexpr auto kTag = "UnitDetail";

// A path counts as on disk only when it names a regular file of at least one byte, so an empty
// path, a directory or an empty file yields no player.
bool fileOnDisk(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}
} // namespace

// Messages from the shared user actions are re-emitted as this model's message signal, and kTag
// labels them.
UnitDetailModel::UnitDetailModel(QObject* parent)
    : QObject(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

UnitDetailModel::~UnitDetailModel() = default;

// Only the first non-null library is taken and later calls are ignored; once it is set, the row
// can be followed and the open unit's duration runs on the library's clock.
void UnitDetailModel::setLibrary(Library* library) {
    if (_library || !library) return;
    _library = library;
    emit libraryChanged();
    _followRow();
    emit durationChanged();
}

// Replacing the notifier drops every connection from the old one to this model; the refresh also
// runs for a null notifier, so the sheet falls back to the remembered or given unit.
void UnitDetailModel::setUnits(SessionUnitsNotifier* units) {
    if (_units == units) return;
    if (_units) disconnect(_units, nullptr, this, nullptr);
    _units = units;
    if (units) connect(units, &SessionUnitsNotifier::unitsChanged, this, &UnitDetailModel::_onUnitsChanged);
    _onUnitsChanged();
}

// A new id forgets the snapshot of the old id, so a unit missing from the list shows the given
// data rather than another unit's last state.
void UnitDetailModel::setUnitId(int unitId) {
    if (_unitId == unitId) return;
    _unitId = unitId;
    _lastFromList.reset();
    _onUnitsChanged();
}

// The map is parsed into a SessionUnit once here, so unit() does not parse it on every property
// read.
void UnitDetailModel::setGiven(const QVariantMap& given) {
    if (_given == given) return;
    _given = given;
    _givenUnit = recordingcard::unitFromData(given);
    _onUnitsChanged();
}

void UnitDetailModel::setGivenUnit(const SessionUnit& unit) {
    setGiven(recordingcard::unitData(unit));
}

QDateTime UnitDetailModel::now() const {
    if (_now.isValid()) return _now;
    return _library ? _library->clock().now() : QDateTime::currentDateTime();
}

// Only an open unit's duration runs to now, so a closed unit's duration is not re-announced.
void UnitDetailModel::setNow(const QDateTime& now) {
    if (_now == now) return;
    _now = now;
    emit nowChanged();
    if (isOpen()) emit durationChanged();
}

// The shared refresh path; _followRow reads unit() for the row id, and the closing _updateAudio
// also covers a unit whose own audio path changed while its row id stayed the same.
void UnitDetailModel::_onUnitsChanged() {
    const SessionUnit* inList = _units ? _units->find(_unitId) : nullptr;
    if (inList) _lastFromList = *inList;
    emit unitChanged();
    emit durationChanged();
    _followRow();
    _updateAudio();
}

SessionUnit UnitDetailModel::unit() const {
    if (const SessionUnit* inList = _units ? _units->find(_unitId) : nullptr) return *inList;
    // Gone from the list: what it last was there, else what the opener knew.
    return _lastFromList ? *_lastFromList : _givenUnit;
}

QString UnitDetailModel::type() const {
    return sessionUnitTypeName(unit().type);
}

QString UnitDetailModel::kindLabel() const {
    return SessionUnitsModel::kindLabel(unit().type);
}

QString UnitDetailModel::stamp() const {
    // Stamped like its card: a stored unit by its row's creation.
    if (_row && _row->hasResult() && _row->result() && _row->result()->createdAt.isValid())
        return hometext::creationStamp(_row->result()->createdAt);
    // Without a loaded row that has a valid creation time, the unit's own start time stamps it.
    return hometext::creationStamp(unit().startedAt);
}

// An unstarted unit reports zero, an open one runs to now(), a closed one to its end, and a clock
// behind the start is clamped to zero; started 10:00:00 and open at 10:01:05 gives 65000 ms.
qint64 UnitDetailModel::durationMs() const {
    const SessionUnit u = unit();
    if (!u.startedAt.isValid()) return 0;
    const QDateTime end = u.isOpen() ? now() : u.endedAt;
    return std::max<qint64>(0, u.startedAt.msecsTo(end));
}

QString UnitDetailModel::durationText() const {
    return hometext::duration(durationMs());
}

bool UnitDetailModel::isOpen() const {
    return unit().isOpen();
}

QString UnitDetailModel::displayText() const {
    const QString text = unit().text;
    // The home stack reads only the first characters of a long stored text; the row holds all of it.
    if (text.size() >= HomeScreenModel::kUnitTextChars && _row && _row->hasResult()) {
        const std::optional<Recording>& row = _row->result();
        // The row's transcript is shown only when it is longer than the unit's text and begins
        // with it, so a row whose text differs never replaces the unit's.
        if (row && row->transcript.size() > text.size() && row->transcript.startsWith(text))
            return hometext::displayText(row->transcript);
    }
    return hometext::displayText(text);
}

QString UnitDetailModel::bodyText() const {
    const QString text = displayText();
    return text.isEmpty() ? QString::fromUtf8(kListening) : text;
}

// The same conditions deleteNow checks before it acts.
bool UnitDetailModel::canDelete() const {
    const SessionUnit u = unit();
    return !u.rowId.isEmpty() && !u.isOpen();
}

// The kind label is lowercased into the question.
QString UnitDetailModel::deleteTitle() const {
    return QStringLiteral("Delete this %1?").arg(kindLabel().toLower());
}

QString UnitDetailModel::deleteMessage() const {
    return QStringLiteral("It moves to the Trash — restorable for 30 days. The text already sent to its "
                          "destination stays there.");
}

// ---- the stored row ----------------------------------------------------------------------------------------

void UnitDetailModel::_followRow() {
    const QString id = unit().rowId;
    // Before a library is set nothing is followed and _followedRowId stays unchanged, so
    // setLibrary's later call still follows the row; an unchanged id keeps the current watch.
    if (!_library || id == _followedRowId) return;
    _followedRowId = id;
    _row.reset();
    // Dropped before the new watch so a row switch never leaves two folder connections.
    disconnect(_foldersConnection);
    if (!id.isEmpty()) {
        // A failure to read is logged and the sheet goes on without a row, showing only the unit's
        // own data.
        try {
            _row = _library->recordings().watchById(id);
            connect(_row.get(), &WatchedQueryBase::resultChanged, this, &UnitDetailModel::_updateAudio);
            connect(_row.get(), &WatchedQueryBase::resultChanged, this, &UnitDetailModel::unitChanged);
            FolderState& folders = _library->folderState();
            _foldersConnection =
                connect(&folders, &FolderState::foldersChanged, this, &UnitDetailModel::_updateFolders);
        } catch (const std::exception& e) {
            ErrorLog::instance().warn(kTag, QStringLiteral("Could not read the recording"),
                                      QString::fromUtf8(e.what()));
        }
    }
    // Runs for an empty id too, so a unit without a row drops the row's audio and folder names.
    _updateAudio();
    _updateFolders();
}

void UnitDetailModel::_updateAudio() {
    const SessionUnit u = unit();
    QString file;
    if (fileOnDisk(u.audioPath)) {
        file = u.audioPath;
    } else if (_row && _row->hasResult()) {
        // The row may have a newer path (the audio arrived, or was re-encoded); a row that is gone has none.
        const std::optional<Recording>& row = _row->result();
        if (row && fileOnDisk(row->audioPath)) file = row->audioPath;
    }
    // Emits only on a real change, so repeated refreshes do not reload the player.
    if (file == _audioFile) return;
    _audioFile = file;
    emit audioChanged();
}

void UnitDetailModel::_updateFolders() {
    QStringList names;
    const QString id = unit().rowId;
    if (_library && !id.isEmpty()) {
        try {
            const FolderState& folders = _library->folderState();
            QHash<QString, QString> nameOf;
            for (const FolderRow& folder : folders.liveFolders()) nameOf.insert(folder.id, folder.name);
            // Only recording memberships of this row that are not deleted and point at a live
            // folder count; removing duplicates and sorting keeps the comparison below stable
            // across refreshes.
            for (const FolderMembershipRow& m : folders.allMemberships())
                if (!m.memberIsFolder && m.memberId == id && !m.deletedAt && nameOf.contains(m.folderId))
                    names.append(nameOf.value(m.folderId));
            names.removeDuplicates();
            names.sort(Qt::CaseInsensitive);
        } catch (const std::exception& e) {
            ErrorLog::instance().warn(kTag, QStringLiteral("Could not read the folders"),
                                      QString::fromUtf8(e.what()));
        }
    }
    if (names == _folderNames) return;
    _folderNames = names;
    emit foldersChanged();
}

// ---- actions -----------------------------------------------------------------------------------------------

void UnitDetailModel::copyAll() const {
    // Copies the display text, which is the row's full transcript when that applies.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(displayText());
}

void UnitDetailModel::deleteUnit() {
    // Wraps deleteNow in a coroutine that awaits and discards its text, so the task can be started
    // without a caller awaiting it.
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(deleteNow()));
}

QCoro::Task<QString> UnitDetailModel::deleteNow() {
    const SessionUnit u = unit();
    // Without a library, a row id or with an open unit, the task resolves at once to an empty text
    // and nothing is touched.
    if (!_library || u.rowId.isEmpty() || u.isOpen()) return []() -> QCoro::Task<QString> { co_return QString(); }();
    // Held weakly because the sheet may be destroyed while the trash action runs; the callback
    // checks the model before touching it.
    QPointer<UnitDetailModel> self(this);
    QPointer<Library> library = _library;
    return trashaction::moveToTrash(
        _actions, [library]() -> RecordingRepository& { return library->recordings(); }, u.rowId,
        [self, id = u.id] {
            // The trash action's callback: it takes the unit out of the session list and then asks
            // the sheet to close.
            if (!self) return;
            if (self->_units) self->_units->removeUnit(id);
            emit self->closeRequested();
        });
}

} // namespace quorlin
