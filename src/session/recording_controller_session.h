#pragma once

#include "data/rows/recording.h"
#include "data/transcript/meeting_capture.h"
#include "data/transcript/speaker_turns.h"
#include "data/transcript/task_capture.h"
#include "session/late_text.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace quorlin {

// One start of the recording controller. Callbacks of recorders and streams hold it and compare it with the
// controller's active and editor sessions before they act, so a stopped session finishing in the background
// keeps writing its own rows but never the next session's note box.
struct RecordingSession {
    RecordingSession(int number, const Clock& clock) : id(number), meetings(clock) {}

    const int id;
    QString transcript; // the whole session's dictation, chunk by chunk
    std::optional<Recording> lastSegmentRow;
    TaskCapture tasks;
    MeetingCapture meetings;
    // The meeting row written when the open meeting began (settles with nothing when that write failed).
    std::optional<QFuture<std::optional<Recording>>> pendingMeetingRow;
    QDateTime startedAt;
    // Deepgram and the on-device engine keep one audio file for the whole session; notes and meetings are cut
    // from it while it grows.
    QString sessionAudioPath;
    std::function<qint64()> recordedAudio;
    std::function<QList<SpeakerTurn>()> speakerTurns;
    // How far into the session audio the text delivered so far reaches (ms); units are placed by it when set.
    std::function<qint64()> transcribedAudio;
    qint64 textSeenMs = 0;    // the text position after the latest chunk
    qint64 chunkFromMs = 0;   // the text position before the latest chunk
    qint64 noteFromMs = 0;    // where the note being dictated begins
    std::optional<qint64> noteCloseAtMs; // where a note closed mid-chunk ends, estimated by its text's share
    qint64 taskFromMs = 0;    // where the open task begins
    qint64 meetingFromMs = 0; // where the open meeting begins
    std::optional<QDateTime> taskStartedAt;
    int segmentCount = 0;
    bool stripPunctuation = false;
    std::optional<QString> projectId; // fixed at the start for all of the session's rows
    LateTextTrail lateText; // where text transcribed from the audio after the stop belongs
    // The stored note whose editor had the dictation when the session stopped: words that arrive after the
    // stop go there, not into a new note.
    std::function<bool(const QString&)> lateSink;
    QString lateSinkOwner;
};

} // namespace quorlin
