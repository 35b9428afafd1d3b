#pragma once

#include "core/clock.h"
#include "data/transcript/task_capture.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace quorlin {

struct CompletedMeeting {
    QDateTime endedAt;
    QDateTime startedAt;
    QString text;
    bool operator==(const CompletedMeeting&) const = default;
};

// Takes the words between a meeting open and a meeting close marker out of the chunk stream. A meeting also
// ends at a new note and at the next meeting open. Unlike the task capture, a chunk that lies wholly inside a
// meeting yields "" (no dictation text), so the session can tell a meeting's words from an empty note part.
// Start and end times come from the injected clock, in local time.
class MeetingCapture {
public:
    explicit MeetingCapture(const Clock& clock) : _clock(&clock) {}

    // The dictation text outside meetings, or "" when the chunk held none.
    QString feed(const QString& chunk);
    // The finished meetings, oldest first; the list is emptied.
    QList<CompletedMeeting> takeCompleted();
    // The open meeting's words so far (no leading white space), or "".
    QString openText() const;
    bool isOpen() const { return _open; }
    // Start of the open meeting, if one is open.
    std::optional<QDateTime> started() const { return _started; }
    // Closes an open meeting, then opens one that begins with the trimmed text (a note turning into a meeting).
    void openWith(const QString& text, const QDateTime& start);
    // Drops an open meeting that has no words yet, without completing it.
    void discardOpenEmpty();
    // Closes an open meeting; it becomes a finished meeting unless it has no words.
    void finish();

private:
    const Clock* _clock;
    bool _open = false;
    std::optional<QDateTime> _started;
    QString _buffer;
    QList<CompletedMeeting> _completed;
};

} // namespace quorlin
