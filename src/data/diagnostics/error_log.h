#pragma once

#include "core/clock.h"
#include "data/diagnostics/diagnostics_file.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorlin {

enum class LogLevel { Info, Warn, Error };
QString logLevelName(LogLevel level); // "INFO", "WARN", "ERROR"

struct LogEntry {
    QDateTime time;
    LogLevel level = LogLevel::Info;
    QString tag;
    QString message;
    std::optional<QString> error;
    std::optional<QString> stack;

    QString format() const;
};

// Warnings, errors and a few informational events from every service: the latest 500 in memory for the
// diagnostics screen, each one printed to the console and appended to diagnostics/error_log.txt.
// Recording is synchronous and cheap; the disk work runs in order on a background thread.
//
// Threads: info/warn/error and entries() may be called from any thread (encoders log from workers, Qt calls
// the message handler from whichever thread warns). One lock makes the memory ring, the console and the
// file see the entries in the same order; entryAdded is always delivered on the log's own (GUI) thread, so
// models fed by it never change off that thread. init, clear and flush belong to the GUI thread.
class ErrorLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 500;
    static constexpr qint64 kRotateAtBytes = 262144;
    static constexpr int kKeepLines = 1500;

    // The process-wide log. Created on first use, never destroyed.
    static ErrorLog& instance();

    explicit ErrorLog(const Clock* clock = nullptr, QObject* parent = nullptr);
    ~ErrorLog() override;

    // Creates <baseDir>/diagnostics/error_log.txt when missing and starts writing to it.
    // Failure keeps the log in memory and on the console. Does nothing once a file is set.
    QCoro::Task<> init(const QString& baseDir);

    void info(const QString& tag, const QString& message);
    void warn(const QString& tag, const QString& message, std::optional<QString> error = {},
              std::optional<QString> stack = {});
    void error(const QString& tag, const QString& message, std::optional<QString> error,
               std::optional<QString> stack = {});

    QList<LogEntry> entries() const;
    QString filePath() const; // empty until init succeeded

    QCoro::Task<> clear();
    QCoro::Task<QString> readFullLog();
    QCoro::Task<> flush(); // completes when every write queued so far has reached the file
    void waitForIdle() { _file.waitForIdle(); }

    void setClock(const Clock* clock) {
        std::lock_guard locker(_lock);
        _clock = clock;
    }

    // Test seam: consulted on the writer thread once the rotated text is in its temporary file; returning
    // true makes that write count as failed (as a full disk would).
    void setRotationFaultForTest(std::function<bool()> fault);

signals:
    // Delivered asynchronously, after the entry was recorded.
    void entryAdded(const quorlin::LogEntry& entry);

private:
    void _record(LogLevel level, const QString& tag, const QString& message, std::optional<QString> error,
                 std::optional<QString> stack);

    const Clock* _clock;
    std::unique_ptr<SystemClock> _ownClock;
    // Guards _entries and _filePath and orders posting to the worker. Recursive: a Qt warning raised while it
    // is held comes back here through the message handler. A standard (pthread) mutex so that ThreadSanitizer
    // sees it; Qt's own locks are not instrumented.
    mutable std::recursive_mutex _lock;
    QList<LogEntry> _entries;
    QString _filePath;
    std::shared_ptr<std::function<bool()>> _rotationFault; // read and set on the writer thread
    DiagnosticsFile _file{QStringLiteral("ErrorLog")};
};

} // namespace quorlin

Q_DECLARE_METATYPE(quorlin::LogEntry)
