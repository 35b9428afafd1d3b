// The event-loop cost of the realtime recorder: a 60 s session of speech and pauses from the virtual
// microphone (manual clock, 20 ms frames at 24 kHz) streamed to the loopback realtime fake, which runs on its
// own thread so that its decoding is not counted. Every frame goes to the WAV file and, Base64-encoded in its
// own JSON message, to the socket; pauses commit and the texts come back. The figure is the GUI thread's CPU
// time per second of audio (goal: under 2 ms). The baseline, measured in the same run, is the same session
// recording to the WAV file only (no server answers), so the difference is the cost of streaming.
// Prints its headline figures last as "figure <name> <value> <unit>".

#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/speech/realtime/realtime_whisper_recorder.h"
#include "fakes/realtime_server.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

using namespace quorlin;
using namespace quorlin::test;

namespace {

constexpr qint64 kSessionMs = 60000;
constexpr int kRuns = 5;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Words of 400 ms with 100 ms gaps, in sentences of 4 s followed by 1 s pauses: a commit every few seconds.
QList<FakeSpeechBurst> speech(qint64 totalMs) {
    QList<FakeSpeechBurst> out;
    for (qint64 s = 500; s + 4000 < totalMs; s += 5000)
        for (qint64 t = s; t < s + 4000; t += 500) out.append({t, 400, 4000});
    return out;
}

QCoro::Task<> markDone(QCoro::Task<> task, bool& done) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
    done = true;
}

// Runs a task to its end on manual time (settle waits on the clock for the last texts). The fake answers
// from its own thread in real time, so each step gives it a moment before the clock moves on. Not measured.
void drive(ManualTime& time, QCoro::Task<> task) {
    bool done = false;
    auto runner = markDone(std::move(task), done);
    for (int i = 0; !done && i < 100000; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (done) break;
        QThread::msleep(1);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!done) time.advance(20);
    }
}

struct Session {
    double cpuMs = 0;
    int commits = 0;
    int texts = 0;
};

// One session; the recorder's own work and the event loop that carries it are on this thread.
Session runSession(const QString& micWav, const QString& dir, const QString& baseUrl) {
    ManualTime time;
    AudioRecorderOptions options;
    options.recordingsDir = dir + "/recordings";
    options.virtualMic.file = micWav;
    AppAudioRecorder mic(options, time, time);
    Session s;
    RecorderCallbacks cb;
    cb.appendChunk = [&](const QString&) { ++s.texts; };
    RealtimeWhisperRecorder rec("sk-test", cb, mic, time, time, {dir, baseUrl, "gpt-4o-transcribe"});
    drive(time, rec.start());
    const double cpu0 = threadCpuMs();
    while (time.monotonicMs() < kSessionMs) {
        time.advance(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    s.cpuMs = threadCpuMs() - cpu0;
    drive(time, rec.stopCapture());
    drive(time, rec.settle());
    drive(time, rec.drain());
    s.commits = int(rec.commits().size());
    return s;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString micWav = dir.filePath("mic.wav");
    if (!writeSyntheticSpeechWav(micWav, kSessionMs + 2000, speech(kSessionMs + 2000), 24000)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(micWav));
        return 1;
    }

    QThread serverThread;
    serverThread.start();
    RealtimeFakeServer* fake = nullptr;
    auto* home = new QObject;
    home->moveToThread(&serverThread);
    QMetaObject::invokeMethod(
        home, [&] { fake = new RealtimeFakeServer("sk-test"); }, Qt::BlockingQueuedConnection);
    const QString baseUrl = fake->baseUrl();

    // A closed port: every connect is refused at once and the session records to the WAV file only.
    QString deadUrl;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        deadUrl = "http://127.0.0.1:" + QString::number(probe.serverPort());
    }

    std::vector<double> streaming, recordOnly;
    int commits = 0, texts = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Session a = runSession(micWav, dir.filePath(QString("s%1").arg(i)), baseUrl);
        const Session b = runSession(micWav, dir.filePath(QString("r%1").arg(i)), deadUrl);
        streaming.push_back(a.cpuMs / (kSessionMs / 1000.0));
        recordOnly.push_back(b.cpuMs / (kSessionMs / 1000.0));
        commits = a.commits;
        texts = a.texts;
    }
    QMetaObject::invokeMethod(
        home, [&] { delete fake; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    delete home;

    const double stream = median(streaming), local = median(recordOnly);
    std::printf("%d runs of %lld s at 24 kHz: %d commits and %d texts per session; GUI-thread CPU per audio "
                "second: streaming %.3f ms (best %.3f), WAV only %.3f ms\n",
                kRuns, kSessionMs / 1000, commits, texts, stream,
                *std::min_element(streaming.begin(), streaming.end()), local);
    std::printf("figure realtime_stream_cpu_ms_per_audio_s %.3f ms\n", stream);
    std::printf("figure realtime_record_only_cpu_ms_per_audio_s %.3f ms\n", local);
    std::printf("figure realtime_stream_cost_ms_per_audio_s %.3f ms\n", stream - local);
    return commits > 0 && texts > 0 ? 0 : 1;
}
