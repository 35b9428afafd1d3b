// The event-loop stall of cutting a 60 s chunk: the chunked Whisper recorder takes 60 s of PCM from the
// virtual microphone (manual clock, 20 ms frames) and cuts at the tick; every event-loop turn is timed
// from the tick until the chunk's upload has begun (WAV written, audio persisted). The baseline, measured
// in the same run, is writing the same chunk on the loop itself (WAV image, file write, silence check).
// Prints its headline figures last as "figure <name> <value> <unit>".

#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/pcm_silence.h"
#include "data/audio/wav_encoder.h"
#include "data/speech/chunked/chunked_whisper_recorder.h"
#include "data/speech/whisper/whisper_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace quorlin;

namespace {

// Wall time and this thread's CPU time of one stretch: on a busy machine the wall figure also holds the
// time other processes had the core; the CPU figure is the loop's own work.
struct Turn {
    QElapsedTimer wall;
    double cpu0 = 0;
    static double cpuNow() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    }
    void start() {
        wall.start();
        cpu0 = cpuNow();
    }
    double wallMs() const { return wall.nsecsElapsed() / 1e6; }
    double cpuMs() const { return cpuNow() - cpu0; }
};

QByteArray speechLike(double seconds, unsigned seed) {
    std::mt19937 rng(seed);
    const int n = int(seconds * 16000);
    QByteArray b(n * 2, '\0');
    for (int i = 0; i < n; ++i) {
        const double envelope = 0.5 + 0.5 * std::sin(i / 1600.0);
        qToLittleEndian<qint16>(qint16((int(rng() % 24001) - 12000) * envelope + (i % 2 ? 1500 : -1500)),
                                b.data() + 2 * i);
    }
    return b;
}

class InstantTranscriber final : public Transcriber {
public:
    int calls = 0;
    QCoro::Task<QString> transcribe(QString, QString, QString, TranscribeOptions) override {
        ++calls;
        co_return QStringLiteral("text");
    }
};

void run(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    auto body = [](QCoro::Task<> t, bool& d, QEventLoop& l) -> QCoro::Task<> {
        co_await std::move(t);
        d = true;
        l.quit();
    }(std::move(task), done, loop);
    if (!done) loop.exec();
}

struct Stalls {
    double frameTurnMs = 0; // the longest turn while frames arrive before the tick
    double cutTurnMs = 0;   // the turn of the tick itself
    double afterTurnMs = 0; // the longest turn after the tick until the upload began
    double frameTurnCpuMs = 0, cutTurnCpuMs = 0, afterTurnCpuMs = 0;
};

Stalls oneChunk(const QString& micFile, const QString& docs) {
    ManualTime time;
    AudioRecorderOptions options;
    options.recordingsDir = QDir(docs).filePath("recordings");
    options.virtualMic = VirtualMicSettings{micFile, /*fast*/ false, /*loop*/ false};
    AppAudioRecorder audio(options, time, time);
    InstantTranscriber transcriber;
    RecorderCallbacks callbacks;
    callbacks.onSegAudio = [](const QString&, qint64) -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("id");
    };
    ChunkedWhisperRecorder::Config config;
    config.apiKey = "sk-bench";
    config.model = "gpt-4o-transcribe";
    config.chunkInterval = std::chrono::seconds(60);
    config.documentsDir = docs;
    ChunkedWhisperRecorder recorder(config, callbacks, audio, transcriber, time, time);
    run(recorder.start());

    Stalls s;
    Turn t;
    for (int step = 0; step < 60000 / 20 - 1; ++step) {
        t.start();
        time.advance(20);
        QCoreApplication::processEvents();
        s.frameTurnMs = std::max(s.frameTurnMs, t.wallMs());
        s.frameTurnCpuMs = std::max(s.frameTurnCpuMs, t.cpuMs());
    }
    t.start();
    time.advance(20); // the tick: cut and queue
    QCoreApplication::processEvents();
    s.cutTurnMs = t.wallMs();
    s.cutTurnCpuMs = t.cpuMs();
    QElapsedTimer guard;
    guard.start();
    while (transcriber.calls == 0 && guard.elapsed() < 10000) {
        t.start();
        QCoreApplication::processEvents();
        s.afterTurnMs = std::max(s.afterTurnMs, t.wallMs());
        s.afterTurnCpuMs = std::max(s.afterTurnCpuMs, t.cpuMs());
    }
    if (transcriber.calls != 1) std::printf("unexpected: %d uploads\n", transcriber.calls);
    run(recorder.cancel());
    return s;
}

double syncWriteMs(const QByteArray& chunk, const QString& path) {
    Turn t;
    t.start();
    const QByteArray wav = pcm16ToWav(chunk);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(wav) != wav.size())
        std::printf("unexpected: write failed\n");
    f.close();
    volatile bool silent = isSilentPcm(chunk);
    (void)silent;
    return t.wallMs();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QByteArray pcm = speechLike(58.8, 1) + QByteArray(int(0.4 * 16000) * 2, '\0') + speechLike(5, 2);
    const QString mic = dir.filePath("mic.wav");
    {
        QFile f(mic);
        f.open(QIODevice::WriteOnly);
        f.write(pcm16ToWav(pcm));
    }

    constexpr int kRuns = 7;
    std::vector<double> frames, cuts, afters, worst, worstCpu, frameCpu, baseline;
    for (int i = 0; i < kRuns; ++i) {
        const Stalls s = oneChunk(mic, dir.filePath(QString("run%1").arg(i)));
        frames.push_back(s.frameTurnMs);
        cuts.push_back(s.cutTurnMs);
        afters.push_back(s.afterTurnMs);
        worst.push_back(std::max({s.cutTurnMs, s.afterTurnMs}));
        worstCpu.push_back(std::max({s.cutTurnCpuMs, s.afterTurnCpuMs}));
        frameCpu.push_back(s.frameTurnCpuMs);
        baseline.push_back(syncWriteMs(pcm.left(60 * 32000), dir.filePath(QString("sync%1.wav").arg(i))));
    }
    const double worstStall = *std::max_element(worst.begin(), worst.end());
    std::printf("60 s chunk, %d runs: tick turn median %.3f ms, later turns median %.3f ms, worst %.3f ms; "
                "frame turns median max %.3f ms; writing on the loop median %.3f ms\n",
                kRuns, median(cuts), median(afters), worstStall, median(frames), median(baseline));
    std::printf(
        "loop CPU per turn: cut turns median %.3f ms, worst %.3f ms; frame turns median max %.3f ms\n",
        median(worstCpu), *std::max_element(worstCpu.begin(), worstCpu.end()), median(frameCpu));
    std::printf("figure chunk_cut_max_stall_ms %.2f ms\n", worstStall);
    std::printf("figure chunk_cut_max_stall_cpu_ms %.2f ms\n",
                *std::max_element(worstCpu.begin(), worstCpu.end()));
    std::printf("figure chunk_cut_median_stall_ms %.2f ms\n", median(worst));
    std::printf("figure chunk_write_on_loop_ms %.2f ms\n", median(baseline));
    std::printf("figure chunk_cut_vs_write_on_loop %.2f x\n", median(worst) / median(baseline));
    return 0;
}
