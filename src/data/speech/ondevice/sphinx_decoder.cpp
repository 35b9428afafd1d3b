#include "data/speech/ondevice/sphinx_decoder.h"

#include "core/app_config.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/ondevice_speech_error.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <cstdlib>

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

// Builds the command model in a temporary file (the loader reads files only) and interpolates it with the
// dictation model. Phrases with a word the dictionary lacks are left out. Yields the set, or nullptr.
ngram_model_t* dictationWithCommands(ps_decoder_t* ps, cmd_ln_t* config, const SphinxDecoderOptions& options) {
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
    if (usable.isEmpty()) return nullptr;

    QTemporaryFile arpa(QDir::tempPath() + "/quorlin-commands-XXXXXX.arpa");
    if (!arpa.open() || arpa.write(commandPhrasesArpa(usable)) < 0 || !arpa.flush()) return nullptr;
    logmath_t* lmath = ps_get_logmath(ps);
    ngram_model_t* dictation = ngram_model_read(config, local8(options.model.languageModel).constData(),
                                                NGRAM_AUTO, logmath_retain(lmath));
    if (!dictation) return nullptr;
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
    const float32 weights[2] = {float32(1.0 - options.commandWeight), float32(options.commandWeight)};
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
    const bool withCommands = !options.commandPhrases.isEmpty() && options.commandWeight > 0;
    // With commands the search is set up below from both models; "-lm" would load the big model twice.
    cmd_ln_t* config =
        withCommands
            ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict", dict.constData(),
                          "-samprate", "16000", "-logfn", "/dev/null", nullptr)
            : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                          dict.constData(), "-samprate", "16000", "-logfn", "/dev/null", nullptr);
    const QString unusable =
        QStringLiteral("The on-device speech model in %1 could not be loaded. Reinstall the "
                       "pocketsphinx-en-us package or choose another speech engine in Settings.")
            .arg(QFileInfo(options.model.languageModel).absolutePath());
    if (!config) throw OnDeviceSpeechError(unusable);
    std::unique_ptr<SphinxDecoder> decoder(new SphinxDecoder);
    decoder->_config = config;
    decoder->_ps = ps_init(config);
    if (!decoder->_ps) throw OnDeviceSpeechError(unusable);
    if (withCommands) {
        ngram_model_t* set = dictationWithCommands(decoder->_ps, config, options);
        if (!set) throw OnDeviceSpeechError(unusable);
        const int added = ps_set_lm(decoder->_ps, "dictation", set);
        ngram_model_free(set); // the search keeps its own reference
        if (added < 0 || ps_set_search(decoder->_ps, "dictation") < 0) throw OnDeviceSpeechError(unusable);
    }
    return decoder;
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
