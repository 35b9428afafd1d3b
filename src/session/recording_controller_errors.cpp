#include "session/recording_controller_errors.h"

#include "data/audio/audio_errors.h"
#include "data/speech/ondevice/ondevice_speech_error.h"

namespace quorlin::recording_errors {

namespace {
// The audio plugin is missing: a broken install rather than the disk, and its message says to reinstall.
bool encoderMissing(const AudioFileError& e) {
    return QString::fromUtf8(e.what()).startsWith(QLatin1String("Audio encoding is not available"));
}

QString capturedMessage(const QString& captureError) {
    // The capture layer says "No microphone found" when there is no input device at all; any other capture
    // error is a device that exists but did not open.
    return QString::fromUtf8(captureError.contains(QLatin1String("No microphone found")) ? kNoMicrophone
                                                                                         : kMicrophoneUnavailable);
}
} // namespace

bool isDeviceOrDiskError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const AudioCaptureError&) {
        return true;
    } catch (const AudioFileError& e) {
        return !encoderMissing(e);
    } catch (...) {
        return false;
    }
}

std::optional<QString> microphoneFailureMessage(const QString& recognizerError) {
    if (!recognizerError.startsWith(QLatin1String("Could not start transcription"))) return std::nullopt;
    return capturedMessage(recognizerError);
}

QString startFailureMessage(const std::exception_ptr& error, const QString& fallback) {
    if (!error) return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const StartError& e) {
        return e.message();
    } catch (const AudioCaptureError& e) {
        return capturedMessage(QString::fromUtf8(e.what()));
    } catch (const AudioFileError& e) {
        return encoderMissing(e) ? QString::fromUtf8(e.what()) : QString::fromUtf8(kCannotSaveAudio);
    } catch (const OnDeviceSpeechError& e) {
        return e.message();
    } catch (...) {
        return fallback;
    }
}

} // namespace quorlin::recording_errors
