#pragma once

#include <QString>

#include <stdexcept>

namespace quorlin {

// A file could not be read or written (open, seek, short write). The message names the file.
class AudioFileError : public std::runtime_error {
public:
    explicit AudioFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The microphone could not be opened or was lost while capturing. The message is shown to the user.
class AudioCaptureError : public std::runtime_error {
public:
    explicit AudioCaptureError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

} // namespace quorlin
