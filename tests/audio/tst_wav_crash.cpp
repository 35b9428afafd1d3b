// Kills a process that is writing a WAV file and checks what survives.
// The test executable doubles as the child: started with --wav-crash-child it records until killed.

#include "audio_test_fixtures.h"
#include "core/scheduler.h"
#include "data/audio/streaming_wav_writer.h"
#include "support/run_sync.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace quorlin;
using namespace quorlin::test;

namespace {
constexpr int kFrameMs = 20;
constexpr int kFrameBytes = 16000 * 2 * kFrameMs / 1000;

// Child: feeds the looped speech into a writer in 20 ms frames at real-time pace, reporting after each
// frame how many bytes the writer has accepted, until it is killed.
int runChild(const QString& wavPath, const QString& pcmPath) {
    const QByteArray speech = readBytes(pcmPath);
    if (speech.size() < kFrameBytes) return 2;
    QtScheduler scheduler;
    auto writer = runSync(StreamingWavWriter::open(wavPath, 16000));
    std::printf("ready\n");
    std::fflush(stdout);
    qint64 offset = 0;
    scheduler.periodic(kFrameMs, nullptr, [&] {
        QByteArray frame = speech.mid(offset % speech.size(), kFrameBytes);
        if (frame.size() < kFrameBytes) frame += speech.left(kFrameBytes - frame.size());
        offset += kFrameBytes;
        writer->add(frame);
        std::printf("accepted %lld\n", static_cast<long long>(writer->byteCount()));
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

QByteArray loopedPrefix(const QByteArray& speech, qint64 bytes) {
    QByteArray out;
    while (out.size() < bytes) out += speech.left(bytes - out.size());
    return out;
}
} // namespace

class TestWavCrash : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QByteArray _speech;

private slots:
    void initTestCase() {
        _speech = speechPcm16k("We should meet on Tuesday at ten. Buy milk, then call mum.");
        if (_speech.isEmpty()) _speech = noisePcm(16000 * 3);
        QVERIFY(writeBytes(_dir.filePath("speech.raw"), _speech));
    }

    void killedWriterLeavesARepairableFile_data() { addKillMoments(150, 700); }
    void killedWriterLeavesARepairableFile() {
        QFETCH(int, killAfterMs);
        const QString wav = _dir.filePath(QString("crash_%1.wav").arg(killAfterMs));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--wav-crash-child", wav, _dir.filePath("speech.raw")});
        QVERIFY(child.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 10000);
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        const qint64 killAtBytes = qint64(killAfterMs) * 32;
        qint64 accepted = readProgressUntil(child, "accepted ", killAtBytes);
        child.kill(); // SIGKILL: no destructor, no finalize
        QVERIFY(child.waitForFinished(5000));
        accepted = readProgressUntil(child, "accepted ", 0, accepted);
        QVERIFY(accepted >= killAtBytes);

        const QByteArray before = readBytes(wav);
        QVERIFY(before.size() >= 44);
        QVERIFY(runSync(repairWavHeaderSizes(wav)) || before.size() == 44);
        const QByteArray after = readBytes(wav);
        const qint64 onDisk = after.size() - 44;
        QCOMPARE(canonicalWavSampleRate(after), 16000);
        QCOMPARE(qFromLittleEndian<quint32>(after.constData() + 40), quint32(onDisk));
        QCOMPARE(qFromLittleEndian<quint32>(after.constData() + 4), quint32(onDisk + 36));
        QVERIFY(after.mid(44) == loopedPrefix(_speech, onDisk)); // what is there is intact and in order

        // Accepted but not on disk when the process died. The reports trail the writes, so the disk may
        // even hold more than the last report.
        const double lostMs = std::max<qint64>(0, accepted - onDisk) / 32.0;
        qInfo("killed after %d ms: %lld bytes accepted, %lld on disk, %.1f ms of audio lost", killAfterMs,
              static_cast<long long>(accepted), static_cast<long long>(onDisk), lostMs);
        QVERIFY2(lostMs <= 100, qPrintable(QString::number(lostMs)));
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == "--wav-crash-child") return runChild(args[2], args[3]);
    TestWavCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wav_crash.moc"
