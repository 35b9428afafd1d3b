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
class Transcriber;

// The cloud recorders the recording controller chooses between.
enum class CloudRecorderKind { deepgram, continuousWhisper, chunkedWhisper, realtime };
QString cloudRecorderKindName(CloudRecorderKind kind); // "deepgram", "whisper", "whisper-chunked", "realtime"

struct CloudRecorderRequest {
    CloudRecorderKind kind = CloudRecorderKind::deepgram;
    QString key;
    QString whisperModel;
    std::chrono::milliseconds chunkInterval{std::chrono::minutes(1)}; // chunked Whisper
    qint64 maxFileMs = 10800LL * 1000;                                // continuous Whisper
};

// A recorder made for one session. Recorders that keep one audio file for the whole session (Deepgram) also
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

// The application's recorders over the shared microphone, Whisper client, clock and scheduler. The realtime
// engine is not available yet: asking for it throws, so the recording falls back to the on-device recognizer.
RecorderFactory makeAppRecorderFactory(AppAudioRecorder& audio, Transcriber& whisper, Clock& clock,
                                       Scheduler& scheduler, AppConfig config);

} // namespace quorlin
