// Kills a process in the middle of a file recording (AAC in ".m4a") and reads back what survives.
// The test executable doubles as the child: started with --aac-crash-child it records until killed.

#include "audio_test_fixtures.h"
#include "core/clock.h"
#include "core/scheduler.h"
#include "data/audio/aac_file_encoder.h"
#include "data/audio/audio_recorder.h"
#include "support/run_sync.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace quorlin;
using namespace quorlin::test;

namespace {
// Child: records the looped speech file through the virtual microphone at real-time pace, printing how
// long the capture has run every 20 ms, until it is killed.
int runChild(const QString& recordingsDir, const QString& micWav) {
    SystemClock clock;
    QtScheduler scheduler;
    AudioRecorderOptions options;
    options.recordingsDir = recordingsDir;
    options.virtualMic = VirtualMicSettings{micWav, /*fast*/ false, /*loop*/ true};
    AppAudioRecorder recorder(options, clock, scheduler);
    try {
        runSync(recorder.start());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start failed: %s\n", e.what());
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    scheduler.periodic(20, nullptr, [&] {
        std::printf("captured %lld\n", static_cast<long long>(recorder.elapsedMs().value_or(0)));
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

bool haveFfmpeg() {
    return !QStandardPaths::findExecutable("ffprobe").isEmpty() &&
           !QStandardPaths::findExecutable("ffmpeg").isEmpty();
}

// Decodes the whole file with the ffmpeg tool; yields its complaints (empty when it decoded cleanly) and
// the length of audio it decoded, in seconds.
std::pair<QString, double> decodeWithFfmpeg(const QString& path) {
    QProcess p;
    p.start("ffmpeg",
            {"-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-ar", "16000", "-"});
    p.waitForFinished(60000);
    const QByteArray pcm = p.readAllStandardOutput();
    QString complaints = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        complaints += QString(" (exit %1)").arg(p.exitCode());
    return {complaints, pcm.size() / 32000.0};
}
} // namespace

class TestAacCrash : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString _micWav;

private slots:
    void initTestCase() {
        if (!haveFfmpeg()) QSKIP("ffmpeg/ffprobe not installed");
        QByteArray speech = speechPcm16k("We should meet on Tuesday at ten. Buy milk, then call mum.");
        if (speech.isEmpty()) speech = tonePcm(16000 * 3, 16000, 220, 6000);
        _micWav = _dir.filePath("speech.wav");
        QVERIFY(writeBytes(_micWav, pcm16ToWav(speech)));
    }

    // A finished recording is fragmented too, and both readers take it whole.
    void finishedFileIsFragmentedAndDecodes() {
        const QString path = _dir.filePath("finished.m4a");
        const QByteArray pcm = tonePcm(16000 * 7 + 123, 16000, 330, 8000);
        AacFileEncoder encoder;
        encoder.open(path, 16000);
        for (qsizetype at = 0; at < pcm.size(); at += 3333) // odd-sized pieces, as devices deliver them
            encoder.write(pcm.constData() + at, std::min<qsizetype>(3333, pcm.size() - at));
        encoder.finish();

        const QByteArray bytes = readBytes(path);
        QCOMPARE(bytes.mid(4, 4), QByteArray("ftyp"));
        QVERIFY2(bytes.count("moof") >= 12, "expected a fragment at least every 500 ms");
        const auto probe = probeAudio(path);
        QCOMPARE(probe.value("codec_name"), QString("aac"));
        QCOMPARE(probe.value("sample_rate"), QString("16000"));
        QVERIFY2(probe.value("format_name").contains("mp4"), qPrintable(probe.value("format_name")));
        const double seconds = pcm.size() / 32000.0;
        QVERIFY2(qAbs(probe.value("format_duration").toDouble() - seconds) < 0.1,
                 qPrintable(probe.value("format_duration")));
        const auto [complaints, decoded] = decodeWithFfmpeg(path);
        QVERIFY2(complaints.isEmpty(), qPrintable(complaints));
        QVERIFY2(qAbs(decoded - seconds) < 0.1, qPrintable(QString::number(decoded)));

        // The classic layout stays available: one index at the end, no fragments.
        const QString classic = _dir.filePath("classic.m4a");
        AacFileEncoder::Options options;
        options.fragmentMs = 0;
        encoder.open(classic, 16000, options);
        encoder.write(pcm.constData(), pcm.size());
        encoder.finish();
        QCOMPARE(readBytes(classic).count("moof"), 0);
        QVERIFY(qAbs(probeAudio(classic).value("format_duration").toDouble() - seconds) < 0.1);
    }

    void killedRecordingKeepsItsAudio_data() { addKillMoments(1200, 4500); }
    void killedRecordingKeepsItsAudio() {
        QFETCH(int, killAfterMs);
        const QString folder = _dir.filePath(QString("killed_%1").arg(killAfterMs));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--aac-crash-child", folder, _micWav});
        QVERIFY(child.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 10000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        qint64 capturedMs = readProgressUntil(child, "captured ", killAfterMs);
        child.kill(); // SIGKILL: no destructor, no trailer
        QVERIFY(child.waitForFinished(5000));
        capturedMs = readProgressUntil(child, "captured ", 0, capturedMs);
        QVERIFY(capturedMs >= killAfterMs);

        const QStringList files = QDir(folder).entryList({"*.m4a"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString path = QDir(folder).filePath(files.first());
        const auto probe = probeAudio(path);
        QCOMPARE(probe.value("codec_name"), QString("aac"));
        const double duration = probe.value("format_duration").toDouble();
        const auto [complaints, decoded] = decodeWithFfmpeg(path);
        const double captured = capturedMs / 1000.0;
        qInfo("killed after %d ms: %.3f s captured, ffprobe %.3f s, ffmpeg decoded %.3f s%s", killAfterMs,
              captured, duration, decoded, complaints.isEmpty() ? "" : qPrintable(" (" + complaints + ")"));
        // The reports trail the capture by up to one 20 ms tick, so the file may hold a little more.
        QVERIFY2(duration > captured - 1.0 && duration < captured + 0.2,
                 qPrintable(QString::number(duration)));
        QVERIFY2(decoded > captured - 1.0 && decoded < captured + 0.2, qPrintable(QString::number(decoded)));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == "--aac-crash-child") return runChild(args[2], args[3]);
    TestAacCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_aac_crash.moc"
