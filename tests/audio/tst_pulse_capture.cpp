// Capture from real devices: a PulseAudio server this test starts for itself, in the private runtime folder
// that isolateHome() gives the process, with sine-wave sources standing in for microphones.

#include "core/clock.h"
#include "core/scheduler.h"
#include "data/audio/audio_errors.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/pulse_default_source.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QAudioDevice>
#include <QDir>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <sys/prctl.h>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// The frequency with the most energy between 100 Hz and 4 kHz, to 5 Hz (Goertzel over the whole buffer).
double dominantHz(const QByteArray& pcm, int rate) {
    const int n = int(pcm.size() / 2);
    std::vector<double> x(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) x[size_t(i)] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    double bestPower = -1, bestHz = 0;
    for (int hz = 100; hz <= 4000; hz += 5) {
        const double coeff = 2 * std::cos(2 * M_PI * hz / rate);
        double s1 = 0, s2 = 0;
        for (double v : x) {
            const double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            bestHz = hz;
        }
    }
    return bestHz;
}

double rms(const QByteArray& pcm) {
    double sum = 0;
    const int n = int(pcm.size() / 2);
    for (int i = 0; i < n; ++i) {
        const double v = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
        sum += v * v;
    }
    return n ? std::sqrt(sum / n) : 0;
}

// Reads at least `bytes` from the stream (frames come in whatever size the device uses).
QByteArray readAtLeast(PcmStream& stream, qsizetype bytes) {
    QByteArray all;
    while (all.size() < bytes) {
        const auto frame = runSync(stream.next(), 10000);
        if (!frame) break;
        if (frame->size() % 2) return {}; // never half a sample
        all += *frame;
    }
    return all;
}

bool pactl(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out) *out = p.readAllStandardOutput().trimmed();
    return true;
}

// The server runs as a child that dies with us even if the test crashes, and is stopped when this goes.
class PulseServer {
public:
    ~PulseServer() { stop(); }

    QString start() {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString script = QDir(runtime).filePath("test.pa");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) return "cannot write " + script;
        f.write("load-module module-native-protocol-unix auth-anonymous=1\n"
                "load-module module-null-sink sink_name=vsink rate=16000 channels=1\n");
        f.close();
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start("pulseaudio", {"--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n", "-F",
                                      script, "--log-target=stderr", "--log-level=error"});
        if (!_process.waitForStarted(10000)) return "pulseaudio did not start: " + _process.errorString();
        QDeadlineTimer deadline(15000);
        while (!pactl({"info"})) {
            if (_process.state() != QProcess::Running || deadline.hasExpired())
                return "pulseaudio did not answer";
            _process.waitForFinished(50); // returns at once if the server exits, else a short bounded wait
        }
        return {};
    }

    void stop() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    QProcess _process;
};

// Loads a 16 kHz sine source; returns the module index, or -1.
int loadSine(const QString& name, int hz) {
    QByteArray index;
    if (!pactl({"load-module", "module-sine-source", "source_name=" + name, "rate=16000",
                "frequency=" + QString::number(hz)},
               &index))
        return -1;
    bool ok = false;
    const int i = index.toInt(&ok);
    return ok ? i : -1;
}

bool listed(const QString& id) {
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        if (d.id() == id.toUtf8()) return true;
    return false;
}

} // namespace

class TestPulseCapture : public QObject {
    Q_OBJECT
    PulseServer _server;
    QTemporaryDir _dir;
    SystemClock _clock;
    QtScheduler _scheduler;

    AudioRecorderOptions options() const {
        AudioRecorderOptions o;
        o.recordingsDir = _dir.filePath("recordings");
        return o; // no virtual microphone: the server's sources
    }

private slots:
    void initTestCase() {
        isolateHome();
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty() ||
            QStandardPaths::findExecutable("pactl").isEmpty())
            QSKIP("pulseaudio is not installed");
        const QString problem = _server.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(loadSine("sine440", 440) >= 0);
        QVERIFY(loadSine("sine880", 880) >= 0);
        // Qt reads the device list from the server in the background.
        QTRY_VERIFY_WITH_TIMEOUT(listed("sine440") && listed("sine880"), 10000);
    }

    void cleanupTestCase() { _server.stop(); }

    void listsTheServersInputs() {
        AppAudioRecorder recorder(options(), _clock, _scheduler);
        QStringList ids;
        for (const InputDevice& d : runSync(recorder.listInputDevices())) ids << d.id;
        QVERIFY2(ids.contains("sine440") && ids.contains("sine880"), qPrintable(ids.join(", ")));
        QVERIFY2(!ids.contains("vsink.monitor"), qPrintable(ids.join(", "))); // monitors are no microphones
    }

    void capturesThreeSecondsOfAToneAt16k() {
        AppAudioRecorder recorder(options(), _clock, _scheduler);
        auto stream = runSync(recorder.startPcmStream(InputDevice{"sine440", {}}, 16000));
        QCOMPARE(stream->sampleRate(), 16000);
        const QByteArray pcm = readAtLeast(*stream, 3 * 16000 * 2);
        runSync(recorder.stopStream());
        QVERIFY2(pcm.size() >= 3 * 16000 * 2, qPrintable(QString::number(pcm.size())));
        const QByteArray threeSeconds = pcm.left(3 * 16000 * 2);
        QCOMPARE(dominantHz(threeSeconds, 16000), 440.0);
        for (int half = 0; half < 6; ++half) // no gap anywhere
            QVERIFY2(rms(threeSeconds.mid(half * 16000, 16000)) > 1000, qPrintable(QString::number(half)));
    }

    // "System default" is the source the user picked in the sound settings, not the first one listed.
    void followsTheServersDefaultSource_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("hz");
        QTest::newRow("sine880") << "sine880" << 880.0;
        QTest::newRow("sine440") << "sine440" << 440.0;
    }
    void followsTheServersDefaultSource() {
        QFETCH(QString, source);
        QFETCH(double, hz);
        QVERIFY(pactl({"set-default-source", source}));
        QCOMPARE(pulseDefaultSourceName(), source.toUtf8());
        AppAudioRecorder recorder(options(), _clock, _scheduler);
        auto stream = runSync(recorder.startPcmStream(std::nullopt, 16000));
        const QByteArray pcm = readAtLeast(*stream, 16000 * 2);
        runSync(recorder.stopStream());
        QCOMPARE(dominantHz(pcm.left(16000 * 2), 16000), hz);
    }

    void unpluggedSourceEndsTheCaptureWithinASecond() {
        const int module = loadSine("sine660", 660);
        QVERIFY(module >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(listed("sine660"), 10000);
        AppAudioRecorder recorder(options(), _clock, _scheduler);
        QSignalSpy failures(&recorder, &AppAudioRecorder::captureFailed);
        auto stream = runSync(recorder.startPcmStream(InputDevice{"sine660", {}}, 16000));
        QVERIFY(!readAtLeast(*stream, 3200).isEmpty());

        QVERIFY(pactl({"unload-module", QString::number(module)}));
        // The server moves the stream to another source and Qt says nothing: the recorder must notice.
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 1000);
        QVERIFY2(failures.first().first().toString().contains("disconnected"),
                 qPrintable(failures.first().first().toString()));
        bool threw = false;
        try {
            while (runSync(stream->next(), 5000)) {
            }
        } catch (const AudioCaptureError&) {
            threw = true; // what the recorders' recovery waits for
        }
        QVERIFY(threw);
        runSync(recorder.stopStream());
        QVERIFY(!recorder.isRecording());
    }
};

QTEST_GUILESS_MAIN(TestPulseCapture)
#include "tst_pulse_capture.moc"
