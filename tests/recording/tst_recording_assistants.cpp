// The assistants at the end of a real recording on the on-device engine (flite speech through the virtual
// microphone, PocketSphinx hearing it): a spoken meeting gets its title from the local model (the loopback
// Ollama fake, no OpenAI key), and "send this to Claude" files one inbox row for upload.

#include "app/assistant_services.h"
#include "data/backend/backend_client.h"
#include "fakes/ollama_server.h"
#include "recording/recording_rig.h"
#include "speech/tst_pocketsphinx_flite.h"

#include <QJsonDocument>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {
// Each test opens with QVERIFY2(hasFlite(), kNoFlite), so without flite it fails with this message
// instead of being skipped.
const char* kNoFlite = "flite is not installed (Debian package flite, installed by scripts/install-deps.sh): "
                       "the on-device end-to-end tests speak their fixtures with it";
// The spoken body of every recording: transcripts and the inbox message are compared against it
// word by word through plainWords, and the Ollama responder checks the prompt for its word
// "plumber".
const QString kWords = "call the plumber about the kitchen sink";

// The utterances with 1.2 s of silence between them into a WAV file; its length in ms, or 0.
qint64 speak(const QStringList& utterances, const QString& path, const QString& workDir) {
    // The file is 500 ms of silence, the utterances with 1200 ms between them, then 1000 ms of
    // silence.
    QByteArray pcm = silence16k(500);
    for (qsizetype i = 0; i < utterances.size(); ++i) {
        const auto speech = fliteSpeech16k(utterances[i], workDir);
        // A single utterance flite cannot speak makes the whole result 0, which every test rejects
        // with QVERIFY(totalMs > 0).
        if (!speech) return 0;
        if (i > 0) pcm += silence16k(1200);
        pcm += *speech;
    }
    pcm += silence16k(1000);
    // At 16 kHz with 16-bit mono samples a millisecond is 32 bytes, so the 500 ms lead alone is
    // 16000 bytes.
    return writeAll(path, pcm16ToWav(pcm, 16000)) ? pcm.size() / 32 : 0;
}

// Plays the microphone on manual time to its end, letting the decoder keep up.
void playAll(RecordingRig& rig, qint64 totalMs) {
    // rig.onDevice is a QPointer filled by the rig's recorder factory, so the loop also ends once
    // the recorder is destroyed.
    while (rig.onDevice && rig.onDevice->recordedAudio() < totalMs) {
        const qint64 before = rig.onDevice->recordedAudio();
        rig.time.advance(20);
        // Waits up to 5 s of real time for the step's audio to arrive and for the decoder's
        // backlog to fall under 100 ms, so PocketSphinx keeps up with the real-time pace.
        pumpUntil([&] { return !rig.onDevice || (rig.onDevice->recordedAudio() > before && rig.onDevice->pendingAudioMs() < 100); },
                  5000);
        // A step that brings no new audio ends the loop, so a microphone that has stopped
        // delivering cannot keep it running.
        if (rig.onDevice && rig.onDevice->recordedAudio() == before) break;
    }
}
} // namespace

class TestRecordingAssistants : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolateHome(); }

    void meetingTitledByTheLocalModel() {
        QVERIFY2(hasFlite(), kNoFlite);
        OllamaServer ollama;
        QVERIFY(ollama.listen());
        ollama.setResponder([](const QJsonObject& request) {
            // The meeting's words reach the model; it answers in the JSON it was asked for.
            return request.value("prompt").toString().contains("plumber") ? QString(R"({"title": "Kitchen Sink Repair."})")
                                                                          : QString(R"({"title": "Wrong Text"})");
        });
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const qint64 totalMs = speak({"new meeting", kWords, "end meeting"}, mic, dir.path());
        QVERIFY(totalMs > 0);
        // No Deepgram key and no fake service; the microphone plays at real-time pace on manual
        // time.
        RigOptions options{dir.filePath("docs"), mic, false, false};
        options.assistants = true;
        // Points the local model at the loopback fake instead of its default address.
        RecordingRig rig(options, {"QUORLIN_OLLAMA_DEFAULT_URL=" + ollama.baseUrl().toString()});
        // The on-device engine makes the factory build an OnDeviceRecorder, which playAll needs in
        // rig.onDevice.
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        playAll(rig, totalMs);
        rig.stopAndFinish();
        // rowsWhen gives up after 10 s of manual time and still returns the rows, so a missing
        // title fails the checks below.
        const QList<Recording> rows = rig.rowsWhen([](const QList<Recording>& all) {
            return std::any_of(all.begin(), all.end(), [](const Recording& r) { return r.title.contains("Kitchen"); });
        });
        QList<Recording> meetings;
        for (const Recording& r : rows)
            if (r.kind == "meeting") meetings << r;
        QCOMPARE(meetings.size(), 1);
        // The model answered "Kitchen Sink Repair." but the stored title has no final period and
        // is prefixed with "Meeting · HH:MM — ".
        static const QRegularExpression titled("^Meeting · \\d\\d:\\d\\d — Kitchen Sink Repair$");
        QVERIFY2(titled.match(meetings[0].title).hasMatch(), qPrintable(meetings[0].title));
        QCOMPARE(plainWords(meetings[0].transcript).join(' '), plainWords(kWords).join(' '));
        // value(0) yields an empty object when no generate request was made, so the checks fail
        // instead of reading out of range.
        const QJsonObject sent = ollama.generateRequests().value(0);
        QCOMPARE(sent.value("format").toString(), QString("json"));
        QCOMPARE(sent.value("stream"), QJsonValue(false));
        QCOMPARE(ollama.problems(), QStringList());
    }

    // The user renames the meeting while its title is being made: the user's title stays.
    void renamedMeetingKeepsTheUsersTitle() {
        QVERIFY2(hasFlite(), kNoFlite);
        OllamaServer ollama;
        QVERIFY(ollama.listen());
        // The first generate request gets no answer until releaseHeld, which leaves time for the
        // rename.
        ollama.enqueue(OllamaServer::Answer::held());
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const qint64 totalMs = speak({"new meeting", kWords, "end meeting"}, mic, dir.path());
        QVERIFY(totalMs > 0);
        RigOptions options{dir.filePath("docs"), mic, false, false};
        options.assistants = true;
        RecordingRig rig(options, {"QUORLIN_OLLAMA_DEFAULT_URL=" + ollama.baseUrl().toString()});
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        playAll(rig, totalMs);
        // Only the stop is awaited here: the title request is still held, and whenFinished is
        // awaited after its release.
        rig.await(rig.controller->endRecordingAsync());
        // One held request means the title is being made and the meeting row exists.
        QVERIFY(rig.driveUntil([&] { return ollama.http().heldCount() == 1; }, 5000));
        const QList<Recording> meetings = rig.rowsOfKind("meeting");
        QCOMPARE(meetings.size(), 1);
        TranscriptUpdate rename;
        rename.title = "Plumbing call";
        rig.services->recordings().updateTranscript(meetings[0].id, meetings[0].transcript, rename);
        // The model's title arrives after the rename and must not replace it.
        QVERIFY(ollama.releaseHeld(R"({"title": "Kitchen Sink Repair"})"));
        rig.await(rig.controller->whenFinished(), 60000);
        QCOMPARE(rig.rowsOfKind("meeting").value(0).title, QString("Plumbing call"));
    }

    // A dictation ending in "send this to Claude": signed in, one inbox row queued for upload and the notice;
    // signed out, no row and the sign-in notice.
    void sendThisToClaude_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("notice");
        QTest::newRow("signed in") << true << "✓ Sent to Claude";
        QTest::newRow("signed out") << false << "Sign in to sync to send to Claude";
    }
    void sendThisToClaude() {
        QVERIFY2(hasFlite(), kNoFlite);
        QFETCH(bool, signedIn);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("docs");
        const QString mic = dir.filePath("mic.wav");
        const qint64 totalMs = speak({kWords, "send this to claude"}, mic, dir.path());
        QVERIFY(totalMs > 0);
        RigOptions options{dir.filePath("docs"), mic, false, false};
        options.assistants = true;
        // Backend settings so the backend client can initialize; whether the user is signed in
        // depends only on the session stored below.
        RecordingRig rig(options, {"QUORLIN_SUPABASE_URL=http://127.0.0.1:9", "QUORLIN_SUPABASE_ANON_KEY=anon"});
        BackendClient& backend = rig.services->backend();
        runSync(backend.initialize());
        // The inbox row must carry this session's user id, "user-7".
        if (signedIn) runSync(backend.storeSession(BackendSession{"access", "refresh", 0, "user-7", "a@example.com"}));
        rig.setEngine(SttEngine::phoneOffline);
        rig.start();
        RecordingSideStates* side = rig.controller->sideStates();
        playAll(rig, totalMs);
        // The spoken "send this to claude" ends the recording itself, so the test drives time
        // until it stops and its finish is done.
        QVERIFY(rig.driveUntil([&] { return !rig.controller->isRecording() && rig.controller->finishingCount() == 0; }));
        QVERIFY(rig.driveUntil([&] { return !side->assistantSendNotice().isEmpty(); }));
        QCOMPARE(side->assistantSendNotice(), notice);
        rig.await(rig.controller->whenFinished());

        AppDatabase& db = rig.services->database();
        const SqlRows inbox = db.getAll("SELECT message, source, user_id FROM claude_inbox");
        QCOMPARE(int(inbox.size()), signedIn ? 1 : 0);
        // Rows in ps_crud that mention claude_inbox make up the upload queue; signed in, there is
        // exactly one, a PUT.
        const SqlRows queued = db.getAll("SELECT data FROM ps_crud WHERE data LIKE '%\"claude_inbox\"%'");
        QCOMPARE(int(queued.size()), signedIn ? 1 : 0);
        if (!signedIn) return;
        // The message holds only the dictation, without the command words.
        QCOMPARE(plainWords(inbox[0].value(0).toString()).join(' '), plainWords(kWords).join(' '));
        QCOMPARE(inbox[0].value(1).toString(), QString("quorlin"));
        QCOMPARE(inbox[0].value(2).toString(), QString("user-7"));
        const QJsonObject entry = QJsonDocument::fromJson(queued[0].value(0).toByteArray()).object();
        QCOMPARE(entry.value("op").toString(), QString("PUT"));
        QCOMPARE(entry.value("data").toObject().value("source").toString(), QString("quorlin"));
    }
};

QTEST_GUILESS_MAIN(TestRecordingAssistants)
#include "tst_recording_assistants.moc"
