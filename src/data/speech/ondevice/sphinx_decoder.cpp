#include "data/speech/ondevice/sphinx_decoder.h"

#include "core/app_config.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/ondevice_speech_error.h"
#include "data/speech/ondevice/user_vocabulary.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <cstdlib>
#include <vector>

namespace quorlin {

SphinxModelPaths SphinxModelPaths::inFolder(const QString& folder) {
    const QDir dir(folder);
    return {dir.filePath("en-us"), dir.filePath("en-us.lm.bin"), dir.filePath("cmudict-en-us.dict")};
}

SphinxModelPaths SphinxModelPaths::fromConfig(const AppConfig& config) {
    const QString folder = config.value("pocketsphinx_model_dir").trimmed();
    return folder.isEmpty() ? SphinxModelPaths{} : inFolder(folder);
}

QString SphinxModelPaths::firstMissing() const {
    if (!QFileInfo(acousticModel).isDir()) return acousticModel;
    for (const QString& file : {languageModel, dictionary})
        if (!QFileInfo(file).isFile()) return file;
    return {};
}

QString SphinxDecoder::missingModelMessage(const QString& missingPath) {
    return QStringLiteral("The on-device speech model is not installed (%1 is missing). Install the "
                          "pocketsphinx-en-us package or choose another speech engine in Settings.")
        .arg(missingPath);
}

namespace {

QByteArray local8(const QString& s) { return QFile::encodeName(s); }

// Builds the small model (the command phrases, and the user's words the dictation model lacks as unigrams)
// in a temporary file (the loader reads files only) and interpolates it with the dictation model. Phrases
// with a word the dictionary lacks are left out. Yields the set, or nullptr when it has nothing to add or a
// model could not be read.
ngram_model_t* dictationWithCommands(ps_decoder_t* ps, cmd_ln_t* config, const SphinxDecoderOptions& options,
                                     const QStringList& userWords) {
    QStringList usable;
    for (const QString& phrase : options.commandPhrases) {
        bool known = true;
        for (const QString& word : phrase.split(u' ', Qt::SkipEmptyParts)) {
            char* pron = ps_lookup_word(ps, word.toUtf8().constData());
            known = known && pron != nullptr;
            std::free(pron);
        }
        if (known) usable << phrase;
    }
    logmath_t* lmath = ps_get_logmath(ps);
    ngram_model_t* dictation = ngram_model_read(config, local8(options.model.languageModel).constData(),
                                                NGRAM_AUTO, logmath_retain(lmath));
    if (!dictation) return nullptr;
    // A user's word the dictation model lacks (whether or not the dictionary knew it) gets its probability
    // from the small model; the others are left as the dictation model has them.
    QStringList unknown;
    for (const QString& word : userWords) {
        char* pron = ps_lookup_word(ps, word.toUtf8().constData());
        const bool pronounceable = pron != nullptr;
        std::free(pron);
        if (pronounceable && ngram_wid(dictation, word.toUtf8().constData()) == ngram_unknown_wid(dictation))
            unknown << word;
    }
    if (usable.isEmpty() && unknown.isEmpty()) {
        ngram_model_free(dictation);
        return nullptr;
    }
    QTemporaryFile arpa(QDir::tempPath() + "/quorlin-commands-XXXXXX.arpa");
    const QByteArray text = commandPhrasesArpa(usable, options.search.commandsAtUtteranceEdges, unknown);
    if (!arpa.open() || arpa.write(text) < 0 || !arpa.flush()) {
        ngram_model_free(dictation);
        return nullptr;
    }
    ngram_model_t* commands =
        ngram_model_read(config, local8(arpa.fileName()).constData(), NGRAM_AUTO, logmath_retain(lmath));
    if (!commands) {
        ngram_model_free(dictation);
        return nullptr;
    }
    ngram_model_t* models[2] = {dictation, commands};
    char dictationName[] = "dictation";
    char commandsName[] = "commands";
    char* names[2] = {dictationName, commandsName};
    const double weight = options.search.commandWeight;
    const float32 weights[2] = {float32(1.0 - weight), float32(weight)};
    ngram_model_t* set = ngram_model_set_init(config, models, names, weights, 2);
    // The set holds its own references.
    ngram_model_free(dictation);
    ngram_model_free(commands);
    return set;
}

} // namespace

std::unique_ptr<SphinxDecoder> SphinxDecoder::open(const SphinxDecoderOptions& options) {
    if (options.model.acousticModel.isEmpty())
        throw OnDeviceSpeechError(QStringLiteral(
            "The on-device speech model folder is not configured (setting pocketsphinx_model_dir). Install "
            "the pocketsphinx-en-us package and point the setting at its folder, or choose another speech "
            "engine in Settings."));
    const QString missing = options.model.firstMissing();
    if (!missing.isEmpty()) throw OnDeviceSpeechError(missingModelMessage(missing));

    const QByteArray hmm = local8(options.model.acousticModel);
    const QByteArray lm = local8(options.model.languageModel);
    const QByteArray dict = local8(options.model.dictionary);
    const bool withCommands = (!options.commandPhrases.isEmpty() || !options.userWords.isEmpty()) &&
                              options.search.commandWeight > 0;
    // With commands the search is set up below from both models; "-lm" would load the big model twice.
    const SphinxSearchSettings& search = options.search;
    auto number = [](double v) { return QByteArray::number(v, 'g', 6); };
    QList<QByteArray> args = {"-hmm", hmm, "-dict", dict, "-samprate", "16000", "-logfn", "/dev/null",
                              "-lw", number(search.languageWeight), "-wip", number(search.wordInsertion),
                              "-beam", number(search.beam), "-wbeam", number(search.wordBeam),
                              "-maxhmmpf", QByteArray::number(search.maxActiveModels),
                              "-remove_noise", search.removeNoise ? "yes" : "no",
                              "-vad_threshold", number(search.vadThreshold),
                              "-vad_postspeech", QByteArray::number(search.vadPostSpeechFrames)};
    if (!withCommands) args << "-lm" << lm;
    std::vector<char*> argv;
    for (QByteArray& a : args) argv.push_back(a.data());
    cmd_ln_t* config = cmd_ln_parse_r(nullptr, ps_args(), int(argv.size()), argv.data(), TRUE);
    const QString unusable =
        QStringLiteral("The on-device speech model in %1 could not be loaded. Reinstall the "
                       "pocketsphinx-en-us package or choose another speech engine in Settings.")
            .arg(QFileInfo(options.model.languageModel).absolutePath());
    if (!config) throw OnDeviceSpeechError(unusable);
    std::unique_ptr<SphinxDecoder> decoder(new SphinxDecoder);
    decoder->_config = config;
    decoder->_ps = ps_init(config);
    if (!decoder->_ps) throw OnDeviceSpeechError(unusable);
    // The user's words go into the dictionary before the search is built over it (adding words to a built
    // search with model interpolation scrambles its word list).
    decoder->_addUserWords(options.userWords);
    if (withCommands) {
        ngram_model_t* set = dictationWithCommands(decoder->_ps, config, options, options.userWords);
        // No usable command and no new word: the dictation model alone.
        const int added = set ? ps_set_lm(decoder->_ps, "dictation", set)
                              : ps_set_lm_file(decoder->_ps, "dictation", lm.constData());
        if (set) ngram_model_free(set); // the search keeps its own reference
        if (added < 0 || ps_set_search(decoder->_ps, "dictation") < 0) throw OnDeviceSpeechError(unusable);
    }
    return decoder;
}

SphinxSearchSettings SphinxSearchSettings::tuned() {
    SphinxSearchSettings s;
    // Commands spoken on their own or opening an utterance were the largest loss ("end task" heard as "and
    // a task", "new task" as "in a task").
    s.commandsAtUtteranceEdges = true;
    return s;
}

void SphinxDecoder::_addUserWords(const QStringList& words) {
    QStringList missing;
    for (const QString& word : words) {
        char* pron = ps_lookup_word(_ps, word.toUtf8().constData());
        if (!pron) missing << word;
        std::free(pron);
    }
    if (missing.isEmpty()) return;
    const QHash<QString, QString> pronunciations = pronounceWords(missing);
    for (const QString& word : missing) {
        const auto it = pronunciations.constFind(word);
        if (it == pronunciations.cend()) continue;
        // The dictionary only; the small model gives the word its probability.
        if (ps_add_word(_ps, word.toUtf8().constData(), it->toUtf8().constData(), FALSE) >= 0)
            _addedWords << word;
    }
}

SphinxDecoder::~SphinxDecoder() {
    if (_ps) ps_free(_ps);
    if (_config) cmd_ln_free_r(_config);
}

QString SphinxDecoder::_hypothesis() const {
    int32 score = 0;
    const char* hyp = ps_get_hyp(_ps, &score);
    return hyp ? QString::fromUtf8(hyp).simplified() : QString();
}

SphinxDecoder::Step SphinxDecoder::feed(const qint16* samples, qsizetype count) {
    if (!_inUtterance) {
        ps_start_utt(_ps);
        _inUtterance = true;
        _heardSpeech = false;
    }
    ps_process_raw(_ps, samples, size_t(count), FALSE, FALSE);
    Step step;
    step.inSpeech = ps_get_in_speech(_ps) != 0;
    _heardSpeech = _heardSpeech || step.inSpeech;
    if (_heardSpeech && !step.inSpeech) {
        step.words = finish();
        step.ended = true;
    } else {
        step.words = _hypothesis();
    }
    return step;
}

QString SphinxDecoder::finish() {
    if (!_inUtterance) return {};
    ps_end_utt(_ps);
    _inUtterance = false;
    return _hypothesis();
}

} // namespace quorlin
