#pragma once

#include "data/diagnostics/serial_worker.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>

class QFile;

namespace quorlin {

// Writes a canonical 16-bit mono WAV file while a recording runs. `add` returns at once: each buffer goes
// to one background thread that writes buffers strictly in call order, unbuffered, so a killed process
// loses at most the buffers still queued. Until `finalize` the header says RIFF size 36 and data size 0;
// `repairWavHeaderSizes` fixes a file left that way. When a write fails (a full disk) the file keeps the
// audio written before it, whole samples only, and later buffers are dropped; `writeFailed` tells.
class StreamingWavWriter {
public:
    // Creates or truncates the file and writes the header. Throws AudioFileError when the file cannot be
    // created.
    static QCoro::Task<std::unique_ptr<StreamingWavWriter>> open(QString path, int sampleRate);
    ~StreamingWavWriter();
    StreamingWavWriter(const StreamingWavWriter&) = delete;
    StreamingWavWriter& operator=(const StreamingWavWriter&) = delete;

    // Queues a write. Ignored when empty or after finalize.
    void add(const QByteArray& pcm);
    // Waits for the queued writes, patches both sizes to the audio the file really holds and closes it.
    // Failures are ignored; a second call does nothing.
    QCoro::Task<> finalize();

    // Data bytes accepted so far: the session's timeline, which goes on when the disk is full.
    qint64 byteCount() const { return _byteCount; }
    // A write failed; the file holds the audio written before it and nothing after. Any thread.
    bool writeFailed() const;
    qint64 durationMs() const { return _byteCount * 1000 / (qint64(_sampleRate) * 2); }
    int sampleRate() const { return _sampleRate; }
    QString path() const { return _path; }
    bool isClosed() const { return _closed; }

private:
    struct Output;
    StreamingWavWriter(QString path, int sampleRate, std::shared_ptr<Output> output);

    QString _path;
    int _sampleRate;
    std::shared_ptr<Output> _output; // its file is touched only by jobs on _worker once open has returned
    qint64 _byteCount = 0;
    bool _closed = false;
    std::unique_ptr<SerialWorker> _worker; // destroyed first: waits for queued writes
};

// Rewrites the two size fields of a canonical WAV file from its length. Answers false for a file of at most
// 44 bytes, one whose first 44 bytes cannot be read or do not carry the RIFF/WAVE/fmt /data tags where a
// canonical header has them, and one whose sizes are already right; such files are never written. Throws
// AudioFileError when the file cannot be opened or the rewrite fails.
QCoro::Task<bool> repairWavHeaderSizes(QString path);
bool repairWavHeaderSizesNow(const QString& path); // the same, on the calling thread

} // namespace quorlin
