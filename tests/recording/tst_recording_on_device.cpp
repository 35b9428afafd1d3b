// Recordings end to end on a fresh install: no keys, no network, the on-device engine. The virtual
// microphone plays flite speech into the application's recorder at real-time pace on manual time,
// PocketSphinx recognises it on its worker thread, the text passes the controller's chunk pipeline, and the
// tests read the stored rows and their audio.

#include "data/transcript/transcript_markers.h"
#include "data/transcript/transcript_polish.h"
#include "data/transcript/voice_commands.h"
#include "recording_rig.h"
#include "speech/tst_pocketsphinx_flite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace quorlin;
using namespace quorlin::test;

namespace {
const char* kNoFlite = "flite is not installed (Debian package flite, installed by scripts/install-deps.sh): "
                       "the on-device end-to-end tests speak their fixtures with it";

const QString kFirst = "please remember to buy milk and bread tomorrow morning";
const QString kSecond = "the meeting with the design team starts at ten";
const QString kThird = "call the plumber about the kitchen sink";

// Where `part` lies in `whole`, in milliseconds of 16 kHz audio: [from, to).
std::pair<qint64, qint64> spanIn(const QByteArray& whole, const QByteArray& part) {
    const qsizetype at = whole.indexOf(part);
    if (at < 0 || part.isEmpty()) return {-1, -1};
    return {at / 32, (at + part.size()) / 32};
}

QString spanText(std::pair<qint64, qint64> span) {
    return QString("[%1, %2) ms").arg(span.first).arg(span.second);
}

// The microphone's recording: utterances with a pause between them, where each one lies (ms).
struct Spoken {
    QByteArray pcm;
    QList<std::pair<qint64, qint64>> spans;
    qint64 totalMs() const { return pcm.size() / 32; }
};

// Half a second of silence, the utterances `gapMs` apart, a second of silence; written to `path`.
std::optional<Spoken> speak(const QStringList& utterances, const QString& path, const QString& workDir,
                            int gapMs = 1200) {
    Spoken s;
    s.pcm = silence16k(500);
    for (qsizetype i = 0; i < utterances.size(); ++i) {
        const auto speech = fliteSpeech16k(utterances[i], workDir);
        if (!speech) return std::nullopt;
        if (i > 0) s.pcm += silence16k(gapMs);
        s.spans.append({s.pcm.size() / 32, (s.pcm.size() + speech->size()) / 32});
        s.pcm += *speech;
    }
    s.pcm += silence16k(1000);
    if (!writeAll(path, pcm16ToWav(s.pcm, 16000))) return std::nullopt;
    return s;
}

// Plays the microphone on manual time up to `untilMs` of audio, 20 ms at a time, letting the decoder catch up
// after each step (as on a real machine, where it runs several times faster than speech).
void playTo(RecordingRig& rig, qint64 untilMs) {
    while (rig.onDevice && rig.onDevice->recordedAudio() < untilMs) {
        const qint64 before = rig.onDevice->recordedAudio();
        rig.time.advance(20);
        pumpUntil(
            [&] {
                return !rig.onDevice ||
                       (rig.onDevice->recordedAudio() > before && rig.onDevice->pendingAudioMs() < 100);
            },
            5000);
        if (rig.onDevice && rig.onDevice->recordedAudio() == before) break; // the file has ended
    }
}

// The rows of one kind, oldest first, with their words.
QStringList wordsOfRows(const QList<Recording>& rows) {
    QStringList out;
    for (const Recording& r : rows) out << plainWords(r.transcript).join(' ');
    return out;
}
QStringList plain(const QStringList& texts) {
    QStringList out;
    for (const QString& t : texts) out << plainWords(t).join(' ');
    return out;
}
} // namespace

class TestRecordingOnDevice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolateHome(); }

    // The voice commands and the create chips on the on-device engine, as on the cloud engines: each unit
    // becomes its own row with its own words and a slice of the session audio that holds them.
    //  spoken: the utterances in order; "@newDictation", "@newTask", "@newMeeting" press that chip once the
    //          utterance before has been heard.
    //  start:  "" (On), "commands" (Commands only), "@newMeeting" (the chip pressed while idle).
    //  notes / tasks / meetings: the words of each stored row, oldest first; the number of the utterance
    //          (0-based, counting chips) that each holds is in `sources`, in the order notes, tasks,
    //          meetings.
    void unitsAsSpoken_data() {
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QStringList>("tasks");
        QTest::addColumn<QStringList>("meetings");
        QTest::addColumn<QList<int>>("sources");
        QTest::newRow("dictation with new note")
            << QStringList{kFirst, "new note", kSecond} << "" << QStringList{kFirst, kSecond} << QStringList{}
            << QStringList{} << QList<int>{0, 2};
        QTest::newRow("new task buy milk end task")
            << QStringList{kSecond, "new task buy milk end task"} << "" << QStringList{kSecond}
            << QStringList{"buy milk"} << QStringList{} << QList<int>{0, 1};
        QTest::newRow("new meeting ... end meeting")
            << QStringList{"new meeting", kThird, "end meeting"} << "" << QStringList{} << QStringList{}
            << QStringList{kThird} << QList<int>{1};
        QTest::newRow("chip new note while recording")
            << QStringList{kFirst, "@newDictation", kSecond} << "" << QStringList{kFirst, kSecond}
            << QStringList{} << QStringList{} << QList<int>{0, 2};
        QTest::newRow("chip new task while recording")
            << QStringList{kFirst, "@newTask", kSecond} << "" << QStringList{kFirst} << QStringList{kSecond}
            << QStringList{} << QList<int>{0, 2};
        QTest::newRow("chip new meeting while recording")
            << QStringList{kFirst, "@newMeeting", kSecond} << "" << QStringList{kFirst} << QStringList{}
            << QStringList{kSecond} << QList<int>{0, 2};
        QTest::newRow("chip new meeting while idle")
            << QStringList{kSecond} << "@newMeeting" << QStringList{} << QStringList{} << QStringList{kSecond}
            << QList<int>{0};
        QTest::newRow("commands only: no dictated text, commands still act")
            << QStringList{kFirst, "new note", kSecond} << "commands" << QStringList{kSecond} << QStringList{}
            << QStringList{} << QList<int>{2};
    }
    void unitsAsSpoken() {
        QVERIFY2(hasFlite(), kNoFlite);
        QFETCH(QStringList, spoken);
        QFETCH(QString, start);
        QFETCH(QStringList, notes);
        QFETCH(QStringList, tasks);
        QFETCH(QStringList, meetings);
        QFETCH(QList<int>, sources);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        QStringList utterances;
        QList<int> utteranceOf; // index in `spoken` -> index in `utterances`, -1 for a chip
        for (const QString& s : spoken) {
            utteranceOf << (s.startsWith('@') ? -1 : int(utterances.size()));
            if (!s.startsWith('@')) utterances << s;
        }
        const QString mic = dir.filePath("mic.wav");
        const auto audio = speak(utterances, mic, dir.path());
        QVERIFY(audio);

        RecordingRig rig({dir.filePath("docs"), mic, false, false});
        rig.setEngine(SttEngine::phoneOffline);
        if (start == "commands")
            rig.await(rig.controller->beginCommandListeningAsync());
        else if (start == "@newMeeting")
            rig.await(rig.controller->triggerUnitActionAsync(UnitAction::newMeeting));
        else
            rig.await(rig.controller->beginRecordingAsync());
        QVERIFY(rig.controller->isRecording());
        QVERIFY(rig.onDevice);
        const QString sessionAudio = rig.onDevice->audioPath();

        for (qsizetype i = 0; i < spoken.size(); ++i) {
            if (utteranceOf[i] >= 0) continue;
            // The chip is pressed once the utterance before it has been heard and shown.
            const qsizetype before = utteranceOf[i - 1];
            playTo(rig, audio->spans[before].second + 900);
            const UnitAction action = spoken[i] == "@newTask"      ? UnitAction::newTask
                                      : spoken[i] == "@newMeeting" ? UnitAction::newMeeting
                                                                   : UnitAction::newDictation;
            rig.await(rig.controller->triggerUnitActionAsync(action));
        }
        playTo(rig, audio->totalMs());
        rig.stopAndFinish();
        const int units = int(notes.size() + tasks.size() + meetings.size());
        rig.rowsWhen([&](const QList<Recording>& rows) {
            return std::count_if(rows.begin(), rows.end(), [](const Recording& r) {
                       return !r.kind.isEmpty() && !r.audioPath.isEmpty();
                   }) == units;
        });

        const QList<Recording> gotNotes = rig.rowsOfKind("dictation");
        const QList<Recording> gotTasks = rig.rowsOfKind("task");
        const QList<Recording> gotMeetings = rig.rowsOfKind("meeting");
        QCOMPARE(wordsOfRows(gotNotes), plain(notes));
        QCOMPARE(wordsOfRows(gotTasks), plain(tasks));
        QCOMPARE(wordsOfRows(gotMeetings), plain(meetings));

        // One session row with the whole audio; each unit a stretch of it that holds its own words.
        const QList<Recording> session = rig.rowsOfKind(QString());
        QCOMPARE(session.size(), 1);
        QCOMPARE(session[0].audioPath, sessionAudio);
        const QByteArray sessionPcm = checkedWavPcm(sessionAudio);
        QVERIFY(audio->pcm.startsWith(sessionPcm) && sessionPcm.size() >= audio->pcm.size() - 32 * 100);
        const QList<Recording> unitRows = gotNotes + gotTasks + gotMeetings;
        for (qsizetype i = 0; i < unitRows.size(); ++i) {
            const Recording& r = unitRows[i];
            QVERIFY2(!r.audioPath.isEmpty(), qPrintable(r.kind));
            const auto slice = spanIn(sessionPcm, checkedWavPcm(r.audioPath));
            const auto words = audio->spans[utteranceOf[sources[i]]];
            qInfo().noquote() << r.kind << spanText(slice) << "words" << spanText(words);
            QVERIFY2(slice.first >= 0 && slice.first <= words.first + 300 &&
                         slice.second >= words.second - 300,
                     qPrintable(r.kind + " " + spanText(slice) + " words " + spanText(words)));
            // Notes that follow each other hold only their own words (a note stays open while a task or
            // meeting is dictated, so its audio spans them).
            for (qsizetype j = 0; tasks.isEmpty() && meetings.isEmpty() && j < audio->spans.size(); ++j) {
                if (j == utteranceOf[sources[i]]) continue;
                const auto other = audio->spans[j];
                const qint64 overlap =
                    std::min(slice.second, other.second) - std::max(slice.first, other.first);
                QVERIFY2(overlap < (other.second - other.first) / 2 || utterances[j].split(' ').size() <= 2,
                         qPrintable(r.kind + " " + spanText(slice) + " holds " + utterances[j]));
            }
        }
    }

    // "send this to Claude" and "play my listening list" act as on Deepgram: the recording ends by itself,
    // the text before the command is kept, and the request goes out (here to the build's stand-in inbox).
    void assistantAndListeningCommands_data() {
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<bool>("commandsOnly");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QString>("request"); // "assistant" or "listening"
        QTest::newRow("send this to claude")
            << QStringList{kFirst, "send this to claude"} << false << QStringList{kFirst} << "assistant";
        QTest::newRow("play my listening list, commands only")
            << QStringList{"play my listening list"} << true << QStringList{} << "listening";
    }
    void assistantAndListeningCommands() {
        QVERIFY2(hasFlite(), kNoFlite);
        QFETCH(QStringList, spoken);
        QFETCH(bool, commandsOnly);
        QFETCH(QStringList, notes);
        QFETCH(QString, request);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const auto audio = speak(spoken, mic, dir.path());
        QVERIFY(audio);
        RecordingRig rig({dir.filePath("docs"), mic, false, false});
        rig.setEngine(SttEngine::phoneOffline);
        if (commandsOnly)
            rig.await(rig.controller->beginCommandListeningAsync());
        else
            rig.await(rig.controller->beginRecordingAsync());
        QVERIFY(rig.controller->isRecording());
        RecordingSideStates* side = rig.controller->sideStates();
        const int plays = side->playListeningRequest();
        playTo(rig, audio->totalMs());
        QVERIFY(rig.driveUntil(
            [&] { return !rig.controller->isRecording() && rig.controller->finishingCount() == 0; }));
        if (request == "assistant")
            QVERIFY(rig.driveUntil([&] { return !side->assistantSendNotice().isEmpty(); }));
        else
            QCOMPARE(side->playListeningRequest(), plays + 1);
        rig.await(rig.controller->whenFinished());
        QCOMPARE(wordsOfRows(rig.rowsOfKind("dictation")), plain(notes));
    }

    // A fresh install: two sentences with a spoken "new paragraph" between them become one stored note with a
    // paragraph break, word for word as spoken. The session's row exists from the start (a kill keeps it
    // with its audio), the level meter moves, and the live box shows the words as they are heard.
    void onDeviceNoteWithParagraph() {
        QVERIFY2(hasFlite(), kNoFlite);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const QString spoken = kFirst + ". new paragraph. " + kSecond;
        const auto audio = speak({spoken}, mic, dir.path());
        QVERIFY(audio);
        const auto speech = audio->spans[0];

        RecordingRig rig({dir.filePath("docs"), mic, false, false});
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        QVERIFY(!rig.deepgram && rig.onDevice);
        // The session's row is written as the capture opens, with its audio file.
        const QList<Recording> atStart = rig.rowsOfKind(QString());
        QCOMPARE(atStart.size(), 1);
        QCOMPARE(atStart[0].audioPath, rig.onDevice->audioPath());
        QVERIFY(QFile::exists(atStart[0].audioPath));

        QStringList drafts;
        QObject::connect(rig.controller->sideStates(), &RecordingSideStates::realtimeDraftChanged,
                         rig.controller.get(),
                         [&] { drafts << rig.controller->sideStates()->realtimeDraft(); });
        playTo(rig, speech.first + 1500);
        QVERIFY(rig.controller->sideStates()->micSignalSeen());
        QVERIFY(rig.controller->sideStates()->micLevel() > 0.01);
        QVERIFY2(std::any_of(drafts.begin(), drafts.end(),
                             [](const QString& d) { return d.contains("remember"); }),
                 qPrintable(drafts.join(" | ")));
        playTo(rig, audio->totalMs());
        QVERIFY2(rig.editor->text().endsWith("ten"), qPrintable(rig.editor->text()));
        rig.stopAndFinish();
        rig.rowsWhen([](const QList<Recording>& rows) {
            return rows.size() == 2 && std::all_of(rows.begin(), rows.end(),
                                                   [](const Recording& r) { return !r.audioPath.isEmpty(); });
        });

        const QString expected = polishTranscript(applyVoiceCommands(kFirst + " new paragraph " + kSecond));
        QVERIFY(expected.contains(kParagraphSep));
        const QList<Recording> notes = rig.rowsOfKind("dictation");
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0].transcript, expected);
        // The session row keeps the whole text too.
        const QList<Recording> session = rig.rowsOfKind(QString());
        QCOMPARE(session.size(), 1);
        QCOMPARE(session[0].id, atStart[0].id);
        QCOMPARE(session[0].transcript, expected);
        const QByteArray sessionPcm = checkedWavPcm(session[0].audioPath);
        QVERIFY(!sessionPcm.isEmpty() && audio->pcm.startsWith(sessionPcm));
        // The row written at the start gets the length of its audio at the stop.
        QCOMPARE(session[0].durationMs, qint64(sessionPcm.size() / 32));
        // The note's slice holds its words: it is placed by how far the recognised text reaches in the audio.
        const auto note = spanIn(sessionPcm, checkedWavPcm(notes[0].audioPath));
        qInfo().noquote() << "note" << spanText(note) << "speech" << spanText(speech);
        QVERIFY2(note.first >= 0 && note.first <= speech.first, qPrintable(spanText(note)));
        QVERIFY2(note.second >= speech.second - 300 && note.second <= sessionPcm.size() / 32,
                 qPrintable(spanText(note)));
    }

    // The microphone goes away after the first sentence (unplugged): the loss is shown after 4 s, the capture
    // is reopened with back-off as on the streaming engines, and once the device is back its words continue
    // the same note and the same session audio; recognition never ends.
    void lostMicrophoneIsReopenedAndTheWordsGoOn() {
        QVERIFY2(hasFlite(), kNoFlite);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const auto first = speak({kFirst}, mic, dir.path());
        QVERIFY(first);

        RecordingRig rig({dir.filePath("docs"), mic, false, false});
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        playTo(rig, first->totalMs());
        QCOMPARE(rig.editor->text(), kFirst);
        QVERIFY(QFile::remove(mic));
        RecordingSideStates* side = rig.controller->sideStates();
        for (int i = 0; i < 160 && !side->micLost(); ++i) {
            rig.time.advance(100);
            pumpEvents(2);
        }
        QVERIFY(side->micLost());
        QVERIFY(rig.controller->isRecording());
        rig.time.advance(10000); // reopening fails while the device is gone
        pumpEvents(2);

        const auto second = speak({kSecond}, dir.filePath("second.wav"), dir.path());
        QVERIFY(second);
        QVERIFY(QFile::rename(dir.filePath("second.wav"), mic));
        const qint64 before = rig.onDevice->recordedAudio();
        QVERIFY(rig.driveUntil([&] { return rig.onDevice->recordedAudio() > before; }, 30000));
        playTo(rig, before + second->totalMs());
        QVERIFY(!side->micLost());
        QCOMPARE(rig.editor->text(), kFirst + " " + kSecond);
        rig.stopAndFinish();
        const QList<Recording> notes = rig.rowsOfKind("dictation");
        QCOMPARE(notes.size(), 1);
        QCOMPARE(plainWords(notes[0].transcript), plainWords(kFirst + " " + kSecond));
        const QByteArray sessionPcm = checkedWavPcm(rig.rowsOfKind(QString()).value(0).audioPath);
        QVERIFY(sessionPcm.startsWith(first->pcm.left(first->pcm.size() - 32 * 100)));
        QVERIFY(sessionPcm.indexOf(second->pcm.mid(16000, 32000)) > first->pcm.size() - 32 * 100);
    }

    // A note closed while the microphone stays open (the caret moved into another note) is stored with the
    // audio of its own words; the next note holds the words said after it, with their audio.
    void noteClosedMidRecordingKeepsItsAudio() {
        QVERIFY2(hasFlite(), kNoFlite);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const auto audio = speak({kFirst, kSecond}, mic, dir.path(), 1500);
        QVERIFY(audio);

        RecordingRig rig({dir.filePath("docs"), mic, false, false});
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        playTo(rig, audio->spans[0].second + 900);
        QCOMPARE(rig.editor->text(), kFirst);
        rig.controller->setLiveAppendSink("another-note", [](const QString&) {});
        QVERIFY(pumpUntil([&] { return rig.units->units().size() == 1; }, 10000));
        rig.controller->claimLiveNoteFocus();
        playTo(rig, audio->totalMs());
        QCOMPARE(rig.editor->boxText(), kSecond);
        rig.stopAndFinish();
        rig.rowsWhen([](const QList<Recording>& rows) {
            return rows.size() == 3 && std::all_of(rows.begin(), rows.end(),
                                                   [](const Recording& r) { return !r.audioPath.isEmpty(); });
        });

        const QList<Recording> notes = rig.rowsOfKind("dictation");
        QCOMPARE(notes.size(), 2);
        QCOMPARE(notes[0].transcript, polishTranscript(kFirst));
        QCOMPARE(notes[1].transcript, polishTranscript(kSecond));
        const QByteArray sessionPcm = checkedWavPcm(rig.rowsOfKind(QString()).value(0).audioPath);
        const auto one = spanIn(sessionPcm, checkedWavPcm(notes[0].audioPath));
        const auto two = spanIn(sessionPcm, checkedWavPcm(notes[1].audioPath));
        qInfo().noquote() << "notes" << spanText(one) << spanText(two);
        QVERIFY2(one.first >= 0 && one.first <= 500 && one.second >= audio->spans[0].second - 300 &&
                     one.second <= audio->spans[1].first,
                 qPrintable(spanText(one)));
        QVERIFY2(two.first >= audio->spans[0].second - 300 && two.first <= audio->spans[1].first &&
                     two.second >= audio->spans[1].second - 300,
                 qPrintable(spanText(two)));
    }
};

QTEST_GUILESS_MAIN(TestRecordingOnDevice)
#include "tst_recording_on_device.moc"
