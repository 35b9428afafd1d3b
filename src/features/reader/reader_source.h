#pragma once

#include "data/repositories/folder_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/reader/reader_queue.h"

#include <QCoroTask>
#include <QObject>

#include <coroutine>
#include <memory>
#include <vector>

namespace quorlin {

// What the reader reads: the queue of the listening list or of one folder's tree, kept up to date with the
// library (edits, deletions, the listening toggles, filing, sync).
class ReaderSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Follows the listening list (`key` empty), a folder's tree (its id) or one recording ("recording:<id>")
    // from now on, and yields its queue once the library has been read. Throws std::runtime_error with a
    // message for the user when it cannot be read.
    static constexpr auto kRecordingPrefix = "recording:";
    virtual QCoro::Task<QList<ReaderQueueItem>> open(QString key) = 0;
    // The followed queue as it is now.
    virtual QList<ReaderQueueItem> current() const = 0;
    // Stops following (the reader stopped).
    virtual void close() = 0;

signals:
    void changed(); // current() changed
};

// The library's side: watched queries over folders, memberships and the recordings to read.
class LibraryReaderSource final : public ReaderSource {
    Q_OBJECT
public:
    LibraryReaderSource(FolderRepository& folders, RecordingRepository& recordings, QObject* parent = nullptr);
    ~LibraryReaderSource() override;

    QCoro::Task<QList<ReaderQueueItem>> open(QString folderId) override;
    QList<ReaderQueueItem> current() const override { return _current; }
    void close() override;

private:
    // Resumes open() on the next turn once the library has been read or a query failed.
    struct Wait {
        LibraryReaderSource* self;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { self->_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    void _wake();
    bool _ready() const;
    void _update();
    void _watchFolderRows();

    FolderRepository& _folders;
    RecordingRepository& _recordings;
    bool _open = false;
    QString _folderId;
    QString _error;
    std::unique_ptr<FolderRepository::WatchedFolders> _folderRows;
    std::unique_ptr<FolderRepository::WatchedMemberships> _memberships;
    std::unique_ptr<RecordingRepository::ListQuery> _recordingRows;
    QStringList _watchedIds;
    QList<ReaderQueueItem> _current;
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace quorlin
