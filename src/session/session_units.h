#pragma once

#include "core/clock.h"
#include "data/rows/recording.h"
#include "session/session_trace.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <functional>
#include <optional>

namespace quorlin {

class PreferenceStore;
class RecordingRepository;

enum class SessionUnitType { dictation, task, meeting };

// "task" and "meeting" are their own kinds; any other row kind is a note.
SessionUnitType sessionUnitTypeForKind(const QString& kind);
QString sessionUnitTypeName(SessionUnitType type); // "dictation", "task", "meeting"
std::optional<SessionUnitType> sessionUnitTypeFromName(const QString& name);

// One unit of work dictated in a session: a note, a task or a meeting. Open (no end, not closed) only while
// its task or meeting is being captured. A unit maps to at most one recording row, attached once written.
struct SessionUnit {
    int id = 0; // unique within the list, never reused in a process, not stored
    SessionUnitType type = SessionUnitType::dictation;
    QString text;
    QDateTime startedAt;
    QDateTime endedAt; // invalid while open
    bool closed = false;
    QString rowId; // empty until the row is written
    QString audioPath;

    bool isOpen() const { return !endedAt.isValid(); }
    bool operator==(const SessionUnit&) const = default;
};

// One unit per stored row, in the rows' order, with id 0 (seed and reseed give the ids). A meeting row is
// written when the meeting opens, so it spans creation to creation + duration; a note or task row is written
// when it closes, so it spans creation − duration to creation.
QList<SessionUnit> sessionUnitsFromRecordings(const QList<Recording>& rows);

// The stored units the home screen shows: every live unit row with a transcript, and those still waiting
// for one from the last 48 hours, except the ones whose audio turned out silent. Oldest first.
inline constexpr qint64 kPendingUnitWindowSecs = 172'800;
QCoro::Task<QList<SessionUnit>> loadStoredSessionUnits(RecordingRepository& recordings, PreferenceStore& prefs,
                                                       const Clock& clock);

// The stack of unit cards under the live note box. The recording session adds, updates and closes units
// while it runs; at start-up the list is seeded from the stored rows and after a sync it is rebuilt from them
// (reseed), keeping the ids of the units it recognises so that the screen's bookkeeping (deletes in flight,
// scroll jumps for new units) survives. The list is newest first: new units go to the front, updates keep
// their place.
//
// Beside the list it holds the three values the stack's view reads: the kind filter of the view chips, a
// counter that asks the stack to scroll back to its top, and a unit for which that scroll is suppressed.
class SessionUnitsNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by App")
    // "" for all kinds, else "dictation", "task" or "meeting".
    Q_PROPERTY(QString unitFilter READ unitFilterName WRITE setUnitFilterName NOTIFY unitFilterChanged)
    Q_PROPERTY(int unitStackSnap READ unitStackSnap NOTIFY unitStackSnapChanged)
    // -1 for none.
    Q_PROPERTY(int snapSuppressedUnit READ snapSuppressedUnitOrNone NOTIFY snapSuppressedUnitChanged)
    Q_PROPERTY(int count READ count NOTIFY unitsChanged)
public:
    struct CompletedMeeting {
        QDateTime endedAt;
        QDateTime startedAt;
        QString text;
    };

    // `trace` receives the "SNAP" lines; by default they go to the format log.
    explicit SessionUnitsNotifier(const Clock& clock, SessionTrace trace = formatLogTrace(),
                                  QObject* parent = nullptr);

    const QList<SessionUnit>& units() const { return _units; }
    int count() const { return int(_units.size()); }
    const SessionUnit* find(int unitId) const;
    std::optional<int> openTaskId() const { return _openTask; }
    std::optional<int> openMeetingId() const { return _openMeeting; }

    // ---- operations of the recording session ----
    int addClosedDictation(const QDateTime& end, const QDateTime& start, const QString& text);
    // Creates the open meeting, or updates its text: replaced by the captured text while the user has not
    // typed into it, afterwards only the engine's new words are appended behind the user's text.
    void upsertOpenMeeting(const QDateTime& start, const QString& openText);
    void upsertOpenTask(const QString& openText); // starts now when created
    Q_INVOKABLE void typeIntoOpenMeeting(const QString& text);
    Q_INVOKABLE void typeIntoOpenTask(const QString& text);
    void discardOpenMeeting();
    void discardOpenTask();
    // Closes the open meeting in place with the captured text (or adds a closed meeting when none is open),
    // one unit id per meeting, in order.
    QList<int> completeMeetings(const QList<CompletedMeeting>& meetings);
    int completeTask(const QString& text);
    // Sets the row id, and the audio path when it is not empty. Another unit already showing that row (read
    // from the library in the meantime) leaves the list: one row, one unit.
    void attachRecording(int unitId, const QString& audioPath, const QString& rowId);
    Q_INVOKABLE void removeUnit(int unitId);

    // Fills an empty list (ignored when the list has units).
    void seed(const QList<SessionUnit>& units);
    // Adds older stored units behind the list (the next page of the stack); units whose row is already
    // listed are skipped. Each gets a new id.
    void appendStored(const QList<SessionUnit>& units);
    // Rebuilds the list from stored units unless a task or meeting is being captured. Units whose rows it
    // recognises keep their ids; only new rows get new ids.
    void reseed(const QList<SessionUnit>& units);
    // What the library holds now for the rows named in `asked`: `live` are the live ones among them. A closed
    // unit whose row is live takes the row's text (and its audio path when the row has one); one whose row is
    // asked about and not live (trashed or purged, here or on another device) leaves the list. Open units
    // keep their text: it is the capture's until they close. Rows in `cutIds` were read with only the
    // beginning of their text: a unit that holds that beginning and more keeps its text.
    void followStoredRows(const QSet<QString>& asked, const QList<Recording>& live,
                          const QSet<QString>& cutIds = {});
    // The row's text as just stored (an edit saved): its closed unit shows it at once.
    void setStoredText(const QString& rowId, const QString& text);

    // ---- view state ----
    std::optional<SessionUnitType> unitFilter() const { return _filter; }
    void setUnitFilter(std::optional<SessionUnitType> filter);
    QString unitFilterName() const;
    void setUnitFilterName(const QString& name);

    int unitStackSnap() const { return _stackSnap; }
    Q_INVOKABLE void requestStackSnap();

    std::optional<int> snapSuppressedUnit() const { return _snapSuppressed; }
    int snapSuppressedUnitOrNone() const { return _snapSuppressed.value_or(-1); }
    void setSnapSuppressedUnit(std::optional<int> unitId);

signals:
    void unitsChanged();
    void unitFilterChanged();
    void unitStackSnapChanged();
    void snapSuppressedUnitChanged();

private:
    int _newId() { return _nextId++; }
    qsizetype _indexOf(int unitId) const;
    void _prepend(const SessionUnit& unit);
    bool _replace(int unitId, const std::function<void(SessionUnit&)>& change);
    bool _remove(int unitId);
    void _revealNewWork() { setUnitFilter(std::nullopt); }
    void _upsertOpen(SessionUnitType type, std::optional<int>& openId, QString& lastEngineText, bool& typed,
                     const QDateTime& start, const QString& openText);
    void _typeIntoOpen(std::optional<int> openId, bool& typed, const QString& text);

    const Clock& _clock;
    SessionTrace _trace;
    QList<SessionUnit> _units;
    int _nextId = 0;
    std::optional<int> _openTask;
    std::optional<int> _openMeeting;
    QString _lastTaskEngineText;
    QString _lastMeetingEngineText;
    bool _taskTyped = false;
    bool _meetingTyped = false;

    std::optional<SessionUnitType> _filter;
    int _stackSnap = 0;
    std::optional<int> _snapSuppressed;
};

} // namespace quorlin
