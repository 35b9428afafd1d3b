#pragma once

#include "core/app_config.h"
#include "data/speech/speech_recorder.h"
#include "data/transcript/speaker_turns.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace quorlin {

class AppAudioRecorder;
class Clock;
class Scheduler;
class SphinxEngine;
class Transcriber;

// The recorders the recording controller chooses between: the cloud engines and the on-device engine (which
// delivers its text the same way).
enum class CloudRecorderKind { deepgram, continuousWhisper, chunkedWhisper, realtime, onDevice };
// "deepgram", "whisper", "whisper-chunked", "realtime", "ondevice"
QString cloudRecorderKindName(CloudRecorderKind kind);

struct CloudRecorderRequest {
    CloudRecorderKind kind = CloudRecorderKind::deepgram;
    QString key;
    QString whisperModel;
    std::chrono::milliseconds chunkInterval{std::chrono::minutes(1)}; // chunked Whisper
    qint64 maxFileMs = 10800LL * 1000;                                // continuous Whisper
};

// A recorder made for one session. Recorders that keep one audio file for the whole session (Deepgram, the
// on-device engine) also
// say where it is, how much audio it holds so far, how far into it the delivered final text reaches and the
// speaker turns heard so far; the others leave these empty. They are read after start().
struct MadeRecorder {
    std::unique_ptr<SpeechRecorder> recorder;
    std::function<QString()> sessionAudioPath;
    std::function<qint64()> recordedAudioMs;
    std::function<qint64()> transcribedAudioMs;
    std::function<QList<SpeakerTurn>()> speakerTurns;
};

// Makes the recorder for a request; throws (with a user-facing message) when that engine cannot run here.
using RecorderFactory =
    std::function<MadeRecorder(const CloudRecorderRequest& request, RecorderCallbacks callbacks)>;

// The application's recorders over the shared microphone, Whisper client, clock and scheduler, and the
// on-device decoder (nothing: asking for the on-device engine throws).
RecorderFactory makeAppRecorderFactory(AppAudioRecorder& audio, Transcriber& whisper, Clock& clock,
                                       Scheduler& scheduler, AppConfig config,
                                       std::shared_ptr<SphinxEngine> onDevice = nullptr);

} // namespace quorlin
