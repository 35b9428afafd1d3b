// Capture from real devices: a PulseAudio server this test starts for itself, in the private runtime folder
// that isolateHome() gives the process, with sine-wave sources standing in for microphones.

#include "core/clock.h"
#include "core/scheduler.h"
#include "data/audio/audio_errors.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/pulse_default_source.h"
#include "pulse_test_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QAudioDevice>
#include <QDir>
#include <QMediaDevices>
#include <QProcess>
#include <QScopeGuard>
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

// Goertzel power of one frequency over a buffer.
double powerAt(const QByteArray& pcm, int rate, double hz) {
    const double coeff = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0, s2 = 0;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        const double s0 = qFromLittleEndian<qint16>(pcm.constData() + i) + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

double rms(const QByteArray& pcm);

// Which of the test's tones each 40 ms of a 16 kHz recording holds (0 for silence), in order: a few
// milliseconds of another microphone show as a chunk of its tone.
QList<int> tonesPer40Ms(const QByteArray& pcm) {
    constexpr qsizetype kChunk = 640 * 2;
    QList<int> tones;
    for (qsizetype at = 0; at + kChunk <= pcm.size(); at += kChunk) {
        const QByteArray chunk = pcm.mid(at, kChunk);
        int best = 0;
        double bestPower = 0;
        if (rms(chunk) > 300)
            for (int hz : {440, 660, 880})
                if (const double p = powerAt(chunk, 16000, hz); p > bestPower) {
                    bestPower = p;
                    best = hz;
                }
        tones << best;
    }
    return tones;
}

QString describe(const QList<int>& tones) {
    QStringList runs; // "660x12 880x3"
    for (qsizetype i = 0; i < tones.size();) {
        qsizetype j = i;
        while (j < tones.size() && tones[j] == tones[i]) ++j;
        runs << QStringLiteral("%1x%2").arg(tones[i]).arg(j - i);
        i = j;
    }
    return runs.join(' ');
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

// The description the server gives a source ("Description:" in `pactl list sources`).
QString sourceDescription(const QString& name) {
    QByteArray out;
    if (!pactl({"list", "sources"}, &out)) return {};
    bool inSource = false;
    for (const QByteArray& raw : out.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith("Name: "))
            inSource = line.mid(6) == name;
        else if (inSource && line.startsWith("Description: "))
            return line.mid(13);
    }
    return {};
}

// Threads of this process with the given name (libpulse names its main-loop thread "threaded-ml").
int threadsNamed(const QByteArray& name) {
    int count = 0;
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) ++count;
    }
    return count;
}

bool isExitChild() {
    return qEnvironmentVariableIsSet("QUORLIN_EXIT_CHILD");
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
        if (isExitChild()) return; // records from the parent's server (PULSE_SERVER), and nothing else
        QVERIFY2(!QStandardPaths::findExecutable("pulseaudio").isEmpty() &&
                     !QStandardPaths::findExecutable("pactl").isEmpty(),
                 "pulseaudio and pactl are missing: run scripts/install-deps.sh");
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

    // The server must not move a chosen microphone's capture: when it goes away the stream ends at once,
    // before any poll could notice (time stands still here), and nothing of the default source (another
    // tone) reaches the recording.
    void chosenMicrophoneThatGoesAwayEndsAtOnceWithNothingFromAnother() {
        const int module = loadSine("sine660", 660);
        QVERIFY(module >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(listed("sine660"), 10000);
        QVERIFY(pactl({"set-default-source", "sine880"})); // where the server would move the capture
        ManualTime time;
        AppAudioRecorder recorder(options(), time, time);
        QSignalSpy failures(&recorder, &AppAudioRecorder::captureFailed);
        auto stream = runSync(recorder.startPcmStream(InputDevice{"sine660", {}}, 16000));
        QByteArray pcm = readAtLeast(*stream, 16000);

        QVERIFY(pactl({"unload-module", QString::number(module)}));
        bool threw = false;
        try {
            while (pcm.size() < 8 * 16000 * 2) { // bounded: a moved capture would go on for ever
                const auto frame = runSync(stream->next(), 10000);
                if (!frame) break;
                pcm += *frame;
            }
        } catch (const AudioCaptureError& e) {
            threw = true;
            QVERIFY2(QString(e.what()).contains("disconnected"), e.what());
        }
        QVERIFY2(threw, qPrintable(describe(tonesPer40Ms(pcm))));
        QCOMPARE(failures.count(), 1);
        const QList<int> tones = tonesPer40Ms(pcm);
        QVERIFY2(!tones.contains(440) && !tones.contains(880), qPrintable(describe(tones)));
        QVERIFY2(tones.count(660) >= 10, qPrintable(describe(tones)));
        runSync(recorder.stopStream());
    }

    // A chosen microphone that is also the system default stays chosen when the default changes.
    void chosenMicrophoneStaysWhenTheDefaultChanges() {
        const int module = loadSine("sine660", 660);
        QVERIFY(module >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(listed("sine660"), 10000);
        QVERIFY(pactl({"set-default-source", "sine660"}));
        ManualTime time;
        AppAudioRecorder recorder(options(), time, time);
        QSignalSpy failures(&recorder, &AppAudioRecorder::captureFailed);
        QSignalSpy switches(&recorder, SIGNAL(microphoneSwitched(QString)));
        auto stream = runSync(recorder.startPcmStream(InputDevice{"sine660", {}}, 16000));
        QVERIFY(!readAtLeast(*stream, 16000).isEmpty());
        QVERIFY(pactl({"set-default-source", "sine880"}));
        // The sine sources deliver up to 2 s ahead: 4 s after the change are well past what was queued.
        const QByteArray after = readAtLeast(*stream, 4 * 16000 * 2);
        const QList<int> tones = tonesPer40Ms(after);
        QVERIFY2(tones.count(660) == tones.size() && !tones.isEmpty(), qPrintable(describe(tones)));
        QCOMPARE(failures.count(), 0);
        QCOMPARE(switches.count(), 0);
        runSync(recorder.stopStream());
        QVERIFY(pactl({"unload-module", QString::number(module)}));
    }

    // With no microphone chosen, the capture follows the system default and says so once.
    void withNoMicrophoneChosenTheCaptureFollowsTheDefault() {
        QVERIFY(pactl({"set-default-source", "sine440"}));
        const QString sine880 = sourceDescription("sine880");
        QVERIFY(!sine880.isEmpty());

        ManualTime time;
        AppAudioRecorder recorder(options(), time, time);
        QSignalSpy failures(&recorder, &AppAudioRecorder::captureFailed);
        QSignalSpy switches(&recorder, SIGNAL(microphoneSwitched(QString)));
        QVERIFY(switches.isValid());
        auto stream = runSync(recorder.startPcmStream(std::nullopt, 16000));
        const QList<int> before = tonesPer40Ms(readAtLeast(*stream, 16000));
        QVERIFY2(before.count(440) == before.size() && !before.isEmpty(), qPrintable(describe(before)));

        QVERIFY(pactl({"set-default-source", "sine880"}));
        QByteArray after;
        while (!tonesPer40Ms(after).contains(880) && after.size() < 8 * 16000 * 2)
            after += readAtLeast(*stream, 3200);
        after += readAtLeast(*stream, 16000 * 2); // and a second more: the new source goes on
        const QList<int> tones = tonesPer40Ms(after);
        const qsizetype switchedAt = tones.indexOf(880);
        QVERIFY2(switchedAt >= 0, qPrintable(describe(tones)));
        QVERIFY2(!tones.mid(switchedAt).contains(440), qPrintable(describe(tones)));
        QTRY_COMPARE_WITH_TIMEOUT(switches.count(), 1, 5000);
        QCOMPARE(switches.first().first().toString(), "Now recording from " + sine880);
        QCOMPARE(failures.count(), 0);
        runSync(recorder.stopStream());
        QCOMPARE(switches.count(), 1);
    }

    // A process that recorded through the sound server exits cleanly: its audio is torn down before the
    // application object goes, and no sound-server thread is left to race the library finalizers.
    void exitAfterRecordingIsClean() {
        if (isExitChild()) {
            {
                AppAudioRecorder recorder(options(), _clock, _scheduler);
                QVERIFY(!runSync(recorder.listInputDevices()).isEmpty());
                auto stream = runSync(recorder.startPcmStream(InputDevice{"sine440", {}}, 16000));
                QVERIFY(!readAtLeast(*stream, 3200).isEmpty());
                runSync(recorder.stopStream());
                stream = runSync(recorder.startPcmStream(std::nullopt, 16000));
                QVERIFY(!readAtLeast(*stream, 3200).isEmpty());
            } // quits while the second capture is still open: the recorder closes it on its way out
            // Nothing of the sound-server client may outlive the audio objects into the exit: its thread
            // dispatching a packet while a finalizer unlinks the connection is the crash.
            QCOMPARE(threadsNamed("threaded-ml"), 0);
            return;
        }
        const int cycles = qEnvironmentVariableIntValue("QUORLIN_EXIT_CYCLES") > 0
                               ? qEnvironmentVariableIntValue("QUORLIN_EXIT_CYCLES")
                               : 50;
        // A busy server: the default source changes all the time, so every client connection that listens
        // for server events has packets to dispatch on its own thread while the child quits.
        QProcess churn;
        churn.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        churn.start("sh",
                    {"-c", "while :; do pactl set-default-source sine440; pactl set-default-source sine880; "
                           "done"});
        QVERIFY(churn.waitForStarted(10000));
        const auto stopChurn = qScopeGuard([&churn] {
            churn.kill();
            churn.waitForFinished(5000);
        });
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORLIN_EXIT_CHILD", "1");
        env.insert("PULSE_SERVER",
                   "unix:" + QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("pulse/native"));
        for (int i = 0; i < cycles; ++i) {
            QProcess child;
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), {"exitAfterRecordingIsClean"});
            QVERIFY(child.waitForFinished(60000));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     qPrintable(QStringLiteral("cycle %1 of %2: %3").arg(i + 1).arg(cycles).arg(output)));
        }
    }
};

QTEST_GUILESS_MAIN(TestPulseCapture)
#include "tst_pulse_capture.moc"
