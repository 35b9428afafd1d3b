// A Deepgram recording end to end through the real capture path: the virtual microphone plays a spoken WAV
// file into the application's recorder, the loopback service answers with a scripted transcript, the text
// passes the recording controller's chunk pipeline, and the test reads what the library holds afterwards:
// rows, their audio slices and speaker sidecars.

#include "data/transcript/speaker_turns.h"
#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"
#include "recording_rig.h"
#include "speech/tst_pocketsphinx_flite.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

Q_DECLARE_METATYPE(quorlin::SttEngine)

namespace {

// Checks one unit row's audio slice: a canonical WAV beside the session audio, named <kind>_<base 36>.wav, that
// is a stretch of the session's audio no longer than the unit. Yields the slice's PCM.
QByteArray checkSlice(const Recording& row, const QString& sessionAudio, const QByteArray& sessionPcm) {
    const QFileInfo slice(row.audioPath);
    if (slice.absolutePath() != QFileInfo(sessionAudio).absolutePath())
        throw std::runtime_error(("slice not beside the session audio: " + row.audioPath).toStdString());
    static const QRegularExpression name(QStringLiteral("^(dictation|task|meeting)_[0-9a-z]+\\.wav$"));
    if (!name.match(slice.fileName()).hasMatch() || !slice.fileName().startsWith(row.kind + "_"))
        throw std::runtime_error(("unexpected slice name: " + slice.fileName()).toStdString());
    const QByteArray pcm = checkedWavPcm(row.audioPath);
    if (pcm.isEmpty() || sessionPcm.indexOf(pcm) < 0)
        throw std::runtime_error(("slice is not a stretch of the session audio: " + row.audioPath).toStdString());
    if (pcm.size() / 32 > row.durationMs + 100)
        throw std::runtime_error(("slice longer than its unit: " + row.audioPath).toStdString());
    return pcm;
}

// The words of a slice's speaker sidecar, and how many speakers it names.
struct SidecarWords {
    QStringList words;
    int speakers = 0;
};
SidecarWords sidecarOf(const QString& audioPath) {
    const QByteArray json = readAll(audioPath + ".speakers.json");
    if (json.isEmpty()) return {};
    const auto turns = decodeSpeakerSidecar(json);
    if (!turns) throw std::runtime_error(("sidecar does not decode: " + audioPath).toStdString());
    SidecarWords out;
    out.speakers = distinctSpeakers(*turns);
    for (const SpeakerTurn& t : *turns) {
        if (t.start < 0 || t.end < t.start) throw std::runtime_error("sidecar turn outside its slice");
        out.words += plainWords(t.text);
    }
    return out;
}

// Burst k of the synthetic speech: 400 ms at 1000 + 3000 k ms, amplitude 3000 + 200 k, which the fake names
// "w<k>" on the socket and on the file endpoint alike.
QList<FakeSpeechBurst> burstsEveryThreeSeconds(qint64 totalMs) {
    QList<FakeSpeechBurst> bursts;
    for (int k = 0; 1000 + 3000 * k + 400 < totalMs; ++k)
        bursts.append({1000 + 3000 * k, 400, 3000 + 200 * k});
    return bursts;
}
QString burstName(int peak) { return "w" + QString::number(qRound((peak - 3000) / 200.0)); }
QStringList burstWords(const QList<FakeSpeechBurst>& bursts) {
    QStringList words;
    for (const FakeSpeechBurst& b : bursts)
        words << burstName(b.amplitude);
    return words;
}
QStringList wordsOfRows(const QList<Recording>& rows) {
    QStringList words;
    for (const Recording& r : rows)
        words += plainWords(r.transcript);
    return words;
}

} // namespace

class TestRecordingDeepgram : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolateHome(); }

    // One Deepgram session with a note, a new note, a task, a meeting of two speakers and a last note left
    // open at the stop. Each unit becomes its own row with the words spoken in it, a slice of the session
    // audio that holds those words, and a sidecar naming who spoke them; the session audio holds every frame.
    void deepgramSessionFilesEveryUnit() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        QList<SpokenSegment> spoken{
            {"buy milk and bread new note", 0},
            {"call the plumber new note", 0},
            {"new task fix the kitchen sink end task", 0},
            {"new meeting", 0},
            {"the budget review is done", 0},
            {"we ship on friday end meeting", 1},
            {"new note last words of the day", 0},
        };
        const QString mic = dir.filePath("mic.wav");
        const QByteArray micPcm = buildSpeechTimeline(spoken, mic, 800);
        const qint64 micMs = micPcm.size() / 32;

        RecordingRig rig({dir.filePath("docs"), mic, true, false});
        rig.fake->script(scriptFor(spoken));
        rig.setEngine(SttEngine::deepgram);
        rig.start();
        QVERIFY(rig.deepgram);
        const QString sessionAudio = rig.deepgram->audioPath();
        rig.run(micMs - 200); // the microphone file is nearly played when the user stops
        rig.stopAndFinish();
        rig.rowsWhen([](const QList<Recording>& rows) {
            int sliced = 0;
            for (const Recording& r : rows) sliced += !r.kind.isEmpty() && !r.audioPath.isEmpty() ? 1 : 0;
            return sliced == 5;
        });

        // The session audio holds what the microphone played, in order.
        const QByteArray sessionPcm = checkedWavPcm(sessionAudio);
        QVERIFY2(sessionPcm.size() >= (micMs - 300) * 32, qPrintable(QString::number(sessionPcm.size())));
        QVERIFY(micPcm.startsWith(sessionPcm));

        const QList<Recording> notes = rig.rowsOfKind("dictation");
        const QList<Recording> tasks = rig.rowsOfKind("task");
        const QList<Recording> meetings = rig.rowsOfKind("meeting");
        QCOMPARE(notes.size(), 3);
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(meetings.size(), 1);
        QCOMPARE(plainWords(notes[0].transcript), plainWords("buy milk and bread"));
        QCOMPARE(plainWords(notes[1].transcript), plainWords("call the plumber"));
        QCOMPARE(plainWords(notes[2].transcript), plainWords("last words of the day"));
        QCOMPARE(plainWords(tasks[0].transcript), plainWords("fix the kitchen sink"));
        QCOMPARE(plainWords(meetings[0].transcript), plainWords("the budget review is done we ship on friday"));
        for (const Recording& r : rows(notes, tasks, meetings)) {
            QVERIFY2(!r.transcript.contains(kTaskOpen) && !r.transcript.contains(kDictationBoundary),
                     qPrintable(r.transcript));
            QVERIFY2(!r.title.trimmed().isEmpty(), qPrintable(r.id));
            QVERIFY2(r.durationMs > 0 && r.durationMs <= micMs, qPrintable(QString::number(r.durationMs)));
        }
        // The meeting keeps its time title (no OpenAI key, so no AI part).
        QVERIFY2(QRegularExpression("^Meeting · \\d\\d:\\d\\d$").match(meetings[0].title).hasMatch(),
                 qPrintable(meetings[0].title));
        QCOMPARE(meetings[0].title, "Meeting · " + meetings[0].createdAt.toLocalTime().toString("HH:mm"));

        // The session's own row carries the whole session audio and, after the drain, its whole text.
        const QList<Recording> session = rig.rowsOfKind(QString());
        QCOMPARE(session.size(), 1);
        QCOMPARE(session[0].audioPath, sessionAudio);
        const QStringList allWords = plainWords(session[0].transcript);
        for (const QString& w : QStringList{"milk", "plumber", "sink", "budget", "friday", "day"})
            QVERIFY2(allWords.contains(w), qPrintable(session[0].transcript));

        // Every unit row has its slice of the session audio, and its sidecar names the words spoken in it.
        const auto expectSlice = [&](const Recording& row, const QStringList& heard, int speakers) {
            checkSlice(row, sessionAudio, sessionPcm);
            const SidecarWords side = sidecarOf(row.audioPath);
            QCOMPARE(side.speakers, speakers);
            for (const QString& w : heard) QVERIFY2(side.words.contains(w), qPrintable(side.words.join(' ')));
        };
        expectSlice(notes[0], {"milk", "bread"}, 1);
        expectSlice(notes[1], {"plumber"}, 1);
        expectSlice(tasks[0], {"sink"}, 1);
        expectSlice(meetings[0], {"budget", "friday"}, 2);
        expectSlice(notes[2], {"words", "day"}, 1);
    }

    // A socket that never opens: the notice shows once the first attempt fails, the recording goes on to the
    // WAV file, and after the stop the file endpoint's text becomes the note, every word in order, once.
    void neverConnectingSocketStillGivesTheNote() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const QList<FakeSpeechBurst> spoken = burstsEveryThreeSeconds(14000);
        QVERIFY(writeSyntheticSpeechWav(mic, 14000, spoken));
        RecordingRig rig({dir.filePath("docs"), mic, true, false});
        rig.fake->setBurstRecognizer(true, burstName);
        rig.fake->setOutage(true);
        rig.setEngine(SttEngine::deepgram);
        rig.start();
        QVERIFY(rig.driveUntil([&] {
            return rig.controller->sideStates()->segmentErrorMessage() ==
                   QString::fromUtf8(RecordingController::kLiveCaptionsUnavailable);
        }, 1000));
        rig.run(13500);
        QVERIFY(rig.controller->isRecording());
        rig.await(rig.controller->endRecordingAsync());
        rig.fake->setOutage(false); // the service is back for the file endpoint
        QVERIFY(rig.driveUntil([&] { return rig.controller->finishingCount() == 0; }, 60000));
        const QList<Recording> notes = [&] {
            rig.rowsWhen([&](const QList<Recording>&) {
                const QList<Recording> n = rig.rowsOfKind("dictation");
                return wordsOfRows(n).size() >= spoken.size() && !n.value(0).audioPath.isEmpty();
            });
            return rig.rowsOfKind("dictation");
        }();
        QCOMPARE(rig.fake->acceptedConnections(), 0);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(wordsOfRows(notes), burstWords(spoken));
        // The note has its stretch of the session audio, as notes heard live do.
        const QList<Recording> session0 = rig.rowsOfKind(QString());
        QVERIFY(!notes[0].audioPath.isEmpty());
        QVERIFY(checkedWavPcm(session0.value(0).audioPath).indexOf(checkedWavPcm(notes[0].audioPath)) >= 0);
        const QList<Recording> session = rig.rowsOfKind(QString());
        QCOMPARE(session.size(), 1);
        QCOMPARE(plainWords(session[0].transcript), burstWords(spoken));
        for (const Recording& r : rig.rows()) QVERIFY2(!r.transcript.trimmed().isEmpty(), qPrintable(r.id));
        rig.await(rig.controller->whenFinished()); // no detached work may outlive the rig
    }

    // An outage longer than the replay buffer in the middle of a note: the words the buffer could not keep
    // are read from the file after the stop and put into the stored note between the words heard before the
    // drop and those heard after the reconnect.
    void longOutageWordsLandInsideTheNote() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const qint64 total = 160000;
        const QString mic = dir.filePath("mic.wav");
        const QList<FakeSpeechBurst> spoken = burstsEveryThreeSeconds(total);
        QVERIFY(writeSyntheticSpeechWav(mic, total, spoken));
        RecordingRig rig({dir.filePath("docs"), mic, true, false});
        rig.fake->setBurstRecognizer(true, burstName);
        rig.setEngine(SttEngine::deepgram);
        rig.start();
        QVERIFY(rig.driveUntil([&] { return rig.editor->text().contains("w2"); }, 12000));
        rig.fake->setOutage(true);
        rig.fake->closeClients(1011, "NET-0000");
        rig.run(130000, 100);
        rig.fake->setOutage(false);
        QVERIFY(rig.driveUntil([&] { return rig.deepgram && rig.deepgram->isLive(); }, 25000));
        QVERIFY(!rig.deepgram->gaps().isEmpty()); // more than the buffer's 120 s went by
        rig.run(total - rig.time.monotonicMs() + 500, 100);
        rig.stopAndFinish();
        rig.rowsWhen([&](const QList<Recording>&) {
            return wordsOfRows(rig.rowsOfKind("dictation")).size() >= spoken.size();
        });
        const QList<Recording> notes = rig.rowsOfKind("dictation");
        QCOMPARE(notes.size(), 1);
        QCOMPARE(wordsOfRows(notes), burstWords(spoken));
        const QList<Recording> session = rig.rowsOfKind(QString());
        QCOMPARE(plainWords(session.value(0).transcript), burstWords(spoken));
        rig.await(rig.controller->whenFinished()); // no detached work may outlive the rig
    }

    // A cloud engine whose key is missing: the recording runs on the on-device engine, a notice says which
    // key is missing and where to add it, and the note holds the spoken words; no empty row is stored.
    void missingKeyRecordsOnDevice_data() {
        QTest::addColumn<SttEngine>("engine");
        QTest::addColumn<QString>("named");
        QTest::newRow("deepgram") << SttEngine::deepgram << "Deepgram API key";
        QTest::newRow("whisper") << SttEngine::whisper << "OpenAI API key";
        QTest::newRow("realtime") << SttEngine::realtime << "OpenAI API key";
    }
    void missingKeyRecordsOnDevice() {
        QFETCH(SttEngine, engine);
        QFETCH(QString, named);
        QVERIFY2(hasFlite(), "flite is installed by scripts/install-deps.sh");
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const QString spoken = "please remember to buy milk and bread tomorrow morning";
        QVERIFY(writeFliteWav(mic, {spoken}, 500, dir.path()));
        RecordingRig rig({dir.filePath("docs"), mic, false, true});
        bool cloudRecorderMade = false;
        rig.setEngine(engine);
        rig.start();
        cloudRecorderMade = rig.deepgram != nullptr;
        QVERIFY(!cloudRecorderMade);
        QVERIFY2(rig.controller->errorMessage().contains(named), qPrintable(rig.controller->errorMessage()));
        QVERIFY(rig.controller->errorMessage().contains("speech-engine sheet"));
        QVERIFY2(rig.driveUntil([&] { return rig.editor->text().contains("morning"); }, 60000),
                 qPrintable(rig.editor->text()));
        rig.stopAndFinish();
        const QList<Recording> rows = rig.rows();
        QVERIFY(!rows.isEmpty());
        for (const Recording& r : rows) QVERIFY2(!r.transcript.trimmed().isEmpty(), qPrintable(r.id));
        QCOMPARE(plainWords(rig.rowsOfKind("dictation").value(0).transcript), plainWords(spoken));
        rig.await(rig.controller->whenFinished()); // the note's slice is cut by work nobody waits for
    }

    // The service is slow to flush at the end of the stream: the last words come in answer to the stop's
    // Finalize 1.9 s after the stop (Deepgram's close waits up to 2 s). The last note is stored with them.
    void lastWordsThatComeLateAtStopAreInTheLastNote() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        QList<SpokenSegment> spoken{{"buy milk and bread", 0}, {"last words of the day", 0}};
        const QString mic = dir.filePath("mic.wav");
        const QByteArray micPcm = buildSpeechTimeline(spoken, mic, 800);
        const qint64 micMs = micPcm.size() / 32;

        RecordingRig rig({dir.filePath("docs"), mic, true, false});
        rig.fake->script(
            {scriptFor(spoken).first(),
             DeepgramScriptStep::onFinalizeReply(DeepgramScriptStep::finalResult, spoken[1].text, true)});
        rig.setEngine(SttEngine::deepgram);
        rig.start();
        rig.run(micMs - 200);
        QCOMPARE(plainWords(rig.editor->text()), plainWords(spoken[0].text));
        rig.fake->holdControls(true);
        rig.await(rig.controller->endRecordingAsync());
        for (int i = 0; i < 95; ++i) { // 1.9 s without an answer
            rig.time.advance(20);
            pumpEvents(2);
        }
        QCOMPARE(rig.rowsOfKind("dictation").size(), 0); // the last note waits for the engine's last words
        rig.fake->releaseControls();
        QVERIFY(rig.driveUntil([&] { return rig.controller->finishingCount() == 0; }, 10000));
        const QList<Recording> notes = rig.rowsWhen([](const QList<Recording>& rows) {
            return std::any_of(rows.begin(), rows.end(),
                               [](const Recording& r) { return r.kind == "dictation"; });
        });
        QCOMPARE(rig.rowsOfKind("dictation").size(), 1);
        QCOMPARE(plainWords(rig.rowsOfKind("dictation")[0].transcript),
                 plainWords(spoken[0].text + " " + spoken[1].text));
        QCOMPARE(plainWords(rig.rowsOfKind(QString()).value(0).transcript),
                 plainWords(spoken[0].text + " " + spoken[1].text));
    }

private:
    static QList<Recording> rows(const QList<Recording>& a, const QList<Recording>& b, const QList<Recording>& c) {
        return a + b + c;
    }
};

QTEST_GUILESS_MAIN(TestRecordingDeepgram)
#include "tst_recording_deepgram.moc"
