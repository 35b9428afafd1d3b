/*
 * Places text transcribed after a recording's stop into the stored dictation notes where it was
 * spoken. While recording, LateTextTrail counts recorder chunks and, after each dictated part,
 * records an anchor of chunk count, note number and word count. Note rows report through
 * noteClosing, then noteStored or noteFailed, and finishClosed marks the stop's finish as done.
 * mergeLatePiece queues itself behind the previous merge through the _previous latch and waits for
 * _ready, which opens once the finish has closed and no note row is still being written. It then
 * resolves the piece's chunk to a note and word offset and splices the text in with
 * insertAfterWords, or inserts a new dictation row with its own audio slice when no stored row
 * covers that note.
 */
#include "session/late_text.h"

#include "core/async.h"
#include "data/audio/wav_slice.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/repositories/recording_repository.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/transcript_text_rules.h"
#include "session/live_text_merge.h"
#include "session/recording_controller_session.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace quorlin {

namespace {
const QString kTag = QStringLiteral("RecordingController");
const QString kTrace = QStringLiteral("LATE");
const QString kMerged = QStringLiteral("merged");
const QString kNewNote = QStringLiteral("new_note");
const QString kDictation = QStringLiteral("dictation");
const QString kFailed = QStringLiteral("Could not store text transcribed after the stop");

// dictation_late_<from ms>_<to ms>.wav beside the session audio.
QString lateSlicePath(const QString& sessionAudio, const AudioGap& gap) {
    // The slice sits in the same directory as the session audio; a gap from 1500 to 4200 ms is
    // named dictation_late_1500_4200.wav, so two gaps with the same bounds share one path.
    return QFileInfo(sessionAudio)
        .dir()
        .filePath(QStringLiteral("dictation_late_%1_%2.wav").arg(gap.fromMs).arg(gap.toMs));
}

// Reads the row as it stands now: when the watched query has no result yet, it waits once for its
// settled signal, then yields whatever the query holds, which may be no row.
QCoro::Task<std::optional<Recording>> currentRow(RecordingRepository& recordings, QString rowId) {
    auto query = recordings.watchById(rowId);
    if (!query->hasResult()) co_await qCoro(query.get(), &WatchedQueryBase::settled);
    co_return query->result();
}
} // namespace

// The first merge has no predecessor, so the chain's starting latch opens at construction; without
// this, the first mergeLatePiece would wait forever on previous.
LateTextTrail::LateTextTrail() {
    _previous.open();
}

void LateTextTrail::dictated(qsizetype wordsInOpenNote) {
    // _chunks only grows and anchors are appended in call order, so their chunk counts never
    // decrease; targetFor relies on that order to find the last anchor at or before a chunk.
    _anchors.append({_chunks, _notes, wordsInOpenNote});
}

int LateTextTrail::noteClosing() {
    // Note numbers are handed out from zero in call order. The note stays in _writing until
    // noteStored or noteFailed, and while it is there _ready cannot open.
    const int note = _notes++;
    _writing.insert(note);
    return note;
}

void LateTextTrail::noteStored(int note, const QString& rowId) {
    // A second store for the same note replaces the earlier row id.
    _rows.insert(note, rowId);
    _writing.remove(note);
    _maybeReady();
}

void LateTextTrail::noteFailed(int note) {
    // A failed write leaves the note without a row, so a late piece aimed at it becomes a new note
    // instead.
    _writing.remove(note);
    _maybeReady();
}

void LateTextTrail::finishClosed() {
    _finished = true;
    _maybeReady();
}

void LateTextTrail::_maybeReady() {
    // _ready opens only when the finish has closed and no note row is still being written; before
    // finishClosed, no number of stored notes opens it.
    if (_finished && _writing.isEmpty()) _ready.open();
}

// Scans every anchor and keeps the last one whose chunks value is at or below afterChunks.
// Example: with anchors (2 chunks, note 0, 5 words) and (4, note 1, 3 words), afterChunks 3 gives
// note 0 after 5 words, 4 or more gives note 1 after 3 words, and 1 falls through to the start of
// note 0.
LateTextTrail::Target LateTextTrail::targetFor(int afterChunks) const {
    const Anchor* last = nullptr;
    for (const Anchor& a : _anchors)
        if (a.chunks <= afterChunks) last = &a;
    // With no anchors at all, the target is note _notes, the number the next noteClosing would
    // hand out, at word 0.
    if (last) return {last->note, last->words};
    // Before every dictated word: at the start of the first note that got any.
    return {_anchors.isEmpty() ? _notes : _anchors.first().note, 0};
}

// Each step skips one run of white space and then one run of other characters, until afterWords
// words are passed or the text ends; asking for more words than the text has puts the insert at
// the end. Example: "one two three" with afterWords 2 and insert "X" stops after "two" and gives
// "one two X three". Both sides are trimmed and joined by single spaces, so white space at the
// seam collapses to one space and an empty side adds none.
QString insertAfterWords(const QString& text, qsizetype afterWords, const QString& insert) {
    qsizetype i = 0, words = 0;
    const qsizetype n = text.size();
    while (words < afterWords && i < n) {
        while (i < n && transcript_text::isEcmaSpace(text[i])) ++i;
        if (i == n) break;
        while (i < n && !transcript_text::isEcmaSpace(text[i])) ++i;
        ++words;
    }
    const QString before = transcript_text::ecmaTrimmedEnd(text.left(i));
    const QString after = transcript_text::ecmaTrimmed(text.mid(i));
    QStringList parts;
    if (!before.isEmpty()) parts << before;
    parts << insert;
    if (!after.isEmpty()) parts << after;
    return parts.join(u' ');
}

// Puts its own latch into trail._previous before its first suspension, so the next merge to start
// waits on this one; this keeps the merges of one session in call order. The try block covers the
// merge body, so mine still opens at the end when the merge fails.
QCoro::Task<> mergeLatePiece(std::shared_ptr<RecordingSession> session, LatePiece piece,
                             RecordingRepository& recordings) {
    LateTextTrail& trail = session->lateText;
    StreamingLatch previous = trail._previous;
    StreamingLatch mine;
    trail._previous = mine;
    co_await previous.wait();
    // Every merge also waits for _ready, so none lands before the finish has written or given up
    // on the session's note rows and their ids are in _rows.
    const StreamingLatch ready = trail._ready;
    co_await ready.wait();
    try {
        // Spoken commands in audio heard only after the stop cannot open units any more: the words stay.
        const QString text = transcript_text::ecmaTrimmed(stripTaskMarkers(piece.text));
        if (!text.isEmpty()) {
            const LateTextTrail::Target target = trail.targetFor(piece.gap.afterChunks);
            // Empty when the target note has no stored row, for instance after a failed write.
            const QString rowId = trail._rows.value(target.note);
            std::optional<Recording> row;
            if (!rowId.isEmpty()) {
                const std::optional<Recording> found = co_await currentRow(recordings, rowId);
                row = found;
            }
            if (row) {
                // Earlier late pieces in this note pushed its words along; shift counts those
                // words so the offset still lands after the same spoken words. Example: after a
                // first piece of 3 words, a second piece anchored after word 5 goes after word 8.
                const qsizetype shift = trail._insertedWords.value(target.note);
                const QString merged = insertAfterWords(row->transcript, target.afterWords + shift, text);
                TranscriptUpdate update;
                update.title = row->title; // the note keeps its title
                recordings.updateTranscript(row->id, merged, update);
                // The words are counted with the same white-space rule that insertAfterWords walks
                // by, so the next shift matches the text actually stored.
                trail._insertedWords[target.note] = shift + splitTranscriptWords(text).size();
                FormatLog::instance().log(kTrace, kMerged,
                                          {{QStringLiteral("id"), row->id},
                                           {QStringLiteral("afterWords"), target.afterWords + shift},
                                           {QStringLiteral("chars"), text.size()}});
            } else if (session->projectId) {
                // No stored note was open there (nothing was dictated live after the last "new note").
                NewRecordingOptions options;
                options.kind = kDictation;
                // The new note's length is the gap's span: fromMs 1500 and toMs 4200 give 2700 ms.
                const qint64 durationMs = piece.gap.toMs - piece.gap.fromMs;
                const Recording created =
                    recordings.insert(QString(), durationMs, *session->projectId, text, options);
                // Registering the new row for the target note means a later piece aimed at the
                // same note extends this row rather than creating another, and its word count
                // starts that note's shift.
                trail._rows.insert(target.note, created.id);
                trail._insertedWords[target.note] = splitTranscriptWords(text).size();
                FormatLog::instance().log(kTrace, kNewNote, {{QStringLiteral("id"), created.id}});
                // Like every note of a session with one audio file, it gets its stretch of that file.
                if (!session->sessionAudioPath.isEmpty()) {
                    const QString slicePath = lateSlicePath(session->sessionAudioPath, piece.gap);
                    const std::chrono::milliseconds from(piece.gap.fromMs), to(piece.gap.toMs);
                    const QString source = session->sessionAudioPath;
                    // Only a slice that was actually produced is attached; otherwise the new note
                    // stays without audio.
                    const std::optional<QString> cut = co_await sliceWav(from, to, source, slicePath);
                    if (cut) recordings.attachAudio(*cut, created.id);
                }
            }
        }
    } catch (...) {
        ErrorLog::instance().warn(kTag, kFailed, describeException(std::current_exception()));
    }
    mine.open();
}

} // namespace quorlin
