#pragma once

#include <QString>
#include <QStringList>

#include <memory>

struct ps_decoder_s;
struct cmd_ln_s;

namespace quorlin {

class AppConfig;

// Where the US-English PocketSphinx model lives. Debian's pocketsphinx-en-us puts it in one folder:
// the acoustic model folder "en-us", the trigram model "en-us.lm.bin" and "cmudict-en-us.dict".
struct SphinxModelPaths {
    QString acousticModel;
    QString languageModel;
    QString dictionary;

    static SphinxModelPaths inFolder(const QString& folder);
    // The configured folder ("pocketsphinx_model_dir"); empty paths when the key is not set.
    static SphinxModelPaths fromConfig(const AppConfig& config);
    // The first path that does not exist (empty when the model is complete), for the message. Only
    // meaningful when a folder is configured.
    QString firstMissing() const;
};

// Weight of the command-phrase model interpolated into the dictation model. Measured on synthetic speech
// with a fresh decoder (whose cepstral mean has not adapted yet, the hardest case): up to 0.01 "end meeting"
// still comes out as "and meaning"; 0.02 and 0.03 hear every command. No weight from 0.001 to 0.05 made a
// command of, or changed a word in, the look-alike sentences ("build and test", "the meaning of", "i plan
// to send"). bench_engines reports both sides.
inline constexpr double kCommandModelWeight = 0.02;

struct SphinxDecoderOptions {
    SphinxModelPaths model;
    // The phrases to favour (empty: the plain dictation model, as PocketSphinx ships it).
    QStringList commandPhrases;
    double commandWeight = kCommandModelWeight;
};

// One PocketSphinx decoder over 16 kHz mono 16-bit audio. Blocking and not thread-safe: the recognizer
// creates, feeds and ends it on its one worker thread. An utterance starts with the first audio after
// the previous one ended and ends when the decoder's voice-activity detector sees speech give way to
// silence (about half a second), which is the end of a listening session.
class SphinxDecoder {
public:
    // Throws OnDeviceSpeechError naming what is missing or could not be loaded.
    static std::unique_ptr<SphinxDecoder> open(const SphinxDecoderOptions& options);
    ~SphinxDecoder();
    SphinxDecoder(const SphinxDecoder&) = delete;
    SphinxDecoder& operator=(const SphinxDecoder&) = delete;

    struct Step {
        QString words;       // the best hypothesis so far; the final words when the utterance ended
        bool ended = false;  // speech was heard and has stopped: the utterance is closed
        bool inSpeech = false;
    };
    Step feed(const qint16* samples, qsizetype count);
    // Ends the open utterance (if any) and yields its final words.
    QString finish();
    bool inUtterance() const { return _inUtterance; }
    // The PocketSphinx decoder itself, for the benchmark's plain C API loop over the same configuration.
    ps_decoder_s* handle() { return _ps; }

    // The user-facing text for a model that is not there.
    static QString missingModelMessage(const QString& missingPath);

private:
    SphinxDecoder() = default;
    QString _hypothesis() const;

    cmd_ln_s* _config = nullptr;
    ps_decoder_s* _ps = nullptr;
    bool _inUtterance = false;
    bool _heardSpeech = false;
};

} // namespace quorlin
