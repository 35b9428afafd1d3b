/*
 * Keeps typed preferences in an in-memory JSON object and mirrors every change to a JSON file. The
 * constructor reads the file once and getters look only in memory. Each setter stores a {kind,
 * value} entry, emits changed, then awaits _persist, which writes a snapshot of all values through
 * the worker. An unreadable file is moved aside before anything can be written over it. If that
 * move fails, _keepFile makes every later persist throw while memory still changes.
 */
#include "data/settings/preference_store.h"

#include "data/diagnostics/error_log.h"
#include "data/settings/corrupt_file.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace quorlin {

namespace {
// Member names inside each stored entry: the file holds one object with these two members per key.
const QString kKind = QStringLiteral("kind");
const QString kValue = QStringLiteral("value");
} // namespace

PreferenceStore::PreferenceStore(QString path, QObject* parent)
    : PreferenceStore(std::move(path), nullptr, parent) {}

PreferenceStore::PreferenceStore(QString path, const Clock* clock, QObject* parent)
    : QObject(parent), _path(std::move(path)) {
    // With an empty path nothing is read here and _persist returns at once, so the store lives
    // only in memory.
    if (_path.isEmpty()) return;
    QFile file(_path);
    // A missing file means the store starts empty, and the first set creates the file.
    if (!file.exists()) return;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        QJsonParseError err;
        const auto doc = QJsonDocument::fromJson(file.readAll(), &err);
        file.close();
        if (err.error != QJsonParseError::NoError)
            problem = err.errorString();
        else if (!doc.isObject())
            problem = QStringLiteral("not an object");
        else
            _values = doc.object();
    }
    // Each of the three failures (cannot open, bad JSON, top level not an object) leaves _values
    // empty and falls through; success returns here.
    if (problem.isEmpty()) return;

    // The next write would replace the file: keep what the user had under another name first.
    QString moveError;
    _movedAsideTo =
        moveCorruptFileAside(_path, clock ? clock->now() : QDateTime::currentDateTime(), &moveError);
    if (_movedAsideTo.isEmpty()) {
        // The flag stays set for the life of the store: sets still update memory and emit changed,
        // but their persist throws.
        _keepFile = true;
        _loadProblem = QString("Preferences %1 are unreadable (%2) and could not be moved aside; changes are "
                               "not saved this session")
                           .arg(_path, problem);
        ErrorLog::instance().error("Preferences", _loadProblem, moveError);
        return;
    }
    _loadProblem = QString("Preferences %1 are unreadable (%2); moved them to %3 and started with defaults")
                       .arg(_path, problem, _movedAsideTo);
    ErrorLog::instance().warn("Preferences", _loadProblem);
}

// A missing key gives an empty object whose kind is an empty string, so it never matches. For
// example, {"kind":"int","value":"42"} yields "42" for kind "int" and nullopt for kind "string".
std::optional<QJsonValue> PreferenceStore::_typed(const QString& key, const QString& kind) const {
    const QJsonObject entry = _values.value(key).toObject();
    if (entry.value(kKind).toString() != kind) return std::nullopt;
    return entry.value(kValue);
}

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    if (auto v = _typed(key, "string")) return v->toString();
    return std::nullopt;
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    if (auto v = _typed(key, "bool")) return v->toBool();
    return std::nullopt;
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const {
    // Stored as text: JSON numbers are doubles and would lose integers above 2^53.
    if (auto v = _typed(key, "int")) {
        bool ok = false;
        // Text that does not parse, such as "abc", leaves ok false, and the key reads as absent.
        const qint64 n = v->toString().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const {
    if (auto v = _typed(key, "double")) return v->toDouble();
    return std::nullopt;
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const {
    if (auto v = _typed(key, "string_list")) {
        QStringList out;
        // Each item is read as text, and an item that is not a string becomes an empty string.
        for (const auto& item : v->toArray()) out << item.toString();
        return out;
    }
    return std::nullopt;
}

QCoro::Task<> PreferenceStore::setString(const QString& key, const QString& value) {
    return _put(key, "string", value);
}
QCoro::Task<> PreferenceStore::setBool(const QString& key, bool value) {
    return _put(key, "bool", value);
}
QCoro::Task<> PreferenceStore::setInt(const QString& key, qint64 value) {
    // For example, 9007199254740993 is stored as that exact text, and getInt parses it back
    // unchanged.
    return _put(key, "int", QString::number(value));
}
QCoro::Task<> PreferenceStore::setDouble(const QString& key, double value) {
    return _put(key, "double", value);
}
QCoro::Task<> PreferenceStore::setStringList(const QString& key, const QStringList& value) {
    return _put(key, "string_list", QJsonArray::fromStringList(value));
}

QCoro::Task<> PreferenceStore::_put(const QString& key, const QString& kind, const QJsonValue& value) {
    // Any earlier entry for the key is replaced, whatever its kind was.
    _values.insert(key, QJsonObject{{kKind, kind}, {kValue, value}});
    // The signal comes before the write, so listeners see the new value even when saving then
    // throws.
    emit changed(key);
    co_await _persist();
}

QCoro::Task<> PreferenceStore::remove(const QString& key) {
    // Removing an absent key neither emits changed nor rewrites the file.
    if (!_values.contains(key)) co_return;
    _values.remove(key);
    emit changed(key);
    co_await _persist();
}

QCoro::Task<> PreferenceStore::_persist() {
    if (_path.isEmpty()) co_return;
    if (_keepFile)
        throw std::runtime_error(
            ("Could not save preferences: " + _path + " is unreadable and is kept as it was").toStdString());
    // The snapshot is taken now, so a later set cannot change what this job writes.
    const QByteArray bytes = QJsonDocument(_values).toJson(QJsonDocument::Indented);
    // The job gets its own copies of the path and the bytes, so it needs nothing from the store
    // while it runs.
    const QString path = _path;
    // Named first: g++ 12 destroys a capturing lambda written inside co_await twice.
    auto job = [path, bytes]() -> QString {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile writes to a temporary file and replaces the real one only in commit(), so an
        // early return leaves the old file untouched.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return file.errorString();
        file.write(bytes);
        if (!file.commit()) return file.errorString();
        // Owner-only read and write is applied after each commit, because the rename leaves a
        // newly created file in place.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return {};
    };
    const QString problem = co_await _worker.run(std::move(job));
    // The failure is logged and thrown to whoever awaited the set, and the new values stay in
    // memory.
    if (!problem.isEmpty()) {
        ErrorLog::instance().error("Preferences", "Could not save preferences to " + path, problem);
        throw std::runtime_error(("Could not save preferences: " + problem).toStdString());
    }
}

} // namespace quorlin
