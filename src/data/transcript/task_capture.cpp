/*
 * Pulls task text out of the transcript stream between task open and close markers and returns the
 * rest; the capture_detail helpers are shared with the meeting capture. An open task also ends at
 * a dictation boundary or a meeting marker, which stays in the output so the meeting capture can
 * still see it. Unlike the meeting capture, feed always returns the tidied text, even when every
 * character went into the task.
 */
#include "data/transcript/task_capture.h"

#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/transcript_text_rules.h"

#include <utility>

namespace quorlin {

namespace capture_detail {

void separateFromChunk(QString& buffer, const QString& chunk) {
    // Example: buffer "buy milk" and chunk "and eggs" become "buy milk and eggs" once feed appends
    // the chunk.
    if (!buffer.isEmpty() && trailingBreakRun(buffer).isEmpty() && leadingBreakRun(chunk).isEmpty())
        buffer += u' ';
}

QString trimmedStart(const QString& text) {
    qsizetype begin = 0;
    while (begin < text.size() && transcript_text::isEcmaSpace(text[begin])) ++begin;
    return text.mid(begin);
}

} // namespace capture_detail

QString TaskCapture::feed(const QString& chunk) {
    if (!_open && !chunk.contains(kTaskOpen) && !chunk.contains(kTaskClose)) return chunk;
    if (_open) capture_detail::separateFromChunk(_buffer, chunk);

    QString out;
    out.reserve(chunk.size());
    for (const QChar c : chunk) {
        if (c == kTaskOpen) {
            finish();
            _open = true;
            out += u' ';
        } else if (c == kTaskClose) {
            finish();
            out += u' ';
        } else if (c == kDictationBoundary || c == kMeetingOpen || c == kMeetingClose) {
            finish();
            out += c;
        } else if (_open) {
            _buffer += c;
        } else {
            out += c;
        }
    }
    return tidyMarkerGaps(out);
}

QList<QString> TaskCapture::takeCompleted() {
    return std::exchange(_completed, {});
}

QString TaskCapture::openText() const {
    return _open ? capture_detail::trimmedStart(_buffer) : QString();
}

void TaskCapture::finish() {
    if (_open) {
        const QString text = transcript_text::ecmaTrimmed(_buffer);
        // A task that is empty after trimming is dropped instead of completed.
        if (!text.isEmpty()) _completed.append(text);
    }
    _buffer.clear();
    _open = false;
}

} // namespace quorlin
