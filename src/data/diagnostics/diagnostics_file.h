#pragma once

#include "data/diagnostics/serial_worker.h"

#include <QCoroTask>
#include <QFile>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>

namespace quorlin {

// A log file under <baseDir>/diagnostics that only a background thread touches. Lines are appended in the
// order they were posted and each is flushed to the OS at once, so that a crash keeps what led up to it.
// Failures are printed to the console; a file that cannot be opened leaves its owner logging to memory and
// console only.
class DiagnosticsFile {
public:
    // Runs on the writer thread with the file, which is closed when it could not be opened.
    using FileJob = std::function<void(QFile&)>;

    // `owner` names the log in console messages ("ErrorLog").
    explicit DiagnosticsFile(QString owner);
    ~DiagnosticsFile(); // waits for the queued writes

    // Creates the folder and opens <baseDir>/diagnostics/<fileName> for appending, then runs `onOpen` on it.
    // Returns the file's path, or "" when it cannot be opened. Once a file is open, returns its path.
    QCoro::Task<QString> open(const QString& baseDir, const QString& fileName, FileJob onOpen = {});
    // Appends `line` and a line break; `afterWrite` runs when the line was written whole.
    void append(const QString& line, FileJob afterWrite = {});
    // Queues a job behind everything posted so far.
    QFuture<void> run(FileJob job);
    QFuture<void> clear(); // empties the file
    QCoro::Task<> flush(); // completes when every line posted so far has reached the file
    QCoro::Task<QString> readAll();
    void waitForIdle() { _worker.waitForDone(); }

private:
    struct State;
    QString _owner;
    std::shared_ptr<State> _state; // touched only on the writer thread
    SerialWorker _worker;
};

} // namespace quorlin
