#pragma once

#include <QByteArray>

namespace quorlin {

// The name of the sound server's default input ("source") as the user set it in the system's sound
// settings, which is also the device id Qt gives that input. Empty when there is no PulseAudio server (or
// PipeWire's PulseAudio service) to ask, or it does not answer within `timeoutMs`.
// Qt 6.4's QMediaDevices::defaultAudioInput() does not follow this choice: it returns the first listed input.
QByteArray pulseDefaultSourceName(int timeoutMs = 500);

} // namespace quorlin
