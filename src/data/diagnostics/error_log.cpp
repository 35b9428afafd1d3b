#include "data/diagnostics/error_log.h"

#include "data/diagnostics/log_text.h"
#include "data/diagnostics/secret_redactor.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QSaveFile>

namespace quorlin {

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Warn: return QStringLiteral("WARN");
    case LogLevel::Error: return QStringLiteral("ERROR");
    }
    return {};
}

QString LogEntry::format() const {
    QString out = logtext::isoLocal(time) + ' ' + logLevelName(level).leftJustified(5, ' ') + " [" + tag +
                  "] " + message;
    if (error && !error->isEmpty()) out += "\n  err: " + *error;
    if (stack && !stack->isEmpty()) out += "\n  stack: " + *stack;
    return out;
}

namespace {

// Keeps the last lines of a log that has grown too large. `fault` (a test seam) makes the write of the kept
// lines count as failed.
void rotateIfLarge(QFile& file, const QDateTime& now, const std::function<bool()>& fault) {
    if (!file.isOpen() || file.size() < ErrorLog::kRotateAtBytes) return;
    const QString path = file.fileName();
    QFile reader(path);
    if (!reader.open(QIODevice::ReadOnly)) {
        logtext::printConsole("ErrorLog rotation failed: " + reader.errorString());
        return;
    }
    QStringList lines = QString::fromUtf8(reader.readAll()).split('\n');
    reader.close();
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.size() > ErrorLog::kKeepLines) lines = lines.mid(lines.size() - ErrorLog::kKeepLines);
    const QByteArray text = (lines.join('\n') + "\n--- rotated " + logtext::plainLocal(now) + " ---\n").toUtf8();
    // The kept lines go to a temporary file that is renamed over the log only once it is complete:
    // a full disk or any other failed write leaves the old log exactly as it was.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        logtext::printConsole("ErrorLog rotation failed, log kept as it was: " + out.errorString());
        return;
    }
    out.write(text);
    if (fault && fault()) out.cancelWriting();
    if (!out.commit()) {
        logtext::printConsole("ErrorLog rotation failed, log kept as it was: " + out.errorString());
        return;
    }
    // The append handle still points at the replaced file. A file that cannot be reopened stays closed,
    // and the log goes on in memory and on the console.
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        logtext::printConsole("ErrorLog cannot reopen " + path + " after rotation: " + file.errorString());
}

} // namespace

ErrorLog& ErrorLog::instance() {
    static ErrorLog* log = [] {
        auto* l = new ErrorLog();
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, l,
                             [l] { l->waitForIdle(); });
        return l;
    }();
    return *log;
}

ErrorLog::ErrorLog(const Clock* clock, QObject* parent)
    : QObject(parent), _clock(clock), _rotationFault(std::make_shared<std::function<bool()>>()) {
    qRegisterMetaType<LogEntry>();
    if (!_clock) {
        _ownClock = std::make_unique<SystemClock>();
        _clock = _ownClock.get();
    }
}

ErrorLog::~ErrorLog() = default;

QCoro::Task<> ErrorLog::init(const QString& baseDir) {
    if (!_filePath.isEmpty()) co_return;
    const QString name = QStringLiteral("error_log.txt");
    const QString path = co_await _file.open(baseDir, name);
    if (path.isEmpty()) co_return;
    {
        std::lock_guard locker(_lock);
        _filePath = path;
    }
    info("ErrorLog", "Log file at " + path);
}

void ErrorLog::info(const QString& tag, const QString& message) {
    _record(LogLevel::Info, tag, message, {}, {});
}

void ErrorLog::warn(const QString& tag, const QString& message, std::optional<QString> error,
                    std::optional<QString> stack) {
    _record(LogLevel::Warn, tag, message, std::move(error), std::move(stack));
}

void ErrorLog::error(const QString& tag, const QString& message, std::optional<QString> error,
                     std::optional<QString> stack) {
    _record(LogLevel::Error, tag, message, std::move(error), std::move(stack));
}

QList<LogEntry> ErrorLog::entries() const {
    std::lock_guard locker(_lock);
    return _entries;
}

QString ErrorLog::filePath() const {
    std::lock_guard locker(_lock);
    return _filePath;
}

void ErrorLog::setRotationFaultForTest(std::function<bool()> fault) {
    _file.run([holder = _rotationFault, fault = std::move(fault)](QFile&) { *holder = fault; }).waitForFinished();
}

void ErrorLog::_record(LogLevel level, const QString& tag, const QString& message,
                       std::optional<QString> error, std::optional<QString> stack) {
    auto redactOpt = [](std::optional<QString> s) {
        return s ? std::optional<QString>(SecretRedactor::redact(*s)) : std::nullopt;
    };
    LogEntry entry{{},
                   level,
                   tag,
                   SecretRedactor::redact(message),
                   redactOpt(std::move(error)),
                   redactOpt(std::move(stack))};

    // Stamped, stored, printed and queued for the file under one lock, so that every view of the log
    // (memory, console, file, entryAdded) has the same order and times never go backwards in the file.
    std::lock_guard locker(_lock);
    entry.time = _clock->now();
    _entries.append(entry);
    while (_entries.size() > kMaxEntries) _entries.removeFirst();

    // Posted to the log's own thread whichever thread recorded the entry.
    QMetaObject::invokeMethod(
        this, [this, entry] { emit entryAdded(entry); }, Qt::QueuedConnection);

    const QString text = entry.format();
    logtext::printConsole(text);

    const bool checkRotation = entry.time.time().second() % 7 == 0;
    const QDateTime now = entry.time;
    if (checkRotation)
        _file.append(text, [now, fault = _rotationFault](QFile& file) { rotateIfLarge(file, now, *fault); });
    else
        _file.append(text);
}

QCoro::Task<> ErrorLog::clear() {
    QFuture<void> emptied;
    {
        // Memory and file are emptied at the same point of the entry order.
        std::lock_guard locker(_lock);
        _entries.clear();
        emptied = _file.clear();
    }
    co_await emptied;
}

QCoro::Task<QString> ErrorLog::readFullLog() {
    return _file.readAll();
}

QCoro::Task<> ErrorLog::flush() {
    return _file.flush();
}

} // namespace quorlin
