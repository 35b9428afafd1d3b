#pragma once

#include "data/rows/value.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <stdexcept>

namespace quorlin {

class SqlRow;
class SqlRows;

// A value that breaks a column rule (missing required column, name length). `what()` is the user-facing text.
class ValidationException : public std::runtime_error {
public:
    ValidationException(const QString& column, const QString& message)
        : std::runtime_error(message.toStdString()), _column(column) {}
    QString column() const { return _column; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    QString _column;
};

// A new random (version 4) UUID in its 36-character lower-case form. Every row id is made on the device.
QString generateId();

// List-valued columns hold a JSON array of strings ("[]" when empty). Reading never fails: an empty text,
// invalid JSON or a non-array give an empty list; array elements that are not strings become their text
// form (1 -> "1", true -> "true", null -> "null", objects and arrays as compact JSON).
QStringList decodeStringList(const QString& json);
QString encodeStringList(const QStringList& list);

// One column of a companion, ready to bind.
struct ColumnValue {
    QString column;
    QVariant value;
};

namespace rowsupport {

// Positions of the named columns in a result, computed once per result (-1 when not selected).
QList<int> columnPositions(const SqlRows& rows, const QStringList& columns);

// Readers. A column that the query did not select reads as the fallback / absent. NULL in a column that
// has a default reads as that default; NULL in a required column is an error for the query
// (DatabaseException naming table and column).
QString requiredText(const SqlRow& row, int pos, const char* table, const char* column);
QString text(const SqlRow& row, int pos, const QString& fallback = {});
std::optional<QString> optionalText(const SqlRow& row, int pos);
qint64 integer(const SqlRow& row, int pos, qint64 fallback = 0);
std::optional<qint64> optionalInteger(const SqlRow& row, int pos);
double real(const SqlRow& row, int pos, double fallback = 0.0);
bool boolean(const SqlRow& row, int pos, bool fallback = false);
std::optional<bool> optionalBoolean(const SqlRow& row, int pos);
QDateTime requiredDateTime(const SqlRow& row, int pos, const char* table, const char* column);
std::optional<QDateTime> optionalDateTime(const SqlRow& row, int pos);
QDateTime dateTimeFromSecs(qint64 secs); // local time, zero milliseconds

// JSON form of fields: date-times as whole milliseconds since the epoch, absent values as null.
QJsonValue jsonDate(const QDateTime& v);
QJsonValue jsonDate(const std::optional<QDateTime>& v);
QJsonValue jsonBool(const std::optional<bool>& v);

// Appends the column when the field is set.
template <typename T> void add(QList<ColumnValue>& out, const char* column, const Value<T>& v) {
    if (v.isSet()) out.append({QString::fromLatin1(column), toSqlValue(v.value())});
}

// Builds one record per row with `decode`. A row that does not decode (a NULL in a required column, which
// only another device's write can bring in through sync) is left out, so one bad row never blanks a list;
// each such row is reported to the error log once per table and id for the life of the process, not on every
// refresh. Safe on any thread (lists decode on the background reader).
template <typename Record, typename Decode>
QList<Record> decodeRows(const SqlRows& rows, const char* table, int idPos, Decode decode);
void reportUndecodableRow(const char* table, const QString& id, const std::exception& error);

void requireSet(bool isSet, const char* column);
void checkLength(const QString& value, const char* column, int min, int max);

} // namespace rowsupport
} // namespace quorlin

#include "data/database/sqlite_connection.h"

namespace quorlin::rowsupport {

template <typename Record, typename Decode>
QList<Record> decodeRows(const SqlRows& rows, const char* table, int idPos, Decode decode) {
    QList<Record> out;
    out.reserve(rows.size());
    for (const SqlRow& r : rows) {
        try {
            out.append(decode(r));
        } catch (const std::exception& e) {
            reportUndecodableRow(table, text(r, idPos), e);
        }
    }
    return out;
}

} // namespace quorlin::rowsupport
