#pragma once

#include "core/clock.h"
#include "data/database/app_database.h"
#include "data/repositories/folder_repository.h"
#include "features/folders/folder_state.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

#include <memory>

namespace quorlin {

// The folder part of the sidebar and the drawer: the root folders with their counts, the trash count, and
// what happens when a recording is dropped on a row. Texts for the snackbar come out of `message`.
//
// Drag sources: a recording being dragged carries Drag.keys ["quorlin/recording"] and a `recordingId`
// property, and sets `draggingRecording` while the drag lasts so the rows show that they accept it.
class FolderSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by App")
    // One map per root folder: id, name, count (sub-folders plus items), hasSubfolders, listening.
    Q_PROPERTY(QVariantList folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(int trashCount READ trashCount NOTIFY trashCountChanged)
    Q_PROPERTY(bool draggingRecording READ draggingRecording WRITE setDraggingRecording NOTIFY
                   draggingRecordingChanged)
public:
    static constexpr qint64 kTrashRetentionSecs = 30LL * 24 * 60 * 60;

    FolderSectionModel(FolderRepository& folders, FolderState& state, AppDatabase& db, const Clock& clock,
                       QObject* parent = nullptr);
    ~FolderSectionModel() override;

    QVariantList folders() const { return _rows; }
    int trashCount() const { return _trashCount; }
    bool draggingRecording() const { return _state.draggingRecording(); }
    void setDraggingRecording(bool dragging) { _state.setDraggingRecording(dragging); }

    // The actions behind the rows; each emits `message` with the text to show (also on failure).
    Q_INVOKABLE void createRootFolder(const QString& name);
    Q_INVOKABLE void dropOnFolder(const QString& folderId, const QString& recordingId);
    Q_INVOKABLE void dropOnTrash(const QString& recordingId);
    Q_INVOKABLE void toggleListen(const QString& folderId);

    // The same actions, awaitable. They return the snackbar text ("" when there is nothing to say).
    QCoro::Task<QString> createFolder(QString name);
    QCoro::Task<QString> fileRecording(QString folderId, QString recordingId);
    QCoro::Task<QString> trashRecording(QString recordingId);
    QCoro::Task<QString> setListening(QString folderId, bool listen);

signals:
    void foldersChanged();
    void trashCountChanged();
    void draggingRecordingChanged();
    void message(const QString& text);

private:
    void _rebuildRows();
    void _updateTrashCount();
    void _run(QCoro::Task<QString> action);

    FolderRepository& _folders;
    FolderState& _state;
    AppDatabase& _db;
    const Clock& _clock;
    std::unique_ptr<WatchedQuery<QList<qint64>>> _trashed;
    QVariantList _rows;
    int _trashCount = 0;
};

} // namespace quorlin
