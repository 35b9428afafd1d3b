#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace quorlin {

// One field of a companion record: absent (left out of the insert or update) or set to a value.
// For a nullable column T is std::optional<U>, and setting it to std::nullopt writes NULL:
//   c.deletedAt = std::nullopt;       // set to NULL
//   c.deletedAt = Value<...>();       // absent again
template <typename T>
class Value {
public:
    Value() = default;
    template <typename U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Value>)
    Value(U&& value) : _value(T(std::forward<U>(value))) {}

    bool isSet() const { return _value.has_value(); }
    const T& value() const {
        if (!_value) throw std::logic_error("Value: field is absent");
        return *_value;
    }
    T valueOr(T fallback) const { return _value ? *_value : std::move(fallback); }
    bool operator==(const Value&) const = default;

private:
    std::optional<T> _value;
};

// How field values are bound to SQL: date-times as whole seconds since the epoch, booleans as 0 or 1,
// an empty optional as NULL.
inline QVariant toSqlValue(const QString& v) { return v; }
inline QVariant toSqlValue(qint64 v) { return QVariant(qlonglong(v)); }
inline QVariant toSqlValue(double v) { return v; }
inline QVariant toSqlValue(bool v) { return QVariant(qlonglong(v ? 1 : 0)); }
inline QVariant toSqlValue(const QDateTime& v) { return QVariant(qlonglong(v.toSecsSinceEpoch())); }
template <typename T>
QVariant toSqlValue(const std::optional<T>& v) {
    return v ? toSqlValue(*v) : QVariant();
}

} // namespace quorlin
