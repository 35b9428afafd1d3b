/*
 * Turns stored recording rows into session units (dictation, task or meeting) and keeps the home
 * screen's ordered list of them in SessionUnitsNotifier. The notifier gives each unit an id of its
 * own and puts new work at the front. It tracks at most one open task and one open meeting by id,
 * together with the engine's last text and whether the user typed into that box. The upsert calls
 * create or update an open box, and the complete calls close it. attachRecording links a unit to
 * its stored row, which followStoredRows, setStoredText and reseed later use to match units to
 * rows. Every change to the list emits unitsChanged.
 */
#include "session/session_units.h"

#include "data/audio/quiet_recordings.h"
#include "data/repositories/recording_repository.h"
#include "session/live_text_merge.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace quorlin {

// Any kind other than "task" or "meeting", the empty one included, counts as dictation.
SessionUnitType sessionUnitTypeForKind(const QString& kind) {
    if (kind == u"task") return SessionUnitType::task;
    if (kind == u"meeting") return SessionUnitType::meeting;
    return SessionUnitType::dictation;
}

QString sessionUnitTypeName(SessionUnitType type) {
    switch (type) {
    case SessionUnitType::task: return QStringLiteral("task");
    case SessionUnitType::meeting: return QStringLiteral("meeting");
    case SessionUnitType::dictation: break;
    }
    return QStringLiteral("dictation");
}

// Maps only the three filter names back to a type; any other text, the empty one included, gives
// no type, which setUnitFilterName turns into no filter.
std::optional<SessionUnitType> sessionUnitTypeFromName(const QString& name) {
    if (name == u"dictation") return SessionUnitType::dictation;
    if (name == u"task") return SessionUnitType::task;
    if (name == u"meeting") return SessionUnitType::meeting;
    return std::nullopt;
}

// Each row becomes a closed unit that keeps its row id, audio path and transcript; the unit ids
// are left for seed, appendStored or reseed to assign.
QList<SessionUnit> sessionUnitsFromRecordings(const QList<Recording>& rows) {
    QList<SessionUnit> units;
    units.reserve(rows.size());
    for (const Recording& row : rows) {
        SessionUnit unit;
        unit.type = sessionUnitTypeForKind(row.kind);
        unit.text = row.transcript;
        unit.closed = true;
        unit.rowId = row.id;
        unit.audioPath = row.audioPath;
        const QDateTime created = row.createdAt.toLocalTime();
        // A meeting row's creation time is its start; any other row's creation time is its end.
        // E.g. createdAt 10:00:00 with durationMs 90000: a meeting spans 10:00:00 to 10:01:30, a
        // dictation 09:58:30 to 10:00:00.
        if (unit.type == SessionUnitType::meeting) {
            unit.startedAt = created;
            unit.endedAt = created.addMSecs(row.durationMs);
        } else {
            unit.startedAt = created.addMSecs(-row.durationMs);
            unit.endedAt = created;
        }
        units.append(unit);
    }
    return units;
}

QCoro::Task<QList<SessionUnit>> loadStoredSessionUnits(RecordingRepository& recordings, PreferenceStore& prefs,
                                                       const Clock& clock) {
    // Epoch zero as the lower bound takes rows of any age. The cutoff, now minus
    // kPendingUnitWindowSecs, goes to the repository with it. Rows listed among the quiet ids are
    // then filtered by hideQuietPending before they are mapped.
    const QDateTime since = QDateTime::fromSecsSinceEpoch(0);
    const QDateTime pendingCutoff = clock.now().addSecs(-kPendingUnitWindowSecs);
    const QList<Recording> rows = co_await recordings.unitsSince(since, pendingCutoff);
    const QSet<QString> quiet = co_await loadQuietRecordingIds(prefs);
    co_return sessionUnitsFromRecordings(hideQuietPending(rows, quiet));
}

SessionUnitsNotifier::SessionUnitsNotifier(const Clock& clock, SessionTrace trace, QObject* parent)
    : QObject(parent), _clock(clock), _trace(std::move(trace)) {}

// Linear scan that gives -1 when no unit has the id; the helpers below all go through it, so a
// stale id becomes a quiet no-op.
qsizetype SessionUnitsNotifier::_indexOf(int unitId) const {
    for (qsizetype i = 0; i < _units.size(); ++i)
        if (_units[i].id == unitId) return i;
    return -1;
}

const SessionUnit* SessionUnitsNotifier::find(int unitId) const {
    const qsizetype i = _indexOf(unitId);
    return i < 0 ? nullptr : &_units[i];
}

void SessionUnitsNotifier::_prepend(const SessionUnit& unit) {
    _units.prepend(unit);
    emit unitsChanged();
}

// Edits a copy and writes it back only when it differs, so an edit that changes nothing emits
// nothing. Returns true whenever the unit exists, changed or not.
bool SessionUnitsNotifier::_replace(int unitId, const std::function<void(SessionUnit&)>& change) {
    const qsizetype i = _indexOf(unitId);
    if (i < 0) return false;
    SessionUnit next = _units[i];
    change(next);
    if (next != _units[i]) {
        _units[i] = next;
        emit unitsChanged();
    }
    return true;
}

bool SessionUnitsNotifier::_remove(int unitId) {
    const qsizetype i = _indexOf(unitId);
    if (i < 0) return false;
    _units.removeAt(i);
    emit unitsChanged();
    return true;
}

// Dictations are added already closed with both ends known; no open dictation is tracked. Note
// that the end comes before the start in the arguments.
int SessionUnitsNotifier::addClosedDictation(const QDateTime& end, const QDateTime& start, const QString& text) {
    SessionUnit unit;
    unit.id = _newId();
    unit.type = SessionUnitType::dictation;
    unit.text = text;
    unit.startedAt = start;
    unit.endedAt = end;
    unit.closed = true;
    _prepend(unit);
    _revealNewWork();
    return unit.id;
}

void SessionUnitsNotifier::_upsertOpen(SessionUnitType type, std::optional<int>& openId, QString& lastEngineText,
                                       bool& typed, const QDateTime& start, const QString& openText) {
    // A new box is made when none is tracked or its id is no longer listed, for example after a
    // rebuild. The engine text is recorded and the typed flag is reset.
    if (!openId || _indexOf(*openId) < 0) {
        SessionUnit unit;
        unit.id = _newId();
        unit.type = type;
        unit.text = openText;
        unit.startedAt = start;
        openId = unit.id;
        lastEngineText = openText;
        typed = false;
        _prepend(unit);
        _revealNewWork();
        return;
    }
    // Before any typing the box simply mirrors the engine. Once the user has typed, the engine's
    // full text would overwrite the edit, so only what sttWordDelta yields between the previous
    // and the new engine text is appended.
    const QString previous = lastEngineText;
    lastEngineText = openText;
    const bool userTyped = typed;
    _replace(*openId, [&](SessionUnit& unit) {
        if (!userTyped) {
            unit.text = openText;
            return;
        }
        const QString delta = sttWordDelta(previous, openText);
        if (!delta.isEmpty()) unit.text += delta;
    });
}

void SessionUnitsNotifier::upsertOpenMeeting(const QDateTime& start, const QString& openText) {
    _upsertOpen(SessionUnitType::meeting, _openMeeting, _lastMeetingEngineText, _meetingTyped, start, openText);
}

// A task's start is the clock's time when the box is created; later calls change only the text, so
// that start holds.
void SessionUnitsNotifier::upsertOpenTask(const QString& openText) {
    _upsertOpen(SessionUnitType::task, _openTask, _lastTaskEngineText, _taskTyped, _clock.now(), openText);
}

// Does nothing when no open unit is listed, so the typed flag is set only for a box that exists.
// The text is replaced wholesale.
void SessionUnitsNotifier::_typeIntoOpen(std::optional<int> openId, bool& typed, const QString& text) {
    if (!openId || _indexOf(*openId) < 0) return;
    typed = true;
    _replace(*openId, [&](SessionUnit& unit) { unit.text = text; });
}

void SessionUnitsNotifier::typeIntoOpenMeeting(const QString& text) {
    _typeIntoOpen(_openMeeting, _meetingTyped, text);
}

void SessionUnitsNotifier::typeIntoOpenTask(const QString& text) {
    _typeIntoOpen(_openTask, _taskTyped, text);
}

// Forgets the open meeting and its typing state before removing the unit, so the next
// upsertOpenMeeting begins a new box.
void SessionUnitsNotifier::discardOpenMeeting() {
    if (!_openMeeting) return;
    const int id = *std::exchange(_openMeeting, std::nullopt);
    _meetingTyped = false;
    _lastMeetingEngineText.clear();
    _remove(id);
}

void SessionUnitsNotifier::discardOpenTask() {
    if (!_openTask) return;
    const int id = *std::exchange(_openTask, std::nullopt);
    _taskTyped = false;
    _lastTaskEngineText.clear();
    _remove(id);
}

QList<int> SessionUnitsNotifier::completeMeetings(const QList<CompletedMeeting>& meetings) {
    QList<int> ids;
    ids.reserve(meetings.size());
    // Only the first completed meeting can close the open box in place, because the open id is
    // cleared on that pass. Later meetings, or all of them when no box is listed, are added as new
    // closed units. The ids come back in input order.
    for (const CompletedMeeting& meeting : meetings) {
        const std::optional<int> open = std::exchange(_openMeeting, std::nullopt);
        _meetingTyped = false;
        _lastMeetingEngineText.clear();
        // The captured text wins over anything typed into the open box: it is what the row stores.
        const bool closedInPlace = open && _replace(*open, [&](SessionUnit& unit) {
                                       unit.text = meeting.text;
                                       unit.endedAt = meeting.endedAt;
                                       unit.closed = true;
                                   });
        if (closedInPlace) {
            ids.append(*open);
            continue;
        }
        SessionUnit unit;
        unit.id = _newId();
        unit.type = SessionUnitType::meeting;
        unit.text = meeting.text;
        unit.startedAt = meeting.startedAt;
        unit.endedAt = meeting.endedAt;
        unit.closed = true;
        _prepend(unit);
        ids.append(unit.id);
    }
    return ids;
}

// Closes the open task at the clock's current time and keeps its start. Without a listed open
// task, a zero-length closed unit is added.
int SessionUnitsNotifier::completeTask(const QString& text) {
    const std::optional<int> open = std::exchange(_openTask, std::nullopt);
    _taskTyped = false;
    _lastTaskEngineText.clear();
    const QDateTime now = _clock.now();
    const bool closedInPlace = open && _replace(*open, [&](SessionUnit& unit) {
                                   unit.text = text;
                                   unit.endedAt = now;
                                   unit.closed = true;
                               });
    if (closedInPlace) return *open;
    SessionUnit unit;
    unit.id = _newId();
    unit.type = SessionUnitType::task;
    unit.text = text;
    unit.startedAt = now;
    unit.endedAt = now;
    unit.closed = true;
    _prepend(unit);
    return unit.id;
}

// Links a unit to its stored row. Any other closed unit that already lists the same row id is
// removed first, so a row shows once. An empty rowId removes nothing and clears the link, and an
// empty audioPath keeps the unit's audio.
void SessionUnitsNotifier::attachRecording(int unitId, const QString& audioPath, const QString& rowId) {
    if (_indexOf(unitId) < 0) return;
    if (!rowId.isEmpty()) {
        QList<int> others;
        for (const SessionUnit& u : std::as_const(_units))
            if (u.id != unitId && u.rowId == rowId && !u.isOpen()) others.append(u.id);
        for (int other : others) _remove(other);
    }
    _replace(unitId, [&](SessionUnit& unit) {
        unit.rowId = rowId;
        if (!audioPath.isEmpty()) unit.audioPath = audioPath;
    });
}

// Refreshes closed, linked units whose row id is in asked from the rows in live. A unit whose row
// is missing from live is dropped; the others take the row's transcript and any non-empty audio
// path.
void SessionUnitsNotifier::followStoredRows(const QSet<QString>& asked, const QList<Recording>& live,
                                            const QSet<QString>& cutIds) {
    QHash<QString, const Recording*> byId;
    for (const Recording& r : live) byId.insert(r.id, &r);
    QList<SessionUnit> next;
    next.reserve(_units.size());
    bool changed = false;
    for (const SessionUnit& unit : std::as_const(_units)) {
        if (unit.rowId.isEmpty() || unit.isOpen() || !asked.contains(unit.rowId)) {
            next.append(unit);
            continue;
        }
        const Recording* row = byId.value(unit.rowId);
        if (!row) {
            changed = true; // not live any more
            continue;
        }
        SessionUnit updated = unit;
        // A cut row may store only the beginning of what its unit shows, so a longer unit text
        // that starts with the row's transcript is kept. E.g. unit "buy milk and eggs" with row
        // "buy milk" is kept; row "buy bread" replaces it.
        const bool holdsMore = cutIds.contains(row->id) && unit.text.size() > row->transcript.size() &&
                               unit.text.startsWith(row->transcript);
        if (!holdsMore) updated.text = row->transcript;
        if (!row->audioPath.isEmpty()) updated.audioPath = row->audioPath;
        changed = changed || updated != unit;
        next.append(updated);
    }
    // The list is rebuilt in one pass and swapped in only on a change, so one signal covers every
    // drop and update.
    if (!changed) return;
    _units = std::move(next);
    emit unitsChanged();
}

// An empty row id is ignored so that it cannot match unlinked units; every closed unit linked to
// the row takes the text.
void SessionUnitsNotifier::setStoredText(const QString& rowId, const QString& text) {
    if (rowId.isEmpty()) return;
    bool changed = false;
    for (SessionUnit& unit : _units) {
        if (unit.rowId != rowId || unit.isOpen() || unit.text == text) continue;
        unit.text = text;
        changed = true;
    }
    if (changed) emit unitsChanged();
}

// Clears the open state that points at this unit, so the next upsert creates a new box instead of
// updating one that is gone.
void SessionUnitsNotifier::removeUnit(int unitId) {
    if (_openTask == unitId) {
        _openTask.reset();
        _taskTyped = false;
        _lastTaskEngineText.clear();
    }
    if (_openMeeting == unitId) {
        _openMeeting.reset();
        _meetingTyped = false;
        _lastMeetingEngineText.clear();
    }
    _remove(unitId);
}

// Fills only an empty list and ignores empty input. Every unit gets a fresh id, whatever id it
// came with.
void SessionUnitsNotifier::seed(const QList<SessionUnit>& units) {
    if (!_units.isEmpty() || units.isEmpty()) return;
    QList<SessionUnit> next = units;
    for (SessionUnit& unit : next) unit.id = _newId();
    _units = std::move(next);
    emit unitsChanged();
}

// Stored units go to the end of the list, behind newer work. Units whose row is already listed are
// skipped; units without a row id are always added.
void SessionUnitsNotifier::appendStored(const QList<SessionUnit>& units) {
    QSet<QString> listed;
    for (const SessionUnit& unit : _units)
        if (!unit.rowId.isEmpty()) listed.insert(unit.rowId);
    bool added = false;
    for (SessionUnit unit : units) {
        if (!unit.rowId.isEmpty() && listed.contains(unit.rowId)) continue;
        unit.id = _newId();
        _units.append(unit);
        added = true;
    }
    if (added) emit unitsChanged();
}

void SessionUnitsNotifier::reseed(const QList<SessionUnit>& units) {
    // Refuses while any unit is open, whether it is tracked by id or only marked open, so a
    // rebuild never drops a box that is being dictated into.
    if (_openTask || _openMeeting) return;
    if (std::any_of(_units.cbegin(), _units.cend(), [](const SessionUnit& u) { return u.isOpen(); })) return;

    QHash<QString, qsizetype> byRow; // row id -> index of the current unit
    for (qsizetype i = 0; i < _units.size(); ++i)
        if (!_units[i].rowId.isEmpty()) byRow.insert(_units[i].rowId, i);

    // The units count as the same when the counts match and every incoming unit links a listed row
    // of the same type.
    const bool sameUnits = units.size() == _units.size() && std::all_of(units.cbegin(), units.cend(), [&](const SessionUnit& u) {
                               const auto it = byRow.constFind(u.rowId);
                               return !u.rowId.isEmpty() && it != byRow.cend() && _units[*it].type == u.type;
                           });
    if (sameUnits) {
        // Same rows: the list stays, but what the rows say now (a transcript that arrived, an edit from
        // another device, a meeting's final length) reaches the units in place.
        bool changed = false;
        // Updates text, audio and both times in place; ids, the closed state and row links stay.
        for (const SessionUnit& u : units) {
            SessionUnit& current = _units[byRow.value(u.rowId)];
            SessionUnit next = current;
            next.text = u.text;
            next.audioPath = u.audioPath;
            next.startedAt = u.startedAt;
            next.endedAt = u.endedAt;
            if (next != current) {
                current = next;
                changed = true;
            }
        }
        if (changed) emit unitsChanged();
        return;
    }

    // Otherwise the input replaces the list in its own order. A unit whose row was listed keeps
    // that unit's id; a repeat of a row already taken, or a unit without a row, gets a fresh id.
    // E.g. current A→1, B→2 and input B, C, A give ids 2, new, 1 with fresh_ids 1.
    QSet<int> taken;
    int fresh = 0;
    QList<SessionUnit> next = units;
    for (SessionUnit& unit : next) {
        const auto it = unit.rowId.isEmpty() ? byRow.cend() : byRow.constFind(unit.rowId);
        if (it != byRow.cend() && !taken.contains(_units[*it].id)) {
            unit.id = _units[*it].id;
        } else {
            unit.id = _newId();
            ++fresh;
        }
        taken.insert(unit.id);
    }
    _units = std::move(next);
    emit unitsChanged();
    // Skipped when no trace was given.
    if (_trace)
        _trace(QStringLiteral("SNAP"), QStringLiteral("reseed_rebuilt"),
               {{QStringLiteral("units"), int(_units.size())}, {QStringLiteral("fresh_ids"), fresh}});
}

void SessionUnitsNotifier::setUnitFilter(std::optional<SessionUnitType> filter) {
    if (_filter == filter) return;
    _filter = filter;
    emit unitFilterChanged();
}

QString SessionUnitsNotifier::unitFilterName() const {
    return _filter ? sessionUnitTypeName(*_filter) : QString();
}

void SessionUnitsNotifier::setUnitFilterName(const QString& name) {
    setUnitFilter(sessionUnitTypeFromName(name));
}

// A counter rather than a flag: each call changes the value, so every request emits, even two in a
// row.
void SessionUnitsNotifier::requestStackSnap() {
    ++_stackSnap;
    emit unitStackSnapChanged();
}

// nullopt means no unit is suppressed.
void SessionUnitsNotifier::setSnapSuppressedUnit(std::optional<int> unitId) {
    if (_snapSuppressed == unitId) return;
    _snapSuppressed = unitId;
    emit snapSuppressedUnitChanged();
}

} // namespace quorlin
