/*
 * Wraps one blocking libpq connection for tests. The constructor connects or throws. exec and
 * script send SQL and pass libpq's result to _take, which either throws a PgError built from the
 * server's diagnostic fields or copies every cell into a PgRows as UTF-8 text. _take clears the
 * result in both cases. exec sends parameters to the server apart from the SQL text, all as text,
 * with a null pointer for nullopt.
 */
#include "fakes/pg_connection.h"

#include <libpq-fe.h>

#include <vector>

namespace quorlin::test {

PgConnection::PgConnection(const QString& conninfo) {
    _conn = PQconnectdb(conninfo.toUtf8().constData());
    // The status, not the pointer, shows whether the connection worked. A failed connection is
    // still finished so it is freed, and _conn is reset so the destructor does not finish it
    // again.
    if (PQstatus(_conn) != CONNECTION_OK) {
        const QString why = QString::fromUtf8(PQerrorMessage(_conn));
        PQfinish(_conn);
        _conn = nullptr;
        throw std::runtime_error(("cannot connect to PostgreSQL: " + why).toStdString());
    }
    // A do-nothing notice processor swallows server notices, so warnings are not printed to
    // stderr.
    PQsetNoticeProcessor(_conn, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
    if (_conn) PQfinish(_conn);
}

PgRows PgConnection::_take(pg_result* r) {
    const auto status = PQresultStatus(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const auto field = [r](int f) {
            const char* v = PQresultErrorField(r, f);
            return v ? QString::fromUtf8(v) : QString();
        };
        PgError error(field(PG_DIAG_SQLSTATE), field(PG_DIAG_MESSAGE_PRIMARY), field(PG_DIAG_MESSAGE_DETAIL),
                      field(PG_DIAG_MESSAGE_HINT));
        // If the result carries no SQLSTATE, a fixed code is used with the connection's last error
        // message, so callers always get a non-empty code.
        if (error.code.isEmpty()) {
            error.code = "08006";
            error.message = QString::fromUtf8(PQerrorMessage(_conn)).trimmed();
        }
        // The result is cleared before the throw, because nothing else frees it after this point.
        PQclear(r);
        throw error;
    }
    PgRows out;
    const int n = PQntuples(r), m = PQnfields(r);
    for (int c = 0; c < m; ++c) out.columns << QString::fromUtf8(PQfname(r, c));
    out.rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        QList<std::optional<QString>> row;
        row.reserve(m);
        for (int c = 0; c < m; ++c)
            row << (PQgetisnull(r, i, c) ? std::nullopt
                                         : std::optional<QString>(QString::fromUtf8(PQgetvalue(r, i, c))));
        out.rows << row;
    }
    // PQcmdTuples gives an empty string for commands that report no count, and toInt turns that
    // into 0.
    out.affected = QByteArray(PQcmdTuples(r)).toInt();
    PQclear(r);
    return out;
}

PgRows PgConnection::exec(const QString& sql, const QList<std::optional<QString>>& params) {
    std::vector<QByteArray> bytes;
    std::vector<const char*> values;
    bytes.reserve(params.size());
    for (const auto& p : params) {
        // bytes is reserved up front so push_back never reallocates. That keeps the constData
        // pointers stored in values valid until PQexecParams runs.
        bytes.push_back(p ? p->toUtf8() : QByteArray());
        values.push_back(p ? bytes.back().constData() : nullptr);
    }
    // Null types let the server infer each parameter's type. Null lengths and formats mean every
    // value is NUL-terminated text, and the final 0 asks for text results.
    return _take(PQexecParams(_conn, sql.toUtf8().constData(), int(params.size()), nullptr, values.data(), nullptr,
                              nullptr, 0));
}

void PgConnection::script(const QString& sql) {
    // PQexec accepts several semicolon-separated statements. Its result is checked for errors and
    // any rows are discarded.
    _take(PQexec(_conn, sql.toUtf8().constData()));
}

QString PgConnection::identifier(const QString& name) const {
    const QByteArray utf8 = name.toUtf8();
    // Escaping depends on the live connection's encoding, and the buffer libpq returns must be
    // released with PQfreemem.
    char* quoted = PQescapeIdentifier(_conn, utf8.constData(), size_t(utf8.size()));
    const QString out = QString::fromUtf8(quoted);
    PQfreemem(quoted);
    return out;
}

} // namespace quorlin::test
