// The start-up recovery of session audio that earlier runs left unfinished.

#include "app/session_audio_recovery.h"
#include "data/audio/streaming_wav_writer.h"
#include "session/tst_recording_controller__fixture.h"
#include "support/test_env.h"

#include <QFileInfo>
#include <QtEndian>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// A session file as a killed run leaves it: the header written at the start with zero sizes, then the audio.
void writeUnfinished(const QString& path, int ms, int rate = 16000) {
    // QVERIFY in a void helper returns only from the helper; the failure is still recorded, but
    // the calling test goes on and writes its other files.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // With zero as the size argument, the header's size fields stay zero, which is exactly what
    // recovery has to repair.
    f.write(wavHeader(0, rate));
    // Samples count as two bytes each: 2500 ms at 16000 Hz gives 2500 * 16000 / 1000 * 2 = 80000
    // bytes. The qsizetype cast widens the product before it grows, and 0 ms writes the header
    // alone.
    f.write(QByteArray(qsizetype(ms) * rate / 1000 * 2, '\x01'));
}

// Reads the 32-bit little-endian data size at byte 40 of the 44-byte header. A file that can't be
// opened, or is shorter than 44 bytes, also reads as 0, the same value as an unrepaired header.
quint32 dataSizeOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray header = f.read(44);
    return header.size() == 44 ? qFromLittleEndian<quint32>(header.constData() + 40) : 0;
}

} // namespace

class TestSessionAudioRecovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    // Only the four session prefixes with a .wav ending count. Note and meeting slices, other
    // extensions and other names are refused, and so is a session prefix followed by a
    // parent-directory step.
    void sessionAudioNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("session");
        QTest::newRow("on-device") << "ondevice_0f3a9c2e7b6d4e1fa0b1c2d3e4f5a6b7.wav" << true;
        QTest::newRow("deepgram") << "deepgram_1a2b3c4d.wav" << true;
        QTest::newRow("realtime") << "realtime_1a2b3c4d.wav" << true;
        QTest::newRow("whisper segment") << "seg_1a2b3c4d_3.wav" << true;
        QTest::newRow("note slice") << "dictation_1a2b3c4d.wav" << false;
        QTest::newRow("meeting slice") << "meeting_1a2b3c4d_2.wav" << false;
        QTest::newRow("upload copy") << "deepgram_1a2b3c4d.m4a" << false;
        QTest::newRow("other") << "notes.wav" << false;
        QTest::newRow("path tricks") << "ondevice_../x.wav" << false;
    }
    void sessionAudioNames() {
        QFETCH(QString, name);
        QFETCH(bool, session);
        QCOMPARE(isSessionAudioName(name), session);
    }

    // Every unfinished file is repaired; a file no row names gets one row (listed, waiting for its text), a
    // file a row names (live or trashed) gets none; running it again changes nothing.
    void unfinishedFilesAreRepairedAndListedOnce() {
        // Six files, all unfinished: two with no row, one with a live row, one with a trashed row,
        // one with no audio and one slice that isn't session audio.
        ControllerFixture f;
        const QString dir = f.dir.filePath("recordings");
        const QString orphanOnDevice = dir + "/ondevice_aaaa.wav";
        const QString orphanRealtime = dir + "/realtime_bbbb.wav";
        const QString withRow = dir + "/deepgram_cccc.wav";
        const QString trashed = dir + "/ondevice_dddd.wav";
        const QString headerOnly = dir + "/deepgram_eeee.wav";
        const QString slice = dir + "/dictation_ffff.wav";
        writeUnfinished(orphanOnDevice, 2500);
        writeUnfinished(orphanRealtime, 1000, 24000);
        writeUnfinished(withRow, 1200);
        writeUnfinished(trashed, 800);
        writeUnfinished(headerOnly, 0);
        writeUnfinished(slice, 500);
        // The live row is stored with duration 0, so its row stays as inserted; the trashed one is
        // inserted and then moved to the trash before recovery runs.
        const QString liveId = f.recordings.insert(withRow, 0, f.inboxId, QString()).id;
        const QString trashedId = f.recordings.insert(trashed, 800, f.inboxId, QString()).id;
        QVERIFY(f.recordings.moveToTrash(trashedId));

        const QStringList files = listSessionAudio(dir);
        // Five files: every one under the recordings folder except the dictation slice.
        QCOMPARE(files.size(), 5);
        QVERIFY(!files.contains(slice));
        // Recovery asks this coroutine for the project of each row it adds; here every new row
        // goes to the inbox.
        auto project = [&f]() -> QCoro::Task<QString> { co_return f.inboxId; };
        const SessionAudioRecovery done = runSync(recoverSessionAudio(files, f.recordings, project));
        // Only the two orphans get rows: the live and trashed files already have one, and the
        // header-only file holds no audio and gets none.
        QCOMPARE(done.rowsAdded, 2);
        QCOMPARE(done.headersRepaired, 4); // the header-only file's sizes are right already

        // A repaired header's data size is the file size minus the 44 header bytes; the slice,
        // which recovery never touched, still reads 0.
        for (const QString& path : {orphanOnDevice, orphanRealtime, withRow, trashed})
            QCOMPARE(qint64(dataSizeOf(path)), QFileInfo(path).size() - 44);
        QCOMPARE(dataSizeOf(slice), 0u); // not session audio: left as it is

        // Four rows: the two added by recovery plus the two inserted above.
        const auto rows = f.rows();
        QCOMPARE(rows.size(), 4);
        QMap<QString, ControllerFixture::Row> byPath;
        for (const auto& r : rows) byPath.insert(r.audioPath, r);
        QCOMPARE(byPath.value(orphanOnDevice).durationMs, 2500);
        // The duration comes from the data size and the header's own rate: 48000 bytes at 24000 Hz
        // and 2 bytes per sample is 1000 ms, not the 1500 ms that 16000 Hz would give.
        QCOMPARE(byPath.value(orphanRealtime).durationMs, 1000);
        QCOMPARE(byPath.value(orphanOnDevice).title, QString("Recovered recording"));
        QCOMPARE(byPath.value(orphanOnDevice).transcript, QString());
        QVERIFY(!byPath.value(orphanOnDevice).trashed);
        // Rows that already name a file keep their ids, so recovery neither replaces nor
        // duplicates them.
        QCOMPARE(byPath.value(withRow).id, liveId);
        QCOMPARE(byPath.value(trashed).id, trashedId);
        // Listed for transcription like any recording still waiting for its text.
        const QList<Recording> pending = runSync(f.recordings.pendingTranscriptions());
        QStringList pendingPaths;
        for (const Recording& r : pending) pendingPaths << r.audioPath;
        QVERIFY(pendingPaths.contains(orphanOnDevice));
        QVERIFY(pendingPaths.contains(orphanRealtime));

        // On the second pass every header is already right and every file with audio already has a
        // row, so both counts are zero.
        const SessionAudioRecovery again =
            runSync(recoverSessionAudio(listSessionAudio(dir), f.recordings, project));
        QCOMPARE(again.rowsAdded, 0);
        QCOMPARE(again.headersRepaired, 0);
        QCOMPARE(f.rows().size(), 4);
    }
};

// QTEST_MAIN builds the application object and runs the private slots in declaration order, so
// each test after initTestCase starts from the state the earlier ones left.
QTEST_MAIN(TestSessionAudioRecovery)
#include "tst_session_audio_recovery.moc"
