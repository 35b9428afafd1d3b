#pragma once

#include "core/clock.h"
#include "data/diagnostics/serial_worker.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorlin {

// The key-value store for ordinary user choices. Every value keeps its kind: a key written as an integer
// reads as absent through getString, and so on. Reads come from memory; a set completes once the whole
// file has been replaced atomically (write to a temporary file, then rename), so a crash mid-write leaves
// either the old or the new file, never a torn one.
// A file that cannot be read or parsed is moved aside to <name>.corrupt-<time> (logged with its path) and the
// store starts with defaults; if it cannot be moved, sets keep their values in memory and throw rather than
// write over it.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    // Backed by a JSON file at `path` (read once, here). An empty path keeps everything in memory (tests).
    explicit PreferenceStore(QString path = {}, QObject* parent = nullptr);
    // `clock` stamps the name of a corrupt file moved aside.
    PreferenceStore(QString path, const Clock* clock, QObject* parent = nullptr);
    static std::unique_ptr<PreferenceStore> inMemory() { return std::make_unique<PreferenceStore>(); }

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    bool containsKey(const QString& key) const { return _values.contains(key); }

    QCoro::Task<> setString(const QString& key, const QString& value);
    QCoro::Task<> setBool(const QString& key, bool value);
    QCoro::Task<> setInt(const QString& key, qint64 value);
    QCoro::Task<> setDouble(const QString& key, double value);
    QCoro::Task<> setStringList(const QString& key, const QStringList& value);
    QCoro::Task<> remove(const QString& key);

    QString path() const { return _path; }
    QString loadProblem() const { return _loadProblem; }   // why the file could not be read, if it could not
    QString movedAsideTo() const { return _movedAsideTo; } // where that file went

signals:
    void changed(const QString& key);

private:
    QCoro::Task<> _put(const QString& key, const QString& kind, const QJsonValue& value);
    QCoro::Task<> _persist();
    std::optional<QJsonValue> _typed(const QString& key, const QString& kind) const;

    QString _path;
    QString _loadProblem;
    QString _movedAsideTo;
    bool _keepFile = false; // an unreadable file could not be moved aside: never replace it
    QJsonObject _values;    // key -> {"kind": ..., "value": ...}
    SerialWorker _worker;
};

} // namespace quorlin
