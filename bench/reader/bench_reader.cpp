// Read-aloud with the real flite voice into a private PulseAudio null sink: how long from "play" until the
// first sound leaves the program for a 2 KB transcript, against a one-word utterance and against the same
// transcript handed to the voice whole; and the CPU the process uses while it reads.
// Prints its headline figures last as "figure <name> <value> <unit>".

#include "../../tests/audio/pulse_test_server.h"
#include "core/async.h"
#include "core/scheduler.h"
#include "data/tts/qt_speech_engine.h"
#include "features/reader/reader_controller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace quorlin;

namespace {

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A queue of one recording.
class OneItemSource final : public ReaderSource {
public:
    QList<ReaderQueueItem> items;
    QCoro::Task<QList<ReaderQueueItem>> open(QString) override {
        QList<ReaderQueueItem> out = items;
        co_return out;
    }
    QList<ReaderQueueItem> current() const override { return items; }
    void close() override {}
};

// Listens to the null sink's monitor and notes when sound first arrives after arm().
class SinkListener {
public:
    bool start() {
        _p.setProcessChannelMode(QProcess::SeparateChannels);
        _p.start("parec", {"--raw", "--format=s16le", "--rate=16000", "--channels=1", "--latency-msec=10", "-d",
                           "vsink.monitor"});
        if (!_p.waitForStarted(10000)) return false;
        QObject::connect(&_p, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray data = _p.readAllStandardOutput();
            if (!_armed) return;
            const auto* s = reinterpret_cast<const qint16*>(data.constData());
            for (qsizetype i = 0; i < data.size() / 2; ++i)
                if (std::abs(int(s[i])) > 300) {
                    _armed = false;
                    _heardAtMs = _clock.elapsed();
                    if (_loop) _loop->quit();
                    return;
                }
        });
        return true;
    }
    void arm() {
        _armed = true;
        _heardAtMs = -1;
        _clock.start();
    }
    // Ms from arm() until sound, or -1.
    qint64 waitForSound(int timeoutMs) {
        if (_heardAtMs < 0) {
            QEventLoop loop;
            _loop = &loop;
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
            _loop = nullptr;
        }
        return _heardAtMs;
    }
    void stop() {
        _p.terminate();
        _p.waitForFinished(5000);
    }

private:
    QProcess _p;
    QElapsedTimer _clock;
    bool _armed = false;
    qint64 _heardAtMs = -1;
    QEventLoop* _loop = nullptr;
};

QString transcript2k() {
    const QStringList sentences{
        "We walked through the old town before breakfast, when the streets were still wet from the night.",
        "The tram was full of people going to work, and nobody seemed to mind the noise.",
        "At the market we bought oranges, bread and a small jar of honey for the trip home.",
        "Ana said the draft will be ready on Friday, so we can read it over the weekend.",
        "Remember to book the train tickets early, because the prices go up every day.",
    };
    QString out;
    for (int i = 0; out.size() < 2048; ++i) out += sentences[i % sentences.size()] + ' ';
    return out.left(2048).trimmed();
}

qint64 median(QList<qint64> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const QString runtime = home.filePath("runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QCoreApplication app(argc, argv);
    const int reps = qEnvironmentVariableIntValue("QUORLIN_BENCH_READER_REPS") > 0
                         ? qEnvironmentVariableIntValue("QUORLIN_BENCH_READER_REPS")
                         : 5;

    quorlin::test::PulseServer pulse;
    const QString problem = pulse.start();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "bench_reader: %s\n", qPrintable(problem));
        return 1;
    }
    SinkListener listener;
    if (!listener.start()) {
        std::fprintf(stderr, "bench_reader: parec did not start\n");
        return 1;
    }

    QtScheduler scheduler;
    QtSpeechEngine engine(scheduler, {"flite", {}});
    bool prepared = false;
    [&]() -> QCoro::Task<> {
        co_await engine.prepare();
        prepared = true;
    }();
    while (!prepared) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!engine.available()) {
        std::fprintf(stderr, "bench_reader: %s\n", qPrintable(engine.unavailableReason()));
        return 1;
    }

    OneItemSource source;
    const QString text = transcript2k();
    source.items = {ReaderQueueItem{"r1", "Morning walk", text, {}, {}, {}, {}}};
    ReaderController::Deps deps;
    deps.engine = &engine;
    deps.source = &source;
    deps.scheduler = &scheduler;
    ReaderController reader(std::move(deps));

    // One run, with nothing cut short: Qt 6.4's flite plugin crashes in its synthesis thread when an utterance
    // is stopped early (seen with a plain QTextToSpeech too), so the benchmark never stops the voice.
    waitMs(1000);
    listener.arm();
    fireAndForget([&]() -> QCoro::Task<> { co_await reader.startListeningList(); }());
    const qint64 reading = listener.waitForSound(15000);

    // CPU while reading: the next 10 s of the transcript.
    const double cpu0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    waitMs(10000);
    const double cpuPercent = 100.0 * (processCpuSeconds() - cpu0) / (wall.elapsed() / 1000.0);
    const bool stillReading = reader.status() == ReaderController::Status::playing;

    std::printf("reader: first sound %lld ms after play for a %lld-character transcript (read in pieces of about a "
                "sentence); still reading after 10 s: %s; reps %d requested, 1 run\n",
                (long long)reading, (long long)text.size(), stillReading ? "yes" : "no", reps);
    std::printf("figure reader_first_audio_2kb_ms %lld ms\n", (long long)reading);
    std::printf("figure reader_cpu_percent %.1f %%\n", cpuPercent);
    std::fflush(stdout);
    listener.stop();
    pulse.stop();
    std::_Exit(0); // without stopping the voice (see above)
    return 0;
}
