// A recording end to end on a fresh install: no keys, no network, the on-device engine. The virtual
// microphone plays flite speech into the application's recorder, PocketSphinx recognises it, and the test
// reads the stored note.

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
                       "the on-device end-to-end test speaks its fixture with it";

// Runs the recording until `done`, moving manual time over the recognizer's restart delays.
bool recordUntil(RecordingRig& rig, const std::function<bool()>& done) {
    PlatformSpeechTranscriber& speech = rig.services->platformSpeech();
    QElapsedTimer spent;
    spent.start();
    while (!done() && spent.elapsed() < 240000) {
        if (speech.restartPending()) {
            rig.time.advance(PlatformSpeechTranscriber::kRestartDelayMs);
            rig.time.advance(PlatformSpeechTranscriber::kRelistenDelayMs);
        }
        pumpUntil([&] { return done() || speech.restartPending(); }, 200);
    }
    return done();
}

// Where `part` lies in `whole`, in milliseconds of 16 kHz audio: [from, to).
std::pair<qint64, qint64> spanIn(const QByteArray& whole, const QByteArray& part) {
    const qsizetype at = whole.indexOf(part);
    if (at < 0 || part.isEmpty()) return {-1, -1};
    return {at / 32, (at + part.size()) / 32};
}

QString spanText(std::pair<qint64, qint64> span) {
    return QString("[%1, %2) ms").arg(span.first).arg(span.second);
}
} // namespace

class TestRecordingOnDevice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolateHome(); }

    // A fresh install: no keys, no network, the on-device engine. Two sentences with a spoken "new paragraph"
    // between them become one stored note with a paragraph break, word for word as spoken.
    void onDeviceNoteWithParagraph() {
        if (!hasFlite()) QSKIP(kNoFlite);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString first = "please remember to buy milk and bread tomorrow morning";
        const QString second = "the meeting with the design team starts at ten";
        const QString mic = dir.filePath("mic.wav");
        const QString spoken = first + ". new paragraph. " + second;
        QVERIFY(writeFliteWav(mic, {spoken}, 1500, dir.path()));
        const auto speech = fliteSpeech16k(spoken, dir.path());
        QVERIFY(speech);
        const qint64 speechFromMs = 500, speechToMs = 500 + speech->size() / 32; // writeFliteWav's lead

        RecordingRig rig({dir.filePath("docs"), mic, false, true});
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        QVERIFY(!rig.deepgram);
        // The whole file is heard: the live note box ends with the last word of the second sentence.
        QVERIFY2(recordUntil(rig, [&] { return rig.editor->text().endsWith("ten"); }),
                 qPrintable(rig.editor->text()));
        rig.stopAndFinish();
        // The note's audio slice is cut after its row is written, by work nobody waits for.
        rig.rowsWhen([](const QList<Recording>& rows) {
            return rows.size() == 2 &&
                   std::all_of(rows.begin(), rows.end(), [](const Recording& r) { return !r.audioPath.isEmpty(); });
        });

        const QString expected = polishTranscript(applyVoiceCommands(first + " new paragraph " + second));
        QVERIFY(expected.contains(kParagraphSep));
        const QList<Recording> notes = rig.rowsOfKind("dictation");
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0].transcript, expected);
        // The session row keeps the recognizer's whole text too.
        const QList<Recording> session = rig.rowsOfKind(QString());
        QCOMPARE(session.size(), 1);
        QCOMPARE(session[0].transcript, expected);
        // Both keep what the microphone played: the session row all of it, the note its stretch.
        const QByteArray micPcm = checkedWavPcm(mic);
        const QByteArray sessionPcm = checkedWavPcm(session[0].audioPath);
        QVERIFY(!sessionPcm.isEmpty() && micPcm.startsWith(sessionPcm));
        // The note's slice holds its words: it is placed by how far the recognizer's text reaches in the
        // audio, not by the (manual) wall clock, which hardly moved while the words were recognised.
        const auto note = spanIn(sessionPcm, checkedWavPcm(notes[0].audioPath));
        qInfo().noquote() << "note" << spanText(note) << "speech" << spanText({speechFromMs, speechToMs});
        QVERIFY2(note.first >= 0 && note.first <= speechFromMs, qPrintable(spanText(note)));
        QVERIFY2(note.second >= speechToMs - 300 && note.second <= sessionPcm.size() / 32,
                 qPrintable(spanText(note)));
    }

    // A note closed while the microphone stays open (the caret moved into another note) is stored with the
    // audio of its own words, cut from the recording's file as it grows; the next note holds the words said
    // after it, with their audio.
    void noteClosedMidRecordingKeepsItsAudio() {
        if (!hasFlite()) QSKIP(kNoFlite);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString first = "please remember to buy milk and bread tomorrow morning";
        const QString second = "the meeting with the design team starts at ten";
        const auto firstPcm = fliteSpeech16k(first, dir.path());
        const auto secondPcm = fliteSpeech16k(second, dir.path());
        QVERIFY(firstPcm && secondPcm);
        const int gapMs = 1500;
        const QString mic = dir.filePath("mic.wav");
        QVERIFY(writeFliteWav(mic, {first, second}, gapMs, dir.path()));
        const qint64 firstEndMs = 500 + firstPcm->size() / 32;
        const qint64 secondFromMs = firstEndMs + gapMs, secondEndMs = secondFromMs + secondPcm->size() / 32;

        RecordingRig rig({dir.filePath("docs"), mic, false, true});
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        PlatformSpeechTranscriber& speech = rig.services->platformSpeech();
        // The pause after the first sentence ends its listening session; the next one waits for the restart.
        QVERIFY2(recordUntil(rig, [&] { return speech.restartPending() && rig.editor->text() == first; }),
                 qPrintable(rig.editor->text()));
        rig.controller->setLiveAppendSink("another-note", [](const QString&) {});
        QVERIFY(pumpUntil([&] { return rig.units->units().size() == 1; }, 10000));
        rig.controller->claimLiveNoteFocus();
        QVERIFY2(recordUntil(rig, [&] { return rig.editor->boxText() == second; }),
                 qPrintable(rig.editor->text()));
        rig.stopAndFinish();
        rig.rowsWhen([](const QList<Recording>& rows) {
            return rows.size() == 3 && std::all_of(rows.begin(), rows.end(),
                                                   [](const Recording& r) { return !r.audioPath.isEmpty(); });
        });

        const QList<Recording> notes = rig.rowsOfKind("dictation");
        QCOMPARE(notes.size(), 2);
        QCOMPARE(notes[0].transcript, polishTranscript(first));
        QCOMPARE(notes[1].transcript, polishTranscript(second));
        const QList<Recording> session = rig.rowsOfKind(QString());
        QCOMPARE(session.size(), 1);
        const QByteArray sessionPcm = checkedWavPcm(session[0].audioPath);
        QVERIFY(!sessionPcm.isEmpty() && checkedWavPcm(mic).startsWith(sessionPcm));
        // Each note's audio holds its sentence and not the other's.
        const auto one = spanIn(sessionPcm, checkedWavPcm(notes[0].audioPath));
        const auto two = spanIn(sessionPcm, checkedWavPcm(notes[1].audioPath));
        qInfo().noquote() << "notes" << spanText(one) << spanText(two) << "sentences end at" << firstEndMs
                          << "and" << secondEndMs << "ms";
        QVERIFY2(one.first >= 0 && one.first <= 500 && one.second >= firstEndMs - 300 &&
                     one.second <= secondFromMs,
                 qPrintable(spanText(one)));
        QVERIFY2(two.first >= firstEndMs - 300 && two.first <= secondFromMs &&
                     two.second >= secondEndMs - 300,
                 qPrintable(spanText(two)));
    }
};

QTEST_GUILESS_MAIN(TestRecordingOnDevice)
#include "tst_recording_on_device.moc"
