/*
 * Tests the app's audio recorder and its helpers against a virtual microphone, which plays a WAV
 * file, while a ManualTime object serves as both clock and scheduler, so audio arrives only when a
 * test advances time. Stream tests pull PCM frames through runSync and compare them byte for byte
 * with the noise that initTestCase writes, so initTestCase must run first. File tests record AAC,
 * then check the result with ffprobe through probeAudio. Disk failures come from a process
 * file-size limit or a tiny tmpfs. The watchdog and the permission check are driven on their own,
 * through callbacks and a fake platform.
 */
#include "audio_test_fixtures.h"
#include "core/scheduler.h"
#include "data/audio/audio_errors.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/capture_watchdog.h"
#include "data/audio/pcm_resampler.h"
#include "data/audio/pcm_silence.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/permissions/mic_permission.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QAudioDevice>
#include <QDir>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace quorlin;
using namespace quorlin::test;

namespace {
// A fast mic hands over the whole file without waiting for the clock; a slow one keeps real-time
// pace with the injected clock. Recordings always go to a "recordings" folder under dir.
AudioRecorderOptions optionsFor(const QString& dir, const QString& micFile, bool fast, bool loop = false) {
    AudioRecorderOptions o;
    o.recordingsDir = QDir(dir).filePath("recordings");
    o.virtualMic = VirtualMicSettings{micFile, fast, loop};
    return o;
}

// Reads what the stream already holds without waiting for more (the clock is manual).
QByteArray drainQueued(PcmStream& stream) {
    QByteArray all;
    while (stream.queuedFrames() > 0) all += runSync(stream.next()).value();
    return all;
}

// Loops until next() yields an empty optional, the end of the stream, so it only returns for a
// fast mic or a capture that ends.
QByteArray readToEnd(PcmStream& stream) {
    QByteArray all;
    while (auto frame = runSync(stream.next())) all += *frame;
    return all;
}

// Writes beyond `bytes` fail with EFBIG for the whole process while this lives (SIGXFSZ ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // The previous limit is saved first so the destructor can put it back.
        getrlimit(RLIMIT_FSIZE, &_saved);
        // By default SIGXFSZ ends the process; ignoring it turns an over-limit write into an
        // ordinary EFBIG error that the recorder must handle.
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered; the hard limit stays, because an unprivileged process
        // could not raise a lowered hard limit again on restore.
        rlimit limit{bytes, _saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_saved);
        std::signal(SIGXFSZ, _oldHandler);
    }

private:
    rlimit _saved{};
    void (*_oldHandler)(int) = SIG_DFL;
};

// A tmpfs of a few pages, unmounted when this goes. Only where the test may mount (root in a machine or
// a privileged container).
class TinyTmpfs {
public:
    explicit TinyTmpfs(const QString& dir) : _dir(dir) {
        QDir().mkpath(dir);
        // 12 kB fills after a few seconds of AAC; without mount rights this fails, and mounted()
        // lets the test skip instead of failing.
        _mounted = ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=12k") == 0;
    }
    ~TinyTmpfs() {
        // A detached unmount succeeds even if the recorder still holds a file open there.
        if (_mounted) ::umount2(QFile::encodeName(_dir).constData(), MNT_DETACH);
    }
    bool mounted() const { return _mounted; }

private:
    QString _dir;
    bool _mounted = false;
};

// status() reports `current`; request() counts each call and returns `answer`, where an empty
// optional stands for a prompt that got no answer.
class FakePermissionPlatform final : public MicPermissionPlatform {
public:
    PermissionStatus current = PermissionStatus::undetermined;
    std::optional<PermissionStatus> answer;
    int requests = 0;
    QCoro::Task<PermissionStatus> status() override { co_return current; }
    QCoro::Task<std::optional<PermissionStatus>> request() override {
        ++requests;
        co_return answer;
    }
};
} // namespace

// QTest data columns and QFETCH need these types registered as metatypes.
Q_DECLARE_METATYPE(quorlin::PermissionStatus)
Q_DECLARE_METATYPE(std::optional<quorlin::PermissionStatus>)

class TestAudioRecorder : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // 32000 samples at 16 kHz, i.e. 64000 bytes; many checks below rely on 32000 bytes being
    // exactly one second.
    QString _noiseWav; // 2 s of 16 kHz noise
    QByteArray _noise;

    QString path(const QString& name) const { return _dir.filePath(name); }

private slots:
    void initTestCase() {
        isolateHome();
        _noise = noisePcm(32000);
        _noiseWav = path("noise.wav");
        QVERIFY(writeBytes(_noiseWav, pcm16ToWav(_noise)));
    }

    void virtualMicIsBitExactThroughStreamAndWriter() {
        ManualTime time;
        // With a fast mic the loop below reads the whole file to its end without the clock ever
        // moving.
        AppAudioRecorder recorder(optionsFor(_dir.path(), _noiseWav, /*fast*/ true), time, time);
        auto stream = runSync(recorder.startPcmStream());
        QCOMPARE(stream->sampleRate(), 16000);
        auto writer = runSync(StreamingWavWriter::open(path("copy.wav"), 16000));
        QByteArray delivered;
        while (auto frame = runSync(stream->next())) {
            delivered += *frame;
            writer->add(*frame);
        }
        runSync(writer->finalize());
        // Both the delivered bytes and the written WAV, header included, must match exactly, so
        // nothing is lost, repeated or shifted across frame boundaries.
        QVERIFY(delivered == _noise);
        QVERIFY(readBytes(path("copy.wav")) == pcm16ToWav(_noise));
        runSync(recorder.stopStream());
        QVERIFY(!recorder.isRecording());
    }

    void realTimePaceFollowsTheInjectedClock() {
        ManualTime time;
        AppAudioRecorder recorder(optionsFor(_dir.path(), _noiseWav, false), time, time);
        auto stream = runSync(recorder.startPcmStream());
        // Before time moves, a real-time mic has nothing queued.
        QCOMPARE(drainQueued(*stream).size(), 0);
        time.advance(1000);
        const QByteArray first = drainQueued(*stream);
        // 1000 ms × 16000 samples/s × 2 bytes = 32000 bytes.
        QCOMPARE(first.size(), 32000); // exactly one second, whatever the tick size
        QCOMPARE(recorder.elapsedMs(), std::optional<qint64>(1000));
        // Splitting the second second into 990 + 10 ms checks that uneven ticks neither drop nor
        // duplicate samples at the seam.
        time.advance(990);
        time.advance(10);
        const QByteArray second = drainQueued(*stream);
        QVERIFY(first + second == _noise);
        time.advance(100);
        // 2.1 s have now passed on a 2 s file, so the stream has ended.
        QVERIFY(!runSync(stream->next()).has_value()); // without looping the capture ends with the file
        runSync(recorder.stopStream());
        QVERIFY(!recorder.elapsedMs());
    }

    void loopingStartsOver() {
        ManualTime time;
        AppAudioRecorder recorder(optionsFor(_dir.path(), _noiseWav, false, /*loop*/ true), time, time);
        auto stream = runSync(recorder.startPcmStream());
        time.advance(5000);
        const QByteArray got = drainQueued(*stream);
        // 5 s over a 2 s file: two whole passes plus the first second, 32000 bytes, of a third.
        QVERIFY(got == _noise + _noise + _noise.left(32000));
        runSync(recorder.stopStream());
        QVERIFY(!runSync(stream->next()).has_value());
    }

    void convertsRateAndChannels() {
        // 1 s at 48 kHz stereo, with a LIST chunk before the data as other tools write it.
        const QByteArray stereo = tonePcm(48000, 48000, 440, 10000, 2);
        // The mono 48 kHz header is patched into stereo: byte rate 48000 × 2 channels × 2 bytes =
        // 192000, block align 2 × 2 = 4.
        QByteArray wav = wavHeader(quint32(stereo.size()), 48000);
        qToLittleEndian<quint16>(2, wav.data() + 22);      // channels
        qToLittleEndian<quint32>(192000, wav.data() + 28); // byte rate
        qToLittleEndian<quint16>(4, wav.data() + 32);      // block align
        // A 12-byte LIST chunk with a 4-byte body is put in after the fmt chunk, so the reader
        // must skip unknown chunks to find the data.
        wav.insert(36, QByteArray("LIST\x04\0\0\0INFO", 12));
        QVERIFY(writeBytes(path("stereo48.wav"), wav + stereo));

        for (const int rate : {16000, 24000}) {
            ManualTime time;
            AppAudioRecorder recorder(optionsFor(_dir.path(), path("stereo48.wav"), true), time, time);
            auto stream = runSync(recorder.startPcmStream(std::nullopt, rate));
            const QByteArray pcm = readToEnd(*stream);
            // One second of input should give about `rate` samples; 64 samples of slack cover the
            // resampler's edges.
            QVERIFY2(qAbs(pcm.size() / 2 - rate) <= 64, qPrintable(QString::number(pcm.size())));
            // The peak is measured on a middle slice, away from the filter's start-up; both
            // channels are equal, so the mixdown should keep the 10000/32768 ≈ 0.305 level.
            const double peak = pcmPeakLevel01(pcm.mid(4000, 8000));
            QVERIFY2(qAbs(peak - 10000 / 32768.0) < 0.02, qPrintable(QString::number(peak)));
        }
    }

    void resamplerKeepsAlignmentAcrossOddFrames() {
        PcmResampler pass(16000, 1, PcmSampleFormat::Int16, 16000);
        QVERIFY(pass.isPassThrough());
        const QByteArray data = noisePcm(100);
        // A cut after 3 bytes splits a sample, so the pass-through path must keep the odd byte
        // until the next call.
        QByteArray joined = pass.convert(data.left(3));
        joined += pass.convert(data.mid(3));
        QVERIFY(joined == data);

        PcmResampler down(48000, 2, PcmSampleFormat::Int16, 16000);
        const QByteArray stereo = tonePcm(4800, 48000, 300, 8000, 2);
        // 7 bytes is not a whole 4-byte stereo frame, which tests the same carry-over while
        // converting.
        QByteArray out = down.convert(stereo.left(7));
        out += down.convert(stereo.mid(7));
        out += down.flush();
        // 4800 frames at 48 kHz is 0.1 s, i.e. 1600 samples at 16 kHz; flush() gives out what the
        // filter still holds.
        QVERIFY(qAbs(out.size() / 2 - 1600) <= 32);
    }

    void lostDeviceEndsTheStreamWithAnErrorAndKeepsTheWav() {
        const QString mic = path("shrinking.wav");
        QVERIFY(writeBytes(mic, pcm16ToWav(_noise)));
        ManualTime time;
        AppAudioRecorder recorder(optionsFor(_dir.path(), mic, false), time, time);
        QSignalSpy failures(&recorder, &AppAudioRecorder::captureFailed);
        auto stream = runSync(recorder.startPcmStream());
        auto writer = runSync(StreamingWavWriter::open(path("until_lost.wav"), 16000));
        // 500 ms reads 16000 bytes, still inside the 20000 that will stay readable.
        time.advance(500);
        {
            QFile f(mic); // the device goes away: only 20000 bytes of audio remain readable
            QVERIFY(f.resize(44 + 20000));
        }
        time.advance(500);
        QByteArray delivered;
        bool failed = false;
        try {
            while (auto frame = runSync(stream->next())) {
                delivered += *frame;
                writer->add(*frame);
            }
        } catch (const AudioCaptureError& e) {
            failed = true;
            // The stream ends with an exception rather than an empty optional, after giving out
            // every byte that was still readable.
            QVERIFY(QString::fromUtf8(e.what()).contains("disconnected"));
        }
        QVERIFY(failed);
        // captureFailed fires once, alongside the exception thrown to the reader.
        QCOMPARE(failures.count(), 1);
        QVERIFY(delivered == _noise.left(20000));
        runSync(writer->finalize());
        QVERIFY(readBytes(path("until_lost.wav")) == pcm16ToWav(_noise.left(20000)));
        runSync(recorder.stopStream()); // the recovery path: stop, then start again
        QVERIFY(!recorder.isRecording());
    }

    void withoutAnyDeviceCaptureFailsAtOnce() {
        if (!QMediaDevices::audioInputs().isEmpty()) QSKIP("this machine has an audio input");
        ManualTime time;
        // An empty file name gives no virtual mic, so only real devices could be listed.
        AppAudioRecorder recorder(optionsFor(_dir.path(), QString(), false), time, time);
        QVERIFY(runSync(recorder.listInputDevices()).isEmpty());
        // A timeout bounds each attempt, so capture that does not fail at once makes the test fail
        // instead of hanging.
        QVERIFY_THROWS_EXCEPTION(AudioCaptureError, runSync(recorder.startPcmStream(), 3000));
        QVERIFY_THROWS_EXCEPTION(AudioCaptureError, runSync(recorder.start(), 3000));
        QVERIFY(!recorder.isRecording());
        QVERIFY(!runSync(recorder.stop()).has_value());

        AppAudioRecorder withMic(optionsFor(_dir.path(), _noiseWav, false), time, time);
        const QList<InputDevice> devices = runSync(withMic.listInputDevices());
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].id, QString(AppAudioRecorder::kVirtualMicId));
        // The virtual mic is then the only device, labelled with its file name.
        QCOMPARE(devices[0].label, QString("Virtual microphone (noise.wav)"));
    }

    void fileRecordingIsAacLcMono16k() {
        QByteArray speech = speechPcm16k("Buy milk. New paragraph. We should meet on Tuesday at ten.");
        if (speech.isEmpty()) speech = tonePcm(16000 * 4, 16000, 220, 6000);
        QVERIFY(writeBytes(path("speech.wav"), pcm16ToWav(speech)));
        const double seconds = speech.size() / 32000.0;

        ManualTime time;
        AppAudioRecorder recorder(optionsFor(_dir.path(), path("speech.wav"), false), time, time);
        QVERIFY(!runSync(recorder.stop()).has_value()); // idle: nothing
        runSync(recorder.start());
        QVERIFY(recorder.isRecordingToFile());
        runSync(recorder.start()); // a second start while recording changes nothing
        // Rounds up to whole 100 ms steps and adds 200 ms, e.g. 3.456 s gives (34 + 2) × 100 =
        // 3600 ms, so the clock runs past the end of the speech.
        const qint64 ms = (qint64(seconds * 10) + 2) * 100;
        for (qint64 t = 0; t < ms; t += 100) {
            time.advance(100);
            // Lets the work scheduled by the clock advance run before the next step.
            QCoreApplication::processEvents();
        }
        const auto result = runSync(recorder.stop(), 30000);
        QVERIFY(result);
        // elapsedMs follows the clock (3600 in the example), while the file's duration follows the
        // audio that the non-looping mic delivered.
        QCOMPARE(result->elapsedMs, ms);
        QVERIFY(result->path.endsWith(".m4a"));
        QCOMPARE(QDir(_dir.filePath("recordings")).entryList(QDir::Files),
                 QStringList{QFileInfo(result->path).fileName()});

        const auto probe = probeAudio(result->path);
        QCOMPARE(probe.value("codec_name"), QString("aac"));
        QCOMPARE(probe.value("profile"), QString("LC"));
        QCOMPARE(probe.value("channels"), QString("1"));
        QCOMPARE(probe.value("sample_rate"), QString("16000"));
        QVERIFY2(probe.value("format_name").contains("mp4"), qPrintable(probe.value("format_name")));
        const double kbps = probe.value("bit_rate").toDouble() / 1000;
        // Expected bit rate for 16 kHz mono speech is between 12 and 20 kbit/s.
        QVERIFY2(kbps > 12 && kbps < 20, qPrintable(QString::number(kbps)));
        const double duration = probe.value("format_duration").toDouble();
        QVERIFY2(qAbs(duration - seconds) < 0.1, qPrintable(QString("%1 vs %2").arg(duration).arg(seconds)));
        qInfo("AAC: %.1f kbit/s, %.3f s for %.3f s of speech", kbps, duration, seconds);
    }

    void cancelDeletesTheFile() {
        ManualTime time;
        auto options = optionsFor(_dir.path(), _noiseWav, false);
        options.recordingsDir = path("cancelled");
        AppAudioRecorder recorder(options, time, time);
        // Cancelling while idle must do nothing and not throw.
        runSync(recorder.cancel()); // idle: nothing
        runSync(recorder.start());
        time.advance(500);
        QCoreApplication::processEvents();
        QCOMPARE(QDir(options.recordingsDir).entryList(QDir::Files).size(), 1);
        runSync(recorder.cancel(), 30000);
        QVERIFY(!recorder.isRecording());
        QVERIFY(!recorder.elapsedMs());
        QVERIFY(QDir(options.recordingsDir).entryList(QDir::Files).isEmpty());

        // Cancelled while the file is still being created.
        auto starting = recorder.start();
        runSync(recorder.cancel(), 30000);
        runSync(std::move(starting), 30000);
        QVERIFY(!recorder.isRecording());
        QVERIFY(QDir(options.recordingsDir).entryList(QDir::Files).isEmpty());
    }

    // The disk filling up mid-recording: the controller hears of it while the user still talks, stop keeps
    // what reached the disk, cancel leaves nothing behind.
    void failingFileWrite_data() {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<bool>("cancel");
        QTest::newRow("file size limit, stop") << false << false;
        QTest::newRow("file size limit, cancel") << false << true;
        // There is no tmpfs-with-cancel row; cancel is covered under the size limit.
        QTest::newRow("full tmpfs, stop") << true << false;
    }
    void failingFileWrite() {
        QFETCH(bool, tmpfs);
        QFETCH(bool, cancel);
        ManualTime time;
        auto options = optionsFor(_dir.path(), _noiseWav, false, /*loop*/ true);
        // Spaces in the data tag are replaced, so each row gets its own folder name.
        options.recordingsDir = path(QString("full-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        std::optional<TinyTmpfs> disk;
        if (tmpfs) {
            disk.emplace(options.recordingsDir);
            if (!disk->mounted()) QSKIP("cannot mount a tmpfs here");
        }
        AppAudioRecorder recorder(options, time, time);
        QSignalSpy failures(&recorder, &AppAudioRecorder::captureFailed);
        runSync(recorder.start());
        const QStringList files = QDir(options.recordingsDir).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString file = QDir(options.recordingsDir).filePath(files.first());
        std::optional<FileSizeLimit> limit;
        // The limit is set after start created the file, and leaves room for only 4096 more bytes.
        if (!tmpfs) limit.emplace(rlim_t(QFileInfo(file).size() + 4096));

        // 10 s of audio is about 20 kB of AAC: well past the room left, well within a write buffer.
        for (int i = 0; i < 40; ++i) {
            time.advance(250);
            QCoreApplication::processEvents();
        }
        // QTRY keeps processing events, because the write failure can reach the signal later than
        // the ticks that caused it.
        QTRY_COMPARE_WITH_TIMEOUT(failures.count(), 1, 10000);
        QVERIFY2(failures.first().first().toString().contains(files.first()),
                 qPrintable(failures.first().first().toString()));
        QVERIFY(recorder.isRecordingToFile()); // the controller decides how the recording ends

        if (cancel) {
            runSync(recorder.cancel(), 30000);
            QVERIFY(QDir(options.recordingsDir).entryList(QDir::Files).isEmpty());
        } else {
            const auto result = runSync(recorder.stop(), 30000);
            QVERIFY(result);
            QCOMPARE(result->path, file);
            QCOMPARE(result->elapsedMs, 10000);
            QVERIFY(QFileInfo(file).size() > 0);
        }
        // Neither stop nor cancel reports the failure a second time.
        QCOMPARE(failures.count(), 1);
        QVERIFY(!recorder.isRecording());
    }

    // A microphone that vanishes without the audio layer saying so: gone from the list, or silent.
    void watchdog_data() {
        QTest::addColumn<qint64>("removedAtMs"); // -1: stays listed
        QTest::addColumn<qint64>("feedEveryMs"); // 0: never delivers
        QTest::addColumn<int>("loss");           // -1: none
        QTest::addColumn<qint64>("lostAtMs");
        const int gone = int(CaptureWatchdog::Loss::gone), silent = int(CaptureWatchdog::Loss::silent);
        // The unplugged mic is expected to be reported as gone 150 ms after it leaves the list, at
        // 1250 ms.
        QTest::newRow("unplugged") << qint64(1100) << qint64(40) << gone << qint64(1250);
        // With no data at all, silence is reported at 5000 ms.
        QTest::newRow("never delivers") << qint64(-1) << qint64(0) << silent << qint64(5000);
        // Gaps of 2 s between deliveries must not count as a loss.
        QTest::newRow("delivers in 2 s blocks") << qint64(-1) << qint64(2000) << -1 << qint64(0);
    }
    void watchdog() {
        QFETCH(qint64, removedAtMs);
        QFETCH(qint64, feedEveryMs);
        QFETCH(int, loss);
        QFETCH(qint64, lostAtMs);
        ManualTime time;
        bool present = true;
        QList<std::pair<int, qint64>> losses;
        CaptureWatchdog watchdog(
            time, time, [&] { return present; },
            [&](CaptureWatchdog::Loss l) {
                losses.append({int(l), time.monotonicMs()});
            });
        watchdog.start();
        // 2000 steps of 10 ms cover 20 s; presence changes after a step's advance, so the watchdog
        // sees it on a later tick.
        for (qint64 t = 10; t <= 20000; t += 10) {
            time.advance(10);
            if (t == removedAtMs) present = false;
            // The zero check skips feeding entirely and keeps the modulo from dividing by zero.
            if (feedEveryMs && t % feedEveryMs == 0) watchdog.fed();
        }
        if (loss < 0) {
            QVERIFY(losses.isEmpty());
        } else {
            // Although the loss lasts until the end of the 20 s, the callback must fire only once.
            QCOMPARE(losses.size(), 1); // once, then quiet
            QCOMPARE(losses.first().first, loss);
            QCOMPARE(losses.first().second, lostAtMs);
        }
    }

    void permission_data() {
        QTest::addColumn<PermissionStatus>("status");
        QTest::addColumn<std::optional<PermissionStatus>>("answer");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<int>("requests");
        QTest::newRow("granted") << PermissionStatus::granted << std::optional<PermissionStatus>() << true
                                 << 0;
        QTest::newRow("limited") << PermissionStatus::limited << std::optional<PermissionStatus>() << true
                                 << 0;
        // The fake would grant if asked, so 0 requests shows that a permanent denial is not
        // retried.
        QTest::newRow("permanently denied: never asks")
            << PermissionStatus::permanentlyDenied
            << std::optional<PermissionStatus>(PermissionStatus::granted) << false << 0;
        QTest::newRow("asked and granted")
            << PermissionStatus::denied << std::optional<PermissionStatus>(PermissionStatus::granted) << true
            << 1;
        QTest::newRow("asked and denied")
            << PermissionStatus::undetermined << std::optional<PermissionStatus>(PermissionStatus::denied)
            << false << 1;
        // An unanswered prompt counts as not granted, after exactly one request.
        QTest::newRow("no answer") << PermissionStatus::denied << std::optional<PermissionStatus>() << false
                                   << 1;
    }
    void permission() {
        QFETCH(PermissionStatus, status);
        QFETCH(std::optional<PermissionStatus>, answer);
        QFETCH(bool, granted);
        QFETCH(int, requests);
        auto platform = std::make_unique<FakePermissionPlatform>();
        // The raw pointer stays usable after ownership moves into MicPermission, which keeps the
        // platform alive for the rest of the test.
        auto* fake = platform.get();
        fake->current = status;
        fake->answer = answer;
        MicPermission permission(std::move(platform));
        QCOMPARE(runSync(permission.ensureGranted()), granted);
        QCOMPARE(fake->requests, requests);
        QVERIFY(runSync(MicPermission().ensureGranted())); // the desktop has no permission system
    }
};

// A QCoreApplication without a GUI is enough; processEvents and runSync still need its event loop.
QTEST_GUILESS_MAIN(TestAudioRecorder)
#include "tst_audio_recorder.moc"
