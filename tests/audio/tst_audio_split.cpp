/*
 * Checks the upload-size arithmetic of WhisperLimits, the splitting of an oversized 16 kHz mono
 * WAV into numbered part files, the clean-up of those parts, and the AAC copy made next to a WAV.
 * Each split case writes synthetic loud PCM, optionally with zeroed gaps, as a WAV file. It then
 * runs whisperSafeWavPaths and checks that the parts, read in order, rebuild the original data
 * byte for byte. A file that needs no split, or is missing, comes back as a one-element list of
 * its own path. The cloud-copy cases probe the encoded file, and check that unsuitable inputs give
 * no copy and leave no .m4a or .part file behind.
 */
#include "audio_test_fixtures.h"
#include "data/audio/wav_transcoder.h"
#include "data/audio/whisper_audio_split.h"
#include "data/audio/whisper_limits.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

using Gaps = QList<QPair<qint64, qint64>>; // quiet sample ranges

namespace {
// Continuous loud audio (every sample well above the pause threshold), optionally with quiet gaps.
QByteArray loudPcm(qint64 bytes, const Gaps& quietSampleRanges = {}) {
    // Leaving the buffer uninitialised is fine because every byte gets written below: whole
    // samples by the loop, and an odd last byte by the next line.
    QByteArray b(bytes, Qt::Uninitialized);
    for (qint64 i = 0; i + 1 < bytes; i += 2)
        qToLittleEndian<qint16>(qint16((i / 2) % 2 ? 5000 : -5000), b.data() + i);
    if (bytes % 2) b[bytes - 1] = 0;
    // Gap ranges are in samples, so the byte offset is 2 × start. Gaps must lie inside the buffer.
    for (const auto& [start, length] : quietSampleRanges) memset(b.data() + 2 * start, 0, 2 * length);
    return b;
}
} // namespace

class TestAudioSplit : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Every file of the test lives in one temporary folder that lasts as long as the test object.
    QString path(const QString& name) const { return _dir.filePath(name); }

private slots:
    void initTestCase() { isolateHome(); }

    void limits_data() {
        QTest::addColumn<double>("minutes");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("1 min") << 1.0 << qint64(60000);
        QTest::newRow("half a minute") << 0.5 << qint64(30000);
        // 20 minutes would be 1200000 ms, so it is clamped to maxPcmDurationMs.
        QTest::newRow("20 min is capped") << 20.0 << qint64(786430);
        // 13.1 × 60000 = 786000 ms, which is under 786430 and so is kept.
        QTest::newRow("just under the cap") << 13.1 << qint64(786000);
        // 0.00001 minutes is 0.6 ms, which rounds up to 1 instead of truncating to 0.
        QTest::newRow("rounds to the millisecond") << 0.00001 << qint64(1);
    }
    void limits() {
        QFETCH(double, minutes);
        QFETCH(qint64, ms);
        QCOMPARE(WhisperLimits::effectiveChunkDuration(minutes).count(), ms);
        // 25165780 = 24 × 1024 × 1024 − 44, that is 24 MiB less a 44-byte header. At 32 bytes per
        // ms (16 kHz, 16-bit mono) this is 786430.6 ms, kept as 786430, and 786430 / 60000 gives
        // the minutes value below.
        QCOMPARE(WhisperLimits::maxPcmBytes, qint64(25165780));
        QCOMPARE(WhisperLimits::maxPcmDurationMs, qint64(786430));
        QCOMPARE(WhisperLimits::maxPcmDurationMinutes, 13.107166666666666);
    }

    void split_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("dataBytes");
        QTest::addColumn<Gaps>("gaps");
        QTest::addColumn<QList<qint64>>("pieces"); // data bytes per piece; empty: not split
        const qint64 max = WhisperLimits::maxPcmBytes;
        // 25165780 data bytes plus the 44-byte header is 25165824, exactly maxPcmBytes of data, so
        // the file is returned unsplit.
        QTest::newRow("exactly the upload limit")
            << "fits" << qint64(25165824 - 44) << Gaps{} << QList<qint64>{};
        // With one more byte, the first part takes a full max bytes and the leftover byte makes a
        // second part.
        QTest::newRow("one byte over, no pause")
            << "over" << qint64(25165825 - 44) << Gaps{} << QList<qint64>{max, 1};
        // A 200 ms pause ending 1 s before the window's end: the cut falls in its middle.
        const qint64 gapStart = max / 2 - 16000 - 3200;
        // gapStart = 12582890 − 16000 − 3200 = 12563690 samples. The cut lands 1600 samples in, at
        // sample 12565290, which is byte 25130580. That leaves 35201 bytes for the second part.
        QTest::newRow("one byte over, cut at a pause")
            << "m" << qint64(25165825 - 44) << Gaps{{gapStart, 3200}}
            << QList<qint64>{2 * (gapStart + 1600), 25165781 - 2 * (gapStart + 1600)};
        // With no pause, each cut falls at the full limit: 60000000 − 2 × 25165780 = 9668440 for
        // the third part.
        QTest::newRow("60 MB of continuous speech")
            << "long" << qint64(60000000) << Gaps{} << QList<qint64>{max, max, 9668440};
    }
    void split() {
        QFETCH(QString, name);
        QFETCH(qint64, dataBytes);
        QFETCH(Gaps, gaps);
        QFETCH(QList<qint64>, pieces);
        const QString source = path(name + ".wav");
        const QString tmp = path("tmp_" + name);
        QDir().mkpath(tmp);
        const QByteArray pcm = loudPcm(dataBytes, gaps);
        QVERIFY(writeBytes(source, pcm16ToWav(pcm) + (dataBytes % 2 ? QByteArray(1, '\0') : QByteArray())));
        QCOMPARE(QFileInfo(source).size(), dataBytes + 44);

        const QStringList out = runSync(whisperSafeWavPaths(source, tmp), 60000);
        if (pieces.isEmpty()) {
            QCOMPARE(out, QStringList{source});
        } else {
            QCOMPARE(out.size(), pieces.size());
            qint64 offset = 0;
            for (int i = 0; i < pieces.size(); ++i) {
                // Parts are named <name>_part<i>.wav in the given folder, numbered from 0.
                QCOMPARE(out[i], QDir(tmp).filePath(name + "_part" + QString::number(i) + ".wav"));
                const QByteArray piece = readBytes(out[i]);
                QCOMPARE(piece.size() - 44, pieces[i]);
                // Each part's header must match wavHeader built for that part's own data size.
                QVERIFY(piece.left(44) == wavHeader(quint32(pieces[i])));
                QVERIFY(piece.mid(44) == pcm.mid(offset, pieces[i])); // nothing lost or repeated at a cut
                offset += pieces[i];
            }
            // Deleting the returned list must remove every part while the source stays, as checked
            // below.
            runSync(deleteSplitTempFiles(out, source));
            QVERIFY(QDir(tmp).isEmpty());
        }
        QVERIFY(QFile::exists(source));
        QFile::remove(source);
    }

    void splitDefaultsToTheTempFolderAndLeavesSmallFilesAlone() {
        // A missing file is passed back as its own path, not reported as an error.
        QCOMPARE(runSync(whisperSafeWavPaths(path("absent.wav"))), QStringList{path("absent.wav")});
        QVERIFY(writeBytes(path("small.wav"), pcm16ToWav(loudPcm(1000))));
        QCOMPARE(runSync(whisperSafeWavPaths(path("small.wav"))), QStringList{path("small.wav")});
        // Deleting the one-element list of an unsplit file keeps the file.
        runSync(deleteSplitTempFiles({path("small.wav")}, path("small.wav")));
        QVERIFY(QFile::exists(path("small.wav")));
        // Here the source differs from the listed paths, so every listed file is removed, and the
        // absent gone_part0.wav does not stop small.wav from going.
        runSync(deleteSplitTempFiles({path("gone_part0.wav"), path("small.wav")}, path("other.wav")));
        QVERIFY(!QFile::exists(path("small.wav")));
    }

    void cloudCopyIsAacNextToTheWav() {
        QByteArray speech = speechPcm16k("Remind me to send the report to Sarah tomorrow morning.");
        // Falls back to a generated tone when speechPcm16k yields nothing.
        if (speech.isEmpty()) speech = tonePcm(16000 * 3, 16000, 220, 6000);
        // 16 kHz 16-bit mono is 32000 bytes per second.
        const double seconds = speech.size() / 32000.0;
        // The header was never finalised (sizes 0): the file's length still counts.
        const QString wav = path("rec.WAV");
        // The upper-case .WAV extension is still accepted, and the copy is named rec.m4a.
        QVERIFY(writeBytes(wav, wavHeader(0) + speech));

        const auto m4a = runSync(ensureCloudM4a(wav), 60000);
        QCOMPARE(m4a, std::optional<QString>(path("rec.m4a")));
        const auto probe = probeAudio(*m4a);
        QCOMPARE(probe.value("codec_name"), QString("aac"));
        QCOMPARE(probe.value("profile"), QString("LC"));
        QCOMPARE(probe.value("channels"), QString("1"));
        QCOMPARE(probe.value("sample_rate"), QString("16000"));
        QVERIFY(qAbs(probe.value("format_duration").toDouble() - seconds) < 0.1);
        QVERIFY(!QFile::exists(*m4a + ".part"));

        // Made once: a second call reuses the copy. The copy is dated an hour after the WAV, a time that a
        // rewrite now could not give it.
        const QDateTime made = QFileInfo(wav).lastModified().addSecs(3600);
        {
            QFile copy(*m4a);
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QVERIFY(copy.setFileTime(made, QFileDevice::FileModificationTime));
        }
        QCOMPARE(runSync(ensureCloudM4a(wav)), m4a);
        // An unchanged modification time shows the second call returned the existing copy without
        // rewriting it.
        QCOMPARE(QFileInfo(*m4a).lastModified(), made);
    }

    void cloudCopyOf24kHzAudioIs16kHz() {
        // 48000 samples at 24 kHz last 2 s, which is the duration expected after resampling to 16
        // kHz.
        QVERIFY(writeBytes(path("rt.wav"), pcm16ToWav(tonePcm(48000, 24000, 300, 8000), 24000)));
        const auto m4a = runSync(ensureCloudM4a(path("rt.wav")), 60000);
        QVERIFY(m4a);
        const auto probe = probeAudio(*m4a);
        QCOMPARE(probe.value("sample_rate"), QString("16000"));
        QVERIFY(qAbs(probe.value("format_duration").toDouble() - 2.0) < 0.1);
    }

    void noCloudCopyForOtherFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QByteArray stereo = pcm16ToWav(loudPcm(32000));
        // Bytes 22–23 of the WAV header hold the channel count. Writing 2 makes the header claim
        // stereo while the data stays the same.
        qToLittleEndian<quint16>(2, stereo.data() + 22);
        // An empty name means no file is written, and the test looks for nothing.wav.
        QTest::newRow("missing") << "" << QByteArray();
        QTest::newRow("not a .wav name") << "clip.m4a" << pcm16ToWav(loudPcm(32000));
        QTest::newRow("header only") << "empty.wav" << wavHeader(0);
        QTest::newRow("not RIFF") << "text.wav" << QByteArray(5000, 'x');
        QTest::newRow("stereo header") << "stereo.wav" << stereo;
    }
    void noCloudCopyForOtherFiles() {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString dir = path("others");
        QDir().mkpath(dir);
        const QString file = QDir(dir).filePath(name.isEmpty() ? "nothing.wav" : name);
        if (!name.isEmpty()) QVERIFY(writeBytes(file, content));
        QVERIFY(!runSync(ensureCloudM4a(file)).has_value());
        // The only .m4a allowed is the input itself, when it was written under an .m4a name.
        QCOMPARE(QDir(dir).entryList({"*.m4a", "*.part"}, QDir::Files),
                 name.endsWith(".m4a") ? QStringList{name} : QStringList{});
        QFile::remove(file);
    }
};

QTEST_GUILESS_MAIN(TestAudioSplit)
#include "tst_audio_split.moc"
