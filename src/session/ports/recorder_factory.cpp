/*
 * Gives each CloudRecorderKind its log name and builds the factory that turns a
 * CloudRecorderRequest into a recorder. The returned lambda captures the audio recorder, Whisper
 * client, clock and scheduler by reference, so they must outlive every call to it, while the
 * config and the on-device engine are captured by value. Each call constructs one recorder of the
 * requested kind and hands it the callbacks. Only the Deepgram and on-device branches fill
 * MadeRecorder's accessors, and only Deepgram also reports speaker turns.
 */
#include "session/ports/recorder_factory.h"

#include "data/audio/audio_recorder.h"
#include "data/speech/chunked/chunked_whisper_recorder.h"
#include "data/speech/chunked/continuous_whisper_recorder.h"
#include "data/speech/ondevice/ondevice_recorder.h"
#include "data/speech/realtime/realtime_whisper_recorder.h"
#include "data/speech/streaming/deepgram_recorder.h"
#include "data/speech/whisper/whisper_client.h"

#include <stdexcept>

namespace quorlin {

QString cloudRecorderKindName(CloudRecorderKind kind) {
    switch (kind) {
    case CloudRecorderKind::deepgram: return QStringLiteral("deepgram");
    case CloudRecorderKind::continuousWhisper: return QStringLiteral("whisper");
    case CloudRecorderKind::chunkedWhisper: return QStringLiteral("whisper-chunked");
    case CloudRecorderKind::realtime: return QStringLiteral("realtime");
    case CloudRecorderKind::onDevice: return QStringLiteral("ondevice");
    }
    // Reached only for a value outside the enumerators; it yields an empty name.
    return {};
}

RecorderFactory makeAppRecorderFactory(AppAudioRecorder& audio, Transcriber& whisper, Clock& clock,
                                       Scheduler& scheduler, AppConfig config,
                                       std::shared_ptr<SphinxEngine> onDevice) {
    return [&audio, &whisper, &clock, &scheduler, config,
            onDevice](const CloudRecorderRequest& request, RecorderCallbacks callbacks) -> MadeRecorder {
        MadeRecorder made;
        switch (request.kind) {
        case CloudRecorderKind::deepgram: {
            auto recorder =
                std::make_unique<DeepgramRecorder>(request.key, std::move(callbacks), audio, clock, scheduler,
                                                   DeepgramRecorderOptions::fromConfig(config));
            // The accessors hold a plain pointer, not ownership: they work only while
            // made.recorder, or whoever takes it over, keeps the recorder alive. The pointer is
            // taken before the unique_ptr is moved into made.
            DeepgramRecorder* raw = recorder.get();
            made.sessionAudioPath = [raw] { return raw->audioPath(); };
            made.recordedAudioMs = [raw] { return raw->recordedAudio(); };
            made.transcribedAudioMs = [raw] { return raw->transcribedAudio(); };
            made.speakerTurns = [raw] { return raw->speakerTurns(); };
            made.recorder = std::move(recorder);
            break;
        }
        case CloudRecorderKind::continuousWhisper: {
            // maxFileMs defaults to 10800 × 1000 = 10,800,000 ms, that is three hours.
            ContinuousWhisperRecorder::Config c{request.key, request.whisperModel, request.maxFileMs};
            made.recorder = std::make_unique<ContinuousWhisperRecorder>(c, std::move(callbacks), audio,
                                                                        whisper, clock, scheduler);
            break;
        }
        case CloudRecorderKind::chunkedWhisper: {
            ChunkedWhisperRecorder::Config c;
            c.apiKey = request.key;
            c.model = request.whisperModel;
            c.chunkInterval = request.chunkInterval;
            // The chunked recorder also gets the config's documents directory, which the other
            // Whisper kind does not.
            c.documentsDir = config.documentsDir();
            made.recorder = std::make_unique<ChunkedWhisperRecorder>(c, std::move(callbacks), audio, whisper,
                                                                     clock, scheduler);
            break;
        }
        case CloudRecorderKind::realtime: {
            RealtimeRecorderOptions options = RealtimeRecorderOptions::fromConfig(config);
            options.fileTranscriber = &whisper; // audio the socket never transcribed
            options.fileModel = request.whisperModel;
            made.recorder = std::make_unique<RealtimeWhisperRecorder>(request.key, std::move(callbacks), audio,
                                                                      clock, scheduler, std::move(options));
            break;
        }
        case CloudRecorderKind::onDevice: {
            // Without an engine passed in, the on-device kind throws; the recording controller
            // treats this like any other start failure.
            if (!onDevice)
                throw std::runtime_error("The on-device speech engine is not available in this build.");
            auto recorder =
                std::make_unique<OnDeviceRecorder>(onDevice, std::move(callbacks), audio, clock, scheduler,
                                                   OnDeviceRecorderOptions::fromConfig(config));
            OnDeviceRecorder* raw = recorder.get();
            made.sessionAudioPath = [raw] { return raw->audioPath(); };
            made.recordedAudioMs = [raw] { return raw->recordedAudio(); };
            made.transcribedAudioMs = [raw] { return raw->transcribedAudio(); };
            made.recorder = std::move(recorder);
            break;
        }
        }
        // A kind outside the switch returns a MadeRecorder without a recorder, which the recording
        // controller rejects with its own error.
        return made;
    };
}

} // namespace quorlin
