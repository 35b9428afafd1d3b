#include "data/speech/ondevice/sphinx_engine.h"

#include "core/app_config.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/ondevice_speech_error.h"

#include <QCoroFuture>

namespace quorlin {

namespace {
struct OpenedDecoder {
    std::shared_ptr<SphinxDecoder> decoder;
    QString problem;
};

OpenedDecoder openDecoder(const SphinxDecoderOptions& options) {
    try {
        return {std::shared_ptr<SphinxDecoder>(SphinxDecoder::open(options)), {}};
    } catch (const OnDeviceSpeechError& e) {
        return {nullptr, e.message()};
    } catch (const std::exception& e) {
        return {nullptr, QString::fromUtf8(e.what())};
    }
}
} // namespace

SphinxEngine::SphinxEngine(SphinxDecoderOptions options) : _options(std::move(options)) {
    _lastTurn.open();
}

SphinxEngine::~SphinxEngine() {
    // A job still running holds its own reference to the decoder; wait so it is freed before we return.
    _worker.waitForDone();
}

SphinxDecoderOptions SphinxEngine::optionsFromConfig(const AppConfig& config) {
    SphinxDecoderOptions o;
    o.model = SphinxModelPaths::fromConfig(config);
    o.commandPhrases = onDeviceCommandPhrases();
    return o;
}

QCoro::Task<> SphinxEngine::load() {
    if (_decoder) co_return;
    SphinxDecoderOptions options = _options;
    if (_userWords) {
        try {
            options.userWords = _userWords();
        } catch (const std::exception&) {
            // The library could not be read: the decoder still works with its own dictionary.
        }
    }
    auto job = [options = std::move(options)]() { return openDecoder(options); };
    const OpenedDecoder opened = co_await _worker.run(std::move(job));
    if (!opened.decoder) throw OnDeviceSpeechError(opened.problem);
    if (!_decoder) _decoder = opened.decoder;
}

QCoro::Task<StreamingLatch> SphinxEngine::acquire() {
    const StreamingLatch previous = _lastTurn;
    StreamingLatch mine;
    _lastTurn = mine;
    co_await previous.wait();
    // A recording that went away mid-utterance left it open: its words are not the next recording's.
    if (_decoder) co_await finish();
    co_return mine;
}

QFuture<SphinxDecoder::Step> SphinxEngine::feed(QByteArray pcm) {
    return _worker.run([decoder = _decoder, pcm = std::move(pcm)]() {
        return decoder->feed(reinterpret_cast<const qint16*>(pcm.constData()), pcm.size() / 2);
    });
}

QFuture<QString> SphinxEngine::finish() {
    return _worker.run([decoder = _decoder]() { return decoder->finish(); });
}

} // namespace quorlin
