/*
 * Runs every read and write of one diagnostics file as a job on a single-thread SerialWorker, so
 * jobs run in the order they were posted and never overlap. The QFile lives in a shared State that
 * each job captures by pointer, and only the worker thread touches it. append, clear, flush and
 * readAll each do nothing, or return empty, until open has succeeded.
 */
#include "data/diagnostics/diagnostics_file.h"

#include "data/diagnostics/log_text.h"

#include <QCoroFuture>
#include <QDir>

namespace quorlin {

struct DiagnosticsFile::State {
    QFile file;
};

DiagnosticsFile::DiagnosticsFile(QString owner) : _owner(std::move(owner)), _state(std::make_shared<State>()) {}

// Blocks until the queue drains, so lines posted just before destruction still reach the file.
DiagnosticsFile::~DiagnosticsFile() { _worker.waitForDone(); }

QCoro::Task<QString> DiagnosticsFile::open(const QString& baseDir, const QString& fileName, FileJob onOpen) {
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto job = [state = _state, owner = _owner, baseDir, fileName, onOpen = std::move(onOpen)]() -> QString {
        QFile& file = state->file;
        // A second open leaves the file as it is and returns the existing path, even when it names
        // a different folder or file.
        if (file.isOpen()) return file.fileName();
        const QString dir = QDir(baseDir).filePath("diagnostics");
        // An empty baseDir is refused rather than resolved against the working directory.
        if (baseDir.isEmpty() || !QDir().mkpath(dir)) {
            logtext::printConsole(owner + ".init() failed: cannot create " + dir);
            return {};
        }
        file.setFileName(QDir(dir).filePath(fileName));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            logtext::printConsole(owner + ".init() failed: " + file.errorString());
            return {};
        }
        // onOpen runs on the worker thread before any line queued after this job is written.
        if (onOpen) onOpen(file);
        return file.fileName();
    };
    co_return co_await _worker.run(std::move(job));
}

void DiagnosticsFile::append(const QString& line, FileJob afterWrite) {
    _worker.run([state = _state, owner = _owner, line, afterWrite = std::move(afterWrite)] {
        QFile& file = state->file;
        if (!file.isOpen()) return;
        const QByteArray bytes = (line + '\n').toUtf8();
        // A short write skips both the flush and afterWrite, so a hook such as rotation never runs
        // after a partly written line.
        if (file.write(bytes) != bytes.size()) {
            logtext::printConsole(owner + " disk write failed: " + file.errorString());
            return;
        }
        // Pushes Qt's buffer to the OS after every line; it does not force the data onto the disk.
        file.flush();
        if (afterWrite) afterWrite(file);
    });
}

QFuture<void> DiagnosticsFile::run(FileJob job) {
    return _worker.run([state = _state, job = std::move(job)] { job(state->file); });
}

QFuture<void> DiagnosticsFile::clear() {
    return run([](QFile& file) {
        // Truncating a file opened for appending makes the next line start again at offset zero.
        if (file.isOpen()) file.resize(0);
    });
}

QCoro::Task<> DiagnosticsFile::flush() {
    auto flushed = run([](QFile& file) {
        if (file.isOpen()) file.flush();
    });
    co_await flushed;
}

QCoro::Task<QString> DiagnosticsFile::readAll() {
    auto job = [state = _state]() -> QString {
        QFile& file = state->file;
        if (!file.isOpen()) return {};
        file.flush();
        // A separate read handle reads from the start without moving the append handle. The flush
        // above makes pending lines visible to it.
        QFile reader(file.fileName());
        if (!reader.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(reader.readAll());
    };
    co_return co_await _worker.run(std::move(job));
}

} // namespace quorlin
