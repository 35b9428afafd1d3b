#pragma once

#include "data/diagnostics/error_log.h"
#include "features/shared/user_action.h"

#include <QAbstractListModel>
#include <QQmlEngine>

namespace quorlin {

// The diagnostics screen's list: ErrorLog's in-memory entries, newest first, refreshed on every new entry.
// The screen declares it; it needs no service but the process-wide logs (a test hands in its own ErrorLog).
class DiagnosticsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString savedAt READ savedAt NOTIFY savedAtChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role { LevelRole = Qt::UserRole + 1, TimeRole, TagRole, MessageRole, ErrorRole };

    explicit DiagnosticsModel(QObject* parent = nullptr, ErrorLog* log = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString savedAt() const;

    // Both log files as one text, for the clipboard.
    static QString combinedLogs(const QString& errorLog, const QString& formatLog);
    static int lineCount(const QString& text) { return int(text.split('\n').size()); }

    Q_INVOKABLE void copyToClipboard(); // emits copied(lines) when done
    Q_INVOKABLE void clearLogs();       // emits cleared() when done

signals:
    void savedAtChanged();
    void countChanged();
    void copied(int lines);
    void cleared();
    void message(const QString& text); // a failed action, for the snackbar

private:
    void _reload();
    void _takeNewEntries();
    ErrorLog& _log;
    UserActions _actions;
    QList<LogEntry> _entries; // newest first
};

} // namespace quorlin
