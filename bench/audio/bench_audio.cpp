// Audio path costs: CPU per second of captured audio (frame delivery, WAV writing, level and silence checks),
// splitting a 60 MB WAV file against copying it, and AAC encoding speed.
// Prints its headline figures last as "figure <name> <value> <unit>".

#include "core/scheduler.h"
#include "data/audio/aac_file_encoder.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/pcm_silence.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/audio/wav_encoder.h"
#include "data/audio/whisper_audio_split.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <random>

using namespace quorlin;

namespace {

// User plus system time, each as seconds plus microseconds, so the kernel's share of the work
// (such as the write calls behind the WAV file) counts along with computation.
double processCpuSeconds() { // all threads, including the writer's
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU time of the calling thread only. Work the encoder might hand to other threads does not show
// in this figure.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Finds the /proc/self/status line starting with `field` and returns the first number after the
// label. For example, "VmHWM:   81234 kB" gives 81234. Returns -1 if the file cannot be opened or
// the field is absent.
qint64 statusKb(const char* field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Writing "5" to clear_refs resets the process's peak RSS (VmHWM) to its current RSS, so a later
// VmHWM read covers only what happened since. If the file cannot be opened, nothing is reset.
void resetPeakRss() {
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Drives a task to completion on a nested event loop. If the task finishes inside body(), `out` is
// already set and exec is skipped: a quit() issued before exec() is lost, and the loop would wait
// forever. `runner` holds the coroutine and must outlive the loop.
template <typename T> T run(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> out;
    auto body = [&]() -> QCoro::Task<> {
        out.emplace(co_await std::move(task));
        loop.quit();
    };
    auto runner = body();
    if (!out)
        loop.exec();
    return std::move(*out);
}

// Same as the template above for tasks without a result: `done` tells whether the task finished
// before the loop would start.
void run(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    auto body = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto runner = body();
    if (!done)
        loop.exec();
}

// Speech from espeak-ng when present, else a speech-like mix; looped to `seconds`.
QByteArray speechLike(int seconds, const QString& dir) {
    QByteArray unit;
    if (!QStandardPaths::findExecutable("espeak-ng").isEmpty() &&
        !QStandardPaths::findExecutable("sox").isEmpty()) {
        const QString w = QDir(dir).filePath("s.wav"), r = QDir(dir).filePath("s.raw");
        QProcess::execute("espeak-ng",
                          {"-v", "en-us", "-s", "150", "-w", w,
                           "We should meet on Tuesday at ten. Remind me to send the report to Sarah."});
        QProcess::execute("sox",
                          {w, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", r});
        QFile f(r);
        if (f.open(QIODevice::ReadOnly))
            unit = f.readAll();
    }
    // The fallback is used when the tools are missing or produce less than one second (32,000
    // bytes at 16 kHz, 16-bit mono). It builds three seconds: a sine carrier under a slow sine
    // envelope plus noise of ±1000. The fixed seed gives the same samples every run.
    if (unit.size() < 32000) {
        std::mt19937 rng(1);
        unit = QByteArray(32000 * 3, '\0');
        for (int i = 0; i < unit.size() / 2; ++i) {
            const double env = 0.5 + 0.5 * std::sin(i / 1600.0);
            const int s = int(env * (6000 * std::sin(i * 0.09) + int(rng() % 2000) - 1000));
            qToLittleEndian<qint16>(qint16(s), unit.data() + 2 * i);
        }
    }
    QByteArray out;
    // Repeats the unit to exactly `seconds` × 32,000 bytes. For 60 s that is 1,920,000 bytes,
    // which is 20 copies of the 96,000-byte fallback. The last append is cut to the remainder.
    const qint64 want = qint64(seconds) * 32000;
    out.reserve(want);
    while (out.size() < want)
        out += unit.left(want - out.size());
    return out;
}

// Headline figures kept as (name, "value unit") pairs, printed together at the end of main.
struct Figures {
    QList<QPair<QString, QString>> lines;
    void add(const QString& name, double value, const QString& unit, int decimals = 3) {
        lines.append({name, QString::number(value, 'f', decimals) + " " + unit});
    }
};

// A device clock for the benchmark: ManualTime keeps a local wall-clock QDateTime whose time-zone
// arithmetic would dominate the figure, while the capture path only reads the monotonic clock.
class DeviceClock final : public Clock, public Scheduler {
public:
    QDateTime now() const override { return _start; }
    qint64 monotonicMs() const override { return _mono; }
    TimerHandle singleShot(qint64, QObject*, std::function<void()>) override { return {}; }
    // Stores the period, the first due time and an active flag shared with the returned handle.
    // Only periodic timers take part; singleShot schedules nothing.
    TimerHandle periodic(qint64 ms, QObject*, std::function<void()> fn) override {
        auto active = std::make_shared<bool>(true);
        _timers.push_back({ms, _mono + ms, active, std::move(fn)});
        return TimerHandle(active);
    }
    // Fires every timer due up to `target`, setting _mono to each due time before the call so the
    // callback reads its scheduled time. Timers are served in registration order, not interleaved
    // by due time. For example, period 20, due 20, advance(20): one call, then due becomes 40.
    void advance(qint64 ms) {
        const qint64 target = _mono + ms;
        for (auto& t : _timers) {
            // The flag is checked before each firing, so clearing it through the handle stops the
            // timer even within one advance.
            while (*t.active && t.due <= target) {
                _mono = t.due;
                t.due += t.period;
                t.fn();
            }
        }
        _mono = target;
    }

private:
    struct Timer {
        qint64 period, due;
        std::shared_ptr<bool> active;
        std::function<void()> fn;
    };
    QDateTime _start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    qint64 _mono = 0;
    std::vector<Timer> _timers;
};

// The capture path as a recorder runs it: the virtual microphone paced by a manual clock delivers 20 ms
// frames into the PCM stream; the reader writes each frame to a WAV file and measures level and silence.
double captureCpuMsPerAudioSecond(const QString& dir, const QByteArray& speech, int seconds) {
    // The speech becomes a WAV file for the virtual microphone. Ten minutes are asked of a 60 s
    // file, so the mic must loop it.
    const QString mic = QDir(dir).filePath("mic.wav");
    QFile m(mic);
    m.open(QIODevice::WriteOnly);
    m.write(pcm16ToWav(speech));
    m.close();
    DeviceClock time;
    AudioRecorderOptions options;
    options.recordingsDir = QDir(dir).filePath("recordings");
    options.virtualMic = VirtualMicSettings{mic, false, true};
    AppAudioRecorder recorder(options, time, time);

    // CPU is counted from before the stream opens until the WAV file is finalized.
    const double cpu0 = processCpuSeconds();
    auto stream = run(recorder.startPcmStream());
    auto writer = run(StreamingWavWriter::open(QDir(dir).filePath("capture.wav"), 16000));
    double levelSum = 0;
    int silentFrames = 0;
    bool ended = false;
    // The reader a recorder runs: one coroutine that takes each frame as it arrives.
    auto reader = [&]() -> QCoro::Task<> {
        while (auto frame = co_await stream->next()) {
            writer->add(*frame);
            // Level and silence results go into sums that are printed, so every check's result is
            // used.
            levelSum += pcmPeakLevel01(*frame) + pcmAvgAbs01(*frame);
            silentFrames += isSilentPcm(*frame) ? 1 : 0;
            silentFrames += pcmHasSignal(*frame) ? 0 : 1;
        }
        ended = true;
    };
    auto readerTask = reader();
    // 600 s × 50 ticks of 20 ms gives 30,000 advances. Each advance is followed by processEvents
    // so the reader can take the frame.
    for (int s = 0; s < seconds; ++s) {
        for (int tick = 0; tick < 50; ++tick) {
            time.advance(20); // one device period: one frame, then the loop runs the reader
            QCoreApplication::processEvents();
        }
    }
    run(recorder.stopStream());
    // After stopping, the loop spins until the reader sees the end of the stream, so the last
    // frames are written before finalize.
    while (!ended)
        QCoreApplication::processEvents();
    run(writer->finalize());
    const double cpu = processCpuSeconds() - cpu0;
    std::printf("capture: %d s of audio, %lld bytes written, level sum %.1f, %d silent frames, CPU %.3f s\n",
                seconds, static_cast<long long>(writer->byteCount()), levelSum, silentFrames, cpu);
    // For example, 1.2 s of CPU over 600 s of audio gives 2 ms per audio second.
    return cpu * 1000.0 / seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + "/bench_audio_XXXXXX");
    Figures figures;
    std::printf("preparing speech audio...\n");
    const QByteArray speech = speechLike(60, dir.path());

    // 1. Capture path, 10 minutes of audio.
    const double captureMs = captureCpuMsPerAudioSecond(dir.path(), speech, 600);
    figures.add("capture_cpu_ms_per_audio_s", captureMs, "ms", 4);

    // 2. Splitting 60 MB of WAV against copying the same file.
    const QString big = dir.filePath("big.wav");
    {
        QFile f(big);
        f.open(QIODevice::WriteOnly);
        // 60,000,000 bytes of data is 31 whole copies of the 1,920,000-byte speech plus 480,000
        // bytes of the next.
        f.write(wavHeader(60000000));
        for (qint64 written = 0; written < 60000000;) {
            const qint64 n = std::min<qint64>(speech.size(), 60000000 - written);
            f.write(speech.constData(), n);
            written += n;
        }
    }
    double bestSplit = 1e9, bestCopy = 1e9;
    qint64 peakDeltaKb = 0, anonPeakKb = 0;
    // Three rounds. The fastest time of each operation is kept, and the largest memory figures.
    for (int i = 0; i < 3; ++i) {
        const QString copy = dir.filePath("copy.wav");
        QFile::remove(copy);
        QElapsedTimer t;
        t.start();
        QFile::copy(big, copy);
        bestCopy = std::min(bestCopy, t.nsecsElapsed() / 1e6);
        QFile::remove(copy);

        // RSS before the split, with the peak reset just after. The later VmHWM minus this value
        // is the split's growth, file-backed pages included. RssAnon counts anonymous memory only.
        const qint64 rssBefore = statusKb("VmRSS:");
        resetPeakRss();
        t.restart();
        const QStringList parts = run(whisperSafeWavPaths(big, dir.path()));
        bestSplit = std::min(bestSplit, t.nsecsElapsed() / 1e6);
        peakDeltaKb = std::max(peakDeltaKb, statusKb("VmHWM:") - rssBefore);
        anonPeakKb = std::max(anonPeakKb, statusKb("RssAnon:"));
        // The 60 MB file is expected to split into three parts; any other count is reported.
        if (parts.size() != 3)
            std::printf("unexpected: %lld parts\n", static_cast<long long>(parts.size()));
        run(deleteSplitTempFiles(parts, big));
    }
    std::printf("split 60 MB: %.1f ms, copy: %.1f ms, peak RSS growth %lld kB (file pages included)\n",
                bestSplit, bestCopy, static_cast<long long>(peakDeltaKb));
    figures.add("split_60mb_ms", bestSplit, "ms", 1);
    figures.add("copy_60mb_ms", bestCopy, "ms", 1);
    figures.add("split_vs_copy", bestSplit / bestCopy, "x", 2);
    figures.add("split_peak_rss_growth_mb", peakDeltaKb / 1024.0, "MB", 1);
    figures.add("split_anon_rss_mb", anonPeakKb / 1024.0, "MB", 1);

    // 3. AAC encoding speed on 5 minutes of speech.
    {
        // 60 s of audio (1,920,000 bytes) is written five times for 300 s. Each write is 3,200
        // bytes (1,600 samples, 100 ms), which is 600 writes per pass. Speed is 300 divided by CPU
        // seconds: 1.5 s of CPU gives 200× real time.
        const QByteArray audio = speech.left(32000 * 60);
        AacFileEncoder encoder;
        const double cpu0 = threadCpuSeconds();
        encoder.open(dir.filePath("speed.m4a"), 16000);
        for (int i = 0; i < 5; ++i)
            for (qint64 at = 0; at < audio.size(); at += 3200)
                encoder.write(audio.constData() + at, 3200);
        encoder.finish();
        const double cpu = threadCpuSeconds() - cpu0;
        std::printf("AAC: 300 s of audio in %.3f s CPU, file %lld bytes\n", cpu,
                    static_cast<long long>(QFileInfo(dir.filePath("speed.m4a")).size()));
        figures.add("aac_encode_speed", 300.0 / cpu, "x_realtime", 1);
    }

    // Headline figures come last, one "figure <name> <value> <unit>" line each.
    for (const auto& [name, value] : figures.lines)
        std::printf("figure %s %s\n", qPrintable(name), qPrintable(value));
    return 0;
}
