/*
 * Recovers the text for stretches of a session's audio that the live engine missed. Gaps are
 * normalized, then each is cut from the session WAV into a temporary file, checked for silence,
 * transcribed through the supplied FileTranscribe and polished. The results come back as pieces
 * for mergeLateText, which slots them between the live chunks, plus a list of failures.
 * transcribeSessionGaps brackets that work with a JSON sidecar beside the WAV, which
 * readUntranscribedSidecar can parse back later.
 */
#include "data/speech/streaming/late_transcription.h"

#include "core/async.h"
#include "data/audio/wav_slice.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <limits>

namespace quorlin {

namespace {
// Coroutines use named texts: QStringLiteral is a lambda, which g++ 12 mishandles inside a coroutine.
const QString kLate = QStringLiteral("LATE");
const QString kGapEvent = QStringLiteral("gap");
const QString kCouldNot = QStringLiteral("Audio the live engine missed could not be transcribed");

// Normalized gaps never share a start, so each one gets its own cut file, e.g. {1500, 4200}
// becomes late_1500_4200.wav.
QString cutPathFor(const QString& workDir, const AudioGap& gap) {
    return QDir(workDir).filePath(QStringLiteral("late_%1_%2.wav").arg(gap.fromMs).arg(gap.toMs));
}

void traceGap(const AudioGap& gap, bool silent, qsizetype chars) {
    FormatLog::instance().log(kLate, kGapEvent,
                              {{QStringLiteral("fromMs"), gap.fromMs},
                               {QStringLiteral("toMs"), gap.toMs},
                               {QStringLiteral("silent"), silent},
                               {QStringLiteral("chars"), chars}});
}
} // namespace

QList<AudioGap> normalizeGaps(QList<AudioGap> gaps) {
    // Drops empty and reversed gaps, e.g. {3000, 3000} or {5000, 2000}.
    gaps.removeIf([](const AudioGap& g) { return g.toMs <= g.fromMs; });
    // A stable sort keeps the input order among gaps with equal starts, so the first one given is
    // the one whose afterChunks survives a merge.
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const AudioGap& a, const AudioGap& b) { return a.fromMs < b.fromMs; });
    QList<AudioGap> out;
    for (const AudioGap& g : std::as_const(gaps)) {
        // Touching gaps merge too: {0,1000},{1000,1500},{2000,2500} becomes {0,1500},{2000,2500}.
        if (!out.isEmpty() && g.fromMs <= out.back().toMs) {
            // The max matters when a later gap ends inside an earlier one: {0,5000} followed by
            // {1000,2000} must stay {0,5000}.
            out.back().toMs = std::max(out.back().toMs, g.toMs);
            continue;
        }
        out.append(g);
    }
    return out;
}

QString mergeLateText(const QStringList& chunks, const QList<LatePiece>& pieces) {
    QStringList parts;
    qsizetype next = 0;
    // A single cursor walks the pieces in list order, so a piece is emitted only after every piece
    // before it; the pieces are expected in nondecreasing afterChunks order.
    const auto addPiecesUpTo = [&](qsizetype chunkCount) {
        while (next < pieces.size() && pieces[next].gap.afterChunks <= chunkCount) {
            // Blank pieces are skipped, but chunks are added as they are.
            if (!pieces[next].text.trimmed().isEmpty()) parts << pieces[next].text.trimmed();
            ++next;
        }
    };
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // Pieces whose afterChunks equals i go before chunk i. With chunks ["a","b"] and piece "x"
        // at afterChunks 1, the output is "a x b".
        addPiecesUpTo(i);
        parts << chunks[i];
    }
    // Flushes every remaining piece, including any whose afterChunks is beyond the number of
    // chunks, onto the end.
    addPiecesUpTo(std::numeric_limits<int>::max());
    return parts.join(u' ');
}

// Arguments are taken by value so that they live in the coroutine frame across the suspensions.
QCoro::Task<LateTranscription> transcribeGaps(QString wavPath, QList<AudioGap> gaps, QString workDir,
                                              FileTranscribe transcribe, QString logTag) {
    LateTranscription result;
    const QList<AudioGap> ordered = normalizeGaps(std::move(gaps));
    for (const AudioGap& gap : ordered) {
        const QString cut = cutPathFor(workDir, gap);
        const std::chrono::milliseconds from(gap.fromMs), to(gap.toMs);
        bool failed = false;
        QString text;
        try {
            const std::optional<QString> written = co_await sliceWav(from, to, wavPath, cut);
            // Too short to hold a word, or nothing but silence: no text is missing there.
            bool silent = !written;
            if (written) {
                const bool quiet = co_await isSilentWavFile(*written);
                silent = quiet;
            }
            // The transcriber is reached only when the slice produced a file (written is set) and
            // that file is not silent.
            if (!silent) {
                const QString heard = co_await transcribe(*written);
                text = collapseRepeats(applyVoiceCommands(heard)).trimmed();
            }
            traceGap(gap, silent, text.size());
        } catch (...) {
            failed = true;
            ErrorLog::instance().warn(logTag, kCouldNot, describeException(std::current_exception()));
        }
        // The cut is removed on success and on failure alike; if nothing was written, the remove
        // simply fails.
        QFile::remove(cut);
        // Silent gaps and gaps that yielded no text land in neither list, so they are treated as
        // done.
        if (failed)
            result.failed.append(gap);
        else if (!text.isEmpty())
            result.pieces.append({gap, text});
    }
    co_return result;
}

QCoro::Task<LateTranscription> transcribeSessionGaps(QString wavPath, QString engine, QList<AudioGap> gaps,
                                                     FileTranscribe transcribe, QString logTag) {
    // Its result is ignored here; the write that counts is the one after the transcription.
    writeUntranscribedSidecar(wavPath, engine, gaps);
    // The temporary cut files are placed in the session WAV's own folder.
    const QString dir = QFileInfo(wavPath).absolutePath();
    LateTranscription late = co_await transcribeGaps(wavPath, gaps, dir, std::move(transcribe), logTag);
    // When nothing failed, the list is empty and this call deletes the sidecar.
    if (!writeUntranscribedSidecar(wavPath, engine, late.failed))
        ErrorLog::instance().warn(logTag, QStringLiteral("Could not record which audio still needs text"), wavPath);
    co_return late;
}

QString untranscribedSidecarPath(const QString& wavPath) {
    return wavPath + QStringLiteral(".untranscribed.json");
}

bool writeUntranscribedSidecar(const QString& wavPath, const QString& engine, const QList<AudioGap>& ranges) {
    const QString path = untranscribedSidecarPath(wavPath);
    // Returns true even when there was no file to remove.
    if (ranges.isEmpty()) {
        QFile::remove(path);
        return true;
    }
    QJsonArray list;
    for (const AudioGap& g : ranges)
        list.append(QJsonObject{{QStringLiteral("fromMs"), g.fromMs}, {QStringLiteral("toMs"), g.toMs}});
    const QByteArray json =
        QJsonDocument(QJsonObject{{QStringLiteral("engine"), engine}, {QStringLiteral("ranges"), list}})
            .toJson(QJsonDocument::Compact);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a reader
    // never sees a half-written sidecar; a short write also returns false.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(json) == json.size() && file.commit();
}

std::optional<UntranscribedRanges> readUntranscribedSidecar(const QString& wavPath) {
    QFile file(untranscribedSidecarPath(wavPath));
    // A missing sidecar and one that cannot be read look the same: nullopt.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // A file that fails to parse yields a document that is not an object, so it returns nullopt as
    // well.
    if (!doc.isObject()) return std::nullopt;
    UntranscribedRanges out;
    out.engine = doc.object().value(QStringLiteral("engine")).toString();
    for (const QJsonValue& v : doc.object().value(QStringLiteral("ranges")).toArray()) {
        const QJsonObject o = v.toObject();
        // A missing or non-integer field reads as -1, which the check below rejects.
        const qint64 from = o.value(QStringLiteral("fromMs")).toInteger(-1);
        const qint64 to = o.value(QStringLiteral("toMs")).toInteger(-1);
        // A single bad range rejects the whole file rather than being skipped.
        if (from < 0 || to <= from) return std::nullopt;
        out.ranges.append({from, to, 0});
    }
    return out;
}

} // namespace quorlin
