/*
 * Splits each transcript chunk into dictation text, which it returns, and meeting words, which it
 * buffers from a meeting open marker until the next meeting close, meeting open or dictation
 * boundary. The buffer carries across chunks until finish() turns it into a CompletedMeeting
 * stamped with the clock's time as its end and the recorded start; takeCompleted() hands those
 * out. openWith and discardOpenEmpty let the caller start a meeting from existing text or drop one
 * with no words.
 */
#include "data/transcript/meeting_capture.h"

#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/transcript_text_rules.h"

#include <utility>

namespace quorlin {

QString MeetingCapture::feed(const QString& chunk) {
    // No open meeting and no meeting marker: the chunk passes through untouched, without tidying.
    if (!_open && !chunk.contains(kMeetingOpen) && !chunk.contains(kMeetingClose)) return chunk;
    // Adds a space between buffered words and the new chunk unless either side has a break run at
    // the join.
    if (_open) capture_detail::separateFromChunk(_buffer, chunk);

    QString out;
    out.reserve(chunk.size());
    bool dictationSeen = false;
    for (const QChar c : chunk) {
        if (c == kMeetingOpen) {
            finish();
            _open = true;
            _started = _clock->now();
            // Markers become spaces in the dictation text so the words around them do not run
            // together.
            out += u' ';
        } else if (c == kMeetingClose) {
            finish();
            out += u' ';
        } else if (c == kDictationBoundary) {
            finish();
            out += c;
            dictationSeen = true;
        } else if (_open) {
            _buffer += c;
        } else {
            out += c;
            dictationSeen = true;
        }
    }
    // A chunk wholly inside a meeting, or holding only meeting markers, gives "" even though out
    // may hold spaces.
    return dictationSeen ? tidyMarkerGaps(out) : QString();
}

QList<CompletedMeeting> MeetingCapture::takeCompleted() {
    return std::exchange(_completed, {});
}

QString MeetingCapture::openText() const {
    return _open ? capture_detail::trimmedStart(_buffer) : QString();
}

void MeetingCapture::openWith(const QString& text, const QDateTime& start) {
    finish();
    _open = true;
    _started = start;
    _buffer = transcript_text::ecmaTrimmed(text);
}

void MeetingCapture::discardOpenEmpty() {
    if (!_open || !transcript_text::ecmaTrimmed(_buffer).isEmpty()) return;
    _buffer.clear();
    _open = false;
    _started.reset();
}

void MeetingCapture::finish() {
    if (_open) {
        const QString text = transcript_text::ecmaTrimmed(_buffer);
        if (!text.isEmpty()) {
            const QDateTime now = _clock->now();
            // With no recorded start, the meeting starts and ends at the same moment.
            _completed.append({now, _started.value_or(now), text});
        }
    }
    _buffer.clear();
    _open = false;
    _started.reset();
}

} // namespace quorlin
