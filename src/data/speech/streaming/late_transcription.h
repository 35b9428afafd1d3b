#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorlin {

// A stretch of the session's audio file that the live engine never transcribed (a socket that was down,
// connecting, or lost what it had been given), in ms of the file. `afterChunks` is how many final chunks the
// recorder had delivered when the stretch began: its text belongs right after them.
struct AudioGap {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    int afterChunks = 0;
    bool operator==(const AudioGap&) const = default;
};

// The text of a gap, transcribed from the file after the stop and polished like live text.
struct LatePiece {
    AudioGap gap;
    QString text;
};

// Gaps in file order with overlapping or touching ones joined (the earlier one's `afterChunks` kept) and
// empty ones dropped.
QList<AudioGap> normalizeGaps(QList<AudioGap> gaps);

// The chunks delivered live with the late pieces put in their places, joined by single spaces.
QString mergeLateText(const QStringList& chunks, const QList<LatePiece>& pieces);

// Turns one audio file into text through the provider's file endpoint; throws on failure.
using FileTranscribe = std::function<QCoro::Task<QString>(QString wavPath)>;

struct LateTranscription {
    QList<LatePiece> pieces; // with text, in file order
    QList<AudioGap> failed;  // gaps whose transcription failed: they still need text
};

// Cuts every gap out of `wavPath` into `workDir`, skips the silent ones and transcribes the rest one by one
// with `transcribe`; each text goes through the voice commands and repeat removal like a live final. The
// cut files are removed. Never throws: a failure (cut or transcription) lands the gap in `failed`.
QCoro::Task<LateTranscription> transcribeGaps(QString wavPath, QList<AudioGap> gaps, QString workDir,
                                              FileTranscribe transcribe, QString logTag);

// A stopped session's gaps: marked as missing in the sidecar first (a quit or a crash meanwhile keeps the
// mark), transcribed from the session file beside it, and the sidecar left naming only the gaps that failed.
QCoro::Task<LateTranscription> transcribeSessionGaps(QString wavPath, QString engine, QList<AudioGap> gaps,
                                                     FileTranscribe transcribe, QString logTag);

// The record of what a session's audio file still lacks: "<wav>.untranscribed.json" beside it,
// {"engine": "deepgram", "ranges": [{"fromMs": 0, "toMs": 1200}, ...]}. Written when the late transcription
// failed, removed once nothing is missing.
QString untranscribedSidecarPath(const QString& wavPath);
struct UntranscribedRanges {
    QString engine;
    QList<AudioGap> ranges; // afterChunks is not kept
};
// Writes (or, for no ranges, removes) the sidecar; false when the file could not be written.
bool writeUntranscribedSidecar(const QString& wavPath, const QString& engine, const QList<AudioGap>& ranges);
std::optional<UntranscribedRanges> readUntranscribedSidecar(const QString& wavPath);

} // namespace quorlin
