#pragma once

#include "data/database/keyed_list_model.h"
#include "data/repositories/folder_graph.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/rows/recording.h"
#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

#include <memory>

namespace quorlin {

class FolderState;

// One row of a folder page: a sub-folder or a recording, keyed by its membership in this folder.
struct FolderEntry {
    QString id; // the membership
    QString memberId;
    bool isFolder = false;
    QString name; // the folder's name or the recording's title
    FolderCounts counts;
    bool listening = false;
    QDateTime createdAt;
    QString section; // "Folders", "Items" (recordings when there are sub-folders too) or ""
    Recording recording;
    bool operator==(const FolderEntry&) const = default;
};

// The contents of one folder: its live memberships (the repository's watched children) whose sub-folder or
// recording is live, sub-folders first, then recordings. In a "manual" folder both keep the membership order;
// otherwise each is sorted by its own creation time, newest first. A member placed twice shows once. The list
// follows the database: memberships, folders (names, counts) and recordings (titles, trash, restore) change
// it without reopening the page.
//
// Swiping a row removes it from here at once; the row comes back with a notice if that fails.
class FolderDetailModel : public KeyedListModelOf<FolderEntry> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString folderId READ folderId WRITE setFolderId NOTIFY folderIdChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool missing READ missing NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(bool listening READ listening NOTIFY stateChanged)
    Q_PROPERTY(bool manualSort READ manualSort NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QStringList recordingIds READ recordingIds NOTIFY countChanged)
public:
    enum Role {
        MembershipIdRole = FirstRole,
        MemberIdRole,
        IsFolderRole,
        NameRole,
        TotalRole,
        DescriptionRole,
        ListeningRole,
        SectionRole,
        CardRole
    };

    explicit FolderDetailModel(QObject* parent = nullptr);
    FolderDetailModel(Library& library, const QString& folderId, QObject* parent = nullptr);
    ~FolderDetailModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once
    QString folderId() const { return _folderId; }
    void setFolderId(const QString& folderId); // set once

    bool loading() const;
    // The folders have been read and this one is not among them (deleted here or on another device).
    bool missing() const;
    QString title() const;
    bool listening() const;
    bool manualSort() const;
    QString error() const { return _error; }
    // The listed recordings, in list order: what the pager pages through.
    QStringList recordingIds() const;

    // Swipe on a row. A recording that is also in another folder leaves this one only; otherwise it goes to
    // the trash. A sub-folder leaves this folder (it is kept).
    Q_INVOKABLE void removeEntry(const QString& membershipId);
    // A row dropped at a new place (rows of the other kind are not passed).
    Q_INVOKABLE void moveEntry(int from, int to);
    // The sub-folder menu.
    Q_INVOKABLE void addSubfolderTo(const QString& membershipId, const QString& targetFolderId);
    // An empty target takes the sub-folder out of this folder.
    Q_INVOKABLE void moveSubfolderTo(const QString& membershipId, const QString& targetFolderId);
    Q_INVOKABLE void removeSubfolder(const QString& membershipId);
    // The sub-folder's own subtree: where it cannot go.
    Q_INVOKABLE QStringList subtreeOf(const QString& folderId) const;

    // Awaitable forms; each returns the text shown and never throws.
    QCoro::Task<QString> removeEntryNow(QString membershipId);
    QCoro::Task<QString> moveEntryNow(int from, int to);
    QCoro::Task<QString> addSubfolderToNow(QString membershipId, QString targetFolderId);
    QCoro::Task<QString> moveSubfolderToNow(QString membershipId, QString targetFolderId);

signals:
    void libraryChanged();
    void folderIdChanged();
    void stateChanged();
    void message(const QString& text);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const FolderEntry& row, int role) const override;

private:
    void _start();
    void _rebuild();
    void _watchRecordings(const QStringList& ids);
    QString _folderName() const;
    ActionFailure _showOnFailure(const QString& key, const QString& message);
    // Which watched query shows that a removal took effect: the memberships or the recordings.
    enum class Source { Children, Recordings };
    // A removal has been written: once `source` has caught up with every write so far, the row is shown
    // again if the database still has it (restored or filed again meanwhile).
    void _removalWritten(const QString& key, Source source);
    void _settled(Source source);

    QPointer<Library> _library;
    QString _folderId;
    FolderState* _state = nullptr;
    std::unique_ptr<FolderRepository::WatchedMemberships> _children;
    std::unique_ptr<RecordingRepository::ListQuery> _recordings;
    QStringList _watchedRecordingIds;         // sorted, what _recordings was asked for
    QHash<QString, Recording> _recordingById; // from the latest answer of a recordings query
    bool _recordingsKnown = false;
    QSet<QString> _inFlight;         // hidden while their removal runs, until the rows no longer have them
    QHash<QString, Source> _written; // in flight, written, waiting for their source to settle
    UserActions _actions;
    QString _error;
};

} // namespace quorlin
