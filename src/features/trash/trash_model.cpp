/*
 * Backs the Trash screen's list. setLibrary attaches once to the repository's watched trash query
 * through follow(), and _onResult runs on each new result: it ends loading, clears any error and
 * releases the keys of rows that have left the list. restoreNow and deleteForeverNow add the id to
 * _inFlight and hide its row, then run the repository call through _actions; the failure callback
 * from _showOnFailure shows the row again. The Q_INVOKABLE forms pass the same tasks to _detach,
 * which awaits them without returning a result.
 */
#include "features/trash/trash_model.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "features/shared/card/recording_card.h"

#include <QLocale>

#include <algorithm>

namespace quorlin {

namespace {
constexpr auto kTag = "Trash";
// Gives an already finished task with empty text, so callers with nothing to do still get
// something they can await.
QCoro::Task<QString> nothingToDo() {
    co_return QString();
}
} // namespace

TrashModel::TrashModel(QObject* parent)
    : KeyedListModelOf(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {}

TrashModel::TrashModel(Library& library, QObject* parent) : TrashModel(parent) {
    setLibrary(&library);
}

TrashModel::~TrashModel() = default;

void TrashModel::setLibrary(Library* library) {
    // Attaching happens once: a second library is ignored, and so is null, so the model never
    // moves to another query.
    if (_library || !library) return;
    _library = library;
    try {
        follow(library->recordings().watchTrashed());
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"),
                                   QString::fromUtf8(e.what()));
        _error = QString::fromUtf8(e.what());
        _loading = false;
        emit errorChanged();
        emit loadingChanged();
        emit libraryChanged();
        return;
    }
    // Connected after follow(), so the rows are already updated when this runs.
    connect(query(), &WatchedQueryBase::resultChanged, this, &TrashModel::_onResult);
    connect(query(), &WatchedQueryBase::failed, this, [this](const QString& message) {
        _error = message;
        emit errorChanged();
        if (_loading) {
            _loading = false;
            emit loadingChanged();
        }
    });
    // A query that had its result before these connections would not report it again, so that
    // first result is handled here.
    if (query()->hasResult()) _onResult();
    emit libraryChanged();
}

QHash<int, QByteArray> TrashModel::_roles() const {
    return {{RecordingIdRole, "recordingId"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}, {CardRole, "card"}};
}

QVariant TrashModel::_rowData(const TrashedRecording& row, int role) const {
    switch (role) {
    case RecordingIdRole: return row.recording.id;
    case Qt::DisplayRole:
    case TitleRole: return row.recording.displayTitle();
    case SubtitleRole:
        // Days left depend on the current time, so each call reads the library clock, or the
        // system time when there is no library.
        return subtitle(row.trashedAt, _library ? _library->clock().now() : QDateTime::currentDateTime());
    case CardRole:
        return recordingcard::cardData(
            row.recording,
            subtitle(row.trashedAt, _library ? _library->clock().now() : QDateTime::currentDateTime()));
    }
    return {};
}

QString TrashModel::subtitle(const QDateTime& trashedAt, const QDateTime& now) {
    // Example: trashed 10 days and 5 hours ago is 882,000 seconds; divided by 86,400 that gives 10
    // whole days, so 20 days are left.
    const qint64 wholeDays =
        trashedAt.secsTo(now) / 86'400; // truncates towards zero: a future time gives 0 or less
    // Example: 31 days ago gives -1, which is clamped to 0. A time in the future gives 0 or fewer
    // whole days, which would leave more than 30, so it is clamped to 30.
    const qint64 left = std::clamp<qint64>(kRetentionDays - wholeDays, 0, kRetentionDays);
    return QStringLiteral("Deleted %1 · %2 %3 left")
        .arg(QLocale().toString(trashedAt.toLocalTime(), QStringLiteral("MMM d")))
        .arg(left)
        .arg(left == 1 ? QStringLiteral("day") : QStringLiteral("days"));
}

void TrashModel::_onResult() {
    // An operation has taken effect once the watched list no longer has its row; the key is then free again
    // (a recording trashed anew later must show).
    const QList<TrashedRecording>& all = query()->result();
    // Loops over a copy, because matching ids are removed from _inFlight inside the loop.
    for (const QString& id : QSet<QString>(_inFlight)) {
        if (std::none_of(all.begin(), all.end(),
                         [&](const TrashedRecording& t) { return t.recording.id == id; })) {
            _inFlight.remove(id);
            showKey(id);
        }
    }
    if (_loading) {
        _loading = false;
        emit loadingChanged();
    }
    if (!_error.isEmpty()) {
        _error.clear();
        emit errorChanged();
    }
}

// Each operation hides its row first; the action helper brings it back when the operation fails.
QCoro::Task<QString> TrashModel::restoreNow(QString recordingId) {
    // With no library or an empty id, nothing is hidden and the task yields empty text.
    if (!_library || recordingId.isEmpty()) return nothingToDo();
    _inFlight.insert(recordingId);
    hideKey(recordingId);
    auto work = [](QPointer<Library> library, QString id) -> QCoro::Task<QString> {
        // The library is held as a QPointer, so the work checks that it still exists before
        // calling the repository.
        if (library) library->recordings().restore(id);
        co_return QStringLiteral("Restored");
    };
    return _actions.run(QStringLiteral("Could not restore a recording"), work(_library, recordingId),
                        _showOnFailure(recordingId, QStringLiteral("Couldn’t restore — try again")));
}

QCoro::Task<QString> TrashModel::deleteForeverNow(QString recordingId) {
    if (!_library || recordingId.isEmpty()) return nothingToDo();
    _inFlight.insert(recordingId);
    hideKey(recordingId);
    auto work = [](QPointer<Library> library, QString id) -> QCoro::Task<QString> {
        if (library) co_await library->recordings().purgeNow(id);
        co_return QStringLiteral("Deleted permanently");
    };
    return _actions.run(QStringLiteral("Could not delete a recording permanently"),
                        work(_library, recordingId),
                        _showOnFailure(recordingId, QStringLiteral("Couldn’t delete — try again")));
}

// Hides no rows and passes no failure callback: rows leave only when the watched list drops them.
QCoro::Task<QString> TrashModel::emptyTrashNow() {
    auto work = [](QPointer<Library> library) -> QCoro::Task<QString> {
        // Without a library the task yields empty text.
        if (!library) co_return QString();
        const int deleted = co_await library->recordings().emptyTrash();
        co_return QStringLiteral("Trash emptied — %1 deleted").arg(deleted);
    };
    return _actions.run(QStringLiteral("Could not empty the trash"), work(_library));
}

ActionFailure TrashModel::_showOnFailure(const QString& id, const QString& message) {
    // The callback may run after the model is gone, so it holds a QPointer and then does nothing.
    QPointer<TrashModel> self(this);
    return {message, [self, id] {
                if (!self) return;
                self->_inFlight.remove(id);
                self->showKey(id);
            }};
}

void TrashModel::restore(const QString& recordingId) {
    _detach(restoreNow(recordingId));
}
void TrashModel::deleteForever(const QString& recordingId) {
    _detach(deleteForeverNow(recordingId));
}
void TrashModel::emptyTrash() {
    _detach(emptyTrashNow());
}

// Wraps the task in a coroutine that awaits it and hands that coroutine to fireAndForget, so the
// callable forms return at once and their text is discarded.
void TrashModel::_detach(QCoro::Task<QString> action) {
    fireAndForget(
        [](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(action)));
}

} // namespace quorlin
