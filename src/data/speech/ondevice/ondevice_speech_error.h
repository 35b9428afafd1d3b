#pragma once

#include <QString>

#include <stdexcept>

namespace quorlin {

// A failure of the on-device recognizer, with a message the user can act on.
class OnDeviceSpeechError : public std::runtime_error {
public:
    explicit OnDeviceSpeechError(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

} // namespace quorlin
