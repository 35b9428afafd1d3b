#pragma once

#include "data/database/keyed_list_model.h"
#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

#include <memory>

namespace quorlin {

class FolderState;
// One root folder as the section shows it.
struct FolderSectionRow {
    QString id;
    QString name;
    int count = 0; // live sub-folders plus live items
    bool hasSubfolders = false;
    bool listening = false;
    bool operator==(const FolderSectionRow&) const = default;
};

// The folder part of the sidebar and the drawer: one row per root folder with its count, the trash count,
// and what happens when a recording is dropped on a row. The page declares it and hands it the library
// (`FolderSectionModel { library: App.library }`); texts for the snackbar come out of `message`.
//
// Drag sources: a recording being dragged carries Drag.keys ["quorlin/recording"] and a `recordingId`
// property, and sets `draggingRecording` while the drag lasts so the rows show that they accept it.
class FolderSectionModel : public KeyedListModelOf<FolderSectionRow> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(int trashCount READ trashCount NOTIFY trashCountChanged)
    Q_PROPERTY(bool draggingRecording READ draggingRecording WRITE setDraggingRecording NOTIFY
                   draggingRecordingChanged)
public:
    enum Role { FolderIdRole = FirstRole, NameRole, CountRole, HasSubfoldersRole, ListeningRole };

    explicit FolderSectionModel(QObject* parent = nullptr);
    explicit FolderSectionModel(Library& library, QObject* parent = nullptr);
    ~FolderSectionModel() override;

    Library* library() const { return _library; }
    // Attaches once; later calls are ignored. Opening the library may fail: that is logged and the section
    // stays empty.
    void setLibrary(Library* library);

    int trashCount() const { return _trashCount; }
    bool draggingRecording() const;
    void setDraggingRecording(bool dragging);

    // The actions behind the rows; each emits `message` when it has something to say (also on failure).
    Q_INVOKABLE void createRootFolder(const QString& name);
    Q_INVOKABLE void dropOnFolder(const QString& folderId, const QString& recordingId);
    Q_INVOKABLE void dropOnTrash(const QString& recordingId);
    Q_INVOKABLE void toggleListen(const QString& folderId);

    // The same actions, awaitable; each returns the text shown ("" for nothing) and never throws.
    QCoro::Task<QString> createFolder(QString name);
    QCoro::Task<QString> fileRecording(QString folderId, QString recordingId);
    QCoro::Task<QString> trashRecording(QString recordingId);
    QCoro::Task<QString> setListening(QString folderId, bool listen);

signals:
    void libraryChanged();
    void trashCountChanged();
    void draggingRecordingChanged();
    void message(const QString& text);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const FolderSectionRow& row, int role) const override;

private:
    void _rebuildRows();
    void _updateTrashCount();
    QString _folderName(const QString& folderId) const;
    QCoro::Task<QString> _file(QString folderId, QString recordingId);

    QPointer<Library> _library;
    FolderState* _state = nullptr;
    std::unique_ptr<WatchedQuery<int>> _trashCountQuery;
    UserActions _actions;
    int _trashCount = 0;
};

} // namespace quorlin
