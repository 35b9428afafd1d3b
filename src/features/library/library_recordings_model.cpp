/*
 * Drives one library screen's recording list. Once a library is set and the QML declaration is
 * complete, _start reads the order remembered for the screen and _follow opens a watched
 * repository query limited to a page of rows. Each result goes through _onResult, which clears the
 * fetching flag, shows again any trashed id the query has dropped, and clears the error. Scrolling
 * calls fetchMore, which widens the limit and follows again. The trash, move and sort actions
 * return awaitable tasks. Their plain forms detach them and drop the returned text, so the user
 * sees only what the helpers emit through message.
 */
#include "features/library/library_recordings_model.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/preference_store.h"
#include "features/shared/card/recording_card.h"
#include "features/shared/card/recording_card_actions.h"
#include "features/library/library_text.h"

#include <algorithm>

namespace quorlin {

namespace {
constexpr auto kTag = "Library";
// A screen reads its rows a page at a time in creation order (an index gives them without sorting the table)
// and the list asks for more as it scrolls towards the end: reading 100,000 recordings took seconds before the
// first frame. A change re-reads the pages read so far.
constexpr int kPageRows = 50;
// Each fetchMore adds this to the limit, so after two fetches the query asks for 50 + 200 + 200 =
// 450 rows.
constexpr int kMorePageRows = 200;
// A card shows at most 15 lines of its text: the list reads no more of a transcript than that fills on a wide
// window, and the card ends a longer one with "…".
constexpr int kCardTextChars = 1200;

// Runs an action's task to its end with no one awaiting it; the text it returns is discarded.
void detach(QCoro::Task<QString> action) {
    fireAndForget([](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(std::move(action)));
}

// An already finished task yielding "", returned when an action is refused before any work starts.
QCoro::Task<QString> nothingToDo() {
    co_return QString();
}

// Any screen name not matched here, including the default "files", lists every scope.
LibraryListScope scopeOf(const QString& screen) {
    if (screen == QLatin1String("dictation")) return LibraryListScope::notes;
    if (screen == QLatin1String("meetings")) return LibraryListScope::meetings;
    if (screen == QLatin1String("project")) return LibraryListScope::project;
    return LibraryListScope::all;
}
} // namespace

// The action helper's notices and the card action's messages both leave through this model's
// message signal, so QML listens in one place.
LibraryRecordingsModel::LibraryRecordingsModel(QObject* parent)
    : KeyedListModelOf(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }),
      _card(std::make_unique<RecordingCardActions>()) {
    connect(_card.get(), &RecordingCardActions::message, this, &LibraryRecordingsModel::message);
}

// Screen and project are set before the library is attached, then completion is forced, so _start
// runs at once with these values.
LibraryRecordingsModel::LibraryRecordingsModel(Library& library, const QString& screen, const QString& projectId,
                                               QObject* parent)
    : LibraryRecordingsModel(parent) {
    _screen = screen;
    _projectId = projectId;
    setLibrary(&library);
    componentComplete();
}

LibraryRecordingsModel::~LibraryRecordingsModel() = default;

// Only the first non-null library is taken and later calls are ignored; _start still waits for
// componentComplete.
void LibraryRecordingsModel::setLibrary(Library* library) {
    if (_library || !library) return;
    _library = library;
    _card->setLibrary(library);
    emit libraryChanged();
    _start();
}

// After start the screen is frozen, because the scope and the remembered order were read for the
// old one.
void LibraryRecordingsModel::setScreen(const QString& screen) {
    if (_started || screen == _screen) return;
    _screen = screen;
    emit screenChanged();
}

// Once started, a new project re-follows from the first page; before that, _start picks the value
// up.
void LibraryRecordingsModel::setProjectId(const QString& projectId) {
    if (projectId == _projectId) return;
    _projectId = projectId;
    emit projectIdChanged();
    if (_started) _follow();
}

void LibraryRecordingsModel::componentComplete() {
    _complete = true;
    _start();
}

// Runs once, after both the library and completion are in place, whichever comes last. A stored
// "oldest" switches the order; any other value, or none, keeps newest first. A failed read is only
// logged and the list opens anyway.
void LibraryRecordingsModel::_start() {
    if (_started || !_complete || !_library) return;
    _started = true;
    try {
        const std::optional<QString> stored = _library->preferences().getString(preferenceKey(_screen));
        if (stored && *stored == QLatin1String(kOldestFirst)) {
            _sortMode = QString::fromLatin1(kOldestFirst);
            emit sortModeChanged();
        }
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not read the list order"), QString::fromUtf8(e.what()));
    }
    _follow();
}

// Any call ends loading, including the empty error that each result sets.
void LibraryRecordingsModel::_setError(const QString& error) {
    if (_error != error) {
        _error = error;
        emit errorChanged();
    }
    if (_loading) {
        _loading = false;
        emit loadingChanged();
    }
}

// A new scope, project or order restarts at one page of 50 rows.
void LibraryRecordingsModel::_follow() {
    _limit = kPageRows;
    _followPages();
}

void LibraryRecordingsModel::_followPages() {
    LibraryListFilter filter;
    filter.scope = scopeOf(_screen);
    filter.projectId = _projectId;
    filter.oldestFirst = _sortMode == QLatin1String(kOldestFirst);
    filter.limit = _limit;
    // One character more than a card shows, so _rowData can tell that a 1201-character text is
    // longer and must end with "…".
    filter.textChars = kCardTextChars + 1;
    // Loading is raised only while nothing is listed, so reading more pages or a new order keeps
    // the current rows without turning loading back on.
    if (!_loading && rowCount() == 0) {
        _loading = true;
        emit loadingChanged();
    }
    // Blocks canFetchMore until this read answers, so repeated scroll requests cannot grow the
    // limit twice for one read.
    _fetching = true;
    try {
        follow(_library->recordings().watchLibraryList(filter));
    } catch (const std::exception& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not open the library"), QString::fromUtf8(e.what()));
        _fetching = false;
        _setError(QString::fromUtf8(e.what()));
        return;
    }
    // Connected after follow(), so the rows are already updated when this runs.
    connect(query(), &WatchedQueryBase::resultChanged, this, &LibraryRecordingsModel::_onResult);
    connect(query(), &WatchedQueryBase::settled, this, [this] {
        if (query()->hasResult()) _onResult();
    });
    connect(query(), &WatchedQueryBase::failed, this, [this](const QString& text) {
        ErrorLog::instance().error(kTag, QStringLiteral("Could not read a library list"), text);
        _fetching = false;
        _setError(text);
    });
    // A query that already holds a result is handled now instead of waiting for a signal.
    if (query()->hasResult()) _onResult();
}

// Example: with a limit of 50, 50 rows back means more may exist, while 37 means the end was
// reached. It is false before start and while a read runs.
bool LibraryRecordingsModel::canFetchMore(const QModelIndex& parent) const {
    // More rows exist when the pages read so far came back full.
    return !parent.isValid() && _started && !_fetching && query() && query()->hasResult() &&
           query()->result().size() >= _limit;
}

void LibraryRecordingsModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    _limit += kMorePageRows;
    _followPages();
}

// Also the point where a page read ends, since _fetching is cleared here and canFetchMore may
// allow the next page.
void LibraryRecordingsModel::_onResult() {
    _fetching = false;
    // A move to the trash has taken effect once the watched list no longer has its row; the key is then free
    // again (a recording restored later must show).
    const QList<Recording>& all = query()->result();
    // Iterates over a copy, because entries are removed from _inFlight inside the loop.
    for (const QString& id : QSet<QString>(_inFlight)) {
        if (std::none_of(all.begin(), all.end(), [&](const Recording& r) { return r.id == id; })) {
            _inFlight.remove(id);
            showKey(id);
        }
    }
    _setError({});
}

QHash<int, QByteArray> LibraryRecordingsModel::_roles() const {
    return {{RecordingIdRole, "recordingId"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {ProjectIdRole, "projectId"},
            {CardRole, "card"}};
}

QString LibraryRecordingsModel::subtitleOf(const Recording& row) const {
    switch (scopeOf(_screen)) {
    case LibraryListScope::notes:
    case LibraryListScope::meetings: return librarytext::sessionSubtitle(row.createdAt, row.durationMs);
    case LibraryListScope::project: return librarytext::projectRecordingSubtitle(row.durationMs, row.createdAt);
    case LibraryListScope::all: break;
    }
    return librarytext::filesSubtitle(row.projectName, row.durationMs, row.createdAt);
}

QVariant LibraryRecordingsModel::_rowData(const Recording& row, int role) const {
    switch (role) {
    case RecordingIdRole: return row.id;
    case Qt::DisplayRole:
    case TitleRole: return row.displayTitle();
    case SubtitleRole: return subtitleOf(row);
    case ProjectIdRole: return row.projectId;
    case CardRole: {
        // A transcript of up to 1200 characters passes as it is. A longer one, at most 1201 as
        // read, is cut on a copy to 1200 characters plus "…".
        if (row.transcript.size() <= kCardTextChars) return recordingcard::cardData(row, subtitleOf(row));
        Recording shown = row;
        shown.transcript = row.transcript.left(kCardTextChars) + QChar(0x2026);
        return recordingcard::cardData(shown, subtitleOf(row));
    }
    }
    return {};
}

QStringList LibraryRecordingsModel::ids() const {
    QStringList out;
    out.reserve(rows().size());
    for (const Recording& r : rows()) out << r.id;
    return out;
}

// An id already in flight is refused, so a double tap neither hides nor trashes twice. The row is
// hidden before the card action starts. On success it stays hidden until _onResult sees the query
// drop it; on any other text it is shown again. The QPointer skips that step if the model is gone
// by then.
QCoro::Task<QString> LibraryRecordingsModel::moveToTrashNow(QString recordingId) {
    if (!_library || recordingId.isEmpty() || _inFlight.contains(recordingId)) return nothingToDo();
    _inFlight.insert(recordingId);
    hideKey(recordingId);
    auto work = [](QPointer<LibraryRecordingsModel> self, RecordingCardActions* card, QString id) -> QCoro::Task<QString> {
        const QString shown = co_await card->moveToTrashNow(id);
        // The card's action says "Moved to Trash" only when the row moved; anything else is its failure notice.
        if (self && shown != QLatin1String("Moved to Trash")) {
            self->_inFlight.remove(id);
            self->showKey(id);
        }
        co_return shown;
    };
    return work(QPointer<LibraryRecordingsModel>(this), _card.get(), std::move(recordingId));
}

// Refused when the row is not listed or is already in that project. Unlike trashing, nothing is
// hidden here.
QCoro::Task<QString> LibraryRecordingsModel::moveToProjectNow(QString recordingId, QString projectId) {
    const Recording* row = findByKey(recordingId);
    if (!_library || !row || projectId.isEmpty() || row->projectId == projectId) return nothingToDo();
    auto work = [](QPointer<Library> library, QString id, QString to) -> QCoro::Task<QString> {
        if (!library) co_return QString();
        library->recordings().moveToProject(id, to);
        co_return QStringLiteral("Moved");
    };
    return _actions.run(QStringLiteral("Could not move a recording"), work(_library, recordingId, projectId),
                        ActionFailure{QStringLiteral("Couldn’t move — try again"), {}});
}

// Anything other than "oldest" becomes "newest", and an unchanged order does nothing. The list
// re-follows in the new order first; the preference under "library_sort_<screen>" is written
// afterwards.
QCoro::Task<QString> LibraryRecordingsModel::setSortModeNow(QString mode) {
    const QString next = mode == QLatin1String(kOldestFirst) ? QString::fromLatin1(kOldestFirst)
                                                             : QString::fromLatin1(kNewestFirst);
    if (next == _sortMode) return nothingToDo();
    _sortMode = next;
    emit sortModeChanged();
    if (_started) _follow();
    auto work = [](QPointer<Library> library, QString key, QString value) -> QCoro::Task<QString> {
        if (library) co_await library->preferences().setString(key, value);
        co_return QString();
    };
    // The list is already in the new order; only remembering it can fail, which is said, not undone.
    return _actions.run(QStringLiteral("Could not remember the list order"),
                        work(_library, preferenceKey(_screen), next),
                        ActionFailure{QStringLiteral("Couldn’t remember the order"), {}});
}

// The QML-facing forms start the awaitable ones and discard their text.
void LibraryRecordingsModel::setSortMode(const QString& mode) {
    detach(setSortModeNow(mode));
}
void LibraryRecordingsModel::moveToTrash(const QString& recordingId) {
    detach(moveToTrashNow(recordingId));
}
void LibraryRecordingsModel::moveToProject(const QString& recordingId, const QString& projectId) {
    detach(moveToProjectNow(recordingId, projectId));
}

} // namespace quorlin
