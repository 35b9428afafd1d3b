#pragma once

#include <QList>
#include <QString>

namespace quorlin {

// What the captures tell the recording session after a chunk, so it can steer command listening.
enum class CaptureEvent { sessionStart, newDictation, endDictation, openTask, endTask, openMeeting, endMeeting };

// Takes the words between a task open and a task close marker out of the chunk stream and keeps each
// finished task until the session takes it. A task also ends at a new note, at any meeting marker and at
// the next task open, so a forgotten "end task" never swallows the rest of the dictation.
class TaskCapture {
public:
    // The chunk without the words of tasks; other markers pass through.
    QString feed(const QString& chunk);
    // The finished tasks, oldest first; the list is emptied.
    QList<QString> takeCompleted();
    // The open task's words so far (no leading white space), or "".
    QString openText() const;
    bool isOpen() const { return _open; }
    // Closes an open task; its trimmed words become a finished task unless there are none.
    void finish();

private:
    bool _open = false;
    QString _buffer;
    QList<QString> _completed;
};

namespace capture_detail {
// Chunks arrive without the space between them: one is put into the buffer unless either side of the
// joint already has a break.
void separateFromChunk(QString& buffer, const QString& chunk);
QString trimmedStart(const QString& text);
} // namespace capture_detail

} // namespace quorlin
