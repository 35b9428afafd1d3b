#pragma once

#include "data/diagnostics/serial_worker.h"
#include "data/speech/ondevice/sphinx_decoder.h"
#include "data/speech/streaming/streaming_latch.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>

#include <functional>
#include <memory>

namespace quorlin {

class AppConfig;

// The application's one PocketSphinx decoder and the worker thread it runs on. The decoder is loaded once,
// on the worker (about 0.3 s), and reused by every recording. It is blocking and not thread-safe, so every
// call runs on the worker, and one recording at a time holds it: a recording takes its turn (acquire())
// before its first block and gives it back after its last utterance. A recording started while the previous
// one still finishes keeps its audio until the decoder is free, then catches up (decoding runs several
// times faster than real time).
class SphinxEngine {
public:
    explicit SphinxEngine(SphinxDecoderOptions options);
    ~SphinxEngine();
    SphinxEngine(const SphinxEngine&) = delete;
    SphinxEngine& operator=(const SphinxEngine&) = delete;

    // The configured model folder and the app's command phrases.
    static SphinxDecoderOptions optionsFromConfig(const AppConfig& config);

    // The user's own words (project and folder names, recurring words of the notes), asked for on the
    // calling thread each time the decoder is loaded; the dictionary learns those it lacks. A source that
    // throws is treated as no words.
    void setUserWordsSource(std::function<QStringList()> source) { _userWords = std::move(source); }

    // Loads the decoder unless it is loaded. Throws OnDeviceSpeechError with a message the user can act on
    // (model not configured, missing or broken); a later call tries again.
    QCoro::Task<> load();
    bool isLoaded() const { return bool(_decoder); }

    // Waits for the decoder's turn. The turn ends when the yielded latch is opened; the holder must open it
    // (also when it goes away early). Any utterance a previous holder left open is discarded first.
    QCoro::Task<StreamingLatch> acquire();

    // Decoding on the worker (the decoder must be loaded): feed 16 kHz mono 16-bit PCM, or end the open
    // utterance and yield its final words.
    QFuture<SphinxDecoder::Step> feed(QByteArray pcm);
    QFuture<QString> finish();

    // Blocks until every posted job ran (shutdown and tests).
    void waitForDone() { _worker.waitForDone(); }

private:
    SphinxDecoderOptions _options;
    std::function<QStringList()> _userWords;
    SerialWorker _worker;
    std::shared_ptr<SphinxDecoder> _decoder;
    StreamingLatch _lastTurn; // opened when the latest holder gave the decoder back
};

} // namespace quorlin
