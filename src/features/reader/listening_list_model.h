#pragma once

#include "data/database/keyed_list_model.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/shared/library.h"

#include <QPointer>
#include <QQmlEngine>
#include <QSet>
#include <QVariantMap>

#include <memory>

namespace quorlin {

class ReaderController;

// One row of the listening list: a section label, a folder's header, or a recording card.
struct ListeningRow {
    enum class Kind { section, folder, recording };
    QString key;
    Kind kind = Kind::section;
    int depth = 0;
    QString id;   // folder or recording id
    QString text; // section label or folder name
    int playable = 0;
    bool collapsed = false;
    bool hasMembers = false;
    QVariantMap card;
    bool operator==(const ListeningRow&) const = default;
};

inline const QString& listKey(const ListeningRow& row) {
    return row.key;
}

// The listening-list screen as one flat list: "PLAYING FOLDERS" with each auto-listen folder's tree (each
// folder shown once, collapsible), then "LOOSE ITEMS", the listened recordings no playing folder holds,
// newest first. A recording that is both in a playing folder and on the list shows only under its folder.
// It follows the reader: when the recording being read sits in a collapsed folder, that folder opens, and
// `followRequested` names the row to bring into view.
class ListeningListModel : public KeyedListModelOf<ListeningRow> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(quorlin::ReaderController* reader READ reader WRITE setReader NOTIFY readerChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY contentChanged)
    Q_PROPERTY(bool empty READ empty NOTIFY contentChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY contentChanged)
    Q_PROPERTY(QString countLabel READ countLabel NOTIFY contentChanged)
public:
    enum Role { KindRole = FirstRole, DepthRole, IdRole, TextRole, PlayableRole, CollapsedRole, HasMembersRole, CardRole };

    explicit ListeningListModel(QObject* parent = nullptr);
    ~ListeningListModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once
    ReaderController* reader() const { return _reader; }
    void setReader(ReaderController* reader);

    bool loading() const { return !_ready; }
    bool empty() const { return _ready && _eligibleCount == 0 && _playingFolderCount == 0; }
    int itemCount() const { return _itemCount; }
    QString countLabel() const;

    Q_INVOKABLE void toggleFolder(const QString& folderId);
    // Opens the folders that hide the recording being read and says where its row is (forgets the last one
    // followed, as tapping the transport bar's title does).
    Q_INVOKABLE void followCurrent();

    // Every folder that holds the recording, directly or through sub-folders (each once).
    static QSet<QString> ancestorFoldersOf(const QList<FolderMembershipRow>& memberships, const QString& recordingId);

signals:
    void libraryChanged();
    void readerChanged();
    void contentChanged();
    void followRequested(int row);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const ListeningRow& row, int role) const override;

private:
    void _rebuild();
    void _onReader();

    QPointer<Library> _library;
    QPointer<ReaderController> _reader;
    std::unique_ptr<FolderRepository::WatchedFolders> _folders;
    std::unique_ptr<FolderRepository::WatchedMemberships> _memberships;
    std::unique_ptr<RecordingRepository::ListQuery> _listened;
    QSet<QString> _collapsed;
    QString _lastFollowed;
    bool _ready = false;
    int _eligibleCount = 0;
    int _playingFolderCount = 0;
    int _itemCount = 0;
};

} // namespace quorlin
