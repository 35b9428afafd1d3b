// Tasks and meetings of a recording session: finished tasks become task rows and items on the tasks page,
// meetings get a row as soon as they open, their own audio slice, speakers and an AI title when they end,
// and a long enough note turns into a meeting by itself.

#include "session/recording_controller.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "data/transcript/transcript_markers.h"
#include "session/recording_controller_session.h"

#include <QCoroFuture>
#include <QPromise>

#include <cmath>

namespace quorlin {

namespace {

// Used only inside the catch handlers below, where std::current_exception() yields the error being
// handled, so the log carries its description.
QString describeCurrent() {
    return describeException(std::current_exception());
}

// The time-only placeholder, e.g. "Meeting · 14:05" for a start at 14:05. _titleMeetingRecording
// rebuilds it from the same start to find the title it may replace, so both must format
// identically.
QString meetingTitle(const QDateTime& t) {
    return QStringLiteral("Meeting \u00b7 ") + t.toString(QStringLiteral("HH:mm"));
}

} // namespace

void RecordingController::_dispatchTasks(const SessionPtr& s) {
    // Each completed task is sent to task sync, optionally completed in the units list, and
    // written as its own row in the background. The start taken from taskStartedAt is reset after
    // use, so with two tasks completed at once the first gets the recorded start and the second
    // gets now.
    const QList<QString> done = s->tasks.takeCompleted();
    for (const QString& text : done) {
        _ports.taskSync->sendTask(text);
        const QDateTime now = _clock.now();
        const QDateTime start = s->taskStartedAt.value_or(now);
        s->taskStartedAt.reset();
        std::optional<int> unitId;
        // Only the session that owns the live box touches the units list; late callbacks of older
        // sessions get no unit id.
        if (_ownsEditor(s.get())) unitId = _units.completeTask(text);
        const UnitAudio audio = _unitAudioFrom(s, s->taskFromMs);
        _detach(_persistUnitRow(s, now, QStringLiteral("task"), start, text, unitId, audio),
                QStringLiteral("Writing a task failed"));
    }
    // After a task closes on an empty live section, the next note's audio begins no earlier than
    // the last text seen, so the task's words stay out of the note slice: noteFromMs 5000 and
    // textSeenMs 12000 give 12000.
    if (!done.isEmpty() && !s->tasks.isOpen() && _ownsEditor(s.get()) &&
        _editor.currentSection().trimmed().isEmpty())
        s->noteFromMs = std::max(s->noteFromMs, s->textSeenMs);
    if (s->tasks.isOpen()) {
        // The start is stamped on the first open only; while a task stays open, later calls keep
        // it.
        if (!s->taskStartedAt) s->taskStartedAt = _clock.now();
        _onCaptureEvent(s, CaptureEvent::openTask);
    } else if (!done.isEmpty()) {
        _onCaptureEvent(s, CaptureEvent::endTask);
    }
}

void RecordingController::_createMeetingRow(const SessionPtr& s, const QDateTime& start) {
    // The future is stored before the insert runs, so a close arriving first can still await it.
    // The promise always gets a result, nullopt on failure, so that await settles either way.
    auto promise = std::make_shared<QPromise<std::optional<Recording>>>();
    promise->start();
    s->pendingMeetingRow = promise->future();
    // Values are passed as coroutine parameters rather than lambda captures, because parameters
    // are copied into the coroutine frame and outlive the lambda object.
    auto write = [](RecordingController* self, SessionPtr session, QDateTime at,
                    std::shared_ptr<QPromise<std::optional<Recording>>> p) -> QCoro::Task<> {
        std::optional<Recording> row;
        try {
            const QString projectId = co_await self->_projectIdFor(session);
            NewRecordingOptions options;
            options.kind = QStringLiteral("meeting");
            options.title = meetingTitle(at);
            // The row starts with no audio, zero duration and no text; _finalizeMeetingRecording
            // fills these in at close.
            row = self->_recordings.insert(QString(), 0, projectId, QString(), options);
        } catch (...) {
            ErrorLog::instance().warn(
                kTag, QStringLiteral("Could not create the meeting row at open (will retry at close)"),
                describeCurrent());
        }
        p->addResult(row);
        p->finish();
    };
    _detach(write(this, s, start, promise), QStringLiteral("Creating a meeting row failed"));
}

QCoro::Task<> RecordingController::_finalizeMeetingRecording(SessionPtr s,
                                                             std::optional<PendingRow> pendingRow,
                                                             QDateTime startedAt, QDateTime endedAt,
                                                             QString text, UnitAudio audio,
                                                             std::optional<int> unitId) {
    try {
        std::optional<QString> slice;
        // A slice needs both the session audio and a valid session start; any slice failure is
        // logged and the row is filed without audio.
        if (!s->sessionAudioPath.isEmpty() && s->startedAt.isValid()) {
            try {
                const Slice cut =
                    co_await _sliceSessionAudio(s, QStringLiteral("meeting"), startedAt, endedAt, audio);
                slice = cut.path;
                _trace(QStringLiteral("CTRL"), QStringLiteral("meeting_slice"),
                       {{QStringLiteral("fromMs"), cut.fromMs},
                        {QStringLiteral("toMs"), cut.toMs},
                        {QStringLiteral("audioAnchored"), audio.audioEndMs.has_value()},
                        {QStringLiteral("textPlaced"), audio.textWindow.has_value()},
                        {QStringLiteral("ok"), slice.has_value()}});
                if (slice) _writeSpeakerSidecarForSlice(audio.turns, *slice, cut.fromMs, cut.toMs);
            } catch (...) {
                ErrorLog::instance().warn(
                    kTag,
                    QStringLiteral("Meeting audio slice failed (non-fatal \u2014 row files without audio)"),
                    describeCurrent());
                slice.reset();
            }
        }

        std::optional<Recording> row;
        // A nullopt here, from a failed insert at open or no pending row at all, leads to
        // inserting a fresh row below.
        if (pendingRow) {
            PendingRow pending = *pendingRow;
            const std::optional<Recording> settled = co_await pending;
            row = settled;
        }
        // The word-placed window wins when known: (30000, 90000) gives 60000. Otherwise wall-clock
        // time is used, 10:00:00 to 10:01:30 giving 90000, and a reversed pair is clamped to 0.
        const qint64 durationMs = audio.textWindow ? audio.textWindow->second - audio.textWindow->first
                                                   : std::max<qint64>(0, startedAt.msecsTo(endedAt));
        QString rowId;
        if (!row) {
            const QString projectId = co_await _projectIdFor(s);
            NewRecordingOptions options;
            options.kind = QStringLiteral("meeting");
            options.title = meetingTitle(startedAt);
            rowId = _recordings.insert(slice.value_or(QString()), durationMs, projectId, text, options).id;
        } else {
            rowId = row->id;
            TranscriptUpdate update;
            update.durationMs = durationMs;
            // The title is set to the same placeholder that the AI title later looks for when
            // replacing.
            update.title = meetingTitle(startedAt);
            if (slice) update.audioPath = *slice;
            _recordings.updateTranscript(rowId, text, update);
        }
        if (unitId && _ownsEditor(s.get())) _units.attachRecording(*unitId, slice.value_or(QString()), rowId);
        // An empty transcript gets no AI title and keeps the time-only one.
        const bool titled = !text.trimmed().isEmpty();
        _trace(QStringLiteral("CTRL"), QStringLiteral("meeting_finalized"),
               {{QStringLiteral("id"), rowId},
                {QStringLiteral("chars"), text.size()},
                {QStringLiteral("audio"), slice.has_value()},
                {QStringLiteral("titleFired"), titled}});
        if (titled)
            _detach(_titleMeetingRecording(rowId, startedAt, text),
                    QStringLiteral("Titling a meeting failed"));
    } catch (...) {
        ErrorLog::instance().warn(
            kTag,
            QStringLiteral("Could not finalize the meeting row (the transcript is still in the "
                           "session; audio in the session recording)"),
            describeCurrent());
    }
}

QCoro::Task<> RecordingController::_titleMeetingRecording(QString rowId, QDateTime startedAt, QString text) {
    try {
        const QString key = co_await _stt.effectiveOpenAiKey();
        const std::optional<QString> title = co_await _ports.titles->generateMeetingTitle(key, text);
        const bool ok = title && !title->trimmed().isEmpty();
        _trace(QStringLiteral("CTRL"), QStringLiteral("meeting_title"),
               {{QStringLiteral("id"), rowId},
                {QStringLiteral("ok"), ok},
                {QStringLiteral("keyPresent"), !key.trimmed().isEmpty()}});
        // A missing or blank result leaves the placeholder; the stored row then reads e.g.
        // "Meeting · 14:05 — <title>" only on success.
        if (!ok) co_return;
        // Only over the placeholder, and the title alone: the user may have renamed the meeting or edited its
        // text while the title was being made, and a placeholder is replaced once.
        const QString placeholder = meetingTitle(startedAt);
        _recordings.replaceGeneratedTitle(rowId, placeholder + QStringLiteral(" \u2014 ") + title->trimmed(),
                                          placeholder);
    } catch (...) {
        ErrorLog::instance().warn(
            kTag, QStringLiteral("Meeting AI title failed (non-fatal \u2014 time-only title kept)"),
            describeCurrent());
    }
}

QCoro::Task<> RecordingController::_deleteOrphanMeetingRow(PendingRow pendingRow) {
    try {
        const std::optional<Recording> row = co_await pendingRow;
        // A failed insert settled as nullopt, so there is nothing to trash.
        if (row) _recordings.moveToTrash(row->id);
    } catch (...) {
        ErrorLog::instance().warn(
            kTag, QStringLiteral("Could not delete the empty meeting row (harmless leftover)"),
            describeCurrent());
    }
}

void RecordingController::_maybeAutoFlipToMeeting(const SessionPtr& s) {
    // Only the latest session owning the live box flips, and never while a meeting or task is
    // already open.
    if (!s || !_isActive(s.get()) || !_ownsEditor(s.get())) return;
    if (s->meetings.isOpen() || s->tasks.isOpen()) return;
    const double minutes = _stt.settings().autoMeetingMinutes;
    // The negated test also rejects NaN; 0 turns the feature off.
    if (!(minutes > 0)) return;
    if (_editor.currentSection().trimmed().isEmpty()) return;
    const QDateTime sectionStart = _editor.sectionStart();
    // With 2.5 minutes, needMs is 150000, so a section begun at 10:00:00 does not flip at 10:02:29
    // but does at 10:02:30.
    const qint64 needMs = std::llround(minutes * 60000.0);
    if (!sectionStart.isValid() || sectionStart.msecsTo(_clock.now()) < needMs) return;

    _trace(QStringLiteral("CTRL"), QStringLiteral("auto_meeting_flip"),
           {{QStringLiteral("startedAt"), sectionStart.toString(Qt::ISODateWithMs)}});
    const QString text = _editor.takeCurrentSection();
    const qsizetype lastBreak = s->transcript.lastIndexOf(kParagraphSep);
    // The section's text now belongs to the meeting, so the session transcript keeps only what
    // lies through its last paragraph separator; with no separator it empties.
    s->transcript = lastBreak >= 0 ? s->transcript.left(lastBreak + 1) : QString();
    s->meetings.openWith(text, sectionStart);
    // The note becomes the meeting, so the meeting audio starts where the note's audio did.
    s->meetingFromMs = s->noteFromMs;
    if (!s->pendingMeetingRow) _createMeetingRow(s, sectionStart);
    _units.upsertOpenMeeting(sectionStart, s->meetings.openText());
    _side.setFreshDictation(false);
}

QCoro::Task<> RecordingController::_closeCapturesAtFinish(SessionPtr s) {
    // Tasks are finished and dispatched before meetings, so a task still open at the stop is
    // written as a row too.
    s->tasks.finish();
    _dispatchTasks(s);
    s->meetings.finish();
    const QList<CompletedMeeting> completed = s->meetings.takeCompleted();
    if (completed.isEmpty()) co_return;
    QList<int> unitIds;
    if (_ownsEditor(s.get())) {
        QList<SessionUnitsNotifier::CompletedMeeting> forUnits;
        for (const CompletedMeeting& m : completed) forUnits.append({m.endedAt, m.startedAt, m.text});
        unitIds = _units.completeMeetings(forUnits);
    }
    // One window from meetingFromMs serves every meeting completed here.
    const UnitAudio audio = _unitAudioFrom(s, s->meetingFromMs);
    for (qsizetype i = 0; i < completed.size(); ++i) {
        const CompletedMeeting& m = completed[i];
        // Only the first meeting takes the row created at open; any later one inserts its own.
        std::optional<PendingRow> pending = std::exchange(s->pendingMeetingRow, std::nullopt);
        // Unit ids pair with meetings by index; without ownership of the live box there are none.
        const std::optional<int> unitId = i < unitIds.size() ? std::optional<int>(unitIds[i]) : std::nullopt;
        co_await _finalizeMeetingRecording(s, pending, m.startedAt, m.endedAt, m.text, audio, unitId);
    }
}

} // namespace quorlin
