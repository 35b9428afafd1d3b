// Word error rate of the on-device engine on a broad set of sentences, for the decoder's untuned search and
// the tuned one, in one run.
//
// The sentences (accuracy_sentences.h) come in groups: everyday dictation, numbers and times, names and
// places, long run-on sentences, and spoken commands inside and between sentences. Each is spoken at run time
// by every voice `flite -lv` lists, resampled to 16 kHz; an item's parts are 1.2 s apart, so a command
// between sentences is an utterance of its own. Items alternate between the tuning half (even positions),
// on which the tuned settings were chosen, and the held-back half (odd positions), which is what the figures
// report (both searches decode only that half).
//
// Each voice is decoded on a fresh decoder (SphinxDecoder, 100 ms blocks, utterances cut by its
// voice-activity detector, as the recorder feeds it), up to three voices at a time on their own threads.
// Commands are counted on the markers applyVoiceCommands makes of the reference and of the text heard:
// recall is the share of the reference's markers found in order, an invented command is a marker of the
// text heard that the reference lacks. Real-time factor is the decoding threads' CPU time per second of
// audio.
//
// The user's own words: sentences naming made-up projects and folders, decoded without and with those words
// in the decoder's dictionary; the cost of adding them is the decoder's extra start-up time.
//
// QUORLIN_BENCH_ACCURACY_SEARCH=1 also runs the search that chose the tuned settings first: one setting at a
// time over its candidates, on every other item of the tuning half; a change is kept when it lowers the word
// error rate without losing a command, inventing one or going over a real-time factor of 0.35. It takes
// about an hour on a loaded machine.
#include "accuracy_sentences.h"
#include "data/audio/pcm_resampler.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/sphinx_decoder.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/voice_commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace quorlin;
using namespace quorlin::bench;

namespace {

constexpr int kThreads = 3;

const QString kModelDir =
    qEnvironmentVariable("QUORLIN_POCKETSPHINX_MODEL_DIR", "/usr/share/pocketsphinx/model/en-us");

const char* groupName(SentenceGroup g) {
    switch (g) {
    case SentenceGroup::everyday: return "everyday";
    case SentenceGroup::numbers: return "numbers";
    case SentenceGroup::names: return "names";
    case SentenceGroup::runOn: return "run_on";
    case SentenceGroup::commands: return "commands";
    }
    return "?";
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QStringList words(const QString& text) {
    QString t = text.toLower();
    for (QChar& c : t)
        if (!(c.isLetterOrNumber() || c == u'\'')) c = u' ';
    return t.split(u' ', Qt::SkipEmptyParts);
}

template <typename T> int editDistance(const T& ref, const T& hyp) {
    std::vector<int> prev(size_t(hyp.size()) + 1), cur(size_t(hyp.size()) + 1);
    for (qsizetype j = 0; j <= hyp.size(); ++j) prev[size_t(j)] = int(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= hyp.size(); ++j)
            cur[size_t(j)] = std::min({prev[size_t(j)] + 1, cur[size_t(j) - 1] + 1,
                                       prev[size_t(j) - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[size_t(hyp.size())];
}

// Longest common subsequence of two marker strings.
int inOrder(const QString& a, const QString& b) {
    std::vector<std::vector<int>> d(size_t(a.size()) + 1, std::vector<int>(size_t(b.size()) + 1));
    for (qsizetype i = 1; i <= a.size(); ++i)
        for (qsizetype j = 1; j <= b.size(); ++j)
            d[size_t(i)][size_t(j)] = a[i - 1] == b[j - 1] ? d[size_t(i) - 1][size_t(j) - 1] + 1
                                                           : std::max(d[size_t(i) - 1][size_t(j)], d[size_t(i)][size_t(j) - 1]);
    return d[size_t(a.size())][size_t(b.size())];
}

// The commands a text holds, in order: applyVoiceCommands' markers, and one for a listening request.
QString commandsOf(const QString& text) {
    QString out;
    for (const QChar c : applyVoiceCommands(text))
        if ((c >= QChar(0xE000) && c <= QChar(0xE006)) || c == kParagraphSep || c == u'\n') out += c;
    if (matchesPlayListeningCommand(text)) out += QChar(0xE0FF);
    return out;
}

// ---- speech ----

struct Voice {
    QString name;
    bool clockOnly = false; // a limited-domain voice that can only say the time
};

QList<Voice> fliteVoices() {
    QProcess p;
    p.start("flite", {"-lv"});
    p.waitForFinished(30000);
    QString out = QString::fromUtf8(p.readAllStandardOutput());
    out = out.mid(out.indexOf(u':') + 1);
    QList<Voice> voices;
    for (const QString& name : out.simplified().split(u' ', Qt::SkipEmptyParts))
        voices.append({name, name.endsWith("_time")});
    return voices;
}

std::optional<QByteArray> speak16k(const QString& voice, const QString& text, const QString& wav) {
    if (QProcess::execute("flite", {"-voice", voice, "-t", text, "-o", wav}) != 0) return std::nullopt;
    QFile f(wav);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    int rate = 0, channels = 0;
    for (qsizetype pos = 12; pos + 8 <= bytes.size();) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + pos + 4);
        const QByteArray id = bytes.mid(pos, 4);
        if (id == "fmt " && size >= 16) {
            channels = qFromLittleEndian<quint16>(bytes.constData() + pos + 10);
            rate = int(qFromLittleEndian<quint32>(bytes.constData() + pos + 12));
        } else if (id == "data" && rate > 0 && channels > 0) {
            PcmResampler resampler(rate, channels, PcmSampleFormat::Int16, 16000);
            const QByteArray pcm = bytes.mid(pos + 8, size);
            return resampler.convert(pcm) + resampler.flush();
        }
        pos += 8 + qsizetype(size) + (size % 2);
    }
    return std::nullopt;
}

QByteArray silence(int ms) { return QByteArray(32 * ms, '\0'); }

struct Sample {
    int voice = 0;
    const SpokenItem* item = nullptr;
    bool heldBack = false;
    bool searched = false; // in the quarter of the tuning half the search runs on
    QString reference;
    QByteArray pcm;
};

// Every item in every voice, synthesised on kThreads threads. Empty when flite failed.
QList<Sample> synthesise(const QList<Voice>& voices, const QString& workDir) {
    QList<Sample> samples;
    for (int v = 0; v < voices.size(); ++v) {
        const auto& items = voices[v].clockOnly ? clockSentences() : accuracySentences();
        for (size_t i = 0; i < items.size(); ++i) {
            QStringList parts;
            for (const char* p : items[i].parts) parts << QString::fromUtf8(p);
            samples.append({v, &items[i], i % 2 == 1, i % 4 == 0, parts.join(u' '), {}});
        }
    }
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](int thread) {
        const QString wav = QDir(workDir).filePath(QStringLiteral("speech-%1.wav").arg(thread));
        for (qsizetype k; (k = next++) < samples.size() && !failed;) {
            Sample& s = samples[k];
            QByteArray pcm = silence(500);
            for (size_t p = 0; p < s.item->parts.size(); ++p) {
                const auto speech = speak16k(voices[s.voice].name, QString::fromUtf8(s.item->parts[p]), wav);
                if (!speech) {
                    failed = true;
                    return;
                }
                if (p > 0) pcm += silence(1200);
                pcm += *speech;
            }
            s.pcm = pcm + silence(1000);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();
    return failed ? QList<Sample>() : samples;
}

// ---- decoding ----

QString decode(SphinxDecoder& decoder, const QByteArray& pcm) {
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype total = pcm.size() / 2;
    QStringList out;
    for (qsizetype at = 0; at < total; at += 1600) {
        const SphinxDecoder::Step step = decoder.feed(samples + at, std::min<qsizetype>(1600, total - at));
        if (step.ended && !step.words.isEmpty()) out << step.words;
    }
    if (const QString last = decoder.finish(); !last.isEmpty()) out << last;
    return out.join(u' ');
}

SphinxDecoderOptions optionsWith(const SphinxSearchSettings& search) {
    SphinxDecoderOptions o;
    o.model = SphinxModelPaths::inFolder(kModelDir);
    o.commandPhrases = onDeviceCommandPhrases();
    o.search = search;
    return o;
}

struct Tally {
    int errors = 0, words = 0;
    double rate() const { return words ? double(errors) / words : 0; }
};

struct Result {
    Tally heldBack, tuning;
    std::map<SentenceGroup, Tally> groups; // held back
    std::map<int, Tally> voices;           // held back
    int commandsSpoken = 0, commandsHeard = 0;       // held back
    int commandsSpokenAll = 0, commandsHeardAll = 0; // every sample decoded
    int invented = 0;                                // every sample decoded
    double cpu = 0, audio = 0, wall = 0;
    QStringList mistakes; // held back: "voice | reference | heard"
    double rtf() const { return audio > 0 ? cpu / audio : 0; }
};

// Decodes the samples on kThreads threads, each voice's group of sentences on a
// fresh decoder (so that the result does not depend on which thread ran what).
Result run(const QList<Sample>& samples, const QList<Voice>& voices, const SphinxSearchSettings& search) {
    std::vector<QString> heard(size_t(samples.size()));
    QList<std::pair<int, SentenceGroup>> tasks;
    for (const Sample& s : samples)
        if (!tasks.contains(std::pair{s.voice, s.item->group})) tasks.append({s.voice, s.item->group});
    std::vector<double> cpu(size_t(tasks.size()), 0);
    std::atomic<qsizetype> nextTask{0};
    std::atomic<bool> failed{false};
    std::mutex decoderSetup;
    auto work = [&] {
        for (qsizetype t; (t = nextTask++) < tasks.size();) {
            // PocketSphinx keeps process-wide state (its log and configuration handling) that setting up or
            // freeing two decoders at once corrupts: threads take turns there and decode side by side.
            std::unique_ptr<SphinxDecoder> decoder;
            try {
                const std::lock_guard lock(decoderSetup);
                decoder = SphinxDecoder::open(optionsWith(search));
            } catch (const std::exception&) {
                failed = true;
                return;
            }
            for (qsizetype k = 0; k < samples.size(); ++k) {
                const Sample& s = samples[k];
                if (std::pair{s.voice, s.item->group} != tasks[t]) continue;
                const double c0 = threadCpuSeconds();
                heard[size_t(k)] = decode(*decoder, s.pcm);
                cpu[size_t(t)] += threadCpuSeconds() - c0;
            }
            const std::lock_guard lock(decoderSetup);
            decoder.reset();
        }
    };
    QElapsedTimer wall;
    wall.start();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    if (failed) {
        std::fprintf(stderr, "bench_accuracy: the decoder could not be opened (model in %s)\n", qPrintable(kModelDir));
        std::exit(1);
    }
    Result r;
    r.wall = wall.nsecsElapsed() / 1e9;
    for (double c : cpu) r.cpu += c;
    for (qsizetype k = 0; k < samples.size(); ++k) {
        const Sample& s = samples[k];
        const QString& hyp = heard[size_t(k)];
        r.audio += s.pcm.size() / 32000.0;
        const QStringList ref = words(s.reference);
        const int e = editDistance(ref, words(hyp));
        Tally& half = s.heldBack ? r.heldBack : r.tuning;
        half.errors += e;
        half.words += int(ref.size());
        const QString want = commandsOf(s.reference), got = commandsOf(hyp);
        const int matched = inOrder(want, got);
        r.commandsSpokenAll += int(want.size());
        r.commandsHeardAll += matched;
        r.invented += int(got.size()) - matched;
        if (!s.heldBack) continue;
        r.groups[s.item->group].errors += e;
        r.groups[s.item->group].words += int(ref.size());
        r.voices[s.voice].errors += e;
        r.voices[s.voice].words += int(ref.size());
        r.commandsSpoken += int(want.size());
        r.commandsHeard += matched;
        if (e > 0) r.mistakes << QStringLiteral("%1 | %2 | %3").arg(voices[s.voice].name, s.reference, hyp);
    }
    return r;
}

QString describe(const SphinxSearchSettings& s) {
    return QStringLiteral("lw %1, wip %2, beam %3, wbeam %4, maxhmmpf %5, remove_noise %6, vad_threshold %7, "
                          "vad_postspeech %8, command weight %9, commands at utterance edges %10")
        .arg(s.languageWeight)
        .arg(s.wordInsertion)
        .arg(s.beam)
        .arg(s.wordBeam)
        .arg(s.maxActiveModels)
        .arg(s.removeNoise ? "yes" : "no")
        .arg(s.vadThreshold)
        .arg(s.vadPostSpeechFrames)
        .arg(s.commandWeight)
        .arg(s.commandsAtUtteranceEdges ? "yes" : "no");
}

// One setting at a time over its candidates, on the tuning half; see the header comment.
SphinxSearchSettings search(const QList<Sample>& all, const QList<Voice>& voices) {
    QList<Sample> samples;
    for (const Sample& s : all)
        if (s.searched) samples.append(s);
    using Setter = std::function<void(SphinxSearchSettings&, double)>;
    const QList<std::tuple<const char*, QList<double>, Setter>> knobs = {
        {"command edges", {1}, [](SphinxSearchSettings& s, double v) { s.commandsAtUtteranceEdges = v != 0; }},
        {"command weight", {0.06}, [](SphinxSearchSettings& s, double v) { s.commandWeight = v; }},
        {"wip", {0.2, 0.05}, [](SphinxSearchSettings& s, double v) { s.wordInsertion = v; }},
        {"lw", {5, 10}, [](SphinxSearchSettings& s, double v) { s.languageWeight = v; }},
        {"remove_noise", {0}, [](SphinxSearchSettings& s, double v) { s.removeNoise = v != 0; }},
        {"vad_postspeech", {35, 80}, [](SphinxSearchSettings& s, double v) { s.vadPostSpeechFrames = int(v); }},
    };
    SphinxSearchSettings best = SphinxSearchSettings::untuned();
    Result bestResult = run(samples, voices, best);
    std::printf("search start: wer %.4f, commands %d of %d, invented %d, rtf %.3f\n", bestResult.tuning.rate(),
                bestResult.commandsHeardAll, bestResult.commandsSpokenAll, bestResult.invented, bestResult.rtf());
    for (const auto& [name, candidates, set] : knobs) {
        for (double value : candidates) {
            SphinxSearchSettings trial = best;
            set(trial, value);
            const Result r = run(samples, voices, trial);
            const bool better = r.tuning.rate() < bestResult.tuning.rate() &&
                                r.commandsHeardAll >= bestResult.commandsHeardAll && r.invented == 0 &&
                                r.rtf() <= 0.35;
            std::printf("search %-15s %-8g wer %.4f, commands %d of %d, invented %d, rtf %.3f%s\n", name, value,
                        r.tuning.rate(), r.commandsHeardAll, r.commandsSpokenAll, r.invented, r.rtf(),
                        better ? "  (kept)" : "");
            std::fflush(stdout);
            if (better) {
                best = trial;
                bestResult = r;
            }
        }
    }
    std::printf("search result: %s\n", qPrintable(describe(best)));
    return best;
}

void report(const char* name, const Result& r, const QList<Voice>& voices) {
    std::printf("figure accuracy_%s_wer_held_back %.4f ratio\n", name, r.heldBack.rate());
    for (const auto& [g, t] : r.groups) std::printf("figure accuracy_%s_wer_%s %.4f ratio\n", name, groupName(g), t.rate());
    for (const auto& [v, t] : r.voices)
        std::printf("figure accuracy_%s_wer_voice_%s %.4f ratio\n", name, qPrintable(voices[v].name), t.rate());
    std::printf("figure accuracy_%s_commands_heard_held_back %d of %d\n", name, r.commandsHeard, r.commandsSpoken);
    std::printf("figure accuracy_%s_commands_invented %d count\n", name, r.invented);
    std::printf("figure accuracy_%s_rtf_cpu %.3f ratio\n", name, r.rtf());
    std::printf("figure accuracy_%s_decode_wall_s %.1f s\n", name, r.wall);
}

// ---- the user's own words ----

struct UserWordsResult {
    int heardWithout = 0, heardWith = 0, spoken = 0, added = 0;
    double openMsWithout = 0, openMsWith = 0;
};

UserWordsResult userWords(const QString& workDir) {
    // Made-up project and folder names the dictionary does not know, each in a sentence.
    const QStringList names = {"brannigan", "kestrelwood", "zorblatt", "quillby", "marrowfen", "tessaly"};
    const QStringList sentences = {
        "move the notes into the brannigan project", "the kestrelwood folder has the invoices",
        "ask the zorblatt team about the launch",    "the quillby budget is due on friday",
        "file this under marrowfen",                 "tessaly wants the draft tonight",
    };
    UserWordsResult out;
    out.spoken = int(names.size());
    auto timedOpen = [](const SphinxDecoderOptions& o, double& ms) {
        QElapsedTimer t;
        t.start();
        auto d = SphinxDecoder::open(o);
        ms = t.nsecsElapsed() / 1e6;
        return d;
    };
    SphinxDecoderOptions plain = optionsWith(SphinxSearchSettings::tuned());
    SphinxDecoderOptions withWords = plain;
    withWords.userWords = names;
    // The start-up cost: the better of two opens each, after one to warm the file cache.
    double ms = 0;
    SphinxDecoder::open(plain);
    out.openMsWithout = out.openMsWith = 1e9;
    std::unique_ptr<SphinxDecoder> without, with;
    for (int i = 0; i < 2; ++i) {
        without = timedOpen(plain, ms);
        out.openMsWithout = std::min(out.openMsWithout, ms);
        with = timedOpen(withWords, ms);
        out.openMsWith = std::min(out.openMsWith, ms);
    }
    out.added = int(with->addedWords().size());
    const QString wav = QDir(workDir).filePath("user-words.wav");
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const auto speech = speak16k("slt", sentences[i], wav);
        if (!speech) continue;
        const QByteArray pcm = silence(500) + *speech + silence(1000);
        out.heardWithout += words(decode(*without, pcm)).contains(names[i]);
        const QString heard = decode(*with, pcm);
        out.heardWith += words(heard).contains(names[i]);
        std::printf("user words: %s -> %s\n", qPrintable(sentences[i]), qPrintable(heard));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (QStandardPaths::findExecutable("flite").isEmpty()) {
        std::fprintf(stderr, "bench_accuracy: flite is not installed (Debian package flite)\n");
        return 1;
    }
    QElapsedTimer total;
    total.start();
    QTemporaryDir work;
    const QList<Voice> voices = fliteVoices();
    const QList<Sample> samples = synthesise(voices, work.path());
    if (samples.isEmpty()) {
        std::fprintf(stderr, "bench_accuracy: flite failed\n");
        return 1;
    }
    double audio = 0;
    for (const Sample& s : samples) audio += s.pcm.size() / 32000.0;
    std::printf("%lld samples (%zu items in %lld voices), %.0f s of audio, synthesised in %.1f s\n",
                samples.size(), accuracySentences().size(), voices.size(), audio, total.elapsed() / 1000.0);

    SphinxSearchSettings tuned = SphinxSearchSettings::tuned();
    if (qEnvironmentVariableIsSet("QUORLIN_BENCH_ACCURACY_SEARCH")) tuned = search(samples, voices);
    std::printf("untuned: %s\ntuned:   %s\n", qPrintable(describe(SphinxSearchSettings::untuned())),
                qPrintable(describe(tuned)));

    // The figures are the held-back half's: the tuning half would only show how well the search fitted it
    // (and would double the run time).
    QList<Sample> heldBack;
    for (const Sample& s : samples)
        if (s.heldBack) heldBack.append(s);
    const Result before = run(heldBack, voices, SphinxSearchSettings::untuned());
    const Result after = run(heldBack, voices, tuned);
    if (qEnvironmentVariableIsSet("QUORLIN_BENCH_ACCURACY_MISTAKES"))
        for (const auto& [name, r] : {std::pair{"untuned", &before}, std::pair{"tuned", &after}})
            for (const QString& m : r->mistakes) std::printf("%s: %s\n", name, qPrintable(m));
    const UserWordsResult user = userWords(work.path());

    double heldBackAudio = 0;
    for (const Sample& s : heldBack) heldBackAudio += s.pcm.size() / 32000.0;
    std::printf("figure accuracy_audio_s %.0f s\n", audio);
    std::printf("figure accuracy_held_back_audio_s %.0f s\n", heldBackAudio);
    std::printf("figure accuracy_samples %lld count\n", samples.size());
    report("untuned", before, voices);
    report("tuned", after, voices);
    std::printf("figure accuracy_wer_held_back_tuned_over_untuned %.3f ratio\n",
                before.heldBack.rate() > 0 ? after.heldBack.rate() / before.heldBack.rate() : 0);
    std::printf("figure accuracy_user_words_added %d of %d\n", user.added, user.spoken);
    std::printf("figure accuracy_user_words_heard_without %d of %d\n", user.heardWithout, user.spoken);
    std::printf("figure accuracy_user_words_heard_with %d of %d\n", user.heardWith, user.spoken);
    std::printf("figure accuracy_decoder_open_ms %.0f ms\n", user.openMsWithout);
    std::printf("figure accuracy_decoder_open_with_user_words_ms %.0f ms\n", user.openMsWith);
    std::printf("figure accuracy_bench_total_s %.0f s\n", total.elapsed() / 1000.0);
    return 0;
}
