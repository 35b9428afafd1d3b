#include "features/diagnostics/diagnostics_model.h"

#include "core/async.h"
#include "data/diagnostics/format_log.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace quorlin {

DiagnosticsModel::DiagnosticsModel(QObject* parent, ErrorLog* log)
    : QAbstractListModel(parent), _log(log ? *log : ErrorLog::instance()) {
    _reload();
    connect(&_log, &ErrorLog::entryAdded, this, [this] {
        _reload();
        emit savedAtChanged();
    });
}

void DiagnosticsModel::_reload() {
    beginResetModel();
    _entries = _log.entries();
    std::reverse(_entries.begin(), _entries.end());
    endResetModel();
    emit countChanged();
}

int DiagnosticsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(_entries.size()); }

QVariant DiagnosticsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _entries.size()) return {};
    const LogEntry& e = _entries.at(index.row());
    switch (role) {
    case LevelRole: return logLevelName(e.level);
    case TimeRole: return e.time.toString("HH:mm:ss");
    case TagRole: return e.tag;
    case MessageRole: return e.message;
    case ErrorRole: return e.error.value_or(QString());
    }
    return {};
}

QHash<int, QByteArray> DiagnosticsModel::roleNames() const {
    return {{LevelRole, "level"}, {TimeRole, "time"}, {TagRole, "tag"}, {MessageRole, "message"}, {ErrorRole, "error"}};
}

QString DiagnosticsModel::savedAt() const {
    return _log.filePath().isEmpty() ? QStringLiteral("(not initialized)") : _log.filePath();
}

QString DiagnosticsModel::combinedLogs(const QString& errorLog, const QString& formatLog) {
    return "===== ERROR LOG =====\n" + errorLog + "\n\n===== TRANSCRIPT FORMATTING LOG =====\n" + formatLog;
}

void DiagnosticsModel::copyToClipboard() {
    fireAndForget([](DiagnosticsModel* self) -> QCoro::Task<> {
        const QString errors = co_await self->_log.readFullLog();
        const QString formats = co_await FormatLog::instance().readFullLog();
        const QString text = combinedLogs(errors, formats);
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
        emit self->copied(lineCount(text));
    }(this));
}

void DiagnosticsModel::clearLogs() {
    fireAndForget([](DiagnosticsModel* self) -> QCoro::Task<> {
        co_await self->_log.clear();
        co_await FormatLog::instance().clear();
        self->_reload();
        emit self->cleared();
    }(this));
}

} // namespace quorlin
