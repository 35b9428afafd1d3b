#include "data/diagnostics/format_log.h"

#include "data/diagnostics/log_text.h"
#include "data/diagnostics/secret_redactor.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>

namespace quorlin {

struct FormatLog::DiskState {
    QFile file;
    bool set = false;
};

FormatLog& FormatLog::instance() {
    static FormatLog* log = [] {
        auto* l = new FormatLog();
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [l] { l->waitForIdle(); });
        return l;
    }();
    return *log;
}

FormatLog::FormatLog(const Clock* clock) : _clock(clock), _disk(std::make_shared<DiskState>()) {
    if (!_clock) {
        _ownClock = std::make_unique<SystemClock>();
        _clock = _ownClock.get();
    }
}

FormatLog::~FormatLog() { _worker.waitForDone(); }

QCoro::Task<> FormatLog::init(const QString& baseDir) {
    if (!_filePath.isEmpty()) co_return;
    auto disk = _disk;
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto job = [disk, baseDir]() -> QString {
        if (disk->set) return disk->file.fileName();
        const QString dir = QDir(baseDir).filePath("diagnostics");
        if (baseDir.isEmpty() || !QDir().mkpath(dir)) {
            logtext::printConsole("FormatLog.init() failed: cannot create " + dir);
            return {};
        }
        disk->file.setFileName(QDir(dir).filePath("transcript_format.log"));
        if (!disk->file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            logtext::printConsole("FormatLog.init() failed: " + disk->file.errorString());
            return {};
        }
        if (disk->file.size() > kTruncateAboveBytes) disk->file.resize(0);
        disk->set = true;
        return disk->file.fileName();
    };
    const QString path = co_await _worker.run(std::move(job));
    _filePath = path;
}

QString FormatLog::formatLine(int counter, qint64 elapsedMs, const QString& category, const QString& event,
                              const TraceFields& fields) {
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
    _write("\n===== SESSION " + logtext::isoLocal(_clock->now()) + " :: " + label + " =====");
}

void FormatLog::_write(const QString& rawLine) {
    const QString line = SecretRedactor::redact(rawLine);
    logtext::printConsole("FMT " + line);
    auto disk = _disk;
    _worker.run([disk, line] {
        if (!disk->set) return;
        const QByteArray bytes = (line + '\n').toUtf8();
        if (disk->file.write(bytes) != bytes.size())
            logtext::printConsole("FormatLog write failed: " + disk->file.errorString());
        disk->file.flush();
    });
}

QCoro::Task<> FormatLog::clear() {
    auto disk = _disk;
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto job = [disk] {
        if (disk->set) disk->file.resize(0);
    };
    co_await _worker.run(std::move(job));
}

QCoro::Task<QString> FormatLog::readFullLog() {
    auto disk = _disk;
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto job = [disk]() -> QString {
        if (!disk->set) return {};
        disk->file.flush();
        QFile reader(disk->file.fileName());
        if (!reader.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(reader.readAll());
    };
    co_return co_await _worker.run(std::move(job));
}

} // namespace quorlin
