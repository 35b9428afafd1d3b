/*
 * Writes a WAV file during a recording: open() creates the file with a zero-size header on a pool
 * thread, add() queues each buffer as a job on one serial worker, and finalize() queues a last job
 * that patches both size fields and closes the file. The writer and its jobs share one Output,
 * holding the file, the data bytes written and an atomic failure flag; after a failed write every
 * later job returns at once. repairWavHeaderSizesNow rewrites the sizes of a file left unfinalized
 * from its length, and repairWavHeaderSizes runs it on a pool thread.
 */
#include "data/audio/streaming_wav_writer.h"

#include "data/audio/audio_errors.h"
#include "data/audio/wav_encoder.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <atomic>
#include <limits>

namespace quorlin {

namespace {
// Little-endian 32 bits, clamped: a value above 4294967295, such as 5000000000, is written as
// 4294967295.
QByteArray u32le(quint64 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(quint32(std::min<quint64>(v, std::numeric_limits<quint32>::max())), b.data());
    return b;
}

// True only when the seek succeeds and every byte was written.
bool writeAt(QFile& f, qint64 pos, const QByteArray& bytes) {
    return f.seek(pos) && f.write(bytes) == bytes.size();
}
} // namespace

// Shared between the writer and each queued job, so a queued job still has its file even when it
// runs after add() returned.
struct StreamingWavWriter::Output {
    explicit Output(const QString& path) : file(path) {}
    QFile file;
    qint64 written = 0; // data bytes in the file, on the worker only
    // Atomic because writeFailed() reads it from any thread while jobs set it on the worker.
    std::atomic<bool> failed = false;
};

StreamingWavWriter::StreamingWavWriter(QString path, int sampleRate, std::shared_ptr<Output> output)
    : _path(std::move(path)), _sampleRate(sampleRate), _output(std::move(output)),
      _worker(std::make_unique<SerialWorker>()) {}

StreamingWavWriter::~StreamingWavWriter() {
    // Reset before the other members go: the worker waits for queued jobs while _output and the
    // file are still held here.
    _worker.reset();
}

QCoro::Task<std::unique_ptr<StreamingWavWriter>> StreamingWavWriter::open(QString path, int sampleRate) {
    auto output = std::make_shared<Output>(path);
    // Runs on a pool thread; an empty, non-null string would not mark failure, only a null one
    // means success.
    auto create = [output, sampleRate]() -> QString {
        QFile* file = &output->file;
        // Unbuffered: every add is one write(2), so the kernel holds the audio even if the process dies.
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered))
            return file->errorString();
        const QByteArray header = wavHeader(0, sampleRate);
        if (file->write(header) != header.size())
            return file->errorString();
        return {};
    };
    const QString problem = co_await QtConcurrent::run(std::move(create));
    if (!problem.isNull())
        throw AudioFileError("Cannot create the audio file " + path + ": " + problem);
    co_return std::unique_ptr<StreamingWavWriter>(new StreamingWavWriter(path, sampleRate, std::move(output)));
}

void StreamingWavWriter::add(const QByteArray& pcm) {
    if (_closed || pcm.isEmpty())
        return;
    // Counted when accepted, not when written, so the timeline keeps running after a failed write.
    _byteCount += pcm.size();
    _worker->run([output = _output, pcm] {
        if (output->failed) return;
        if (output->file.write(pcm) == pcm.size()) {
            output->written += pcm.size();
            return;
        }
        // A full disk: cut off what part of this buffer went in, so that the file ends on a whole sample.
        output->file.resize(kWavHeaderBytes + output->written);
        output->failed = true;
    });
}

bool StreamingWavWriter::writeFailed() const {
    return _output->failed;
}

QCoro::Task<> StreamingWavWriter::finalize() {
    if (_closed)
        co_return;
    _closed = true;
    auto patch = [output = _output] {
        QFile& file = output->file;
        // RIFF size is data plus 36 header bytes, so 32000 data bytes give 32036. The data size is
        // written only if the RIFF size was; failures are not reported.
        if (writeAt(file, 4, u32le(quint64(output->written) + 36)))
            writeAt(file, 40, u32le(quint64(output->written)));
        file.flush();
        file.close();
    };
    // The worker runs jobs in order, so this waits for every queued write first.
    co_await _worker->run(std::move(patch));
}

bool repairWavHeaderSizesNow(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw AudioFileError("Audio file not found: " + path);
    const qint64 length = info.size();
    // A file of only the header, or shorter, has no audio to size.
    if (length <= kWavHeaderBytes)
        return false;
    // A RIFF size field is 32 bits; a longer file cannot be described.
    if (length - 8 > qint64(std::numeric_limits<quint32>::max()))
        return false; // no canonical WAV is this big
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        throw AudioFileError("Cannot open " + path + ": " + f.errorString());
    const QByteArray head = f.read(kWavHeaderBytes);
    if (head.size() < kWavHeaderBytes)
        return false;
    const char* p = head.constData();
    if (memcmp(p, "RIFF", 4) || memcmp(p + 8, "WAVE", 4) || memcmp(p + 12, "fmt ", 4) ||
        memcmp(p + 36, "data", 4))
        return false;
    // Both fields already match the length: nothing is written.
    if (qFromLittleEndian<quint32>(p + 4) == quint64(length - 8) &&
        qFromLittleEndian<quint32>(p + 40) == quint64(length - 44))
        return false;
    // Both sizes follow from the length: RIFF is length minus 8, data is length minus the 44-byte
    // header.
    if (!writeAt(f, 4, u32le(length - 8)) || !writeAt(f, 40, u32le(length - 44)) || !f.flush())
        throw AudioFileError("Cannot repair the header of " + path + ": " + f.errorString());
    return true;
}

QCoro::Task<bool> repairWavHeaderSizes(QString path) {
    // The result crosses the thread as a number: 1 repaired, 0 left as it was, -1 with the error
    // message.
    auto job = [path] {
        // Exceptions do not cross QFuture here; carry the message back instead.
        try {
            return std::pair<int, QString>(repairWavHeaderSizesNow(path) ? 1 : 0, QString());
        } catch (const AudioFileError& e) {
            return std::pair<int, QString>(-1, QString::fromUtf8(e.what()));
        }
    };
    const auto outcome = co_await QtConcurrent::run(std::move(job));
    // The message from the pool thread is thrown again on the caller's side.
    if (outcome.first < 0)
        throw AudioFileError(outcome.second);
    co_return outcome.first == 1;
}

} // namespace quorlin
