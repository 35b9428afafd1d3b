/*
 * Feeds the home screen's unit stack from the library and handles the screen's card, countdown and
 * level-meter actions. setApp starts watched queries over projects, over the recordings the
 * stack's units name, and over folder filing. open, usually after the first frame, makes sure a
 * default project exists and loads the quiet ids. It then reads stored units page by page behind a
 * cursor, while arrival and unread-count queries cover the rest of the library with the same
 * filter. Each replaced query goes through retire and is deleted later. Text edits wait per row
 * until a delay, a flush or destruction saves them.
 */
#include "features/home/screen/home_screen_model.h"

#include "app/app_services.h"
#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/repositories/selected_project_notifier.h"
#include "features/folders/folder_state.h"
#include "session/recording_side_states.h"
#include "features/home/screen/home_text.h"
#include "data/audio/quiet_recordings.h"
#include "session/session_units.h"
#include "features/shared/trash_action.h"

#include <QQuickWindow>

namespace quorlin {

namespace {
constexpr auto kTag = "HomeScreen";

void logWarning(const QString& what, const std::exception& e) {
    ErrorLog::instance().warn(kTag, what, QString::fromUtf8(e.what()));
}

// Lets go of a watched query that may be in the middle of telling its result: the units its result changed
// make the screen follow other rows at once, while the query still runs its own code. It goes on the next turn
// of the event loop (or with the screen's model, whichever is first), and says nothing more to `receiver`.
template <typename Query>
void retire(std::unique_ptr<Query>& query, QObject* receiver, QList<QPointer<QObject>>& retired) {
    // The query is disconnected from receiver only. It is released from the unique_ptr before
    // deleteLater, so it is not deleted twice, and kept as a QPointer so the destructor can delete
    // it if the loop never turns. removeAll(nullptr) first drops entries whose object is already
    // gone.
    if (!query) return;
    QObject::disconnect(query.get(), nullptr, receiver, nullptr);
    retired.removeAll(nullptr);
    retired.append(query.get());
    query.release()->deleteLater();
}
} // namespace

HomeScreenModel::HomeScreenModel(QObject* parent)
    : QObject(parent), _actions(this, kTag, [this](const QString& text) { emit message(text); }) {
    // A single zero level, so the meter has data before the first microphone reading.
    _levels = hometext::pushLevel({}, 0.0);
}

HomeScreenModel::~HomeScreenModel() {
    // Timers stop first so no tick or delayed save runs during teardown.
    _countdownTimer.cancel();
    _secondTicker.cancel();
    // Leaving the screen must not lose what was typed in the last second.
    for (const QString& rowId : _pendingText.keys()) _save(rowId);
    // Queries let go of on this turn go now, while the library they read is surely still there.
    for (const QPointer<QObject>& query : std::as_const(_retired)) delete query.data();
}

void HomeScreenModel::setApp(AppServices* app) {
    // Attaches the first non-null services only. The ticker emits nowChanged every 1000 ms, so
    // bindings on now() re-read each second.
    if (_app || !app) return;
    _app = app;
    _followProjects();
    _followRecordings();
    _followFiled();
    connect(app->sttSettings(), &SttSettingsNotifier::settingsChanged, this, &HomeScreenModel::destinationsChanged);
    _secondTicker = app->scheduler().periodic(1000, this, [this] { emit nowChanged(); });
    emit appChanged();
    emit destinationsChanged();
    emit nowChanged();
}

QDateTime HomeScreenModel::now() const {
    return _app ? _app->clock().now() : QDateTime::currentDateTime();
}

void HomeScreenModel::setUnits(SessionUnitsNotifier* units) {
    if (_units == units) return;
    _units = units;
    _stack.setUnits(units);
    emit unitsChanged();
}

void HomeScreenModel::setSideStates(RecordingSideStates* side) {
    if (_side == side) return;
    // Only this model's connections to the old side states are cut.
    if (_side) disconnect(_side, nullptr, this, nullptr);
    _side = side;
    if (side) {
        connect(side, &RecordingSideStates::pendingAutoRecordChanged, this, &HomeScreenModel::_onPendingAutoRecord);
        connect(side, &RecordingSideStates::micLevelChanged, this, &HomeScreenModel::_onLevel);
        _onPendingAutoRecord(); // the request may have come before the screen
    }
    emit sideStatesChanged();
}

void HomeScreenModel::setBusy(bool busy) {
    if (_busy == busy) return;
    _busy = busy;
    emit busyChanged();
}

// ---- library state -------------------------------------------------------------------------------------

void HomeScreenModel::_followProjects() {
    // A failure leaves no project query. The destinations then keep their no-project label and
    // pageLook stays false.
    try {
        _projects = _app->projects().watchAllWithCounts();
        connect(_projects.get(), &WatchedQueryBase::resultChanged, this, &HomeScreenModel::destinationsChanged);
        connect(_app->selectedProject(), &SelectedProjectNotifier::selectedIdChanged, this,
                &HomeScreenModel::destinationsChanged);
    } catch (const std::exception& e) {
        logWarning(QStringLiteral("Could not read the projects"), e);
    }
}

// Reruns itself, the unread counts and the arrivals on every change of the stack's row ids.
// Qt::UniqueConnection keeps these three connections single, although each run connects them
// again.
void HomeScreenModel::_followRecordings() {
    // Only the recordings the units name: the home screen must not read a big library to show a few cards.
    connect(&_stack, &UnitStackModel::unitRowIdsChanged, this, &HomeScreenModel::_followRecordings,
            Qt::UniqueConnection);
    connect(&_stack, &UnitStackModel::unitRowIdsChanged, this, &HomeScreenModel::_followUnreadCounts,
            Qt::UniqueConnection);
    connect(&_stack, &UnitStackModel::unitRowIdsChanged, this, &HomeScreenModel::_followArrivals,
            Qt::UniqueConnection);
    const QStringList ids = _stack.unitRowIds();
    retire(_recordings, this, _retired); // the stack keeps the rows it has until the new query answers
    // The ids asked for are kept and handed to followStoredRows along with the answer.
    _askedRowIds = QSet<QString>(ids.cbegin(), ids.cend());
    // With no services or no ids, the stack's recordings are cleared and no query is kept.
    if (!_app || ids.isEmpty()) {
        _stack.setRecordings({});
        return;
    }
    try {
        // The beginning of each text, like a page read: the cards show at most their first lines.
        _recordings = _app->recordings().watchUnitRowsByIds(ids, kUnitTextChars);
        connect(_recordings.get(), &WatchedQueryBase::resultChanged, this, &HomeScreenModel::_onUnitRows);
        // A query may already hold a result when it is made; that result is applied now rather
        // than waiting for the next resultChanged.
        if (_recordings->hasResult()) _onUnitRows();
    } catch (const std::exception& e) {
        logWarning(QStringLiteral("Could not read the recordings"), e);
    }
}

// The units follow their rows: an edit (here, in another list, on another device) shows on the card, in the
// detail sheet and in what "Copy all" copies; a row trashed elsewhere takes its card away.
void HomeScreenModel::_onUnitRows() {
    if (!_recordings) return;
    const StoredUnitRows& result = _recordings->result();
    QHash<QString, QString> beginnings;
    // Rows named in cutIds hold only their first kUnitTextChars characters. They are registered as
    // partial before the rows are set, and _save later refuses to write such a row.
    for (const Recording& r : result.rows)
        if (result.cutIds.contains(r.id)) beginnings.insert(r.id, r.transcript);
    _stack.addPartialTexts(beginnings);
    _stack.setRecordings(result.rows);
    if (_units) _units->followStoredRows(_askedRowIds, result.rows, result.cutIds);
}

void HomeScreenModel::_followArrivals() {
    retire(_arrivals, this, _retired);
    // Arrivals are followed only once the screen has opened and units are attached.
    if (!_app || !_units || !_opened) return;
    StoredUnitsFilter filter;
    filter.pendingCutoff = _app->clock().now().addSecs(-kPendingUnitWindowSecs);
    filter.quietIds = _quietIds;
    filter.excludedIds = _listedRowIds();
    // While pages remain, arrivals are bounded by notAfter at the same cursor the pages read
    // after, so the two split the library there rather than both delivering a row. Once paging is
    // done, arrivals cover every unlisted row.
    if (!_pagesDone) {
        filter.notAfter = _pageStart();
        if (!filter.notAfter) return; // nothing of the library read yet: the pages bring it
    }
    try {
        _arrivals = _app->recordings().watchStoredUnits(filter, kUnitTextChars);
        connect(_arrivals.get(), &WatchedQueryBase::resultChanged, this, &HomeScreenModel::_onArrivals);
    } catch (const std::exception& e) {
        logWarning(QStringLiteral("Could not follow the stored units"), e);
    }
}

void HomeScreenModel::_onArrivals() {
    if (!_arrivals || !_units) return;
    const StoredUnitRows result = _arrivals->result();
    // An empty answer changes nothing.
    if (result.rows.isEmpty()) return;
    QHash<QString, QString> beginnings;
    for (const Recording& r : result.rows)
        if (result.cutIds.contains(r.id)) beginnings.insert(r.id, r.transcript);
    _stack.addPartialTexts(beginnings);
    // Like a page: a restored unit takes its place by time, and the list does not jump for it.
    _stack.setReadingPage(true);
    _units->appendStored(sessionUnitsFromRecordings(result.rows));
    _stack.setReadingPage(false);
}

void HomeScreenModel::_followFiled() {
    try {
        FolderState* folders = _app->folderState();
        // Each change of the filed ids updates the stack and rebuilds the unread-count query,
        // because that query excludes filed ids; the current set is also applied at once.
        connect(folders, &FolderState::filedItemIdsChanged, this,
                [this, folders] {
                    _stack.setFiledIds(folders->filedItemIds());
                    _followUnreadCounts();
                });
        _stack.setFiledIds(folders->filedItemIds());
    } catch (const std::exception& e) {
        logWarning(QStringLiteral("Could not read the folders"), e);
    }
}

namespace {
// The project notes go to: the selected one, else the default project, which takes them then.
const Project* noteProject(const QList<Project>& projects, const QString& selectedId) {
    // A selected match returns at once; otherwise the first default project seen is kept. For
    // example, with [A default, B], selecting B gives B, an empty or stale selection gives A, and
    // no default with no match gives null. The pointer points into projects and is valid only
    // while that list lives.
    const Project* fallback = nullptr;
    for (const Project& p : projects) {
        if (!selectedId.isEmpty() && p.id == selectedId) return &p;
        if (p.isDefault && !fallback) fallback = &p;
    }
    return fallback;
}
} // namespace

QString HomeScreenModel::noteDestination() const {
    // Before the projects are read, the label is made for no project.
    if (!_app || !_projects || !_projects->hasResult()) return hometext::noteDestinationLabel(nullptr);
    return hometext::noteDestinationLabel(
        noteProject(_projects->result(), _app->selectedProject()->selectedIdText()));
}

QString HomeScreenModel::tasksDestination() const {
    return hometext::tasksDestinationLabel(_app ? _app->sttSettings()->tasksPageLabel() : QString());
}

bool HomeScreenModel::pageLook() const {
    if (!_app || !_projects || !_projects->hasResult()) return false;
    return hometext::usesPageLook(noteProject(_projects->result(), _app->selectedProject()->selectedIdText()));
}

// ---- opening ---------------------------------------------------------------------------------------------

void HomeScreenModel::openAfterFrame(QQuickWindow* window) {
    // With no window, or a hidden one, no frame would be swapped, so the screen opens at once.
    // Otherwise only the first swapped frame opens it, since the connection is single-shot.
    if (!window || !window->isVisible()) {
        open();
        return;
    }
    // frameSwapped comes from the render thread with the threaded render loop: queued to this object.
    connect(window, &QQuickWindow::frameSwapped, this, &HomeScreenModel::open,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void HomeScreenModel::open() {
    // Opening runs once: a call while it runs, or after it has finished, does nothing.
    if (_opening || _opened) return;
    fireAndForget(openNow());
}

namespace {
const QString kNoDefaultProject = QStringLiteral("Could not make sure the default project exists");
const QString kNoStoredUnits = QStringLiteral("Could not load the stored units");
} // namespace

QCoro::Task<> HomeScreenModel::openNow() {
    QPointer<HomeScreenModel> self(this);
    QPointer<AppServices> app = _app;
    if (!app || _opening) co_return;
    _opening = true;
    try {
        // A failure here is only logged, and opening goes on.
        co_await app->projects().ensureDefaultProject();
    } catch (const std::exception& e) {
        logWarning(kNoDefaultProject, e);
    }
    // The model or the services may be gone after the await; nothing is touched then.
    if (!self || !app) co_return;
    QSet<QString> quiet = co_await loadQuietRecordingIds(app->preferences());
    if (!self) co_return;
    _quietIds = std::move(quiet);
    _opening = false;
    _opened = true;
    // This needs _opened, so it starts only now. With an empty stack it finds no cursor and
    // returns, and the first page starts it again.
    _followArrivals();
    // The first page when the stack is empty; otherwise it keeps what it has and reads on when scrolled.
    if (_units && _units->count() == 0) {
        // An empty stack starts paging over, with the cursor cleared and paging marked unfinished.
        _pageCursor.reset();
        _pagesDone = false;
        co_await loadMoreUnitsNow();
    } else {
        _followUnreadCounts();
    }
}

void HomeScreenModel::loadMoreUnits() {
    fireAndForget(loadMoreUnitsNow());
}

std::optional<UnitPageCursor> HomeScreenModel::_pageStart() const {
    // A cursor left by a page wins. Otherwise the oldest closed stored unit is used: the smallest
    // start time, with ties going to the smaller row id; open units and units with no row are
    // skipped. For example, units at 1000 ms "b", 1000 ms "a" and 2000 ms "c" give {1000, "a"};
    // with no such unit there is no cursor.
    if (_pageCursor || !_units) return _pageCursor;
    // A fresh page model (the screen opened again): after the oldest stored unit the stack holds.
    std::optional<UnitPageCursor> oldest;
    for (const SessionUnit& unit : _units->units()) {
        if (unit.rowId.isEmpty() || unit.isOpen()) continue;
        const UnitPageCursor at{unit.startedAt.toMSecsSinceEpoch(), unit.rowId};
        if (!oldest || at.startMs < oldest->startMs || (at.startMs == oldest->startMs && at.id < oldest->id))
            oldest = at;
    }
    return oldest;
}

QSet<QString> HomeScreenModel::_listedRowIds() const {
    // These are the row ids of every stored unit on the stack, which pages, arrivals and counts
    // all exclude.
    QSet<QString> ids;
    if (_units)
        for (const SessionUnit& unit : _units->units())
            if (!unit.rowId.isEmpty()) ids.insert(unit.rowId);
    return ids;
}

QCoro::Task<> HomeScreenModel::loadMoreUnitsNow() {
    QPointer<HomeScreenModel> self(this);
    QPointer<AppServices> app = _app;
    // One page at a time, and none once the last page has come.
    if (!app || !_units || !_opened || _pageLoading || _pagesDone) co_return;
    _pageLoading = true;
    StoredUnitsFilter filter;
    filter.pendingCutoff = app->clock().now().addSecs(-kPendingUnitWindowSecs);
    filter.after = _pageStart();
    filter.quietIds = _quietIds;
    filter.excludedIds = _listedRowIds();
    std::optional<StoredUnitsPage> page;
    try {
        // A failed read is logged and leaves page empty. Nothing is added and _pagesDone stays as
        // it was, so a later scroll can try again.
        page = co_await app->recordings().unitsPage(filter, kUnitPageSize, kUnitTextChars);
    } catch (const std::exception& e) {
        logWarning(kNoStoredUnits, e);
    }
    // If the model is gone, nothing is touched, _pageLoading included.
    if (!self) co_return;
    _pageLoading = false;
    if (!page || !_units) co_return;
    const QList<SessionUnit> units = sessionUnitsFromRecordings(page->rows);
    QHash<QString, QString> beginnings;
    for (const SessionUnit& unit : units)
        if (page->partialIds.contains(unit.rowId)) beginnings.insert(unit.rowId, unit.text);
    _stack.addPartialTexts(beginnings);
    // An answer without a last row keeps the old cursor.
    if (page->last) _pageCursor = page->last;
    // When no more rows remain, paging ends: unread counts then drop to zero and arrivals lose
    // their notAfter bound.
    _pagesDone = !page->more;
    _stack.setReadingPage(true);
    // An empty stack is seeded; otherwise the page is appended.
    if (_units->count() == 0)
        _units->seed(units);
    else
        _units->appendStored(units);
    _stack.setReadingPage(false);
    // Both queries are rebuilt because the cursor and the listed rows have changed.
    _followUnreadCounts();
    _followArrivals();
    emit moreUnitsChanged();
}

// The chips count the stored units the stack has not read yet too.
void HomeScreenModel::_followUnreadCounts() {
    retire(_unreadCounts, this, _retired);
    // Counting stops, at zero, once every page has been read.
    if (!_app || !_units || !_opened || _pagesDone) {
        _stack.setUnreadCounts({0, 0, 0});
        return;
    }
    StoredUnitsFilter filter;
    filter.pendingCutoff = _app->clock().now().addSecs(-kPendingUnitWindowSecs);
    filter.after = _pageStart();
    filter.quietIds = _quietIds;
    filter.excludedIds = _listedRowIds();
    try {
        // Filed recordings are left out of the counts as well.
        filter.excludedIds.unite(_app->folderState()->filedItemIds());
        _unreadCounts = _app->recordings().watchUnitCounts(filter);
        // Only the current query is connected to this lambda, because retire cut the earlier
        // query's connections.
        connect(_unreadCounts.get(), &WatchedQueryBase::resultChanged, this,
                [this] { _stack.setUnreadCounts(_unreadCounts->result()); });
    } catch (const std::exception& e) {
        logWarning(QStringLiteral("Could not count the stored units"), e);
    }
}

// ---- countdown -------------------------------------------------------------------------------------------

void HomeScreenModel::_onPendingAutoRecord() {
    // The request is consumed even when no countdown starts: while busy, while one already runs,
    // or without services.
    if (!_side || !_side->pendingAutoRecord()) return;
    _side->setPendingAutoRecord(false);
    if (_busy || _countdown > 0 || !_app) return;
    _countdown = kCountdownStart;
    emit countdownChanged();
    _countdownTimer = _app->scheduler().periodic(kCountdownTickMs, this, [this] { _tick(); });
}

void HomeScreenModel::_tick() {
    // A countdown that starts at N ends on the N-th tick. From 3, the ticks show 2 and then 1, and
    // the third tick stops it and asks to begin. Busy is checked again because a recording may
    // have started during the countdown.
    if (_countdown <= 1) {
        _stopCountdown();
        if (!_busy) emit beginRequested();
        return;
    }
    --_countdown;
    emit countdownChanged();
}

void HomeScreenModel::_stopCountdown() {
    _countdownTimer.cancel();
    // Already at zero: no signal.
    if (_countdown == 0) return;
    _countdown = 0;
    emit countdownChanged();
}

void HomeScreenModel::cancelCountdown() {
    _stopCountdown();
}

void HomeScreenModel::startNow() {
    _stopCountdown();
    if (!_busy) emit beginRequested();
}

// ---- level meter -----------------------------------------------------------------------------------------

void HomeScreenModel::_onLevel() {
    // Reads 0 when no side states are attached.
    _levels = hometext::pushLevel(std::move(_levels), _side ? _side->micLevel() : 0.0);
    emit levelsChanged();
}

// ---- card actions ----------------------------------------------------------------------------------------

void HomeScreenModel::deleteUnit(int unitId) {
    fireAndForget(
        [](QCoro::Task<QString> task) -> QCoro::Task<> { co_await std::move(task); }(deleteUnitNow(unitId)));
}

QCoro::Task<QString> HomeScreenModel::deleteUnitNow(int unitId) {
    // With no services, no such unit, or a unit not yet stored, nothing is trashed and the task
    // yields an empty string at once.
    const SessionUnit* unit = _units ? _units->find(unitId) : nullptr;
    if (!_app || !unit || unit->rowId.isEmpty())
        return []() -> QCoro::Task<QString> { co_return QString(); }();
    _stack.setDeleting(unitId, true);
    QPointer<HomeScreenModel> self(this);
    QPointer<AppServices> app = _app;
    // settle removes the card only on success and always clears the deleting mark; it does nothing
    // once the model is gone.
    auto settle = [self, unitId](bool removeUnit) {
        if (!self) return;
        if (removeUnit && self->_units) self->_units->removeUnit(unitId);
        self->_stack.setDeleting(unitId, false);
    };
    return trashaction::moveToTrash(
        _actions, [app]() -> RecordingRepository& { return app->recordings(); }, unit->rowId,
        [settle] { settle(true); }, [settle] { settle(false); });
}

void HomeScreenModel::setListen(const QString& rowId, bool listen) {
    // The services are passed as a QPointer and the id by value, so the work does nothing if the
    // services are gone.
    auto work = [](QPointer<AppServices> app, QString id, bool on) -> QCoro::Task<QString> {
        if (app) app->recordings().setListen(on, id);
        co_return QString();
    };
    _actions.start(QStringLiteral("Could not change the listening list"), work(_app, rowId, listen));
}

void HomeScreenModel::editText(const QString& rowId, const QString& text) {
    if (!_app || rowId.isEmpty()) return;
    // The first edit of a row records the unit's stored text, trimmed, as the baseline that later
    // saves compare against.
    if (!_lastSaved.contains(rowId)) {
        QString stored;
        if (_units)
            for (const SessionUnit& u : _units->units())
                if (u.rowId == rowId) stored = u.text;
        _lastSaved.insert(rowId, stored.trimmed());
    }
    PendingText& pending = _pendingText[rowId];
    pending.text = hometext::fromEditableText(text);
    pending.timer.cancel();
    // Each edit restarts the delay, so only the text standing when edits pause for kSaveDelayMs is
    // saved.
    pending.timer = _app->scheduler().singleShot(kSaveDelayMs, this, [this, rowId] { _save(rowId); });
}

void HomeScreenModel::flushText(const QString& rowId) {
    if (_pendingText.contains(rowId)) _save(rowId);
}

void HomeScreenModel::flushAllText() {
    // The keys are copied first because _save erases entries.
    const QStringList waiting = _pendingText.keys();
    for (const QString& rowId : waiting) _save(rowId);
}

void HomeScreenModel::_save(const QString& rowId) {
    const auto it = _pendingText.find(rowId);
    if (it == _pendingText.end()) return;
    it->timer.cancel();
    const QString text = it->text.trimmed();
    _pendingText.erase(it);
    // The pending entry is already dropped here, so text that matches the last save, compared
    // trimmed, simply ends the wait.
    if (!_app || text == _lastSaved.value(rowId)) return;
    if (_stack.isPartial(rowId)) {
        // Only the beginning of this text was read: saving it would cut the stored text short.
        ErrorLog::instance().warn(kTag, QStringLiteral("Did not save a note whose text was read only in part"));
        return;
    }
    try {
        // The known title goes into the update along with the text. The baseline moves to the new
        // text only when the write succeeds, and the units take the text the repository returns. A
        // failed save, or emptied text, asks for no retitle.
        TranscriptUpdate update;
        if (const Recording* known = _stack.knownRecording(rowId)) update.title = known->title;
        const QString stored = _app->recordings().updateTranscript(rowId, text, update);
        _lastSaved.insert(rowId, text);
        if (_units) _units->setStoredText(rowId, stored);
    } catch (const std::exception& e) {
        logWarning(QStringLiteral("Could not save an edited note"), e);
        return;
    }
    if (!text.isEmpty()) emit retitleRequested(rowId, text);
}

} // namespace quorlin
