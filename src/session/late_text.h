#pragma once

#include "data/speech/streaming/late_transcription.h"
#include "data/speech/streaming/streaming_latch.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <memory>

namespace quorlin {

class RecordingRepository;
struct RecordingSession;

// Where a cloud session's dictated words went, chunk by chunk, so that text the recorder transcribes from
// its file after the stop (a LatePiece) lands in the stored note that was open when those words were spoken,
// between the same words as in the audio.
//
// Notes are counted in the order their rows are written (blank notes aside): note n is the n-th non-blank
// dictation row of the session. After each dictated part that reached the live box, an anchor records the
// recorder chunks received so far, the note being dictated and how many words it holds. A piece that belongs
// after chunk k goes after the words of the last anchor at or before chunk k.
class LateTextTrail {
public:
    LateTextTrail();

    void chunkReceived() { ++_chunks; }
    void dictated(qsizetype wordsInOpenNote);
    // A non-blank note row is being written; yields its note number.
    int noteClosing();
    void noteStored(int note, const QString& rowId);
    void noteFailed(int note);
    // The stop's finish wrote (or gave up on) everything it had; late pieces may be merged from now on.
    void finishClosed();

    struct Target {
        int note = 0;
        qsizetype afterWords = 0;
    };
    Target targetFor(int afterChunks) const;

private:
    friend QCoro::Task<> mergeLatePiece(std::shared_ptr<RecordingSession> session, LatePiece piece,
                                        RecordingRepository& recordings);
    void _maybeReady();

    struct Anchor {
        int chunks = 0;
        int note = 0;
        qsizetype words = 0;
    };
    int _chunks = 0;
    int _notes = 0;
    QList<Anchor> _anchors;
    QMap<int, QString> _rows;            // note -> row id
    QSet<int> _writing;                  // notes whose row is still being written
    QMap<int, qsizetype> _insertedWords; // late words already put into a note
    bool _finished = false;
    StreamingLatch _ready;    // finished, and no note row still being written
    StreamingLatch _previous; // the merge before the next one has ended
};

// Puts one late piece into its stored note (its words after the target's, the note's title kept), or into a
// new note when no stored note was open there. Pieces of one session are merged one after another in the
// order they arrive. Never throws.
QCoro::Task<> mergeLatePiece(std::shared_ptr<RecordingSession> session, LatePiece piece,
                             RecordingRepository& recordings);

// `text` with `insert` after its first `afterWords` words (white space as in splitTranscriptWords).
QString insertAfterWords(const QString& text, qsizetype afterWords, const QString& insert);

} // namespace quorlin
