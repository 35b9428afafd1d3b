#pragma once

#include "data/speech/ondevice/sphinx_decoder.h"
#include "data/speech/whisper/whisper_client.h"

namespace quorlin {

// The on-device engine over a stored recording: a 16 kHz mono 16-bit WAV file (what the on-device recorder
// writes) is read in 100 ms blocks and decoded off the event loop, utterance by utterance, into one text. It
// plays the Transcriber part for a retry without an OpenAI key; the key and model are ignored. Other files
// fail with a message that names what would work.
class StoredAudioRecognizer final : public Transcriber {
public:
    explicit StoredAudioRecognizer(SphinxDecoderOptions options);

    QCoro::Task<QString> transcribe(QString apiKey, QString model, QString path,
                                    TranscribeOptions options = {}) override;

    // Blocking form of the same, for the worker thread and tests. Throws OnDeviceSpeechError.
    static QString recognizeFile(const SphinxDecoderOptions& options, const QString& path);

    static constexpr auto kUnsupportedMessage =
        "The on-device engine can only read 16 kHz WAV recordings. Add an OpenAI key in Settings to retry "
        "this one with Whisper.";

private:
    SphinxDecoderOptions _options;
};

} // namespace quorlin
