/*
 * Keeps a newest-first copy of an ErrorLog's entries as a Qt list model. Where it can, it mirrors
 * each new entry with row insertions and removals instead of a full reset. Copying and clearing
 * run as coroutines through UserActions and act on both the error log and the transcript
 * formatting log; their failures surface through the message signal.
 */
#include "features/diagnostics/diagnostics_model.h"

#include "data/diagnostics/format_log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>

namespace quorlin {

// A null log binds the reference to ErrorLog::instance(); only a reference is kept, so the log
// must outlive the model.
DiagnosticsModel::DiagnosticsModel(QObject* parent, ErrorLog* log)
    : QAbstractListModel(parent), _log(log ? *log : ErrorLog::instance()),
      _actions(this, QStringLiteral("Diagnostics"), [this](const QString& text) { emit message(text); }) {
    _reload();
    connect(&_log, &ErrorLog::entryAdded, this, [this] {
        _takeNewEntries();
        emit savedAtChanged();
    });
}

void DiagnosticsModel::_takeNewEntries() {
    QList<LogEntry> latest = _log.entries();
    std::reverse(latest.begin(), latest.end());
    // New entries arrive at the top and the ring drops the oldest at the bottom; anything else (a clear)
    // resets the list.
    const auto same = [](const LogEntry& a, const LogEntry& b) {
        return a.time == b.time && a.tag == b.tag && a.message == b.message && a.error == b.error;
    };
    // Position of our current top entry in the fresh list, which is also how many entries arrived
    // since. Example: shown [C,B,A], fresh [E,D,C,B] after the ring dropped A: C is at 2, so kept
    // is 2, row 2 is removed, then rows 0 and 1 are inserted.
    qsizetype added = -1;
    if (!_entries.isEmpty())
        for (qsizetype i = 0; i < latest.size(); ++i)
            if (same(latest[i], _entries.first())) {
                added = i;
                break;
            }
    // Reload when our top entry is gone, or when the fresh list holds more older entries than we
    // show, since neither case fits a prepend plus a tail trim.
    if (added < 0 || latest.size() - added > _entries.size()) {
        _reload();
        return;
    }
    const qsizetype kept = latest.size() - added;
    if (kept < _entries.size()) {
        beginRemoveRows({}, int(kept), int(_entries.size() - 1));
        _entries.resize(kept);
        endRemoveRows();
    }
    if (added > 0) {
        beginInsertRows({}, 0, int(added - 1));
        _entries = latest;
        endInsertRows();
    }
    emit countChanged();
}

void DiagnosticsModel::_reload() {
    beginResetModel();
    _entries = _log.entries();
    std::reverse(_entries.begin(), _entries.end());
    endResetModel();
    emit countChanged();
}

int DiagnosticsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant DiagnosticsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _entries.size()) return {};
    const LogEntry& e = _entries.at(index.row());
    switch (role) {
    case LevelRole: return logLevelName(e.level);
    // Only the time of day is shown, and an entry without an error gives an empty string.
    case TimeRole: return e.time.toString("HH:mm:ss");
    case TagRole: return e.tag;
    case MessageRole: return e.message;
    case ErrorRole: return e.error.value_or(QString());
    }
    return {};
}

QHash<int, QByteArray> DiagnosticsModel::roleNames() const {
    return {{LevelRole, "level"},
            {TimeRole, "time"},
            {TagRole, "tag"},
            {MessageRole, "message"},
            {ErrorRole, "error"}};
}

QString DiagnosticsModel::savedAt() const {
    return _log.filePath().isEmpty() ? QStringLiteral("(not initialized)") : _log.filePath();
}

QString DiagnosticsModel::combinedLogs(const QString& errorLog, const QString& formatLog) {
    return "===== ERROR LOG =====\n" + errorLog + "\n\n===== TRANSCRIPT FORMATTING LOG =====\n" + formatLog;
}

void DiagnosticsModel::copyToClipboard() {
    _actions.start(QStringLiteral("Could not copy the logs"),
                   [](QPointer<DiagnosticsModel> self, ErrorLog* log) -> QCoro::Task<QString> {
                       const QString errors = co_await log->readFullLog();
                       const QString formats = co_await FormatLog::instance().readFullLog();
                       const QString text = combinedLogs(errors, formats);
                       if (!self) co_return QString();
                       if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
                       emit self->copied(lineCount(text));
                       co_return QString();
                   }(this, &_log));
}

void DiagnosticsModel::clearLogs() {
    _actions.start(QStringLiteral("Could not clear the logs"),
                   [](QPointer<DiagnosticsModel> self, ErrorLog* log) -> QCoro::Task<QString> {
                       co_await log->clear();
                       co_await FormatLog::instance().clear();
                       if (!self) co_return QString();
                       // Resets the rows from the now-emptied log instead of waiting for an entry
                       // to arrive.
                       self->_reload();
                       emit self->cleared();
                       co_return QString();
                   }(this, &_log));
}

} // namespace quorlin
