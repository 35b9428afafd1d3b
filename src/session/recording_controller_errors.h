#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace quorlin {

// What the home screen shows when a recording cannot start or cannot go on: what went wrong and what to do.
namespace recording_errors {

inline constexpr auto kNoMicrophone = "No microphone found. Plug one in or choose another microphone.";
inline constexpr auto kMicrophoneUnavailable =
    "The microphone could not be opened. Check that it is plugged in and not in use by another app, or "
    "choose another microphone.";
inline constexpr auto kCannotSaveAudio =
    "The recording cannot be saved: the disk is full or the recordings folder cannot be written. Free up "
    "space or check the folder, then try again.";
inline constexpr auto kAudioNoLongerSaved =
    "The disk is full: the audio from here on is not saved, but the text still is. Free up space, then start "
    "a new recording.";

// A start that failed for a reason the user can act on; the message is shown as it is.
class StartError : public std::runtime_error {
public:
    explicit StartError(const QString& message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// The microphone or the audio file failed: the on-device recognizer would need the same microphone, and
// a recording that cannot be saved is better not started. A missing audio plugin is neither: that engine
// cannot run, and the recording falls back like for any other engine failure.
bool isDeviceOrDiskError(const std::exception_ptr& error);

// The on-device recognizer reports that it could not begin listening ("Could not start transcription: "
// and the capture's own words); at the start of a recording that means the microphone did not open. Yields
// the message to show then, nothing for other reports.
std::optional<QString> microphoneFailureMessage(const QString& recognizerError);

// The message for a start that failed with `error`; `fallback` when the error says nothing the user can act on.
QString startFailureMessage(const std::exception_ptr& error, const QString& fallback);

} // namespace recording_errors
} // namespace quorlin
