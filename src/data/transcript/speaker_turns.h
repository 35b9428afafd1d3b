#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorlin {

// One speaker's stretch of speech; times are milliseconds from the start of the audio file.
struct SpeakerTurn {
    int speaker = 0; // index as the engine numbers speakers (0, 1, ...)
    qint64 start = 0;
    qint64 end = 0;
    QString text; // the words, joined by single spaces

    bool operator==(const SpeakerTurn&) const = default;
};

// One recognised word of a diarised final result.
struct DeepgramWord {
    QString text;
    int speaker = -1; // -1 when the engine gave none
    qint64 start = 0; // milliseconds
    qint64 end = 0;
};

// Extends the turns with the words (in place; returns the same list). A word joins the last turn when it
// has the same speaker and starts at most 2 s after that turn's end; otherwise it opens a new turn. Words
// without a speaker or without text are skipped.
QList<SpeakerTurn>& appendWordsToTurns(QList<SpeakerTurn>& turns, const QList<DeepgramWord>& words);

// The turns that overlap [fromMs, toMs), clipped to it, with times relative to fromMs.
QList<SpeakerTurn> sliceTurns(const QList<SpeakerTurn>& turns, qint64 fromMs, qint64 toMs);

int distinctSpeakers(const QList<SpeakerTurn>& turns);

// The speaker sidecar lives beside the audio file.
QString speakerSidecarPath(const QString& audioPath);

// {"v":1,"engine":"deepgram","speakers":N,"turns":[{"s":..,"startMs":..,"endMs":..,"text":..},...]}
QString encodeSpeakerSidecar(const QList<SpeakerTurn>& turns);

// All turns, or nothing at all when the text is not strict JSON (a raw control character inside a string
// makes it invalid), has no "turns" array or any turn is malformed.
std::optional<QList<SpeakerTurn>> decodeSpeakerSidecar(const QByteArray& utf8Json);
std::optional<QList<SpeakerTurn>> decodeSpeakerSidecar(const QString& json);

} // namespace quorlin
