#include "features/folders/folder_section_model.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"

#include <QPointer>
#include <QVariantMap>

namespace quorlin {

namespace {

constexpr auto kTag = "FolderSection";

QList<qint64> trashedTimes(const SqlRows& rows) {
    QList<qint64> out;
    out.reserve(rows.size());
    for (const SqlRow& row : rows) out << row.value(0).toLongLong();
    return out;
}

} // namespace

FolderSectionModel::FolderSectionModel(FolderRepository& folders, FolderState& state, AppDatabase& db,
                                       const Clock& clock, QObject* parent)
    : QObject(parent), _folders(folders), _state(state), _db(db), _clock(clock),
      // The trash lists recordings whose project still exists, for 30 days after they were trashed.
      _trashed(db.watch<QList<qint64>>(
          QStringLiteral("SELECT r.deleted_at FROM recordings r JOIN projects p ON p.id = r.project_id "
                         "WHERE r.deleted_at IS NOT NULL"),
          {}, {QStringLiteral("recordings"), QStringLiteral("projects")}, &trashedTimes)) {
    connect(&_state, &FolderState::rootFoldersChanged, this, &FolderSectionModel::_rebuildRows);
    connect(&_state, &FolderState::childCountsChanged, this, &FolderSectionModel::_rebuildRows);
    connect(&_state, &FolderState::draggingRecordingChanged, this, &FolderSectionModel::draggingRecordingChanged);
    connect(_trashed.get(), &WatchedQueryBase::resultChanged, this, &FolderSectionModel::_updateTrashCount);
    _rebuildRows();
}

FolderSectionModel::~FolderSectionModel() = default;

void FolderSectionModel::_rebuildRows() {
    QVariantList rows;
    if (const auto roots = _state.rootFolders()) {
        for (const FolderRow& f : *roots) {
            const FolderCounts counts = _state.countsOf(f.id);
            rows << QVariantMap{{"id", f.id},
                                {"name", f.name},
                                {"count", counts.total()},
                                {"hasSubfolders", counts.folders > 0},
                                {"listening", f.autoListen.value_or(false)}};
        }
    }
    if (rows == _rows) return;
    _rows = rows;
    emit foldersChanged();
}

void FolderSectionModel::_updateTrashCount() {
    const qint64 cutoff = _clock.nowSecs() - kTrashRetentionSecs;
    int count = 0;
    for (qint64 at : _trashed->result())
        if (at > cutoff) ++count;
    if (count == _trashCount) return;
    _trashCount = count;
    emit trashCountChanged();
}

void FolderSectionModel::_run(QCoro::Task<QString> action) {
    auto runner = [](QPointer<FolderSectionModel> self, QCoro::Task<QString> task) -> QCoro::Task<> {
        const QString text = co_await std::move(task);
        if (self && !text.isEmpty()) emit self->message(text);
    };
    fireAndForget(runner(this, std::move(action)));
}

void FolderSectionModel::createRootFolder(const QString& name) { _run(createFolder(name)); }
void FolderSectionModel::dropOnFolder(const QString& folderId, const QString& recordingId) {
    _run(fileRecording(folderId, recordingId));
}
void FolderSectionModel::dropOnTrash(const QString& recordingId) { _run(trashRecording(recordingId)); }
void FolderSectionModel::toggleListen(const QString& folderId) {
    bool listening = false;
    for (const QVariant& row : std::as_const(_rows))
        if (row.toMap().value("id").toString() == folderId) listening = row.toMap().value("listening").toBool();
    _run(setListening(folderId, !listening));
}

QCoro::Task<QString> FolderSectionModel::createFolder(QString name) {
    if (name.trimmed().isEmpty()) co_return QString();
    try {
        co_await _folders.createFolder(name);
        co_return QString();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
}

QCoro::Task<QString> FolderSectionModel::fileRecording(QString folderId, QString recordingId) {
    if (recordingId.isEmpty()) co_return QString();
    try {
        co_await _folders.fileInto(folderId, recordingId);
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not file a recording"), QString::fromUtf8(e.what()));
        co_return QString::fromUtf8(e.what());
    }
    QString name;
    for (const FolderRow& f : _state.liveFolders())
        if (f.id == folderId) name = f.name;
    if (name.isEmpty())
        if (const auto row = _db.getOptional(QStringLiteral("SELECT name FROM folders WHERE id = ?"), {folderId}))
            name = row->value(0).toString();
    co_return QStringLiteral("Added to “%1”").arg(name);
}

QCoro::Task<QString> FolderSectionModel::trashRecording(QString recordingId) {
    if (recordingId.isEmpty()) co_return QString();
    try {
        const QDateTime now = _clock.now();
        RecordingsCompanion trash;
        trash.deletedAt = now;
        trash.updatedAt = now;
        _db.updateWhere(trash, QStringLiteral("id = ? AND deleted_at IS NULL"), {recordingId});
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not move a recording to the trash"),
                                  QString::fromUtf8(e.what()));
        co_return QString::fromUtf8(e.what());
    }
    co_return QStringLiteral("Moved to Trash");
}

QCoro::Task<QString> FolderSectionModel::setListening(QString folderId, bool listen) {
    try {
        co_await _folders.setFolderListenSubtree(folderId, listen);
        co_return QString();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
}

} // namespace quorlin
