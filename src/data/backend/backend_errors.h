#pragma once

#include <QString>

#include <stdexcept>

namespace quorlin {

// The auth server refused the request (wrong password, unconfirmed address, ...); the message is the
// server's own text, meant for the user.
class BackendAuthException : public std::runtime_error {
public:
    explicit BackendAuthException(const QString& message, QString code = {})
        : std::runtime_error(message.toStdString()), code(std::move(code)) {}
    QString code;
};

// No answer the program can act on: network failure, time-out, an overloaded or failing server (429, 5xx),
// a reply that is not the service's own (an HTML page from a proxy) or was cut off. Worth trying again later.
class BackendUnavailableException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// No signed-in session (signed out, or the server ended the session).
class NotSignedInException : public std::runtime_error {
public:
    NotSignedInException() : std::runtime_error("not signed in to the sync backend") {}
};

// The REST interface rejected the request itself, with PostgREST's error body: a SQLSTATE or PGRSTnnn code
// and its message. Sending the same request again gives the same answer.
class PostgrestException : public std::runtime_error {
public:
    PostgrestException(int status, QString code, QString message, QString details = {}, QString hint = {})
        : std::runtime_error(QStringLiteral("%1 %2: %3").arg(status).arg(code, message).toStdString()),
          status(status), code(std::move(code)), message(std::move(message)), details(std::move(details)),
          hint(std::move(hint)) {}
    int status;
    QString code, message, details, hint;
};

} // namespace quorlin
