// The on-device engine against PocketSphinx's own decoder loop, on flite speech made at run time.
//
// Speed: the whole engine (virtual microphone through AppAudioRecorder and the live capture, 100 ms jobs on
// the shared decoder's worker thread, utterances delivered by OnDeviceRecorder as final chunks) against a
// plain C API loop over the same PCM: 100 ms blocks into ps_process_raw, a partial ps_get_hyp after each,
// an utterance ended where the decoder's voice-activity detector hears silence. The loop runs on the
// engine's own decoder (same models, same command-phrase interpolation), so the ratio is the engine's
// overhead; a loop on PocketSphinx's stock configuration is reported beside it. Times are CPU time of the
// whole process (all threads), the best of three runs; the machine is shared, wall time would count other
// processes. Real-time factor = CPU seconds per second of audio.
//
// Accuracy: word error rate of the engine's text on eight dictation sentences spoken with pauses between
// them (every pause ends an utterance), beside the raw loops' on the same audio; command phrases heard (each
// in its own sentence) by the engine and by the stock decoder, and commands invented from the dictation
// sentences.
//
// Units created as spoken: whole recordings through the application's stack (recording controller, chunk
// pipeline, rows in the library) on the on-device engine, with command fixtures ("new note", "new task ...
// end task", "new meeting ... end meeting"); a fixture counts when it stores exactly the notes, tasks and
// meetings spoken. The dictation sentences, recorded the same way, must store one note and nothing else.
//
// Latency a user feels: the same stack with manual time following the wall clock (the virtual microphone
// plays at real-time pace), from the end of a spoken word in the fixture (its time in the WAV: the last word
// of an utterance, so its end is known) to the word showing in the live note box: as the draft (partial
// words) and as text of the note (final chunk). The first word of a recording (a one-word first utterance)
// and the last words of the later sentences (median). On the on-device engine and on Deepgram against its
// loopback fake, which answers with an interim result when the word's audio has arrived and a final 300 ms
// later, so that figure is this program's own part of the delay plus the fake's scripted 300 ms. A negative
// delay: the partial showed the word before its audio had ended.
#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/speech/ondevice/command_phrases.h"
#include "data/speech/ondevice/ondevice_recorder.h"
#include "data/speech/ondevice/sphinx_decoder.h"
#include "data/speech/ondevice/sphinx_engine.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/voice_commands.h"
#include "recording/recording_rig.h"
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
    std::shared_ptr<SphinxEngine> sphinx;
    int utterances = 0;

    Engine() {
        SphinxDecoderOptions options;
        options.model = SphinxModelPaths::inFolder(kModelDir);
        options.commandPhrases = onDeviceCommandPhrases();
        sphinx = std::make_shared<SphinxEngine>(options);
    }

    // Records the WAV (already at `mic`) to its end; yields the recording's text.
    QString record() {
        int chunks = 0;
        RecorderCallbacks cb;
        cb.appendChunk = [&chunks](const QString&) { ++chunks; };
        OnDeviceRecorder rec(sphinx, cb, recorder, time, time, {dir.path()});
        runSync(rec.start(), 120000);
        const qint64 totalMs = pcmOfWav(mic).size() / 32;
        QTimer nudge;
        nudge.start(50);
        while (rec.recordedAudio() < totalMs - 20 || rec.pendingAudioMs() >= 100)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        auto finish = [](OnDeviceRecorder& r) -> QCoro::Task<> {
            co_await r.stopCapture();
            co_await r.drain();
        };
        runSync(finish(rec), 120000);
        utterances += chunks;
        return rec.transcript();
    }
};

// ---- the application's stack ----

// Half a second of silence, the utterances `gapMs` apart, a second of silence; where each one lies (ms).
struct Spoken {
    QByteArray pcm;
    QList<std::pair<qint64, qint64>> spans;
};
std::optional<Spoken> speak(const QStringList& utterances, const QString& path, const QString& workDir,
                            int gapMs = 1200) {
    Spoken s;
    s.pcm = silence16k(500);
    for (qsizetype i = 0; i < utterances.size(); ++i) {
        const auto speech = fliteSpeech16k(utterances[i], workDir);
        if (!speech) return std::nullopt;
        if (i > 0) s.pcm += silence16k(gapMs);
        // The utterance ends with its last loud sample, not with the silence flite puts after it.
        qsizetype last = speech->size() / 2 - 1;
        while (last > 0 && std::abs(int(qFromLittleEndian<qint16>(speech->constData() + 2 * last))) < 500)
            --last;
        s.spans.append({s.pcm.size() / 32, (s.pcm.size() + 2 * last) / 32});
        s.pcm += *speech;
    }
    s.pcm += silence16k(1000);
    if (!writeAll(path, pcm16ToWav(s.pcm, 16000))) return std::nullopt;
    return s;
}

struct UnitCounts {
    int notes = 0, tasks = 0, meetings = 0;
    bool operator==(const UnitCounts&) const = default;
};

// One recording of `utterances` on the on-device engine, at real-time pace on manual time with the decoder
// kept up; yields the units stored.
UnitCounts unitsStored(const QStringList& utterances, const QString& work) {
    QTemporaryDir dir(work + "/units-XXXXXX");
    const QString mic = dir.filePath("mic.wav");
    const auto audio = speak(utterances, mic, dir.path());
    if (!audio) return {-1, -1, -1};
    auto rig = std::make_unique<RecordingRig>(RigOptions{dir.path(), mic, false, false});
    rig->setEngine(SttEngine::phoneOffline);
    rig->start();
    const qint64 totalMs = audio->pcm.size() / 32;
    while (rig->onDevice && rig->onDevice->recordedAudio() < totalMs) {
        const qint64 before = rig->onDevice->recordedAudio();
        rig->time.advance(20);
        pumpUntil(
            [&] { return rig->onDevice->recordedAudio() > before && rig->onDevice->pendingAudioMs() < 100; },
            5000);
        if (rig->onDevice->recordedAudio() == before) break;
    }
    rig->stopAndFinish();
    rig->await(rig->controller->whenFinished()); // slices and titles still being written
    return {int(rig->rowsOfKind("dictation").size()), int(rig->rowsOfKind("task").size()),
            int(rig->rowsOfKind("meeting").size())};
}

struct Latency {
    qint64 firstPartial = -1, firstFinal = -1; // ms after the first word's end
    QList<qint64> laterPartial, laterFinal;    // each later utterance's last word
};

qint64 median(QList<qint64> v) {
    if (v.isEmpty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QString lastWordOf(const QString& text) {
    return words(text).value(words(text).size() - 1);
}

// Records `utterances` with manual time following the wall clock and notes when the last word of each
// utterance shows in the draft and in the note.
Latency measureLatency(const QStringList& utterances, const QString& work, bool deepgram) {
    Latency out;
    QTemporaryDir dir(work + "/latency-XXXXXX");
    const QString mic = dir.filePath("mic.wav");
    const auto audio = speak(utterances, mic, dir.path());
    if (!audio) return out;
    auto rig = std::make_unique<RecordingRig>(RigOptions{dir.path(), mic, deepgram, false});
    if (deepgram) {
        QList<DeepgramScriptStep> steps;
        for (qsizetype i = 0; i < utterances.size(); ++i) {
            steps.append(
                DeepgramScriptStep::at(audio->spans[i].second, DeepgramScriptStep::interim, utterances[i]));
            steps.append(DeepgramScriptStep::at(audio->spans[i].second + 300, DeepgramScriptStep::finalResult,
                                                utterances[i], {}, true));
        }
        rig->fake->script(steps);
    }
    rig->setEngine(deepgram ? SttEngine::deepgram : SttEngine::phoneOffline);
    rig->start();
    QElapsedTimer wall;
    wall.start();
    qint64 manual = 0;
    QList<qint64> partialAt(utterances.size(), -1), finalAt(utterances.size(), -1);
    auto look = [&] {
        const qint64 now = wall.elapsed();
        const QStringList draft = words(rig->controller->sideStates()->realtimeDraft());
        const QStringList box = words(rig->editor->text());
        for (qsizetype i = 0; i < utterances.size(); ++i) {
            const QString last = lastWordOf(utterances[i]);
            // Looked for from the start of its utterance: a partial may show the word before its audio ended
            // (a negative delay).
            if (now < audio->spans[i].first) continue;
            const bool inBox = box.count(last) >
                               int(std::count_if(utterances.begin(), utterances.begin() + i,
                                                 [&](const QString& u) { return words(u).contains(last); }));
            if (finalAt[i] < 0 && inBox) finalAt[i] = now;
            if (partialAt[i] < 0 && (inBox || draft.contains(last))) partialAt[i] = now;
        }
    };
    const qint64 totalMs = audio->pcm.size() / 32;
    while (manual < totalMs + 500) {
        const qint64 target = wall.elapsed();
        if (target > manual) {
            rig->time.advance(target - manual);
            manual = target;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        look();
    }
    rig->stopAndFinish();
    rig->await(rig->controller->whenFinished());
    for (qsizetype i = 0; i < utterances.size(); ++i) {
        const qint64 end = audio->spans[i].second;
        const qint64 p = partialAt[i] < 0 ? -1 : partialAt[i] - end;
        const qint64 f = finalAt[i] < 0 ? -1 : finalAt[i] - end;
        if (i == 0) {
            out.firstPartial = p;
            out.firstFinal = f;
        } else {
            out.laterPartial << p;
            out.laterFinal << f;
        }
    }
    return out;
}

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
    runSync(engine.sphinx->load(), 120000);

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

    // QUORLIN_BENCH_STACK_ONLY=1: one run of each speed figure and no command phrases (for the stack figures).
    const bool stackOnly = qEnvironmentVariableIsSet("QUORLIN_BENCH_STACK_ONLY");
    const int runs = stackOnly ? 1 : 3;
    const Timed viaEngine = bestOf(runs, [&] { return engine.record(); });
    const Timed viaRawSame = bestOf(runs, [&] { return rawLoop(same->handle(), dictationPcm); });
    const Timed viaRawStock = bestOf(runs, [&] { return rawLoop(stock->handle(), dictationPcm); });
    const int sessions = engine.utterances / runs;

    auto wer = [&](const QString& hyp) { return double(editDistance(reference, words(hyp))) / reference.size(); };
    std::printf("engine:    %s\nraw same:  %s\nraw stock: %s\n", qPrintable(viaEngine.text),
                qPrintable(viaRawSame.text), qPrintable(viaRawStock.text));
    const int inventedEngine = int(markersOf(viaEngine.text).size());
    const int inventedStock = int(markersOf(viaRawStock.text).size());

    // Command phrases, one sentence each, as separate recordings.
    int heardEngine = 0, heardStock = 0;
    for (const QString& phrase : stackOnly ? QStringList() : kCommandPhrases) {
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

    // Units created as spoken, through the application's stack.
    struct UnitFixture {
        QStringList utterances;
        UnitCounts expected;
    };
    const QList<UnitFixture> unitFixtures = {
        {{kDictation[0], "new note", kDictation[1]}, {2, 0, 0}},
        {{kDictation[1], "new task buy milk end task"}, {1, 1, 0}},
        {{"new meeting", kDictation[5], "end meeting"}, {0, 0, 1}},
        {{kDictation[0], "new note", kDictation[6], "new note", kDictation[5]}, {3, 0, 0}},
        // After "end task" the microphone listens for commands only: the sentence after it is not a note.
        {{"new task call the plumber about the kitchen sink end task", kDictation[0]}, {0, 1, 0}},
        {{kDictation[6], "new meeting", kDictation[7], "end meeting", "new note", kDictation[5]}, {2, 0, 1}},
    };
    int unitsAsSpoken = 0;
    for (const UnitFixture& f : unitFixtures) {
        const UnitCounts got = unitsStored(f.utterances, work.path());
        unitsAsSpoken += got == f.expected;
        std::printf("units %-60s notes %d tasks %d meetings %d (spoken %d %d %d)\n",
                    qPrintable(f.utterances.join(" / ").left(60)), got.notes, got.tasks, got.meetings,
                    f.expected.notes, f.expected.tasks, f.expected.meetings);
    }
    const UnitCounts fromDictation = unitsStored(kDictation, work.path());
    const int extraUnits =
        std::max(0, fromDictation.notes - 1) + fromDictation.tasks + fromDictation.meetings;

    // Latency: a one-word first utterance, then sentences.
    const QStringList latencyFixture = {"hello", kDictation[0], kDictation[1], kDictation[5], kDictation[6]};
    const Latency onDevice = measureLatency(latencyFixture, work.path(), false);
    const Latency viaDeepgram = measureLatency(latencyFixture, work.path(), true);

    std::printf("figure ondevice_audio_seconds %.2f s\n", audioSeconds);
    std::printf("figure ondevice_utterances %d count\n", sessions);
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
    std::printf("figure ondevice_units_as_spoken %d of %d\n", unitsAsSpoken, int(unitFixtures.size()));
    std::printf("figure ondevice_units_from_dictation %d count\n", extraUnits);
    std::printf("figure ondevice_latency_first_word_partial_ms %lld ms\n", onDevice.firstPartial);
    std::printf("figure ondevice_latency_first_word_final_ms %lld ms\n", onDevice.firstFinal);
    std::printf("figure ondevice_latency_mid_partial_median_ms %lld ms\n", median(onDevice.laterPartial));
    std::printf("figure ondevice_latency_mid_final_median_ms %lld ms\n", median(onDevice.laterFinal));
    std::printf("figure deepgram_fake_latency_first_word_partial_ms %lld ms\n", viaDeepgram.firstPartial);
    std::printf("figure deepgram_fake_latency_first_word_final_ms %lld ms\n", viaDeepgram.firstFinal);
    std::printf("figure deepgram_fake_latency_mid_partial_median_ms %lld ms\n",
                median(viaDeepgram.laterPartial));
    std::printf("figure deepgram_fake_latency_mid_final_median_ms %lld ms\n", median(viaDeepgram.laterFinal));
    return 0;
}
