/*
 * Checks the PCM helpers on 16-bit little-endian mono buffers: the silence test, the choice of a
 * cut point inside a late pause, peak and mean levels, and the list of recordings marked quiet.
 * Buffers are built sample by sample as alternating ±value, so every sample has the same
 * magnitude, and gaps use ±800. The quiet-list case marks IDs in an in-memory PreferenceStore,
 * then filters records with hideQuietPending.
 */
#include "data/audio/pcm_silence.h"
#include "data/audio/quiet_recordings.h"
#include "data/settings/preference_store.h"
#include "support/run_sync.h"

#include <QtEndian>
#include <QtTest>

using namespace quorlin;
using quorlin::test::runSync;

namespace {
void put(QByteArray& b, int index, int value) {
    // The index is in samples, so the byte offset is 2 × index, and the caller keeps it inside the
    // buffer.
    qToLittleEndian<qint16>(qint16(value), b.data() + 2 * index);
}
QByteArray constant(int samples, int value) {
    QByteArray b(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        put(b, i, i % 2 ? value : -value);
    return b;
}
// Loud audio with quiet gaps [start, start + length) in samples.
QByteArray loudWithGaps(int samples, const QList<QPair<int, int>>& gaps) {
    QByteArray b = constant(samples, 5000);
    for (const auto& [start, length] : gaps)
        for (int i = start; i < start + length; ++i)
            put(b, i, i % 2 ? 800 : -800); // 800 is still quiet
    return b;
}
// Holds only an id and a transcript, the two values the quiet filtering is checked on.
struct Rec {
    QString id;
    QString transcript;
};
} // namespace

class TestPcmSilence : public QObject {
    Q_OBJECT
private slots:
    void silence_data() {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<bool>("silent");
        // Each buffer holds 16000 zero samples, and only every third sample gets set.
        QByteArray loud399(32000, '\0'), loud400(32000, '\0');
        for (int i = 0; i < 399; ++i)
            put(loud399, i * 3, 2000);
        for (int i = 0; i < 400; ++i)
            put(loud400, i * 3, -2000);
        // 319 bytes hold only 159 whole samples, below the 400 needed, plus half a sample.
        QTest::newRow("319 bytes of full-scale noise") << constant(160, 32767).left(319) << true;
        // Together with the next row this fixes the count at 400 loud samples. The sign does not
        // matter: one row uses +2000, the other −2000.
        QTest::newRow("399 loud samples") << loud399 << true;
        QTest::newRow("400 loud samples") << loud400 << false;
        // The threshold is strict: magnitude 1200 is quiet and 1201 is loud.
        QTest::newRow("1200 is not loud") << constant(16000, 1200) << true;
        QTest::newRow("1201 is") << constant(16000, 1201) << false;
        QTest::newRow("empty") << QByteArray() << true;
    }
    void silence() {
        QFETCH(QByteArray, pcm);
        QFETCH(bool, silent);
        QCOMPARE(isSilentPcm(pcm), silent);
    }

    void cutOffset_data() {
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<qsizetype>("offset"); // -1: nothing
        // 5 s of loud audio; a 200 ms gap ending 1 s before the end: samples 60800..64000.
        QTest::newRow("200 ms gap") << loudWithGaps(80000, {{60800, 3200}}) << qsizetype(2 * (60800 + 1600));
        // 2400 samples (150 ms) is the shortest gap that counts.
        QTest::newRow("2399-sample gap is too short")
            << loudWithGaps(80000, {{60800, 2399}}) << qsizetype(-1);
        QTest::newRow("2400-sample gap")
            << loudWithGaps(80000, {{60800, 2400}}) << qsizetype(2 * (60800 + 1200));
        // The cut falls at the middle of 70000..72500, sample 71250, even though the earlier gap
        // is longer.
        QTest::newRow("latest gap wins, even if shorter")
            << loudWithGaps(80000, {{40000, 8000}, {70000, 2500}}) << qsizetype(2 * (70000 + 1250));
        QTest::newRow("gap older than 3 s is ignored")
            << loudWithGaps(80000, {{20000, 8000}}) << qsizetype(-1);
        QTest::newRow("gap straddling the window start counts from it")
            << loudWithGaps(80000, {{30000, 5000}}) << qsizetype(2 * (32000 + 1500));
        QTest::newRow("quiet tail open at the end")
            << loudWithGaps(80000, {{76000, 4000}}) << qsizetype(2 * 78000);
        QTest::newRow("no pause at all") << constant(80000, 5000) << qsizetype(-1);
        // All of it is quiet, but it is one sample short of the 4800 this case needs.
        QTest::newRow("4799 samples") << loudWithGaps(4799, {{0, 4799}}) << qsizetype(-1);
        // The whole buffer is the gap, so the cut is at sample 2400, which is byte 4800.
        QTest::newRow("all quiet 4800 samples") << loudWithGaps(4800, {{0, 4800}}) << qsizetype(4800);
    }
    void cutOffset() {
        QFETCH(QByteArray, pcm);
        QFETCH(qsizetype, offset);
        const auto cut = findSilenceCutOffset(pcm);
        QCOMPARE(cut.value_or(-1), offset);
    }

    void levels() {
        QByteArray pcm = constant(100, 0);
        put(pcm, 10, -32768);
        put(pcm, 11, 16384);
        // A sample of −32768 maps to a peak of exactly 1.0.
        QCOMPARE(pcmPeakLevel01(pcm), 1.0);
        // Magnitudes are summed over all 100 samples, then divided by 100 and by 32768, giving
        // 0.015.
        QCOMPARE(pcmAvgAbs01(pcm), (32768.0 + 16384.0) / 100 / 32768.0);
        // A single byte holds no whole sample, so the level is 0.
        QCOMPARE(pcmPeakLevel01(QByteArray(1, '\x7f')), 0.0);
        QCOMPARE(pcmAvgAbs01(QByteArray()), 0.0);
        // The signal boundary lies between magnitude 6, which counts as no signal, and 7, which
        // counts as signal.
        QVERIFY(!pcmHasSignal(constant(1000, 6)));
        QVERIFY(pcmHasSignal(constant(1000, 7)));
        QVERIFY(!pcmHasSignal(QByteArray(1, '\x7f')));
    }

    void quietList() {
        auto prefs = PreferenceStore::inMemory();
        QVERIFY(runSync(loadQuietRecordingIds(*prefs)).isEmpty());
        runSync(markQuietRecording(*prefs, "a"));
        runSync(markQuietRecording(*prefs, "b"));
        // Marking "a" again adds no second entry, and the first-marked order is kept.
        runSync(markQuietRecording(*prefs, "a"));
        QCOMPARE(prefs->getStringList(kQuietIdsKey), std::optional<QStringList>(QStringList{"a", "b"}));
        const QSet<QString> quiet = runSync(loadQuietRecordingIds(*prefs));
        QCOMPARE(quiet, (QSet<QString>{"a", "b"}));

        const QList<Rec> list{{"a", "  \n"}, {"x", ""}, {"b", "said something"}, {"a", ""}};
        // Both "a" entries go, because their transcripts are empty or whitespace only. The kept
        // entries stay in their input order.
        const QList<Rec> kept = hideQuietPending(list, quiet);
        QCOMPARE(kept.size(), 2);
        QCOMPARE(kept[0].id, QString("x"));
        QCOMPARE(kept[1].id, QString("b")); // quiet but transcribed: kept
    }
};

QTEST_GUILESS_MAIN(TestPcmSilence)
#include "tst_pcm_silence.moc"
