// The real voice: Qt's flite engine speaking into a PulseAudio null sink of a private server the test starts,
// recorded from the sink's monitor. A known sentence comes out as sound of a plausible length. Without a sound
// output or an engine the voice says why and fails the utterance instead of crashing.

#include "audio/pulse_test_server.h"
#include "core/scheduler.h"
#include "data/tts/qt_speech_engine.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// Seconds of 20 ms windows whose level is above `threshold`, and the peak, of 16 kHz mono s16 PCM.
struct Loudness {
    double voicedSeconds = 0;
    int peak = 0;
};
Loudness measure(const QByteArray& pcm, double threshold = 400) {
    Loudness out;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype n = pcm.size() / 2;
    constexpr int window = 320;
    for (qsizetype start = 0; start + window <= n; start += window) {
        double sum = 0;
        for (int i = 0; i < window; ++i) {
            const int s = samples[start + i];
            sum += double(s) * s;
            out.peak = std::max(out.peak, std::abs(s));
        }
        if (std::sqrt(sum / window) > threshold) out.voicedSeconds += window / 16000.0;
    }
    return out;
}

} // namespace

class TestReaderFlite : public QObject {
    Q_OBJECT
    QtScheduler _scheduler;

private slots:
    void initTestCase() { isolateHome(); }

    void speaksAKnownSentence() {
        PulseServer server;
        const QString problem = server.start();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QTemporaryDir dir;
        const QString capture = dir.filePath("out.raw");
        QProcess recorder;
        recorder.start("parecord", {"--raw", "--format=s16le", "--rate=16000", "--channels=1", "--latency-msec=20",
                                    "-d", "vsink.monitor", capture});
        QVERIFY(recorder.waitForStarted(10000));
        // The monitor stream is open once the server lists it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                QByteArray out;
                return pactl({"list", "short", "source-outputs"}, &out) && !out.isEmpty();
            }(),
            10000);

        QtSpeechEngine engine(_scheduler, {"flite", {}});
        runSync(engine.prepare(), 30000);
        QVERIFY2(engine.available(), qPrintable(engine.unavailableReason()));
        QCOMPARE(engine.engineName(), QString("flite"));
        QVERIFY(!engine.voiceNames().isEmpty());
        QSignalSpy started(&engine, &SpeechEngine::started);
        QSignalSpy finished(&engine, &SpeechEngine::finished);
        QSignalSpy failed(&engine, &SpeechEngine::failed);
        engine.say("The quick brown fox jumps over the lazy dog.");
        QVERIFY2(finished.wait(30000), failed.isEmpty() ? "no end" : qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);
        QVERIFY(failed.isEmpty());

        // A second utterance replaces the first: only the second one finishes.
        engine.say("This sentence is cut short before it ends, because another one replaces it.");
        QVERIFY(started.wait(30000));
        engine.say("Short.");
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.size(), 2);

        recorder.terminate();
        QVERIFY(recorder.waitForFinished(10000));
        QFile f(capture);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const Loudness loud = measure(f.readAll());
        // Nine words read at the voice's normal pace, plus a few of the cut sentence and "Short.".
        QVERIFY2(loud.peak > 3000, qPrintable(QString::number(loud.peak)));
        QVERIFY2(loud.voicedSeconds > 1.2 && loud.voicedSeconds < 9.0, qPrintable(QString::number(loud.voicedSeconds)));
    }

    void saysWhyItCannotSpeak_data() {
        QTest::addColumn<QString>("engineName");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("reasonStart");
        QTest::newRow("no sound output") << "flite" << false << QString(QtSpeechEngine::kNoSound);
        QTest::newRow("no such engine") << "missing" << true << "The missing voice could not start";
    }
    void saysWhyItCannotSpeak() {
        QFETCH(QString, engineName);
        QFETCH(bool, sound);
        QFETCH(QString, reasonStart);
        QtSpeechEngine engine(_scheduler, {engineName, [sound] { return sound; }});
        QVERIFY(!engine.available());
        QCOMPARE(engine.unavailableReason(), QString(QtSpeechEngine::kPreparing));
        runSync(engine.prepare(), 30000);
        QVERIFY(!engine.available());
        QVERIFY2(engine.unavailableReason().startsWith(reasonStart), qPrintable(engine.unavailableReason()));
        QSignalSpy failed(&engine, &SpeechEngine::failed);
        engine.say("Nothing will be heard.");
        QVERIFY(failed.wait(5000));
        QCOMPARE(failed.value(0).value(0).toString(), engine.unavailableReason());
    }
};

QTEST_GUILESS_MAIN(TestReaderFlite)
#include "tst_reader_flite.moc"
