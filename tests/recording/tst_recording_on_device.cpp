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
        QVERIFY(writeFliteWav(mic, {first + ". new paragraph. " + second}, 1500, dir.path()));

        RecordingRig rig({dir.filePath("docs"), mic, false, true});
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        QVERIFY(!rig.deepgram);
        // The whole file is heard: the live note box ends with the last word of the second sentence.
        PlatformSpeechTranscriber& speech = rig.services->platformSpeech();
        QElapsedTimer spent;
        spent.start();
        while (!rig.editor->text().endsWith("ten") && spent.elapsed() < 240000) {
            if (speech.restartPending()) {
                rig.time.advance(PlatformSpeechTranscriber::kRestartDelayMs);
                rig.time.advance(PlatformSpeechTranscriber::kRelistenDelayMs);
            }
            pumpUntil([&] { return rig.editor->text().endsWith("ten") || speech.restartPending(); }, 200);
        }
        QVERIFY2(rig.editor->text().endsWith("ten"), qPrintable(rig.editor->text()));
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
        const QByteArray notePcm = checkedWavPcm(notes[0].audioPath);
        QVERIFY(!notePcm.isEmpty() && sessionPcm.indexOf(notePcm) >= 0);
    }

};

QTEST_GUILESS_MAIN(TestRecordingOnDevice)
#include "tst_recording_on_device.moc"
