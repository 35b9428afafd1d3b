#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace quorlin {

// Sign-in and token failures of the cloud accounts. `message` is the reason; `cause` the underlying error's
// text when there is one. what(): "CloudAuthException: " + message [+ " (caused by: " + cause + ")"].
class CloudAuthException : public std::runtime_error {
public:
    explicit CloudAuthException(const QString& message, std::optional<QString> cause = {});
    QString message() const { return _message; }
    std::optional<QString> cause() const { return _cause; }
    // What a screen shows: the message, then the cause after a colon when there is one.
    QString userText() const;

private:
    QString _message;
    std::optional<QString> _cause;
};

// A write to a cloud document failed. `transient`: retrying later may succeed. `targetGone`: the element a
// page patch aimed at no longer exists (the user deleted the block).
// what(): "CloudAppendException: " + message [+ " (caused by: " + cause + ")"].
class CloudAppendException : public std::runtime_error {
public:
    CloudAppendException(const QString& message, bool transient, std::optional<QString> cause = {},
                         bool targetGone = false);
    QString message() const { return _message; }
    std::optional<QString> cause() const { return _cause; }
    bool transient() const { return _transient; }
    bool targetGone() const { return _targetGone; }

private:
    QString _message;
    std::optional<QString> _cause;
    bool _transient;
    bool _targetGone;
};

// A request that got no HTTP answer: the connection failed or the time-out ended it.
class CloudNetworkError : public std::runtime_error {
public:
    CloudNetworkError(const QString& message, bool timedOut);
    bool timedOut() const { return _timedOut; }

private:
    bool _timedOut;
};

} // namespace quorlin
