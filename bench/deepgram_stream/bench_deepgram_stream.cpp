// CPU cost of a live Deepgram session per second of audio. The recorder takes 20 ms frames from the virtual
// microphone (manual clock, so a minute of audio runs as fast as the machine allows), writes them to its WAV
// file and streams them to the loopback Deepgram fake, which runs on a thread of its own and answers every
// spoken burst with interim and final results. Measured: the event-loop thread's CPU time, and the whole
// process's minus the fake's thread (the recorder's share of the WAV writer thread and the socket included).
// The baseline, measured in the same run, is the capture alone: the same frames read from the same virtual
// microphone and written to a WAV file, without a socket; the difference is the recorder's own share (frame
// checks, gap and replay buffers, the socket and its results). On loopback the kernel runs the receiving
// side of each send inside the sender's write call, so the socket's share is somewhat overstated.
// Prints its headline figures last as "figure <name> <value> <unit>".

#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/pcm_stream.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/speech/streaming/deepgram_recorder.h"
#include "fakes/deepgram_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QThread>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace quorlin;
using namespace quorlin::test;

namespace {

constexpr qint64 kAudioMs = 60000;
constexpr int kRuns = 5;

double cpuMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The fake on its own thread and event loop, so that its work stays out of the recorder's figures.
class FakeThread : public QThread {
public:
    QString baseUrl;
    std::atomic<bool> ready{false};
    DeepgramFakeServer* fake = nullptr;

    void run() override {
        DeepgramFakeServer server("dg-bench");
        server.setBurstRecognizer(true);
        fake = &server;
        baseUrl = server.baseUrl();
        ready = true;
        exec();
        fake = nullptr;
    }
    // Asks the fake's thread; the answer is read after it returns.
    qint64 receivedBytes() {
        qint64 bytes = 0;
        QMetaObject::invokeMethod(
            fake, [&] { bytes = fake->totalAudioBytes(); }, Qt::BlockingQueuedConnection);
        return bytes;
    }
    double threadCpuMs() {
        double ms = 0;
        QMetaObject::invokeMethod(
            fake, [&] { ms = cpuMs(CLOCK_THREAD_CPUTIME_ID); }, Qt::BlockingQueuedConnection);
        return ms;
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

void pump(int rounds) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

struct Cost {
    double loopCpuMs = 0;    // the event-loop thread
    double processCpuMs = 0; // every thread but the fake's
};

// One minute of speech through the recorder to the fake.
Cost deepgramSession(const QString& micFile, const QString& docs, FakeThread& server, int& words) {
    ManualTime time;
    AudioRecorderOptions options;
    options.recordingsDir = QDir(docs).filePath("recordings");
    options.virtualMic = VirtualMicSettings{micFile, /*fast*/ false, /*loop*/ false};
    AppAudioRecorder mic(options, time, time);
    RecorderCallbacks cb;
    cb.onSegAudio = [](const QString&, qint64) -> QCoro::Task<std::optional<QString>> { co_return QString("id"); };
    DeepgramRecorder recorder("dg-bench", cb, mic, time, time, DeepgramRecorderOptions{docs, server.baseUrl});
    run(recorder.start());
    while (!recorder.isLive())
        pump(1);

    const double fake0 = server.threadCpuMs();
    const double loop0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double proc0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const qint64 before = server.receivedBytes();
    for (qint64 t = 0; t < kAudioMs; t += 20) {
        time.advance(20);
        pump(2);
    }
    run(recorder.stopCapture());
    run(recorder.drain());
    while (server.receivedBytes() - before < kAudioMs * 32)
        pump(1);
    Cost c;
    c.loopCpuMs = cpuMs(CLOCK_THREAD_CPUTIME_ID) - loop0;
    const double fakeMs = server.threadCpuMs() - fake0;
    c.processCpuMs = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - proc0 - fakeMs;
    words = int(recorder.transcript().split(' ', Qt::SkipEmptyParts).size());
    return c;
}

QCoro::Task<> readInto(std::shared_ptr<PcmStream> stream, StreamingWavWriter& wav) {
    while (auto frame = co_await stream->next())
        wav.add(*frame);
}

// The same minute captured and written to a WAV file, nothing else.
Cost captureOnly(const QString& micFile, const QString& docs) {
    ManualTime time;
    AudioRecorderOptions options;
    options.recordingsDir = QDir(docs).filePath("recordings");
    options.virtualMic = VirtualMicSettings{micFile, /*fast*/ false, /*loop*/ false};
    AppAudioRecorder mic(options, time, time);
    QDir().mkpath(docs);
    std::unique_ptr<StreamingWavWriter> wav;
    std::shared_ptr<PcmStream> stream;
    run([](std::unique_ptr<StreamingWavWriter>& w, std::shared_ptr<PcmStream>& s, AppAudioRecorder& m,
           QString path) -> QCoro::Task<> {
        w = co_await StreamingWavWriter::open(path, 16000);
        s = co_await m.startPcmStream(std::nullopt, 16000);
    }(wav, stream, mic, QDir(docs).filePath("capture.wav")));

    const double loop0 = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    const double proc0 = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
    QCoro::Task<> reader = readInto(stream, *wav);
    for (qint64 t = 0; t < kAudioMs; t += 20) {
        time.advance(20);
        pump(2);
    }
    run(mic.stopStream());
    run(std::move(reader));
    run(wav->finalize());
    return {cpuMs(CLOCK_THREAD_CPUTIME_ID) - loop0, cpuMs(CLOCK_PROCESS_CPUTIME_ID) - proc0};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Speech-like bursts: a word of 400 ms every 1.5 s over the quiet floor of a live microphone.
    QList<FakeSpeechBurst> bursts;
    for (qint64 at = 500; at + 400 < kAudioMs; at += 1500)
        bursts.append({at, 400, 6000});
    const QString mic = dir.filePath("mic.wav");
    if (!writeSyntheticSpeechWav(mic, kAudioMs + 1000, bursts)) {
        std::printf("cannot write %s\n", qPrintable(mic));
        return 1;
    }

    FakeThread server;
    server.start();
    while (!server.ready)
        QThread::msleep(1);

    std::vector<double> loop, process, baseLoop, baseProcess;
    int words = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Cost c = deepgramSession(mic, dir.filePath(QString("dg%1").arg(i)), server, words);
        if (words != bursts.size()) std::printf("unexpected: %d words for %lld bursts\n", words, qint64(bursts.size()));
        loop.push_back(c.loopCpuMs / (kAudioMs / 1000.0));
        process.push_back(c.processCpuMs / (kAudioMs / 1000.0));
        const Cost b = captureOnly(mic, dir.filePath(QString("cap%1").arg(i)));
        baseLoop.push_back(b.loopCpuMs / (kAudioMs / 1000.0));
        baseProcess.push_back(b.processCpuMs / (kAudioMs / 1000.0));
    }
    server.quit();
    server.wait();

    std::printf("%d runs of %lld s of audio (%lld words each): event loop %.3f ms CPU per audio second (min %.3f, "
                "max %.3f), process without the fake %.3f ms; capture and WAV alone: loop %.3f ms, process %.3f ms\n",
                kRuns, kAudioMs / 1000, qint64(bursts.size()), median(loop),
                *std::min_element(loop.begin(), loop.end()), *std::max_element(loop.begin(), loop.end()),
                median(process), median(baseLoop), median(baseProcess));
    std::printf("figure deepgram_recorder_share_loop_cpu_per_audio_s %.3f ms\n", median(loop) - median(baseLoop));
    std::printf("figure deepgram_recorder_share_process_cpu_per_audio_s %.3f ms\n",
                median(process) - median(baseProcess));
    std::printf("figure deepgram_stream_loop_cpu_per_audio_s %.3f ms\n", median(loop));
    std::printf("figure deepgram_stream_process_cpu_per_audio_s %.3f ms\n", median(process));
    std::printf("figure deepgram_capture_only_cpu_per_audio_s %.3f ms\n", median(baseProcess));
    std::printf("figure deepgram_stream_vs_capture_only %.2f x\n", median(process) / median(baseProcess));
    return 0;
}
