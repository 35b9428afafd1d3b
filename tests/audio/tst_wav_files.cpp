/*
 * Tests the WAV helpers: wrapping 16-bit PCM in a 44-byte header, streaming writes whose size
 * fields are patched on finalize, repair of sizes left by an interrupted write, cutting a time
 * window into a new file, mapping a unit's wall-clock times to that window, and silence detection.
 * Every test writes fixtures into one temporary directory and reads them back through the local
 * helpers. Ramp PCM turns any lost, shifted or reordered sample into a byte mismatch. Asynchronous
 * calls are driven to completion with runSync, and file failures surface as AudioFileError.
 */
#include "data/audio/audio_errors.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/audio/wav_encoder.h"
#include "data/audio/wav_slice.h"
#include "support/full_disk.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace quorlin;
using namespace std::chrono_literals;
using quorlin::test::runSync;
using std::chrono::milliseconds;

namespace {
// An unopenable file yields an empty array, so a missing file compares unequal to expected content
// instead of aborting the test.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// QVERIFY here returns only from this helper; the calling test keeps running but is already marked
// failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
// Callers read offset 4, which holds the byte count after the first 8 bytes, and offset 40, which
// holds the PCM data byte count.
quint32 u32At(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
// PCM whose every sample is its own index, so any shifted or reordered byte shows.
QByteArray rampPcm(int samples, int first = 0) {
    // Two bytes per sample; indices above 32767 wrap through the qint16 cast, and because that
    // wrap is deterministic, rampPcm(n, first) still matches any slice of a longer ramp.
    QByteArray b(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(first + i), b.data() + 2 * i);
    return b;
}
} // namespace

class TestWavFiles : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString path(const QString& name) { return _dir.filePath(name); }

private slots:
    void headerLayoutIsCanonical() {
        // Every field of the 44-byte header, byte for byte.
        const QByteArray expected = QByteArray::fromHex("52494646"
                                                        "24000000"
                                                        "57415645"
                                                        "666d7420"
                                                        "10000000"
                                                        "0100"
                                                        "0100"
                                                        "803e0000"
                                                        "007d0000"
                                                        "0200"
                                                        "1000"
                                                        "64617461"
                                                        "00000000");
        QCOMPARE(pcm16ToWav({}), expected);
        QCOMPARE(canonicalWavSampleRate(expected), 16000);

        const QByteArray wav = pcm16ToWav(QByteArray("\x01\x02\x03", 3), 24000); // odd byte is not a sample
        // 3 input bytes keep 2, so 44 + 2 = 46 bytes, offset 4 holds 46 - 8 = 38, and the byte
        // rate is 24000 × 2 = 48000.
        QCOMPARE(wav.size(), 46);
        QCOMPARE(u32At(wav, 4), 38u);
        QCOMPARE(u32At(wav, 24), 24000u);
        QCOMPARE(u32At(wav, 28), 48000u);
        QCOMPARE(u32At(wav, 40), 2u);
        QCOMPARE(wav.mid(44), QByteArray("\x01\x02", 2));
    }

    void writerPatchesSizesAndKeepsCallOrder_data() {
        QTest::addColumn<int>("buffers");
        QTest::addColumn<int>("rate");
        QTest::newRow("no data") << 0 << 16000;
        QTest::newRow("32000 bytes in 100 buffers") << 100 << 16000;
        QTest::newRow("24 kHz") << 7 << 24000;
    }
    void writerPatchesSizesAndKeepsCallOrder() {
        QFETCH(int, buffers);
        QFETCH(int, rate);
        const QString file = path(QString("w_%1_%2.wav").arg(buffers).arg(rate));
        auto writer = runSync(StreamingWavWriter::open(file, rate));
        // The writer puts a zero-size header on disk at open, so a killed writer still leaves a
        // file that repair can recognise.
        QCOMPARE(readAll(file), wavHeader(0, rate)); // header is on disk before any audio
        QByteArray all;
        for (int i = 0; i < buffers; ++i) {
            const QByteArray pcm = rampPcm(160, i * 160);
            writer->add(pcm);
            all += pcm;
        }
        // An empty buffer must leave both byteCount and the file unchanged.
        writer->add({});
        QCOMPARE(writer->byteCount(), qint64(all.size()));
        runSync(writer->finalize());
        // Both the late add and the second finalize must leave the file as the first finalize
        // wrote it, which the size check below confirms.
        writer->add(rampPcm(10)); // after finalize: ignored
        runSync(writer->finalize());
        const QByteArray out = readAll(file);
        QCOMPARE(out.size(), 44 + all.size());
        QCOMPARE(u32At(out, 4), quint32(all.size() + 36));
        QCOMPARE(u32At(out, 40), quint32(all.size()));
        QCOMPARE(canonicalWavSampleRate(out), rate);
        QVERIFY(out.mid(44) == all);
    }

    void writerKeepsWholeSamplesWhenTheDiskFills() {
        const QString file = path("full.wav");
        auto writer = runSync(StreamingWavWriter::open(file, 16000));
        // Room for the header plus 1001 bytes: the first 600-byte buffer fits, but the second
        // would reach 1200, so only part of it could be written.
        test::FullDisk full(44 + 1001); // the second buffer goes in only partly
        const QByteArray first = rampPcm(300);
        writer->add(first);
        writer->add(rampPcm(300, 300));
        writer->add(rampPcm(300, 600));
        runSync(writer->finalize());
        full.end();

        QVERIFY(writer->writeFailed());
        // byteCount counts all three 600-byte buffers, 1800 bytes, even though only the first
        // reached the file.
        QCOMPARE(writer->byteCount(), qint64(1800)); // the session's timeline goes on
        const QByteArray out = readAll(file);
        // The partly written second buffer is dropped, and the header sizes describe only the
        // first buffer.
        QCOMPARE(out.size(), 44 + first.size());
        QCOMPARE(u32At(out, 4), quint32(first.size() + 36));
        QCOMPARE(u32At(out, 40), quint32(first.size()));
        QVERIFY(out.mid(44) == first);
    }

    void writerOpenFailsOnBadPath() {
        QVERIFY_THROWS_EXCEPTION(AudioFileError,
                                 runSync(StreamingWavWriter::open(path("no/such/dir/x.wav"), 16000)));
    }

    void repairHeader_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("repaired");
        // After repair this becomes 1036 at offset 4 and 1000 at offset 40.
        const QByteArray unfinished = wavHeader(0) + QByteArray(1000, '\x11');
        QTest::newRow("unfinished 1044 bytes") << unfinished << true;
        QTest::newRow("sizes already right") << pcm16ToWav(QByteArray(1000, '\x11')) << false;
        // Sizes that claim more than the file holds are shrunk to the real length, here to 100
        // bytes of data.
        QTest::newRow("sizes beyond a truncated end") << (wavHeader(5000) + QByteArray(100, '\x11')) << true;
        QTest::newRow("header only") << wavHeader(0) << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Too short to hold offset 40, so there is nothing to patch.
        QTest::newRow("truncated header") << wavHeader(0).left(30) << false;
        QTest::newRow("not RIFF") << (QByteArray("RIFX") + unfinished.mid(4)) << false;
        QTest::newRow("text file") << QByteArray(2000, 'a') << false;
        // A LIST chunk before "data" is a valid WAV but not ours: rewriting offset 40 would corrupt it.
        QByteArray withList = wavHeader(0).left(36) + "LIST" + QByteArray("\x04\0\0\0INFO", 8) + "data" +
                              QByteArray(4, '\0') + QByteArray(1000, '\x11');
        QTest::newRow("extra chunk") << withList << false;
    }
    void repairHeader() {
        QFETCH(QByteArray, content);
        QFETCH(bool, repaired);
        // Each data row writes its own file, named by its tag.
        const QString file = path(QString("r_%1.wav").arg(QTest::currentDataTag()));
        writeFile(file, content);
        QCOMPARE(runSync(repairWavHeaderSizes(file)), repaired);
        const QByteArray after = readAll(file);
        if (!repaired) {
            QCOMPARE(after, content); // never rewritten
            return;
        }
        QCOMPARE(after.size(), content.size());
        QCOMPARE(u32At(after, 4), quint32(content.size() - 8));
        QCOMPARE(u32At(after, 40), quint32(content.size() - 44));
        QCOMPARE(after.mid(44), content.mid(44));
        // A second repair sees the right sizes and reports that nothing changed.
        QCOMPARE(runSync(repairWavHeaderSizes(file)), false); // idempotent
    }

    void repairMissingFileThrows() {
        QVERIFY_THROWS_EXCEPTION(AudioFileError, runSync(repairWavHeaderSizes(path("absent.wav"))));
    }

    void slice_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("fromMs");
        QTest::addColumn<int>("toMs");
        QTest::addColumn<int>("firstSample"); // -1: no slice
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("rate");
        // src16: 3 s at 16 kHz; src24: 3 s at 24 kHz; odd: 16 kHz data with an odd byte count.
        QTest::newRow("middle") << "src16" << 1000 << 2000 << 16000 << 16000 << 16000;
        // 2500 ms at 16 kHz is sample 40000; the 48000-sample source leaves only 8000 samples, so
        // the window is clipped at the end.
        QTest::newRow("beyond the end") << "src16" << 2500 << 9000 << 40000 << 8000 << 16000;
        // -500 ms clamps to sample 0, and 300 ms at 16 kHz is 4800 samples.
        QTest::newRow("negative start clamps") << "src16" << -500 << 300 << 0 << 4800 << 16000;
        QTest::newRow("from equals to") << "src16" << 1000 << 1000 << -1 << 0 << 16000;
        // 249 ms is below the quarter-second minimum, so no file is made; the next row's 250 ms
        // gives 4000 samples.
        QTest::newRow("under a quarter second") << "src16" << 1000 << 1249 << -1 << 0 << 16000;
        QTest::newRow("exactly a quarter second") << "src16" << 1000 << 1250 << 16000 << 4000 << 16000;
        // 4000 ms is sample 64000, past the 48000 samples the source holds.
        QTest::newRow("window after the data") << "src16" << 4000 << 6000 << -1 << 0 << 16000;
        QTest::newRow("24 kHz cut at its own rate") << "src24" << 1000 << 2000 << 24000 << 24000 << 24000;
        // 1 ms at 16 kHz is 16 samples, so the cut starts on sample 16 rather than on a byte
        // offset.
        QTest::newRow("odd millisecond offset stays on a sample")
            << "src16" << 1 << 1001 << 16 << 16000 << 16000;
        QTest::newRow("missing source") << "absent" << 0 << 1000 << -1 << 0 << 16000;
        QTest::newRow("header only") << "empty" << 0 << 1000 << -1 << 0 << 16000;
    }
    void slice() {
        QFETCH(QString, source);
        QFETCH(int, fromMs);
        QFETCH(int, toMs);
        QFETCH(int, firstSample);
        QFETCH(int, samples);
        QFETCH(int, rate);
        writeFile(path("src16.wav"), pcm16ToWav(rampPcm(48000)));
        writeFile(path("src24.wav"), pcm16ToWav(rampPcm(72000), 24000));
        writeFile(path("empty.wav"), wavHeader(0));
        const QString dest = path("slice.wav");
        // The destination is deleted first so rows that expect no slice can check that no file was
        // created.
        QFile::remove(dest);
        const auto result =
            runSync(sliceWav(milliseconds(fromMs), milliseconds(toMs), path(source + ".wav"), dest));
        if (firstSample < 0) {
            QVERIFY(!result);
            QVERIFY(!QFile::exists(dest));
            return;
        }
        QCOMPARE(result, std::optional<QString>(dest));
        const QByteArray out = readAll(dest);
        QCOMPARE(canonicalWavSampleRate(out), rate);
        QCOMPARE(u32At(out, 40), quint32(samples * 2));
        QVERIFY(out.mid(44) == rampPcm(samples, firstSample));
    }

    void sliceReplacesAnExistingDestination() {
        writeFile(path("src.wav"), pcm16ToWav(rampPcm(16000)));
        // The slice must replace the 100000-byte file entirely: 500 ms at 16 kHz is 8000 samples,
        // 16000 bytes plus the header.
        writeFile(path("dest.wav"), QByteArray(100000, 'x'));
        QVERIFY(runSync(sliceWav(0ms, 500ms, path("src.wav"), path("dest.wav"))));
        QCOMPARE(readAll(path("dest.wav")).size(), 44 + 16000);
    }

    void sliceWindow_data() {
        QTest::addColumn<int>("audioEndMs"); // -1: not given
        QTest::addColumn<int>("unitStartS");
        QTest::addColumn<int>("unitEndS");
        QTest::addColumn<int>("fromMs");
        QTest::addColumn<int>("toMs");
        // The audio starts at second 100 of the wall clock.
        QTest::newRow("audio end shorter than the unit") << 2000 << 110 << 115 << 0 << 2000;
        // With an audio end given, the window ends there and keeps the unit's 5 s length (60000
        // gives 55000 to 60000); in the row above, 2000 - 5000 clamps to 0.
        QTest::newRow("unit ends where the audio ends") << 60000 << 110 << 115 << 55000 << 60000;
        // Without a usable audio end, the unit's offsets from the audio start are used: seconds
        // 110 to 115 become 10000 to 15000 ms.
        QTest::newRow("wall clock only") << -1 << 110 << 115 << 10000 << 15000;
        QTest::newRow("zero audio end falls back to wall clock") << 0 << 110 << 115 << 10000 << 15000;
    }
    void sliceWindow() {
        QFETCH(int, audioEndMs);
        QFETCH(int, unitStartS);
        QFETCH(int, unitEndS);
        QFETCH(int, fromMs);
        QFETCH(int, toMs);
        // t0 stands for wall-clock second 100, so each unit second is placed at t0 plus (second -
        // 100).
        const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000);
        const auto end = audioEndMs < 0 ? std::nullopt : std::optional<milliseconds>(audioEndMs);
        const auto [from, to] =
            sliceWindowFor(end, t0.addSecs(unitEndS - 100), t0, t0.addSecs(unitStartS - 100));
        QCOMPARE(from.count(), fromMs);
        QCOMPARE(to.count(), toMs);
    }

    void silentWavFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("silent");
        QByteArray speechLike(64000, '\0');
        for (int i = 0; i < 32000; i += 50)
            qToLittleEndian<qint16>(qint16(i % 100 ? 3000 : -3000), speechLike.data() + 2 * i);
        QByteArray justQuiet(64000, '\0');
        for (int i = 0; i < 399; ++i)
            qToLittleEndian<qint16>(2000, justQuiet.data() + 2 * (i * 70));
        QTest::newRow("digital silence") << pcm16ToWav(QByteArray(64000, '\0')) << true;
        QTest::newRow("399 loud samples") << pcm16ToWav(justQuiet) << true;
        QTest::newRow("speech-like") << pcm16ToWav(speechLike) << false;
        // The header claims zero data but loud bytes follow it, and the file must not be reported
        // silent.
        QTest::newRow("loud, sizes never patched") << (wavHeader(0) + speechLike) << false;
        QTest::newRow("header only") << wavHeader(0) << false;
        // Zero bytes without a RIFF header are not judged silent.
        QTest::newRow("not a WAV") << QByteArray(64000, '\0') << false;
    }
    void silentWavFile() {
        QFETCH(QByteArray, content);
        QFETCH(bool, silent);
        const QString file = path("silence.wav");
        writeFile(file, content);
        QCOMPARE(runSync(isSilentWavFile(file)), silent);
    }
};

// No window or GUI objects are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestWavFiles)
#include "tst_wav_files.moc"
