// Kills the process in the middle of a Deepgram recording and checks what the next start finds.
// The test executable doubles as the child: started with --recording-crash-child it records a scripted session
// (two closed notes, then a note that stays open) and reports its progress until it is killed.

#include "data/audio/streaming_wav_writer.h"
#include "data/transcript/speaker_turns.h"
#include "recording_rig.h"
#include "audio/audio_test_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <cstdio>

using namespace quorlin;
using namespace quorlin::test;

namespace {

QList<SpokenSegment> crashScript() {
    return {{"buy milk and bread new note", 0},
            {"call the plumber new note", 0},
            {"this note stays open and is lost", 0}};
}

// The segments' positions travel to the child in a small file: "<startMs> <endMs> <speaker> <text>" per line.
bool writeSegments(const QString& path, const QList<SpokenSegment>& segments) {
    QByteArray out;
    for (const SpokenSegment& s : segments)
        out += QString("%1 %2 %3 %4\n").arg(s.startMs).arg(s.endMs).arg(s.speaker).arg(s.text).toUtf8();
    return writeAll(path, out);
}

QList<SpokenSegment> readSegments(const QString& path) {
    QList<SpokenSegment> segments;
    for (const QByteArray& line : readAll(path).split('\n')) {
        const QStringList parts = QString::fromUtf8(line).split(u' ');
        if (parts.size() < 4) continue;
        segments.append({parts.mid(3).join(u' '), parts[2].toInt(), parts[0].toLongLong(), parts[1].toLongLong()});
    }
    return segments;
}

void report(const char* prefix, qint64 value) {
    std::printf("%s %lld\n", prefix, static_cast<long long>(value));
    std::fflush(stdout);
}

// Child: records the scripted session at real-time pace on manual time. Once two notes are stored with their
// text and the third note is open in the live box, it reports "armed <ms of audio since>" after every step,
// until it is killed. If the microphone file ends first, it says why and exits.
int runChild(const QString& docs, const QString& mic, const QString& segmentsFile) {
    const QList<SpokenSegment> segments = readSegments(segmentsFile);
    const qint64 micMs = (QFileInfo(mic).size() - 44) / 32;
    RecordingRig rig({docs, mic, true, false});
    rig.fake->script(scriptFor(segments));
    rig.setEngine(SttEngine::deepgram);
    rig.start();
    auto rows = rig.services->recordings().watchAll();
    std::optional<qint64> armedAt;
    for (qint64 ms = 0; ms < micMs; ms += 20) {
        rig.run(20);
        if (!armedAt) {
            int stored = 0;
            for (const Recording& r : rows->result())
                if (r.kind == "dictation" && !r.transcript.isEmpty()) ++stored;
            if (stored >= 2 && rig.editor->currentSection().contains("stays open")) armedAt = ms;
        }
        if (armedAt) report("armed", ms - *armedAt);
    }
    std::printf("failed: the microphone file ended before two notes were stored and a third was open\n");
    std::fflush(stdout);
    return 3;
}

} // namespace

class TestRecordingCrash : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QByteArray _micPcm;
    QString _mic;

private slots:
    void initTestCase() {
        isolateHome();
        QList<SpokenSegment> segments = crashScript();
        _mic = _dir.filePath("mic.wav");
        _micPcm = buildSpeechTimeline(segments, _mic, 800);
        // Room to go on recording after the last word, so that the kill always lands mid-recording.
        _micPcm += QByteArray(16 * 20000 * 2, '\0');
        QVERIFY(writeAll(_mic, pcm16ToWav(_micPcm, 16000)));
        QVERIFY(writeSegments(_dir.filePath("segments.txt"), segments));
    }

    // After a SIGKILL the two closed notes are there with their text and audio; the open note is gone (it only
    // lived in memory); the session audio is repaired to everything that reached the disk; the database is
    // intact.
    void killedSessionKeepsClosedNotes_data() { addKillMoments(100, 3000); }
    void killedSessionKeepsClosedNotes() {
        QFETCH(int, killAfterMs);
        const QString docs = _dir.filePath(QString("docs_%1").arg(killAfterMs));
        QVERIFY(QDir().mkpath(docs));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--recording-crash-child", docs, _mic, _dir.filePath("segments.txt")});
        QVERIFY(child.waitForStarted(5000));
        const qint64 armed = readProgressUntil(child, "armed ", killAfterMs);
        const bool ranToTheEnd = child.state() != QProcess::Running;
        if (!ranToTheEnd) {
            child.kill(); // SIGKILL: no destructor, no finalize
            QVERIFY(child.waitForFinished(10000));
        }
        QVERIFY2(!ranToTheEnd && armed >= killAfterMs, child.readAllStandardOutput().constData());

        RecordingRig restarted({docs, QString(), false, false});
        const QList<Recording> notes = restarted.rowsOfKind("dictation");
        QCOMPARE(notes.size(), 2);
        QCOMPARE(plainWords(notes[0].transcript), plainWords("buy milk and bread"));
        QCOMPARE(plainWords(notes[1].transcript), plainWords("call the plumber"));
        for (const Recording& note : notes) {
            QVERIFY2(!note.audioPath.isEmpty(), qPrintable(note.transcript));
            const QByteArray slice = checkedWavPcm(note.audioPath);
            QVERIFY(!slice.isEmpty());
            QVERIFY2(_micPcm.indexOf(slice) >= 0, qPrintable(note.audioPath));
            const QByteArray sidecar = readAll(note.audioPath + ".speakers.json");
            QVERIFY(sidecar.isEmpty() || decodeSpeakerSidecar(sidecar).has_value());
        }
        for (const Recording& r : restarted.rows())
            QVERIFY2(!plainWords(r.transcript).contains("stays"), qPrintable(r.transcript));

        // The session row points at the session audio, which the next start repairs.
        const QList<Recording> session = restarted.rowsOfKind(QString());
        QCOMPARE(session.size(), 1);
        const QString audio = session[0].audioPath;
        QVERIFY(QFile::exists(audio));
        QVERIFY(runSync(repairWavHeaderSizes(audio)) || readAll(audio).size() == 44);
        const QByteArray pcm = checkedWavPcm(audio);
        QVERIFY(_micPcm.startsWith(pcm)); // what is there is intact and in order
        const QList<SpokenSegment> segments = readSegments(_dir.filePath("segments.txt"));
        QVERIFY2(pcm.size() / 32 >= segments.last().endMs, qPrintable(QString::number(pcm.size() / 32)));

        const SqlRow check = restarted.services->database().get("PRAGMA integrity_check");
        QCOMPARE(check.value(0).toString(), "ok");
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args[1] == "--recording-crash-child") {
        isolateHome();
        try {
            return runChild(args[2], args[3], args[4]);
        } catch (const std::exception& e) {
            std::printf("failed: %s\n", e.what());
            return 4;
        }
    }
    TestRecordingCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording_crash.moc"
