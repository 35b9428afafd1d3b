/*
 * Shared helpers for the row types: id generation, string-list JSON conversion, typed cell readers
 * with fallbacks or errors, JSON encoders for dates and optional flags, one-time logging of
 * unreadable rows, and field checks for companions. Positions come from columnPositions; a
 * negative position stands for a column the query did not select.
 */
#include "data/rows/row_support.h"

#include "data/database/sqlite_connection.h"
#include "data/diagnostics/error_log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QUuid>

#include <mutex>

namespace quorlin {

QString generateId() {
    // A random UUID as lowercase hex with hyphens and no braces, 36 characters.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

namespace {

// Turns one JSON array element into text so lists holding non-strings still decode: strings stay
// as they are, booleans become true/false, null becomes "null", and nested arrays and objects
// become compact JSON.
QString elementText(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QStringLiteral("null");
    case QJsonValue::Double: {
        const QVariant n = v.toVariant();
        // Numbers whose variant is a qint64 print as integers. Other numbers use the shortest
        // round-trip form and gain ".0" when that form would read as an integer: a number held as
        // the double 3 prints "3" and becomes "3.0", while 2.5 stays "2.5".
        if (n.typeId() == QMetaType::LongLong) return QString::number(n.toLongLong());
        QString t = QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
        if (!t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e')) &&
            !t.contains(QLatin1String("inf")) && !t.contains(QLatin1String("nan")))
            t += QStringLiteral(".0");
        return t;
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

} // namespace

QStringList decodeStringList(const QString& json) {
    // Empty text, text that does not parse, and JSON that is not an array all give an empty list.
    // For example '{"a":1}' gives no items, while '["a",true,null]' gives a, true and null.
    if (json.isEmpty()) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    QStringList out;
    for (const QJsonValue& v : doc.array()) out << elementText(v);
    return out;
}

QString encodeStringList(const QStringList& list) {
    // Writes compact JSON with every element as a string, so decodeStringList returns the same
    // list.
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

namespace rowsupport {

QList<int> columnPositions(const SqlRows& rows, const QStringList& columns) {
    QList<int> pos;
    pos.reserve(columns.size());
    for (const QString& c : columns) pos << rows.columnIndex(c);
    return pos;
}

namespace {
const QVariant& cell(const SqlRow& row, int pos) {
    static const QVariant none;
    // Unselected columns share one static empty QVariant, so a reference can always be returned.
    return pos < 0 ? none : row.value(pos);
}
[[noreturn]] void nullError(const char* table, const char* column) {
    // Two texts: one says which table's row is incomplete, the other names table.column.
    throw DatabaseException(
        QStringLiteral("The library database holds an incomplete %1 row (%2 is empty).")
            .arg(QLatin1String(table), QLatin1String(column)),
        QStringLiteral("NULL in non-nullable column %1.%2").arg(QLatin1String(table), QLatin1String(column)));
}
} // namespace

QString requiredText(const SqlRow& row, int pos, const char* table, const char* column) {
    // An unselected required column is not an error and reads as empty; only a selected cell
    // without a value throws.
    if (pos < 0) return {};
    const QVariant& v = row.value(pos);
    if (!v.isValid()) nullError(table, column);
    return v.toString();
}

QString text(const SqlRow& row, int pos, const QString& fallback) {
    const QVariant& v = cell(row, pos);
    return v.isValid() ? v.toString() : fallback;
}

std::optional<QString> optionalText(const SqlRow& row, int pos) {
    const QVariant& v = cell(row, pos);
    if (!v.isValid()) return std::nullopt;
    return v.toString();
}

qint64 integer(const SqlRow& row, int pos, qint64 fallback) {
    const QVariant& v = cell(row, pos);
    return v.isValid() ? v.toLongLong() : fallback;
}

std::optional<qint64> optionalInteger(const SqlRow& row, int pos) {
    const QVariant& v = cell(row, pos);
    if (!v.isValid()) return std::nullopt;
    return v.toLongLong();
}

double real(const SqlRow& row, int pos, double fallback) {
    const QVariant& v = cell(row, pos);
    return v.isValid() ? v.toDouble() : fallback;
}

bool boolean(const SqlRow& row, int pos, bool fallback) {
    const QVariant& v = cell(row, pos);
    return v.isValid() ? v.toLongLong() != 0 : fallback;
}

std::optional<bool> optionalBoolean(const SqlRow& row, int pos) {
    const QVariant& v = cell(row, pos);
    if (!v.isValid()) return std::nullopt;
    return v.toLongLong() != 0;
}

QDateTime dateTimeFromSecs(qint64 secs) {
    // Stored times are whole seconds since the epoch, so jsonDate of a value read as 90 gives
    // 90000.
    return QDateTime::fromSecsSinceEpoch(secs);
}

QDateTime requiredDateTime(const SqlRow& row, int pos, const char* table, const char* column) {
    if (pos < 0) return {};
    const QVariant& v = row.value(pos);
    if (!v.isValid()) nullError(table, column);
    return dateTimeFromSecs(v.toLongLong());
}

std::optional<QDateTime> optionalDateTime(const SqlRow& row, int pos) {
    const QVariant& v = cell(row, pos);
    if (!v.isValid()) return std::nullopt;
    return dateTimeFromSecs(v.toLongLong());
}

QJsonValue jsonDate(const QDateTime& v) {
    // An invalid date, such as an unselected required created_at, becomes JSON null.
    return v.isValid() ? QJsonValue(v.toMSecsSinceEpoch()) : QJsonValue();
}
QJsonValue jsonDate(const std::optional<QDateTime>& v) {
    return v ? jsonDate(*v) : QJsonValue();
}
QJsonValue jsonBool(const std::optional<bool>& v) {
    return v ? QJsonValue(*v) : QJsonValue();
}

void reportUndecodableRow(const char* table, const QString& id, const std::exception& error) {
    // Each table/id pair is logged only once per process. The mutex guards only the set, and the
    // warning is written after the lock is released.
    static std::mutex lock;
    static QSet<QString> reported;
    {
        std::lock_guard locker(lock);
        const QString key = QLatin1String(table) + QLatin1Char('/') + id;
        if (reported.contains(key)) return;
        reported.insert(key);
    }
    const auto* db = dynamic_cast<const DatabaseException*>(&error);
    ErrorLog::instance().warn(
        QStringLiteral("LibraryDatabase"),
        QStringLiteral("Left out a %1 row that cannot be read (id %2)").arg(QLatin1String(table), id),
        db ? db->detail() : QString::fromUtf8(error.what()));
}

void requireSet(bool isSet, const char* column) {
    if (!isSet)
        throw ValidationException(QLatin1String(column),
                                  QStringLiteral("%1: This value is required.").arg(QLatin1String(column)));
}

void checkLength(const QString& value, const char* column, int min, int max) {
    // Length is counted in QString units and the minimum is checked first, so an empty string with
    // min 1 fails there.
    if (value.size() < min)
        throw ValidationException(QLatin1String(column),
                                  QStringLiteral("Must at least be %1 characters long.").arg(min));
    if (value.size() > max)
        throw ValidationException(QLatin1String(column),
                                  QStringLiteral("Must at most be %1 characters long.").arg(max));
}

} // namespace rowsupport
} // namespace quorlin
