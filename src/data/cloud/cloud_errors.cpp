/*
 * Formats the what() text of the cloud exceptions from a kind word, the message and an optional
 * cause, while each exception also keeps message and cause apart for userText.
 */
#include "data/cloud/cloud_errors.h"

namespace quorlin {

namespace {
// E.g. kind "CloudAuthException", message "Token refused" and cause "invalid_grant" give
// "CloudAuthException: Token refused (caused by: invalid_grant)".
std::string describe(const char* kind, const QString& message, const std::optional<QString>& cause) {
    QString text = QString::fromLatin1(kind) + ": " + message;
    if (cause) text += " (caused by: " + *cause + ")";
    return text.toStdString();
}
} // namespace

CloudAuthException::CloudAuthException(const QString& message, std::optional<QString> cause)
    : std::runtime_error(describe("CloudAuthException", message, cause)), _message(message),
      _cause(std::move(cause)) {}

QString CloudAuthException::userText() const {
    // An empty cause is left out here, unlike in what().
    return _cause && !_cause->isEmpty() ? _message + ": " + *_cause : _message;
}

CloudAppendException::CloudAppendException(const QString& message, bool transient,
                                           std::optional<QString> cause, bool targetGone)
    : std::runtime_error(describe("CloudAppendException", message, cause)), _message(message),
      _cause(std::move(cause)), _transient(transient), _targetGone(targetGone) {}

// No kind prefix: what() is the message alone.
CloudNetworkError::CloudNetworkError(const QString& message, bool timedOut)
    : std::runtime_error(message.toStdString()), _timedOut(timedOut) {}

} // namespace quorlin
