/*
 * Follows the library through watched queries and rebuilds the reader's queue whenever one of them
 * answers. open() starts the folder and membership watches, plus the listening query when no key
 * is given, then suspends on Wait until all three queries have a result or one fails. _update()
 * builds the queue, emits changed() when it differs and calls _wake(), which resumes waiters on
 * the next event-loop turn. For a folder or a single recording the recording query is made by
 * _watchFolderRows() once memberships are known, and is replaced when the ids change.
 */
#include "features/reader/reader_source.h"

#include "data/repositories/folder_graph.h"

#include <QTimer>

#include <stdexcept>

namespace quorlin {

LibraryReaderSource::LibraryReaderSource(FolderRepository& folders, RecordingRepository& recordings,
                                         QObject* parent)
    : ReaderSource(parent), _folders(folders), _recordings(recordings) {}

LibraryReaderSource::~LibraryReaderSource() = default;

void LibraryReaderSource::close() {
    _open = false;
    _folderRows.reset();
    _memberships.reset();
    _recordingRows.reset();
    _watchedIds.clear();
    _current.clear();
    _error.clear();
    // A suspended open() resumed with nothing reopened finds _open false and returns an empty list
    // instead of waiting.
    _wake();
}

bool LibraryReaderSource::_ready() const {
    return _folderRows && _folderRows->hasResult() && _memberships && _memberships->hasResult() && _recordingRows &&
           _recordingRows->hasResult();
}

QCoro::Task<QList<ReaderQueueItem>> LibraryReaderSource::open(QString folderId) {
    // Drops any earlier queries and queue, so a reopen never mixes results from the previous key.
    close();
    _open = true;
    _folderId = folderId;
    _folderRows = _folders.watchFolders();
    _memberships = _folders.watchAllLiveMemberships();
    auto onFailure = [this](const QString& message) {
        _error = message;
        _wake();
    };
    for (WatchedQueryBase* q : {static_cast<WatchedQueryBase*>(_folderRows.get()),
                                static_cast<WatchedQueryBase*>(_memberships.get())}) {
        connect(q, &WatchedQueryBase::resultChanged, this, &LibraryReaderSource::_update);
        connect(q, &WatchedQueryBase::failed, this, onFailure);
    }
    // Only the listening list has its recording query now; for a folder or recording key it comes
    // from _watchFolderRows() once memberships answer.
    if (_folderId.isEmpty()) {
        _recordingRows = _recordings.watchListening();
        connect(_recordingRows.get(), &WatchedQueryBase::resultChanged, this, &LibraryReaderSource::_update);
        connect(_recordingRows.get(), &WatchedQueryBase::failed, this, onFailure);
    }
    // A loop, because _update() wakes waiters on every answer: with folders answered but
    // memberships not, open() resumes and must wait again.
    while (_open && !_ready() && _error.isEmpty()) {
        Wait wait{this};
        co_await wait;
    }
    if (!_error.isEmpty()) {
        // The message is copied because close() clears _error.
        const QString message = _error;
        close();
        throw std::runtime_error(("The library could not be read: " + message).toStdString());
    }
    QList<ReaderQueueItem> out = _current;
    co_return out;
}

void LibraryReaderSource::_watchFolderRows() {
    // For "recording:abc" the ids are just {"abc"}; otherwise they are the tree's recording ids in
    // order.
    const QStringList ids = _folderId.startsWith(QLatin1String(kRecordingPrefix))
                                ? QStringList{_folderId.mid(int(qstrlen(kRecordingPrefix)))}
                                : orderedSubtreeRecordingIds(_memberships->result(), _folderId);
    // A membership change that leaves this tree's ids as they were keeps the existing query and
    // its result.
    if (_recordingRows && ids == _watchedIds) return;
    _watchedIds = ids;
    auto rows = _recordings.watchByIds(ids);
    connect(rows.get(), &WatchedQueryBase::resultChanged, this, &LibraryReaderSource::_update);
    connect(rows.get(), &WatchedQueryBase::failed, this, [this](const QString& message) {
        _error = message;
        _wake();
    });
    // Until the new query answers the queue stays as it was (_ready() is false meanwhile).
    _recordingRows = std::move(rows);
}

void LibraryReaderSource::_update() {
    if (!_open || !_folderRows || !_memberships) return;
    // Ids are refreshed first; when they changed, the new query has no result yet, so _ready() is
    // false and the old queue stays.
    if (!_folderId.isEmpty() && _memberships->hasResult()) _watchFolderRows();
    if (!_ready()) return;
    QList<ReaderQueueItem> next;
    if (_folderId.isEmpty()) {
        next = readerqueue::listeningQueue(_folderRows->result(), _memberships->result(), _recordingRows->result());
    } else if (_folderId.startsWith(QLatin1String(kRecordingPrefix))) {
        // A single recording is queued only when it has text, so one without a transcript gives an
        // empty queue.
        for (const Recording& r : _recordingRows->result())
            if (readerqueue::hasReadableText(r)) next << readerqueue::itemFrom(r);
    } else {
        next = readerqueue::folderQueue(_memberships->result(), _recordingRows->result(), _folderId);
    }
    // Placements come last, over whichever list was built.
    readerqueue::addPlacements(next, _folderRows->result(), _memberships->result());
    if (next != _current) {
        _current = std::move(next);
        emit changed();
    }
    // Wakes even when the queue is unchanged, so a waiting open() can re-check readiness or an
    // error.
    _wake();
}

void LibraryReaderSource::_wake() {
    // The list is emptied before resuming, so a waiter that suspends again registers anew rather
    // than being resumed twice.
    for (std::coroutine_handle<> h : std::exchange(_waiters, {}))
        QTimer::singleShot(0, this, [h] { h.resume(); });
}

} // namespace quorlin
