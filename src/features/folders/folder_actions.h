#pragma once

#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantList>

namespace quorlin {

class FolderState;

// The folder menu ("···" on a folder row or a folder page): which actions a folder offers and what each does.
// Pages declare it with the library (`FolderActions { library: App.library }`); notices come out of
// `message`, and a folder deleted through it is announced by `deleted` so that its own page can leave.
//
// Menu entries are maps {key, text, destructive}; keys: newSubfolder, rename, moveUp, moveDown, fileInto,
// moveTo, listen, sortNewest, delete, cancel.
class FolderActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
public:
    explicit FolderActions(QObject* parent = nullptr);
    explicit FolderActions(Library& library, QObject* parent = nullptr);
    ~FolderActions() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once

    // The entries of the folder's menu, in menu order; empty when the folder is not a live folder.
    Q_INVOKABLE QVariantList menuFor(const QString& folderId) const;
    Q_INVOKABLE QString folderName(const QString& folderId) const;
    // Whether the folder sits inside a live folder (then "Move to Folder…" offers the top level).
    Q_INVOKABLE bool hasParent(const QString& folderId) const;
    // The folder and everything below it: where it cannot be filed or moved.
    Q_INVOKABLE QStringList subtreeIds(const QString& folderId) const;
    Q_INVOKABLE QString deleteTitle(const QString& folderId) const;
    Q_INVOKABLE QString deleteMessage(const QString& folderId) const;

    Q_INVOKABLE void createFolder(const QString& name, const QString& parentFolderId = {});
    Q_INVOKABLE void rename(const QString& folderId, const QString& name);
    Q_INVOKABLE void moveUp(const QString& folderId) { moveInRootOrder(folderId, -1); }
    Q_INVOKABLE void moveDown(const QString& folderId) { moveInRootOrder(folderId, +1); }
    Q_INVOKABLE void fileInto(const QString& folderId, const QString& targetFolderId);
    // An empty target is the top level.
    Q_INVOKABLE void moveTo(const QString& folderId, const QString& targetFolderId);
    Q_INVOKABLE void toggleListen(const QString& folderId);
    Q_INVOKABLE void sortNewestFirst(const QString& folderId);
    Q_INVOKABLE void deleteFolder(const QString& folderId);

    // Awaitable forms; each returns the text shown ("" for nothing) and never throws.
    QCoro::Task<QString> createFolderNow(QString name, QString parentFolderId = {});
    QCoro::Task<QString> renameNow(QString folderId, QString name);
    void moveInRootOrder(const QString& folderId, int step);
    QCoro::Task<QString> fileIntoNow(QString folderId, QString targetFolderId);
    QCoro::Task<QString> moveToNow(QString folderId, QString targetFolderId);
    QCoro::Task<QString> setListeningNow(QString folderId, bool listen);
    QCoro::Task<QString> sortNewestFirstNow(QString folderId);
    QCoro::Task<QString> deleteFolderNow(QString folderId);

signals:
    void libraryChanged();
    void message(const QString& text);
    void deleted(const QString& folderId);

private:
    FolderState* _stateOrNull() const;

    QPointer<Library> _library;
    UserActions _actions;
};

} // namespace quorlin
