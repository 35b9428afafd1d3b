/*
 * Wraps the media plugin's AAC encoder behind a State that exists only after a successful open,
 * and turns every error string from the plugin into an AudioFileError.
 */
#include "data/audio/aac_file_encoder.h"

#include "data/audio/audio_errors.h"
#include "data/audio/media_codecs.h"

namespace quorlin {

struct AacFileEncoder::State {
    std::unique_ptr<media::AacEncoder> encoder;
    bool finished = false;
};

namespace {
void check(const QString& error) {
    if (!error.isEmpty())
        throw AudioFileError(error);
}
} // namespace

AacFileEncoder::AacFileEncoder() = default;
AacFileEncoder::~AacFileEncoder() = default;

bool AacFileEncoder::isOpen() const {
    return _s && !_s->finished;
}
qint64 AacFileEncoder::samplesWritten() const {
    return _s ? _s->encoder->samplesWritten() : 0;
}

void AacFileEncoder::open(const QString& path, int inputRate, Options options) {
    // The old state is dropped first, so a failed open leaves isOpen() false and does not leave
    // the previous file open.
    _s.reset();
    std::unique_ptr<media::AacEncoder> encoder;
    try {
        encoder = media::codecs().newAacEncoder();
    } catch (const media::MediaPluginMissing& e) {
        throw AudioFileError(QString::fromStdString(e.what()));
    }
    const QString error = encoder->open(path, inputRate, options.outputRate, options.bitRate, options.fragmentMs);
    check(error);
    _s = std::make_unique<State>(State{std::move(encoder)});
}

void AacFileEncoder::write(const char* pcm, qsizetype bytes) {
    if (!isOpen() || bytes <= 0)
        return;
    check(_s->encoder->write(pcm, bytes));
}

void AacFileEncoder::finish() {
    if (!isOpen())
        return;
    // Marked before the call, so a finish that throws is not retried and later writes are ignored.
    _s->finished = true;
    check(_s->encoder->finish());
}

} // namespace quorlin
