// The on-device engine against PocketSphinx's own decoder loop, on flite speech made at run time.
//
// Speed: the whole engine (virtual microphone through AppAudioRecorder, 100 ms jobs on the recognizer's
// worker thread, listening sessions restarted by PlatformSpeechTranscriber on a manual clock) against a
// plain C API loop over the same PCM: 100 ms blocks into ps_process_raw, a partial ps_get_hyp after each,
// an utterance ended where the decoder's voice-activity detector hears silence. The loop runs on the
// engine's own decoder (same models, same command-phrase interpolation), so the ratio is the engine's
// overhead; a loop on PocketSphinx's stock configuration is reported beside it. Times are CPU time of the
// whole process (all threads), the best of three runs; the machine is shared, wall time would count other
// processes. Real-time factor = CPU seconds per second of audio.
//
// Accuracy: word error rate of the engine's text on eight dictation sentences spoken with pauses between
// them (every pause ends a listening session and restarts it), beside the raw loops' on the same audio;
// command phrases heard (each in its own sentence) by the engine and by the stock decoder, and commands
// invented from the dictation sentences.
#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/platform_speech_transcriber.h"
#include "data/speech/ondevice/pocketsphinx_recognizer.h"
#include "data/speech/ondevice/sphinx_decoder.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/voice_commands.h"
#include "support/run_sync.h"
#include "tst_pocketsphinx_flite.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <pocketsphinx.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

using namespace quorlin;
using namespace quorlin::test;

namespace {

const QString kModelDir = qEnvironmentVariable("QUORLIN_POCKETSPHINX_MODEL_DIR",
                                               "/usr/share/pocketsphinx/model/en-us");

const QStringList kDictation = {
    "please remember to buy milk and bread tomorrow morning",
    "the meeting with the design team starts at ten",
    "we need to build and test the new feature before friday",
    "the meaning of the report is not clear to me",
    "i plan to send the draft to my manager tonight",
    "call the plumber about the kitchen sink",
    "the weather was lovely and we walked to the river",
    "quarterly budget review with finance",
};

const QStringList kCommandPhrases = {
    "new paragraph", "new line",      "next line",         "new task",          "create a task",
    "end task",      "new meeting",   "end meeting",       "new note",          "end note",
    "stop dictation", "press enter",  "send this to claude", "send it to claude", "start listening",
};

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QStringList words(const QString& text) {
    QString t = text.toLower();
    for (QChar& c : t)
        if (!(c.isLetterOrNumber() || c == u'\'')) c = u' ';
    return t.split(u' ', Qt::SkipEmptyParts);
}

// Word-level edit distance.
int editDistance(const QStringList& ref, const QStringList& hyp) {
    std::vector<int> prev(hyp.size() + 1), cur(hyp.size() + 1);
    for (qsizetype j = 0; j <= hyp.size(); ++j) prev[j] = int(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= hyp.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[hyp.size()];
}

QString markersOf(const QString& text) {
    QString out;
    for (const QChar c : applyVoiceCommands(text))
        if ((c >= QChar(0xE000) && c <= QChar(0xE006)) || c == kParagraphSep || c == u'\n') out += c;
    return out;
}

bool commandHeard(const QString& phrase, const QString& hypothesis) {
    if (matchesPlayListeningCommand(phrase)) return matchesPlayListeningCommand(hypothesis);
    const QString want = markersOf(phrase);
    return !want.isEmpty() && markersOf(hypothesis).contains(want);
}

// PocketSphinx's own loop over raw PCM, on any decoder.
QString rawLoop(ps_decoder_t* ps, const QByteArray& pcm) {
    const auto* samples = reinterpret_cast<const int16*>(pcm.constData());
    const qsizetype total = pcm.size() / 2;
    QStringList out;
    bool heard = false;
    ps_start_utt(ps);
    for (qsizetype at = 0; at < total; at += 1600) {
        const qsizetype n = std::min<qsizetype>(1600, total - at);
        ps_process_raw(ps, samples + at, size_t(n), FALSE, FALSE);
        int32 score = 0;
        ps_get_hyp(ps, &score); // the partial result a live loop shows
        const bool inSpeech = ps_get_in_speech(ps);
        heard = heard || inSpeech;
        if (heard && !inSpeech) {
            ps_end_utt(ps);
            if (const char* h = ps_get_hyp(ps, &score); h && *h) out << QString::fromUtf8(h);
            ps_start_utt(ps);
            heard = false;
        }
    }
    ps_end_utt(ps);
    int32 score = 0;
    if (const char* h = ps_get_hyp(ps, &score); h && *h) out << QString::fromUtf8(h);
    return out.join(u' ');
}

QByteArray pcmOfWav(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll().mid(44);
}

struct Engine {
    QTemporaryDir dir;
    QString mic = dir.filePath("mic.wav");
    ManualTime time;
    AppAudioRecorder recorder{[this] {
                                  AudioRecorderOptions o;
                                  o.recordingsDir = dir.filePath("recordings");
                                  o.virtualMic = VirtualMicSettings{mic, true, false};
                                  return o;
                              }(),
                              time, time};
    PocketSphinxRecognizer* recognizer = nullptr;
    std::unique_ptr<PlatformSpeechTranscriber> transcriber;
    bool inputDone = false;
    int sessions = 0;

    Engine() {
        PocketSphinxRecognizer::Options options;
        options.decoder.model = SphinxModelPaths::inFolder(kModelDir);
        options.decoder.commandPhrases = onDeviceCommandPhrases();
        auto r = std::make_unique<PocketSphinxRecognizer>(options, recorder);
        recognizer = r.get();
        transcriber = std::make_unique<PlatformSpeechTranscriber>(std::move(r), time);
        QObject::connect(recognizer, &SpeechRecognizer::status, [this](const QString& s) {
            if (s == "done") inputDone = true;
            if (s == "listening") ++sessions;
        });
        QObject::connect(transcriber.get(), &SpeechTranscriber::errorStream,
                         [](const QString& e) { std::fprintf(stderr, "engine error: %s\n", qPrintable(e)); });
    }

    // Records the WAV (already at `mic`) to its end; yields the final text.
    QString record() {
        inputDone = false;
        runSync(transcriber->start(true), 120000);
        QTimer nudge;
        nudge.start(100);
        while (!inputDone) {
            if (transcriber->restartPending()) {
                time.advance(PlatformSpeechTranscriber::kRestartDelayMs);
                time.advance(PlatformSpeechTranscriber::kRelistenDelayMs);
                continue;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return runSync(transcriber->stop(), 120000);
    }
};

struct Timed {
    QString text;
    double cpu = 1e9;
    double wall = 1e9;
};

Timed bestOf(int runs, const std::function<QString()>& job) {
    Timed best;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer wall;
        wall.start();
        const double c0 = cpuSeconds();
        const QString text = job();
        const double cpu = cpuSeconds() - c0;
        if (cpu < best.cpu) best = {text, cpu, wall.nsecsElapsed() / 1e9};
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!hasFlite()) {
        std::fprintf(stderr, "bench_engines: flite is not installed (Debian package flite)\n");
        return 1;
    }
    QTemporaryDir work;
    Engine engine;
    if (!runSync(engine.recognizer->initialize(), 120000)) return 1;

    // The engine's decoder configuration, driven through the plain C API.
    SphinxDecoderOptions sameOptions;
    sameOptions.model = SphinxModelPaths::inFolder(kModelDir);
    sameOptions.commandPhrases = onDeviceCommandPhrases();
    auto same = SphinxDecoder::open(sameOptions);
    SphinxDecoderOptions stockOptions;
    stockOptions.model = sameOptions.model;
    auto stock = SphinxDecoder::open(stockOptions);

    // Dictation with pauses: speed, word error rate, invented commands.
    if (!writeFliteWav(engine.mic, kDictation, 1500, work.path())) return 1;
    const QByteArray dictationPcm = pcmOfWav(engine.mic);
    const double audioSeconds = double(dictationPcm.size()) / 2 / 16000;
    const QStringList reference = words(kDictation.join(u' '));

    const Timed viaEngine = bestOf(3, [&] { return engine.record(); });
    const Timed viaRawSame = bestOf(3, [&] { return rawLoop(same->handle(), dictationPcm); });
    const Timed viaRawStock = bestOf(3, [&] { return rawLoop(stock->handle(), dictationPcm); });
    const int sessions = engine.sessions / 3;

    auto wer = [&](const QString& hyp) { return double(editDistance(reference, words(hyp))) / reference.size(); };
    std::printf("engine:    %s\nraw same:  %s\nraw stock: %s\n", qPrintable(viaEngine.text),
                qPrintable(viaRawSame.text), qPrintable(viaRawStock.text));
    const int inventedEngine = int(markersOf(viaEngine.text).size());
    const int inventedStock = int(markersOf(viaRawStock.text).size());

    // Command phrases, one sentence each, as separate recordings.
    int heardEngine = 0, heardStock = 0;
    for (const QString& phrase : kCommandPhrases) {
        const QString spoken = "remember the invoice " + phrase + " call the supplier today";
        if (!writeFliteWav(engine.mic, {spoken}, 0, work.path())) return 1;
        const QString e = engine.record();
        const QString s = rawLoop(stock->handle(), pcmOfWav(engine.mic));
        const bool eh = commandHeard(phrase, e), sh = commandHeard(phrase, s);
        heardEngine += eh;
        heardStock += sh;
        std::printf("%-20s engine %-5s stock %-5s | stock heard: %s\n", qPrintable(phrase), eh ? "yes" : "NO",
                    sh ? "yes" : "no", qPrintable(s));
    }

    std::printf("figure ondevice_audio_seconds %.2f s\n", audioSeconds);
    std::printf("figure ondevice_sessions %d count\n", sessions);
    std::printf("figure ondevice_engine_cpu_s %.3f s\n", viaEngine.cpu);
    std::printf("figure ondevice_raw_loop_cpu_s %.3f s\n", viaRawSame.cpu);
    std::printf("figure ondevice_raw_stock_cpu_s %.3f s\n", viaRawStock.cpu);
    std::printf("figure ondevice_engine_over_raw_loop %.3f ratio\n", viaEngine.cpu / viaRawSame.cpu);
    std::printf("figure ondevice_engine_over_raw_stock %.3f ratio\n", viaEngine.cpu / viaRawStock.cpu);
    std::printf("figure ondevice_engine_rtf_cpu %.3f ratio\n", viaEngine.cpu / audioSeconds);
    std::printf("figure ondevice_engine_rtf_wall %.3f ratio\n", viaEngine.wall / audioSeconds);
    std::printf("figure ondevice_raw_stock_rtf_cpu %.3f ratio\n", viaRawStock.cpu / audioSeconds);
    std::printf("figure ondevice_wer_engine %.3f ratio\n", wer(viaEngine.text));
    std::printf("figure ondevice_wer_raw_same %.3f ratio\n", wer(viaRawSame.text));
    std::printf("figure ondevice_wer_raw_stock %.3f ratio\n", wer(viaRawStock.text));
    std::printf("figure ondevice_commands_heard_engine %d of %d\n", heardEngine, int(kCommandPhrases.size()));
    std::printf("figure ondevice_commands_heard_stock %d of %d\n", heardStock, int(kCommandPhrases.size()));
    std::printf("figure ondevice_commands_invented_engine %d count\n", inventedEngine);
    std::printf("figure ondevice_commands_invented_stock %d count\n", inventedStock);
    return 0;
}
