#pragma once

#include "core/scheduler.h"
#include "data/repositories/project.h"
#include "data/repositories/recording_repository.h"
#include "features/home/screen/unit_stack_model.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QQmlEngine>

#include <memory>
#include <optional>

#include <QQuickWindow>

namespace quorlin {

class AppServices;
class RecordingSideStates;
class SessionUnitsNotifier;
class TranscriptEditor;
template <typename T> class WatchedQuery;

// The home screen's own state and actions. The page declares it with the registry and the recording's
// observable parts:
//
//   HomeScreenModel { app: App; units: recording.units; sideStates: recording.sideStates; busy: recording.busy }
//
// It keeps the unit stack (the units with their rows' titles and listening flags, without filed ones), the
// destination labels of notes and tasks, the level meter's bars, and the auto-record countdown, which runs on
// the registry's scheduler. Opening the screen makes sure the default project exists and seeds an empty unit
// stack from the stored units. Deleting a card hides it at once and brings it back if the delete fails.
class HomeScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(quorlin::SessionUnitsNotifier* units READ units WRITE setUnits NOTIFY unitsChanged)
    Q_PROPERTY(quorlin::RecordingSideStates* sideStates READ sideStates WRITE setSideStates NOTIFY sideStatesChanged)
    // Whether a recording is busy (any phase but idle): no countdown then.
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(quorlin::UnitStackModel* stack READ stack CONSTANT)
    Q_PROPERTY(QString noteDestination READ noteDestination NOTIFY destinationsChanged)
    Q_PROPERTY(QString tasksDestination READ tasksDestination NOTIFY destinationsChanged)
    // Notes of a project linked to OneNote are drawn as white pages.
    Q_PROPERTY(bool pageLook READ pageLook NOTIFY destinationsChanged)
    // 3, 2, 1 while the auto-record countdown runs; 0 otherwise.
    Q_PROPERTY(int countdown READ countdown NOTIFY countdownChanged)
    Q_PROPERTY(QList<qreal> levels READ levels NOTIFY levelsChanged)
    // The registry's clock, refreshed every second for the ticking durations of the open boxes.
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)
    // Older stored units remain to be read into the stack (loadMoreUnits).
    Q_PROPERTY(bool moreUnits READ moreUnits NOTIFY moreUnitsChanged)
public:
    // The stack reads stored units a page at a time, newest first, each with the beginning of its text
    // (cards show at most 15 lines; a longer text is shown collapsed and opened in full elsewhere).
    static constexpr int kUnitPageSize = 50;
    static constexpr int kUnitTextChars = 3000;
    static constexpr qint64 kCountdownTickMs = 1000;
    static constexpr int kCountdownStart = 3;
    static constexpr qint64 kSaveDelayMs = 1000;

    explicit HomeScreenModel(QObject* parent = nullptr);
    ~HomeScreenModel() override;

    AppServices* app() const { return _app; }
    void setApp(AppServices* app); // attaches once
    SessionUnitsNotifier* units() const { return _units; }
    void setUnits(SessionUnitsNotifier* units);
    RecordingSideStates* sideStates() const { return _side; }
    void setSideStates(RecordingSideStates* side);
    bool busy() const { return _busy; }
    void setBusy(bool busy);

    UnitStackModel* stack() { return &_stack; }
    QString noteDestination() const;
    QString tasksDestination() const;
    bool pageLook() const;
    int countdown() const { return _countdown; }
    QList<qreal> levels() const { return _levels; }
    QDateTime now() const;

    // After the first frame: the default project, then the first page of stored units when the stack is
    // empty. Failures are logged and otherwise ignored. `openAfterFrame` waits for the window's next frame
    // (the one that shows the screen), so reading the library never delays it.
    Q_INVOKABLE void openAfterFrame(QQuickWindow* window);
    Q_INVOKABLE void open();
    QCoro::Task<> openNow();
    bool moreUnits() const { return !_pagesDone; }
    // The next page of older stored units, behind the stack (the list scrolled near its end).
    Q_INVOKABLE void loadMoreUnits();
    QCoro::Task<> loadMoreUnitsNow();

    // The countdown: "Cancel" (or a tap on the backdrop) and "Start now".
    Q_INVOKABLE void cancelCountdown();
    Q_INVOKABLE void startNow();

    // Moves the unit's row to the trash and removes the unit; the card is hidden at once (trashaction says
    // what each outcome shows).
    Q_INVOKABLE void deleteUnit(int unitId);
    QCoro::Task<QString> deleteUnitNow(int unitId);
    Q_INVOKABLE void setListen(const QString& rowId, bool listen);

    // The inline editor of a stored unit: every change restarts a one-second wait, after which the text is
    // saved when its trimmed form differs from what was saved last; `flushText` saves at once (focus lost,
    // card discarded, the screen closed). A saved non-empty text asks for a new title (`retitleRequested`),
    // and the unit shows the text as stored at once. The editor shows paragraphs as blank lines
    // (hometext::editableText); they are stored as paragraphs again.
    Q_INVOKABLE void editText(const QString& rowId, const QString& text);
    Q_INVOKABLE void flushText(const QString& rowId);
    // Saves every edit still waiting for its delay (the recording cleans up blank notes next).
    Q_INVOKABLE void flushAllText();

signals:
    void appChanged();
    void unitsChanged();
    void sideStatesChanged();
    void busyChanged();
    void destinationsChanged();
    void countdownChanged();
    void levelsChanged();
    void nowChanged();
    void moreUnitsChanged();
    void message(const QString& text);
    // The countdown ended, or "Start now": the page begins the recording (it checks busy once more).
    void beginRequested();
    void retitleRequested(const QString& rowId, const QString& text);

private:
    void _onPendingAutoRecord();
    void _tick();
    void _stopCountdown();
    void _onLevel();
    void _followProjects();
    void _followRecordings();
    void _followFiled();
    void _onUnitRows();
    void _followArrivals();
    void _onArrivals();
    void _save(const QString& rowId);
    std::optional<UnitPageCursor> _pageStart() const;
    QSet<QString> _listedRowIds() const;
    void _followUnreadCounts();

    QPointer<AppServices> _app;
    QPointer<SessionUnitsNotifier> _units;
    QPointer<RecordingSideStates> _side;
    bool _busy = false;
    UnitStackModel _stack;
    UserActions _actions;

    std::unique_ptr<WatchedQuery<QList<Project>>> _projects;
    // The rows the units name (their text, title and flags), and the stored units that belong in the part of
    // the library the stack has read but are not in it (restored, or arrived through sync).
    std::unique_ptr<RecordingRepository::UnitRowsQuery> _recordings;
    QSet<QString> _askedRowIds;
    std::unique_ptr<RecordingRepository::UnitRowsQuery> _arrivals;
    QList<QPointer<QObject>> _retired; // queries let go of while they may still be telling their result
    std::unique_ptr<RecordingRepository::UnitCountsQuery> _unreadCounts;
    bool _opening = false;
    bool _opened = false;
    bool _pageLoading = false;
    bool _pagesDone = false;
    std::optional<UnitPageCursor> _pageCursor; // after the last page read by this model
    QSet<QString> _quietIds;
    int _countdown = 0;
    TimerHandle _countdownTimer;
    QList<qreal> _levels;
    TimerHandle _secondTicker;

    struct PendingText {
        QString text;
        TimerHandle timer;
    };
    QHash<QString, PendingText> _pendingText;
    QHash<QString, QString> _lastSaved; // by row id: the trimmed text last saved (or first seen)
};

} // namespace quorlin
