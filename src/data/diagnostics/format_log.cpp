/*
 * Writes one redacted trace line per event to the console and to a diagnostics file, keeping no
 * copy in memory. session starts a numbered block: it resets the counter and records a monotonic
 * start time from the clock. Every later log line takes its elapsed milliseconds from that start,
 * and before any session lines show +0ms. Disk writes go through DiagnosticsFile's single worker
 * thread in call order.
 */
#include "data/diagnostics/format_log.h"

#include "data/diagnostics/log_text.h"
#include "data/diagnostics/secret_redactor.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>

namespace quorlin {

FormatLog& FormatLog::instance() {
    // Created on first use and never deleted. On quit it waits for queued lines so that the last
    // ones are written.
    static FormatLog* log = [] {
        auto* l = new FormatLog();
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [l] { l->waitForIdle(); });
        return l;
    }();
    return *log;
}

FormatLog::FormatLog(const Clock* clock) : _clock(clock) {
    if (!_clock) {
        _ownClock = std::make_unique<SystemClock>();
        _clock = _ownClock.get();
    }
}

FormatLog::~FormatLog() = default;

QCoro::Task<> FormatLog::init(const QString& baseDir) {
    if (!_filePath.isEmpty()) co_return;
    // Runs on the writer thread right after opening, so an oversized file is emptied before any
    // new line lands in it.
    auto emptyIfLarge = [](QFile& file) {
        if (file.size() > kTruncateAboveBytes) file.resize(0);
    };
    const QString name = QStringLiteral("transcript_format.log");
    const QString path = co_await _file.open(baseDir, name, emptyIfLarge);
    // Stays empty when the open failed, so a later init tries again.
    _filePath = path;
}

QString FormatLog::formatLine(int counter, qint64 elapsedMs, const QString& category, const QString& event,
                              const TraceFields& fields) {
    // Counter 7, 42 ms, category "asr" and event "chunk" give "[0007] +    42ms asr/chunk". The
    // counter is zero-padded to four digits and the elapsed time is right-aligned in six, then
    // each field follows as key=value in list order.
    QString line = QStringLiteral("[%1] +%2ms %3/%4")
                       .arg(counter, 4, 10, QChar('0'))
                       .arg(elapsedMs, 6, 10, QChar(' '))
                       .arg(category, event);
    for (const auto& [key, value] : fields) line += ' ' + key + '=' + logtext::valueForm(value);
    return line;
}

void FormatLog::log(const QString& category, const QString& event, const TraceFields& fields) {
    const int counter = _counter++;
    const qint64 elapsed = _sessionStartMono ? _clock->monotonicMs() - *_sessionStartMono : 0;
    _write(formatLine(counter, elapsed, category, event, fields));
}

void FormatLog::session(const QString& label) {
    _sessionStartMono = _clock->monotonicMs();
    _counter = 0;
    // The leading line break leaves a blank line before each session header in the file.
    _write("\n===== SESSION " + logtext::isoLocal(_clock->now()) + " :: " + label + " =====");
}

void FormatLog::_write(const QString& rawLine) {
    // Redacted once here, so the console and the file receive the same text.
    const QString line = SecretRedactor::redact(rawLine);
    logtext::printConsole("FMT " + line);
    _file.append(line);
}

QCoro::Task<> FormatLog::clear() {
    co_await _file.clear();
}

QCoro::Task<QString> FormatLog::readFullLog() {
    return _file.readAll();
}

} // namespace quorlin
