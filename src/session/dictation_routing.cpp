// The chunk pipeline of the recording controller: how final text of an engine is split into tasks,
// meetings and notes, where dictated words land, and how closed notes become rows with audio and titles.

#include "session/recording_controller.h"

#include "core/async.h"
#include "data/audio/wav_slice.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/transcript_text_rules.h"
#include "data/transcript/voice_commands.h"
#include "session/live_text_merge.h"
#include "session/recording_controller_session.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <chrono>

namespace quorlin {

namespace {

QString describeCurrent() {
    // Describes the exception being handled, so it only has meaning inside a catch block.
    return describeException(std::current_exception());
}

bool isNoteBreak(QChar c) {
    // Both markers end the current note. A close marker also ends dictation rather than starting a
    // new note.
    return c == kDictationBoundary || c == kDictationClose;
}

// The first result of a watched query (it may still be reading on the background reader).
QCoro::Task<std::optional<Recording>> firstValue(RecordingRepository::SingleQuery* query) {
    // Returns at once when a result is already there; otherwise it waits for settled and then
    // reads whatever result the query holds.
    if (!query->hasResult()) co_await qCoro(query, &WatchedQueryBase::settled);
    co_return query->result();
}

// Room kept before a unit's first word: a word's reported start may fall a little after its onset.
constexpr qint64 kSliceLeadMs = 250;

} // namespace

RecordingController::UnitAudio RecordingController::_unitAudioFrom(const SessionPtr& s, qint64 fromMs,
                                                                  std::optional<qint64> toMs) const {
    // Each part of the unit's audio is filled in only if the session supplies that source; a
    // missing source leaves the field unset.
    UnitAudio audio;
    if (s->recordedAudio) audio.audioEndMs = s->recordedAudio();
    if (s->speakerTurns) audio.turns = s->speakerTurns();
    if (s->transcribedAudio) {
        // Example: fromMs 1,000 with 5,000 ms transcribed and no toMs gives the window 750..5,000.
        // With fromMs 100 the start clamps to 0. A toMs earlier than fromMs minus 250 pulls the
        // start down to it, giving an empty window, and a negative toMs becomes 0.
        const qint64 to = std::max<qint64>(0, toMs.value_or(s->transcribedAudio()));
        const qint64 from = std::clamp<qint64>(fromMs - kSliceLeadMs, 0, to);
        audio.textWindow = std::make_pair(from, to);
        // The room kept before the first word may hold the end of the previous unit's last word: a speaker
        // turn that ends there was spoken before this unit and does not name one of its speakers.
        audio.turns.removeIf([fromMs](const SpeakerTurn& turn) { return turn.end <= fromMs; });
    }
    return audio;
}

void RecordingController::_appendChunk(const SessionPtr& s, const QString& chunk) {
    if (s->transcribedAudio) {
        // The chunk's audio starts where the previous text ended. textSeenMs only grows, so a
        // transcribed position that goes backwards does not move it back.
        s->chunkFromMs = s->textSeenMs;
        s->textSeenMs = std::max(s->textSeenMs, s->transcribedAudio());
    }
    // Dictation spoken before a task in the same chunk is routed before the task ends and command listening
    // changes, so it lands where it was dictated.
    const qsizetype taskOpen = s->tasks.isOpen() ? -1 : chunk.indexOf(kTaskOpen);
    if (taskOpen > 0) {
        _appendChunkPart(s, chunk.left(taskOpen));
        _appendChunkPart(s, chunk.mid(taskOpen));
        return;
    }
    _appendChunkPart(s, chunk);
}

void RecordingController::_appendChunkPart(const SessionPtr& s, const QString& chunk) {
    const bool owns = _ownsEditor(s.get());
    // While the editor owner is command listening with a task or meeting open, the chunk is
    // dropped whole: it reaches neither the task, the meeting nor the transcript.
    if (owns && _side.commandListening() && (s->meetings.isOpen() || s->tasks.isOpen())) return;

    const QString text = s->stripPunctuation ? stripPunctuation(chunk) : chunk;
    // A task not yet open takes this chunk's start as its audio start, so a task that opens here
    // begins at the chunk.
    if (!s->tasks.isOpen()) s->taskFromMs = s->chunkFromMs;
    // The task splitter keeps task text and returns the rest, which goes on to meeting and
    // dictation routing.
    const QString rest = s->tasks.feed(text);
    _dispatchTasks(s);
    // When a task is open, an open meeting with no text yet is dropped.
    if (s->tasks.isOpen() && s->meetings.isOpen()) s->meetings.discardOpenEmpty();

    const bool meetingWasOpen = s->meetings.isOpen();
    const QString dictation = s->meetings.feed(rest);
    const QList<CompletedMeeting> completed = s->meetings.takeCompleted();
    // The meeting's audio start moves to this chunk when a meeting opens here, or when one
    // completed and another is still open, which means a new meeting began in the same chunk.
    if (s->meetings.isOpen() && (!meetingWasOpen || !completed.isEmpty())) s->meetingFromMs = s->chunkFromMs;
    // Each open meeting gets one pending row, kept until the meeting completes or the row is
    // deleted as an orphan.
    if (s->meetings.isOpen() && !s->pendingMeetingRow)
        _createMeetingRow(s, s->meetings.started().value_or(_clock.now()));

    QList<int> unitIds;
    // Only the editor owner records completed meetings as units. Ids match the completed meetings
    // by index; a missing id becomes nullopt.
    if (owns && !completed.isEmpty()) {
        QList<SessionUnitsNotifier::CompletedMeeting> forUnits;
        for (const CompletedMeeting& m : completed) forUnits.append({m.endedAt, m.startedAt, m.text});
        unitIds = _units.completeMeetings(forUnits);
    }
    UnitAudio audio;
    // One audio window is shared by every meeting completed in this chunk. It starts at the
    // meeting's start if one was open before the chunk, otherwise at the chunk's start.
    if (!completed.isEmpty()) audio = _unitAudioFrom(s, meetingWasOpen ? s->meetingFromMs : s->chunkFromMs);
    for (qsizetype i = 0; i < completed.size(); ++i) {
        const CompletedMeeting& m = completed[i];
        // The pending row goes to the first meeting completed here; any later ones in the same
        // chunk get nullopt.
        std::optional<PendingRow> pending = std::exchange(s->pendingMeetingRow, std::nullopt);
        const std::optional<int> unitId = i < unitIds.size() ? std::optional<int>(unitIds[i]) : std::nullopt;
        _detach(_finalizeMeetingRecording(s, pending, m.startedAt, m.endedAt, m.text, audio, unitId),
                QStringLiteral("Finalizing a meeting failed"));
    }
    // Once a meeting closes and none is open, the next note's audio starts no earlier than the
    // text seen so far. For the editor owner this happens only when the live box holds no note
    // text.
    if (!completed.isEmpty() && !s->meetings.isOpen() && (!owns || _editor.currentSection().trimmed().isEmpty()))
        s->noteFromMs = std::max(s->noteFromMs, s->textSeenMs);

    if (owns) {
        if (s->meetings.isOpen()) {
            _units.upsertOpenMeeting(s->meetings.started().value_or(_clock.now()), s->meetings.openText());
            _side.setFreshDictation(false);
            _onCaptureEvent(s, CaptureEvent::openMeeting);
        } else {
            _units.discardOpenMeeting();
            // A row still pending here belongs to a meeting that is no longer open and did not
            // complete, so it is deleted.
            if (s->pendingMeetingRow) {
                const PendingRow orphan = *std::exchange(s->pendingMeetingRow, std::nullopt);
                _detach(_deleteOrphanMeetingRow(orphan),
                        QStringLiteral("Deleting an empty meeting row failed"));
            }
        }
        if (s->tasks.isOpen()) {
            _units.upsertOpenTask(s->tasks.openText());
            _side.setFreshDictation(false);
            _onCaptureEvent(s, CaptureEvent::openTask);
        } else {
            _units.discardOpenTask();
        }
    }
    // endMeeting is reported only when meetings completed and neither a meeting nor a task is left
    // open.
    if (!completed.isEmpty() && !s->meetings.isOpen() && !s->tasks.isOpen())
        _onCaptureEvent(s, CaptureEvent::endMeeting);

    _appendDictationText(s, dictation);

    // Only the active session, with non-blank text left after tasks, counts as a new chunk for the
    // side state.
    if (_isActive(s.get()) && !rest.trimmed().isEmpty()) {
        _side.setLastChunkAt(_clock.now());
        _side.clearSegmentError();
    }
}

void RecordingController::_appendDictationText(const SessionPtr& s, const QString& text) {
    if (text.isEmpty()) return;
    const qsizetype send = text.indexOf(kClaudeSend);
    if (send >= 0) {
        // Notes before the command are split as usual; whatever follows it is not kept.
        _appendDictationText(s, text.left(send));
        // The request is made after the text before the command has been routed, so that text is
        // in place first.
        _requestSendToAssistant(s);
        return;
    }
    QString part;
    qsizetype i = 0;
    // Characters are gathered into part until a run of break markers. Each run closes one note,
    // and the close counts as a close if any marker in the run is a close marker. Example: "a",
    // two boundaries, "c" adds "a", closes once without close, then adds "c".
    while (i < text.size()) {
        if (!isNoteBreak(text[i])) {
            part.append(text[i]);
            ++i;
            continue;
        }
        _appendDictationPart(s, part);
        part.clear();
        const qsizetype at = i;
        bool close = false;
        while (i < text.size() && isNoteBreak(text[i])) {
            if (text[i] == kDictationClose) close = true;
            ++i;
        }
        // With words of the next note in the same chunk, the note ends where its share of the text does.
        if (s->transcribedAudio && !text.mid(i).trimmed().isEmpty()) {
            // Example: chunk from 10,000 ms, text seen to 14,000 ms, 40 characters with the break
            // at 10: noteCloseAtMs = 10,000 + 4,000 × 10 / 40 = 11,000.
            const qint64 span = std::max<qint64>(0, s->textSeenMs - s->chunkFromMs);
            s->noteCloseAtMs = s->chunkFromMs + span * at / text.size();
        }
        _closeDictation(s, close);
        // Reset so a later close without a split ends at the transcribed position.
        s->noteCloseAtMs.reset();
    }
    _appendDictationPart(s, part);
}

void RecordingController::_appendDictationPart(const SessionPtr& s, const QString& part) {
    // Parts rejected by keepDictationPart are dropped before anything is recorded.
    if (!keepDictationPart(part)) return;
    const bool owns = _ownsEditor(s.get());
    const int len = int(part.trimmed().size());
    // While command listening, the editor owner's words are not kept; they are only checked for
    // the play-listening command.
    if (owns && _side.commandListening()) {
        _trace(QStringLiteral("ROUTE"), QStringLiteral("dropped_command_listening"),
               {{QStringLiteral("len"), len}});
        if (matchesPlayListeningCommand(part)) _requestPlayListening();
        return;
    }
    // The session transcript takes the part before late routing and the owner check, so it keeps
    // words that no editor shows.
    s->transcript = appendTranscriptChunk(s->transcript, part);
    if (_routeLatePart(s, part)) return;
    if (!owns) {
        _trace(QStringLiteral("ROUTE"), QStringLiteral("not_editor_owner"), {{QStringLiteral("len"), len}});
        return;
    }
    // With no item sink, words go to the live box, and the late-text tracker is told the word
    // count of the current section.
    if (!_sink) {
        _trace(QStringLiteral("ROUTE"), QStringLiteral("to_new_note_box"), {{QStringLiteral("len"), len}});
        _editor.appendFinalChunk(part);
        s->lateText.dictated(splitTranscriptWords(_editor.currentSection()).size());
    } else {
        _trace(QStringLiteral("ROUTE"), QStringLiteral("to_item_sink"),
               {{QStringLiteral("owner"), _sinkOwner.value_or(QString())}, {QStringLiteral("len"), len}});
        _sink(part);
    }
    if (len > 0) _side.setFreshDictation(false);
}

std::optional<int> RecordingController::_closeDictation(const SessionPtr& s, bool close, bool forCursorMove) {
    // Each non-blank transcript ends with one paragraph separator per closed note; trailing
    // whitespace is trimmed first.
    if (!s->transcript.trimmed().isEmpty() && !s->transcript.endsWith(kParagraphSep))
        s->transcript = transcript_text::ecmaTrimmedEnd(s->transcript) + kParagraphSep;

    std::optional<int> unitId;
    if (_ownsEditor(s.get())) {
        const QString section = _editor.currentSection();
        const bool hasText = !section.trimmed().isEmpty();
        // A caret move is what bound the sink; the other closes end the note being written into.
        if (!forCursorMove) _unbindSink();
        if (hasText) {
            const QDateTime end = _clock.now();
            const QDateTime start = _editor.sectionStart();
            const QString text = transcript_text::ecmaTrimmedEnd(section);
            unitId = _units.addClosedDictation(end, start, text);
            // The note's audio runs from noteFromMs to noteCloseAtMs, or to the end of the
            // transcribed audio when no split point was set.
            const UnitAudio audio = _unitAudioFrom(s, s->noteFromMs, s->noteCloseAtMs);
            _detach(_persistUnitRow(s, end, QStringLiteral("dictation"), start, text, unitId, audio),
                    QStringLiteral("Writing a note failed"));
        }
        // The next note starts at this note's end and never earlier than the current start.
        if (s->transcribedAudio)
            s->noteFromMs = std::max(s->noteFromMs, s->noteCloseAtMs.value_or(s->transcribedAudio()));
        _editor.appendParagraphBreak();
        if (close) {
            _side.setFreshDictation(false);
            _onCaptureEvent(s, CaptureEvent::endDictation);
        } else {
            // Closing a blank box right after a fresh note still posts a blank note, so repeated
            // boundaries each leave a note.
            if (!hasText && _side.freshDictation()) _postBlankNote(s);
            _side.setFreshDictation(true);
            _side.setCursorToNewNote(_side.cursorToNewNote() + 1);
            _onCaptureEvent(s, CaptureEvent::newDictation);
        }
        // The stack snaps only when text was written or a new note begins, and never for
        // caret-move closes.
        if ((hasText || !close) && !forCursorMove) _snapStack();
    }
    // The live cloud starts a new section on every close, whether or not this session owns the
    // editor.
    _ports.liveCloud->newSection();
    return unitId;
}

std::optional<int> RecordingController::_postBlankNote(const SessionPtr& s) {
    _trace(QStringLiteral("ROUTE"), QStringLiteral("blank_note_posted"));
    _side.setFreshDictation(false);
    const QDateTime now = _clock.now();
    // A blank note is a closed unit that starts and ends now and has no text.
    const int unitId = _units.addClosedDictation(now, now, QString());
    _detach(_persistUnitRow(s, now, QStringLiteral("dictation"), now, QString(), unitId, UnitAudio{}),
            QStringLiteral("Writing a blank note failed"));
    return unitId;
}

QCoro::Task<> RecordingController::_persistUnitRow(SessionPtr s, QDateTime end, QString kind, QDateTime start,
                                                   QString text, std::optional<int> unitId, UnitAudio audio) {
    // Late text finds the note by the order non-blank notes are written in.
    std::optional<int> lateNote;
    // The late-note slot is claimed before the insert so slots follow the write order. It is
    // released as failed at the end unless noteStored consumed it.
    if (kind == QLatin1String("dictation") && !text.trimmed().isEmpty()) lateNote = s->lateText.noteClosing();
    try {
        const QString projectId = co_await _projectIdFor(s);
        NewRecordingOptions options;
        options.kind = kind;
        // Example: a text window of 750..5,000 gives 4,250 ms. Without a window, the wall-clock
        // time from start to end is used, at least 0.
        const qint64 durationMs = audio.textWindow ? audio.textWindow->second - audio.textWindow->first
                                                   : std::max<qint64>(0, start.msecsTo(end));
        const Recording row = _recordings.insert(QString(), durationMs, projectId, text, options);
        if (lateNote) s->lateText.noteStored(*std::exchange(lateNote, std::nullopt), row.id);
        _trace(QStringLiteral("CTRL"), QStringLiteral("unit_row"),
               {{QStringLiteral("kind"), kind},
                {QStringLiteral("id"), row.id},
                {QStringLiteral("chars"), text.size()}});
        if (unitId && _ownsEditor(s.get())) _units.attachRecording(*unitId, QString(), row.id);
        const bool blank = text.trimmed().isEmpty();
        // Blank dictation rows are remembered with their unit ids so _cleanupBlankNotes can remove
        // them later.
        if (kind == QLatin1String("dictation") && blank && unitId) _blankNotes.append({row.id, *unitId});
        if (kind == QLatin1String("dictation") && !blank)
            _detach(_titleDictationRecording(row.id, text), QStringLiteral("Titling a note failed"));

        // Audio is cut only when the session has an audio file and the unit has a valid start.
        if (!s->sessionAudioPath.isEmpty() && start.isValid()) {
            Slice slice;
            try {
                const Slice cut = co_await _sliceSessionAudio(s, kind, start, end, audio);
                slice = cut;
            } catch (...) {
                slice.path.reset();
            }
            qint64 kb = 0;
            if (slice.path) kb = QFileInfo(*slice.path).size() / 1024;
            _trace(QStringLiteral("CTRL"), QStringLiteral("unit_slice"),
                   {{QStringLiteral("kind"), kind},
                    {QStringLiteral("fromMs"), slice.fromMs},
                    {QStringLiteral("toMs"), slice.toMs},
                    {QStringLiteral("kb"), kb}});
            if (slice.path) {
                _writeSpeakerSidecarForSlice(audio.turns, *slice.path, slice.fromMs, slice.toMs);
                _recordings.attachAudio(*slice.path, row.id);
                if (unitId && _ownsEditor(s.get())) _units.attachRecording(*unitId, *slice.path, row.id);
            }
        }
    } catch (...) {
        ErrorLog::instance().warn(
            kTag,
            QStringLiteral("Could not persist the %1 unit row (the words are already in the transcript)")
                .arg(kind),
            describeCurrent());
    }
    if (lateNote) s->lateText.noteFailed(*lateNote);
}

QCoro::Task<RecordingController::Slice>
RecordingController::_sliceSessionAudio(SessionPtr s, QString prefix, QDateTime start, QDateTime end,
                                        UnitAudio audio) {
    Slice slice;
    if (s->sessionAudioPath.isEmpty() || !s->startedAt.isValid()) co_return slice;
    // The file stamp is the start time in milliseconds, times 1,000, written in base 36.
    const QString stamp = QString::number(start.toMSecsSinceEpoch() * 1000, 36);
    const QDir dir = QFileInfo(s->sessionAudioPath).dir();
    // Units that begin in the same millisecond (notes split inside one result) each get their own file: a
    // slice never replaces another unit's audio, on disk or still being cut.
    QString file = dir.filePath(prefix + QLatin1Char('_') + stamp + QStringLiteral(".wav"));
    // Example: if note_stamp.wav exists or is being cut, note_stamp_2.wav is tried, then
    // note_stamp_3.wav, and so on.
    for (int n = 2; _slicesBeingCut.contains(file) || QFileInfo::exists(file); ++n)
        file = dir.filePath(prefix + QLatin1Char('_') + stamp + QLatin1Char('_') + QString::number(n) +
                            QStringLiteral(".wav"));
    std::optional<std::chrono::milliseconds> audioEnd;
    if (audio.audioEndMs) audioEnd = std::chrono::milliseconds(*audio.audioEndMs);
    auto window = sliceWindowFor(audioEnd, end, s->startedAt, start);
    // A text window, when there is one, replaces the window worked out from clock times.
    if (audio.textWindow)
        window = {std::chrono::milliseconds(audio.textWindow->first),
                  std::chrono::milliseconds(audio.textWindow->second)};
    slice.fromMs = window.first.count();
    slice.toMs = window.second.count();
    const QString source = s->sessionAudioPath;
    // The name stays reserved while the cut is awaited. It is released whether the cut succeeds or
    // throws, and any exception is rethrown only after that.
    _slicesBeingCut.insert(file);
    std::optional<QString> written;
    std::exception_ptr failure;
    try {
        written = co_await sliceWav(window.first, window.second, source, file);
    } catch (...) {
        failure = std::current_exception();
    }
    _slicesBeingCut.remove(file);
    if (failure) std::rethrow_exception(failure);
    slice.path = written;
    co_return slice;
}

void RecordingController::_writeSpeakerSidecarForSlice(const QList<SpeakerTurn>& all, const QString& slicePath,
                                                       qint64 fromMs, qint64 toMs) {
    try {
        // A sidecar is written only when some speaker turns fall inside the slice's window.
        if (slicePath.isEmpty() || all.isEmpty()) return;
        const QList<SpeakerTurn> turns = sliceTurns(all, fromMs, toMs);
        if (turns.isEmpty()) return;
        // A few hundred bytes: written at once rather than handed to a worker.
        QSaveFile file(speakerSidecarPath(slicePath));
        const QByteArray json = encodeSpeakerSidecar(turns).toUtf8();
        // QSaveFile makes the sidecar appear only after every byte is written and committed.
        if (!file.open(QIODevice::WriteOnly) || file.write(json) != json.size() || !file.commit()) {
            ErrorLog::instance().warn(kTag, QStringLiteral("slice speaker sidecar write failed (non-fatal)"),
                                      file.errorString());
            return;
        }
        _trace(
            QStringLiteral("SPEAKERS"), QStringLiteral("slice_sidecar"),
            {{QStringLiteral("turns"), turns.size()}, {QStringLiteral("speakers"), distinctSpeakers(turns)}});
    } catch (...) {
        // the slice stands without its speakers
    }
}

QCoro::Task<> RecordingController::_titleDictationRecording(QString rowId, QString text) {
    try {
        const QString key = co_await _stt.effectiveOpenAiKey();
        // The title the new one may replace: if the user retitles the note while this one is made, theirs stays.
        const std::optional<QString> before = _recordings.currentTitle(rowId);
        // Nothing is generated when currentTitle gives no value.
        if (!before) co_return;
        const std::optional<QString> title = co_await _ports.titles->generateSnipTitle(key, text);
        const bool ok = title && !title->trimmed().isEmpty();
        _trace(QStringLiteral("CTRL"), QStringLiteral("dictation_title"),
               {{QStringLiteral("id"), rowId},
                {QStringLiteral("ok"), ok},
                {QStringLiteral("keyPresent"), !key.trimmed().isEmpty()}});
        if (!ok) co_return;
        // The title alone: the note may have been edited since `text` was read.
        _recordings.replaceGeneratedTitle(rowId, title->trimmed(), before);
    } catch (...) {
        ErrorLog::instance().warn(
            kTag, QStringLiteral("Dictation AI title failed (non-fatal \u2014 fallback title kept)"),
            describeCurrent());
    }
}

QCoro::Task<> RecordingController::retitleNoteAsync(QString rowId, QString text) {
    // An empty id or blank text leaves the title as it is.
    if (rowId.isEmpty() || text.trimmed().isEmpty()) co_return;
    try {
        auto query = _recordings.watchById(rowId);
        const std::optional<Recording> row = co_await firstValue(query.get());
        if (!row) co_return;
        // Only rows with the dictation kind, or with no kind, are retitled.
        if (!row->kind.isEmpty() && row->kind != QLatin1String("dictation")) co_return;
        co_await _titleDictationRecording(rowId, text);
    } catch (...) {
        // a note keeps its title
    }
}

QCoro::Task<> RecordingController::_cleanupBlankNotes(QList<QPair<QString, int>> notes) {
    for (const auto& [rowId, unitId] : notes) {
        try {
            auto query = _recordings.watchById(rowId);
            const std::optional<Recording> row = co_await firstValue(query.get());
            // A note that has gained text or audio since it was posted is kept.
            if (!row || !row->transcript.trimmed().isEmpty() || !row->audioPath.isEmpty() ||
                !row->audioKey.isEmpty())
                continue;
            // Purging takes a recording out of the trash for good, so it goes through the trash first.
            if (!_recordings.moveToTrash(rowId)) continue;
            co_await _recordings.purgeNow(rowId);
            // The unit is removed only after the purge has finished without throwing.
            _units.removeUnit(unitId);
            _trace(QStringLiteral("ROUTE"), QStringLiteral("blank_note_destroyed"),
                   {{QStringLiteral("id"), rowId}});
        } catch (...) {
            // the next blank note is still cleaned up
        }
    }
}

// ---- the note in the live box and the inline editors of stored notes ----

void RecordingController::_unbindSink() {
    _sink = nullptr;
    _sinkOwner.reset();
}

void RecordingController::setLiveAppendSink(const QString& owner, const QJSValue& sink) {
    QJSValue fn = sink;
    // A card that went away leaves a function whose editor is gone: the call fails.
    _bindSink(owner, [fn](const QString& part) mutable {
        // The sink reports failure when the function is no longer callable or its call returns an
        // error.
        return fn.isCallable() && !fn.call({QJSValue(part)}).isError();
    });
}

void RecordingController::setLiveAppendSink(const QString& owner, std::function<void(const QString&)> sink) {
    _bindSink(owner, [sink = std::move(sink)](const QString& part) {
        sink(part);
        return true;
    });
}

void RecordingController::_bindSink(const QString& owner, std::function<bool(const QString&)> sink) {
    // Binding a different owner asks for the live note to be closed as a caret move. Rebinding the
    // same owner only replaces the function.
    if (_sinkOwner != owner) {
        _trace(QStringLiteral("ROUTE"), QStringLiteral("sink_bound"), {{QStringLiteral("id"), owner}});
        _requestCloseDictationForCursorMove();
    }
    _sink = std::move(sink);
    _sinkOwner = owner;
}

void RecordingController::clearLiveAppendSink(const QString& owner) {
    // Only the current owner can clear the sink, so a clear from an older card leaves a newer
    // binding in place.
    if (_sinkOwner != owner) return;
    _trace(QStringLiteral("ROUTE"), QStringLiteral("sink_cleared"), {{QStringLiteral("id"), owner}});
    _unbindSink();
}

void RecordingController::claimLiveNoteFocus() {
    if (!_sinkOwner) return;
    _trace(QStringLiteral("ROUTE"), QStringLiteral("sink_cleared_by_live_box"),
           {{QStringLiteral("id"), *_sinkOwner}});
    _unbindSink();
}

void RecordingController::_requestCloseDictationForCursorMove() {
    // Only one close is queued at a time. The active session must own the editor, no task or
    // meeting may be open, and a blank box that is not a fresh note has nothing to close.
    if (_closeForCursorMovePending) return;
    if (!_active || _active != _editorSession) return;
    if (_active->tasks.isOpen() || _active->meetings.isOpen()) return;
    const bool boxBlank = _editor.currentSection().trimmed().isEmpty();
    if (boxBlank && !_side.freshDictation()) return;
    _closeForCursorMovePending = true;
    // The close runs on the next event-loop turn, so repeated requests within one turn lead to a
    // single close.
    QTimer::singleShot(0, this, [this] { _closeForCursorMoveNow(); });
}

void RecordingController::_closeForCursorMoveNow() {
    try {
        if (_active && _active == _editorSession) {
            const bool listening = _side.commandListening();
            std::optional<int> unitId;
            if (_editor.currentSection().trimmed().isEmpty()) {
                // A blank box reaches here only as a fresh note, which is posted as a blank note.
                unitId = _postBlankNote(_active);
            } else {
                _trace(QStringLiteral("ROUTE"), QStringLiteral("close_note_cursor_moved"));
                unitId = _closeDictation(_active, true, true);
            }
            if (unitId) _units.setSnapSuppressedUnit(unitId);
            // Command listening is set back to what it was before the close.
            _setCommandListening(listening);
        }
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Closing the note for a caret move failed"),
                                  describeCurrent());
    }
    // The flag is cleared even after an exception, so later caret moves can request a close again.
    _closeForCursorMovePending = false;
}

// ---- create chips ----

QCoro::Task<> RecordingController::triggerUnitActionAsync(UnitAction action) {
    // Starts recording first. If recording still has not begun after that, the action is dropped.
    if (_state.phase != Phase::recording) {
        co_await beginRecordingAsync();
        if (_state.phase != Phase::recording) co_return;
    }
    const char* name = action == UnitAction::newDictation ? "newDictation"
                       : action == UnitAction::newTask    ? "newTask"
                                                          : "newMeeting";
    _trace(QStringLiteral("CTRL"), QStringLiteral("action_chip"),
           {{QStringLiteral("action"), QString::fromLatin1(name)}});
    if (_active) {
        const QChar marker = action == UnitAction::newDictation ? kDictationBoundary
                             : action == UnitAction::newTask    ? kTaskOpen
                                                                : kMeetingOpen;
        // The chip feeds its single marker character through the same chunk pipeline as spoken
        // text, so it acts like the spoken marker.
        _appendChunk(_active, QString(marker));
    }
    _snapStack();
}

} // namespace quorlin
