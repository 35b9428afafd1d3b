#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

struct pg_conn;
struct pg_result;

namespace quorlin::test {

// A failed statement, with PostgreSQL's own fields (SQLSTATE, primary message, detail, hint).
struct PgError : std::runtime_error {
    QString code, message, details, hint;
    PgError(QString code, QString message, QString details, QString hint)
        : std::runtime_error((code + ": " + message).toStdString()), code(std::move(code)),
          message(std::move(message)), details(std::move(details)), hint(std::move(hint)) {}
};

// Rows of a result as text (NULL as nullopt).
struct PgRows {
    QStringList columns;
    QList<QList<std::optional<QString>>> rows;
    int affected = 0; // rows changed by INSERT/UPDATE/DELETE
    std::optional<QString> value(int row = 0, int column = 0) const {
        return row < rows.size() && column < rows[row].size() ? rows[row][column] : std::nullopt;
    }
};

// One libpq connection; statements take their parameters as text, never spliced into the SQL.
class PgConnection {
public:
    explicit PgConnection(const QString& conninfo);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    PgRows exec(const QString& sql, const QList<std::optional<QString>>& params = {});
    // Several statements without parameters (schema set-up).
    void script(const QString& sql);
    // A double-quoted identifier, escaped by libpq.
    QString identifier(const QString& name) const;

private:
    PgRows _take(pg_result* result);
    pg_conn* _conn = nullptr;
};

} // namespace quorlin::test
