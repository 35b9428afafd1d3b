// What the recording controller does for a session once its microphone is closed: words that arrive late go
// to the note they were dictated into, the live note box lets go of the finished note, and blank notes are
// cleaned up only after every pending edit is saved.

#include "session/recording_controller.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "data/transcript/transcript_text_rules.h"
#include "session/recording_controller_session.h"

#include <QCoroSignal>

namespace quorlin {

namespace {
QCoro::Task<std::optional<Recording>> storedRow(RecordingRepository::SingleQuery* query) {
    if (!query->hasResult()) co_await qCoro(query, &WatchedQueryBase::settled);
    co_return query->result();
}
} // namespace

void RecordingController::_keepSinkForLateWords(const SessionPtr& session) {
    if (!_sink || !_sinkOwner || !_ownsEditor(session.get())) return;
    session->lateSink = _sink;
    session->lateSinkOwner = *_sinkOwner;
}

bool RecordingController::_routeLatePart(const SessionPtr& session, const QString& part) {
    if (_isActive(session.get()) || !session->lateSink) return false;
    const int len = int(part.trimmed().size());
    _trace(QStringLiteral("ROUTE"), QStringLiteral("late_to_item"),
           {{QStringLiteral("owner"), session->lateSinkOwner}, {QStringLiteral("len"), len}});
    if (session->lateSink(part)) return true;
    // The note's card is gone (its text is saved): the words go to the stored note itself.
    session->lateSink = nullptr;
    _detach(_appendToStoredNote(session->lateSinkOwner, part),
            QStringLiteral("Adding late words to a note failed"));
    return true;
}

QCoro::Task<> RecordingController::_appendToStoredNote(QString rowId, QString part) {
    if (rowId.isEmpty() || part.trimmed().isEmpty()) co_return;
    auto query = _recordings.watchById(rowId);
    const std::optional<Recording> row = co_await storedRow(query.get());
    if (!row) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Late words for a note that is gone were not kept"));
        co_return;
    }
    const QString stored = transcript_text::ecmaTrimmedEnd(row->transcript);
    const QString text = stored.isEmpty() ? part.trimmed() : stored + QLatin1Char(' ') + part.trimmed();
    TranscriptUpdate update;
    update.title = row->title;
    _recordings.updateTranscript(rowId, text, update);
}

void RecordingController::_clearLiveBoxAfterFinish(const SessionPtr& session) {
    if (!_ownsEditor(session.get()) || _active) return;
    // The box's text is a card now. Emptying it is no edit for the live document.
    disconnect(&_editor, &TranscriptEditor::textChanged, this, &RecordingController::_onEditorChanged);
    _editor.reset();
    connect(&_editor, &TranscriptEditor::textChanged, this, &RecordingController::_onEditorChanged);
    State cleared = _state;
    cleared.liveTranscript.clear();
    _setState(cleared);
}

QCoro::Task<> RecordingController::_finishThenCleanUp(QCoro::Task<> finish,
                                                      QList<QPair<QString, int>> blanks) {
    co_await std::move(finish);
    if (blanks.isEmpty()) co_return;
    // A blank note the user typed or dictated into in the last moment has its save still waiting.
    emit editsFlushRequested();
    co_await _cleanupBlankNotes(std::move(blanks));
}

} // namespace quorlin
