/*
 * Builds the text form of an OllamaException and decides whether a failure means the server could
 * not be reached.
 */
#include "data/llm/ollama_exception.h"

namespace quorlin {

QString OllamaException::textOf(const QString& message, const std::optional<QString>& cause) {
    QString text = QStringLiteral("OllamaException: ") + message;
    if (cause) text += QStringLiteral(" (caused by: ") + *cause + QLatin1Char(')');
    return text;
}

OllamaException::OllamaException(const QString& message, std::optional<QString> cause, Cause kind)
    : std::runtime_error(textOf(message, cause).toStdString()), _message(message), _cause(std::move(cause)),
      _kind(kind) {}

bool OllamaException::isConnectionError() const {
    if (_kind == Cause::Transport || _kind == Cause::TimedOut) return true;
    // Besides the cause kind, the message is searched for fixed markers, so a message holding
    // "timed out" counts as a connection error even without a kind.
    for (const char* marker : {"SocketException", "Connection refused", "Network is unreachable", "timed out"})
        if (_message.contains(QLatin1String(marker))) return true;
    return false;
}

} // namespace quorlin
