#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace quorlin {

// A failed call to the local language model server. `message` is shown to the user as is; the text form is
// "OllamaException: " + message + " (caused by: " + cause + ")" when there is a cause.
class OllamaException : public std::runtime_error {
public:
    enum class Cause { None, Transport, TimedOut, Other };

    explicit OllamaException(const QString& message, std::optional<QString> cause = {}, Cause kind = Cause::None);
    QString message() const { return _message; }
    std::optional<QString> cause() const { return _cause; }
    // The server could not be reached at all (socket failure, refused, aborted, timed out), as opposed to an
    // answer the server gave.
    bool isConnectionError() const;
    bool timedOut() const { return _kind == Cause::TimedOut; }

    static QString textOf(const QString& message, const std::optional<QString>& cause);

private:
    QString _message;
    std::optional<QString> _cause;
    Cause _kind;
};

} // namespace quorlin
