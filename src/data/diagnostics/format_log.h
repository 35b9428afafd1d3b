#pragma once

#include "core/clock.h"
#include "data/diagnostics/diagnostics_file.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

namespace quorlin {

// Ordered trace fields; an invalid QVariant is written as null.
using TraceFields = QList<std::pair<QString, QVariant>>;

// One short line per event of the transcript and recording pipeline, grouped into sessions, appended to
// diagnostics/transcript_format.log. Keeps nothing in memory.
class FormatLog {
public:
    static constexpr qint64 kTruncateAboveBytes = 2097152;

    static FormatLog& instance();
    explicit FormatLog(const Clock* clock = nullptr);
    ~FormatLog();

    // Creates <baseDir>/diagnostics/transcript_format.log; a file over 2 MiB is emptied first.
    QCoro::Task<> init(const QString& baseDir);
    void log(const QString& category, const QString& event, const TraceFields& fields = {});
    void session(const QString& label);
    QCoro::Task<> clear();
    QCoro::Task<QString> readFullLog();
    QString filePath() const { return _filePath; }
    void waitForIdle() { _file.waitForIdle(); }

    static QString formatLine(int counter, qint64 elapsedMs, const QString& category, const QString& event,
                              const TraceFields& fields);

private:
    void _write(const QString& line);

    const Clock* _clock;
    std::unique_ptr<SystemClock> _ownClock;
    int _counter = 0;
    std::optional<qint64> _sessionStartMono;
    QString _filePath;
    DiagnosticsFile _file{QStringLiteral("FormatLog")};
};

} // namespace quorlin
