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

// How the decoder searches. The defaults are the tuned set, measured with bench_accuracy (flite sentences in
// five voices, tuned on one half of the set and reported on the other; see docs/PERFORMANCE.md);
// `untuned()` is PocketSphinx's own search with the first command-model weight, for comparison.
struct SphinxSearchSettings {
    // Language-model weight and word insertion penalty (PocketSphinx's -lw, -wip).
    double languageWeight = 6.5;
    double wordInsertion = 0.65;
    // Beams of the first pass (-beam, -wbeam) and the largest number of active models per frame (-maxhmmpf).
    double beam = 1e-48;
    double wordBeam = 7e-29;
    int maxActiveModels = 30000;
    // Spectral noise removal (-remove_noise) and the voice-activity detector: threshold (-vad_threshold) and
    // the frames of silence that end an utterance (-vad_postspeech, 10 ms each).
    bool removeNoise = true;
    double vadThreshold = 2.0;
    int vadPostSpeechFrames = 50;
    // Weight of the command-phrase model interpolated into the dictation model. With a fresh decoder
    // (whose cepstral mean has not adapted yet) up to 0.01 "end meeting" still came out as "and meaning".
    double commandWeight = 0.02;
    // The command model also lifts a command at the start and end of an utterance (see commandPhrasesArpa).
    bool commandsAtUtteranceEdges = false;

    static SphinxSearchSettings untuned() { return SphinxSearchSettings{}; }
    static SphinxSearchSettings tuned();
};

struct SphinxDecoderOptions {
    SphinxModelPaths model;
    // The phrases to favour (empty: the plain dictation model, as PocketSphinx ships it).
    QStringList commandPhrases;
    SphinxSearchSettings search = SphinxSearchSettings::tuned();
    // The user's own words (lower case, see userVocabulary). Those the dictionary lacks are added with a
    // pronunciation from flite's letter-to-sound rules, so that the decoder can hear them.
    QStringList userWords;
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

    // The user's words that were not in the dictionary and were added to it.
    const QStringList& addedWords() const { return _addedWords; }

    // The user-facing text for a model that is not there.
    static QString missingModelMessage(const QString& missingPath);

private:
    SphinxDecoder() = default;
    QString _hypothesis() const;
    void _addUserWords(const QStringList& words);

    cmd_ln_s* _config = nullptr;
    ps_decoder_s* _ps = nullptr;
    bool _inUtterance = false;
    bool _heardSpeech = false;
    QStringList _addedWords;
};

} // namespace quorlin
