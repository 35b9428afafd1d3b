#pragma once

#include "data/repositories/folder_graph.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/repositories/root_folder_order_notifier.h"

#include <QObject>
#include <QQmlEngine>
#include <QSet>

#include <memory>

namespace quorlin {

// The folder state that screens read, kept up to date from watched queries over folders, memberships and
// live recordings (local and synced changes alike). Each value is published only when it really changed, so
// lists bound to it do not rebuild for nothing.
class FolderState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by App")
    Q_PROPERTY(bool rootFoldersLoading READ rootFoldersLoading NOTIFY rootFoldersChanged)
    Q_PROPERTY(QString rootFoldersError READ rootFoldersError NOTIFY rootFoldersChanged)
    Q_PROPERTY(bool childCountsLoading READ childCountsLoading NOTIFY childCountsChanged)
    Q_PROPERTY(bool draggingRecording READ draggingRecording WRITE setDraggingRecording NOTIFY
                   draggingRecordingChanged)
public:
    using Mode = WatchedQueryBase::Mode;

    FolderState(FolderRepository& folders, RecordingRepository& recordings,
                RootFolderOrderNotifier& rootOrder, Mode mode = Mode::Background, QObject* parent = nullptr);
    ~FolderState() override;

    // Top-level folders: not placed in a live folder, or reachable only through a cycle; by name, then in
    // the user's root order. The same object is kept while the list is unchanged.
    std::shared_ptr<const QList<FolderRow>> rootFolders() const { return _rootFolders; }
    bool rootFoldersLoading() const { return !_rootFolders && _rootFoldersError.isEmpty(); }
    QString rootFoldersError() const { return _rootFoldersError; }

    // Per live folder: live member folders and live member recordings.
    const FolderCountMap& childCounts() const { return _childCounts; }
    FolderCounts countsOf(const QString& folderId) const { return _childCounts.value(folderId); }
    bool childCountsLoading() const { return !_childCountsReady; }

    // Recordings that sit in at least one live folder.
    const QSet<QString>& filedItemIds() const { return _filedItemIds; }
    // Folders that hold at least one live sub-folder.
    const QSet<QString>& subParentIds() const { return _subParentIds; }

    const QList<FolderRow>& liveFolders() const { return _folders->result(); }
    const QList<FolderMembershipRow>& allMemberships() const { return _memberships->result(); }
    // True once the live folders have been read: a folder missing from them from then on does not exist.
    bool foldersLoaded() const { return _folders->hasResult(); }
    // The live folder with this id, or null.
    const FolderRow* findFolder(const QString& folderId) const;
    // Edges of the live placements (folder inside folder).
    FolderEdges folderEdges() const { return folderEdgesOf(_placements->result()); }

    // The user's order of the top-level folders (published at once, stored after).
    QStringList rootOrder() const { return _rootOrder.order(); }
    void setRootOrder(const QStringList& order) { _rootOrder.setOrder(order); }

    bool draggingRecording() const { return _dragging; }
    void setDraggingRecording(bool dragging);

signals:
    void rootFoldersChanged();
    void childCountsChanged();
    void filedItemIdsChanged();
    void subParentIdsChanged();
    void draggingRecordingChanged();
    // A watched input changed (live folders or memberships); for views that show folder names.
    void foldersChanged();

private:
    void _updateRootFolders();
    void _updateDerived();

    RootFolderOrderNotifier& _rootOrder;
    std::unique_ptr<FolderRepository::WatchedFolders> _folders;
    std::unique_ptr<FolderRepository::WatchedMemberships> _placements;
    std::unique_ptr<FolderRepository::WatchedMemberships> _memberships;
    std::unique_ptr<RecordingRepository::IdsQuery> _liveRecordings;

    QHash<QString, qsizetype> _folderIndex; // id -> row of the live folders
    std::shared_ptr<const QList<FolderRow>> _rootFolders;
    QString _rootFoldersError;
    FolderCountMap _childCounts;
    bool _childCountsReady = false;
    QSet<QString> _filedItemIds;
    QSet<QString> _subParentIds;
    bool _dragging = false;
};

} // namespace quorlin
