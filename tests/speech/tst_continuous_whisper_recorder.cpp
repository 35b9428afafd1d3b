// The continuous Whisper recorder on the virtual microphone and the manual clock: one AAC clip per session
// (or per 3 hours), transcribed once closed.

#include "tst_chunked_whisper_recorder__support.h"

#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/diagnostics/error_log.h"
#include "data/speech/chunked/continuous_whisper_recorder.h"
#include "data/speech/whisper/whisper_client.h"
#include "data/transcript/transcript_markers.h"
#include "fakes/openai_transcription_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quorlin;
using namespace quorlin::test;

namespace {
// Member order matters: the recorder is declared after the audio recorder it is given, so it is
// destroyed first, and the manual clock outlives both.
struct Session {
    QTemporaryDir docs;
    ManualTime time;
    ScriptedTranscriber scripted{time};
    RecorderProbe probe;
    std::unique_ptr<AppAudioRecorder> audio;
    std::unique_ptr<ContinuousWhisperRecorder> recorder;

    // The PCM is written as a WAV file that the virtual microphone plays in step with manual time
    // (not fast, not looping), so capture ends when the file does. With no transcriber given, the
    // scripted one is used. clipReachesTheTranscriptionUpload passes the real client here instead.
    // The manual clock fills both time arguments of each constructor.
    explicit Session(const QByteArray& pcm, Transcriber* transcriber = nullptr) {
        const QString mic = docs.filePath("mic.wav");
        putFile(mic, pcm16ToWav(pcm));
        AudioRecorderOptions options;
        options.recordingsDir = docs.filePath("recordings");
        options.virtualMic = VirtualMicSettings{mic, /*fast*/ false, /*loop*/ false};
        audio = std::make_unique<AppAudioRecorder>(options, time, time);
        recorder = std::make_unique<ContinuousWhisperRecorder>(
            ContinuousWhisperRecorder::Config{"sk-test", "gpt-4o-transcribe"}, probe.callbacks(time), *audio,
            transcriber ? *transcriber : scripted, time, time);
    }
    // Cancelling here stops any capture a test left open before the members it uses are torn down.
    ~Session() {
        if (recorder) runSync(recorder->cancel());
    }
    // Each .m4a file in the recordings folder is one clip the recorder began, so the count checks
    // how many files were opened.
    QStringList clips() const { return QDir(docs.filePath("recordings")).entryList({"*.m4a"}, QDir::Files); }
};
} // namespace

// Each test builds its own Session. initTestCase points FormatLog at a temporary folder so
// traceLines has a file to read.
class TestContinuousWhisperRecorder : public QObject {
    Q_OBJECT
    QTemporaryDir _logs;

private slots:
    void initTestCase() {
        isolateHome();
        runSync(FormatLog::instance().init(_logs.path()));
    }

    // Stopping at 5 s of a 10 s microphone shows that the clip length comes from manual time, not
    // from the file's length. Nothing is uploaded until drain, and the delivered text is polished
    // ("new paragraph" becomes kParagraphSep).
    void shortSessionYieldsOneClipAfterStop() {
        Session s(speech(10));
        s.scripted.uploadMs = 2000;
        s.scripted.replies = {ScriptedTranscriber::text("Buy milk new paragraph call mum")};
        runSync(s.recorder->start());
        QVERIFY(s.audio->isRecordingToFile());
        advance(s.time, 5000);
        QCOMPARE(s.scripted.calls.size(), 0); // nothing is sent while the microphone is open
        runSync(s.recorder->stopCapture());
        QVERIFY(!s.audio->isRecording());
        // The upload takes 2000 ms of manual time, so the clock must move while drain runs.
        // runWithTime does this, where runSync would not.
        runWithTime(s.time, s.recorder->drain());

        QCOMPARE(s.clips().size(), 1);
        const QString clip = s.docs.filePath("recordings/" + s.clips().first());
        QCOMPARE(s.scripted.calls.size(), 1);
        QCOMPARE(s.scripted.calls[0].path, clip);
        QCOMPARE(s.scripted.calls[0].prompt, QString());
        QCOMPARE(s.probe.segAudio, (QList<std::pair<QString, qint64>>{{clip, 5000}}));
        QCOMPARE(s.probe.appended.size(), 1);
        QVERIFY(s.probe.appended[0].contains(kParagraphSep)); // polished
        QCOMPARE(s.probe.segTranscripts,
                 (QList<std::pair<QString, QString>>{{"rec-0", s.probe.appended[0]}}));
        QVERIFY(QFile::exists(clip)); // the audio is the recording's
        QVERIFY(traceLines("SESSION").last().contains(
            "record start (whisper, continuous AAC 16kbps, split @ 3h)"));
    }

    // Every 3 hours the file is closed, queued and a new one begun; the second clip carries the first's text
    // as its prompt.
    void rollsOverEveryThreeHours() {
        Session s(speech(2));
        s.scripted.replies = {ScriptedTranscriber::text("First three hours."),
                              ScriptedTranscriber::text("And the rest.")};
        runSync(s.recorder->start());
        advance(s.time, 3000); // the microphone file ends after 2 s; the clock runs on
        // Calling time.advance directly jumps to 20 ms before the roll without 20 ms steps through
        // about three hours. The next advance of 40 ms crosses the roll and ends 20 ms past it.
        s.time.advance(ContinuousWhisperRecorder::kRollEveryMs - 3000 - 20);
        QCOMPARE(s.scripted.calls.size(), 0);
        advance(s.time, 40);
        // Closing the clip and starting its upload needs queued work and a file write to finish,
        // so the check retries instead of reading at once.
        QTRY_COMPARE(s.scripted.calls.size(), 1);
        QTRY_VERIFY(s.audio->isRecordingToFile()); // the next clip has begun
        QCOMPARE(s.probe.segAudio.size(), 1);
        // The first clip is reported as the full roll interval, even though the microphone file
        // ran out after 2 s.
        QCOMPARE(s.probe.segAudio[0].second, ContinuousWhisperRecorder::kRollEveryMs);
        advance(s.time, 4000);
        runSync(s.recorder->stopCapture());
        runWithTime(s.time, s.recorder->drain());

        QCOMPARE(s.clips().size(), 2);
        QCOMPARE(s.scripted.calls.size(), 2);
        QVERIFY(s.scripted.calls[0].path != s.scripted.calls[1].path);
        QCOMPARE(s.scripted.calls[1].prompt, QString("First three hours."));
        // The second clip began at about the roll and ran for the 4000 ms advanced after it. The
        // 40 ms tolerance covers the steps around the roll.
        QVERIFY(qAbs(s.probe.segAudio[1].second - 4000) <= 40);
        QCOMPARE(s.probe.appended, (QStringList{"First three hours.", "And the rest."}));
    }

    // After a cancel, the open clip is deleted, nothing is uploaded or delivered, and a later
    // stopCapture reports no audio.
    void cancelDeletesTheClipAndDeliversNothing() {
        Session s(speech(10));
        runSync(s.recorder->start());
        advance(s.time, 3000);
        QCOMPARE(s.clips().size(), 1);
        runSync(s.recorder->cancel());
        runWithTime(s.time, s.recorder->drain());
        QVERIFY(s.clips().isEmpty());
        QVERIFY(!s.audio->isRecording());
        QCOMPARE(s.scripted.calls.size(), 0);
        QVERIFY(s.probe.appended.isEmpty());
        runSync(s.recorder->stopCapture()); // after cancel: nothing
        QVERIFY(s.probe.segAudio.isEmpty());
    }

    // A failed upload raises onClipFailed once, delivers no text, keeps the clip file and logs its
    // path.
    void failedClipKeepsItsAudio() {
        Session s(speech(10));
        s.scripted.replies = {ScriptedTranscriber::fail(WhisperException("Could not reach OpenAI: timeout"))};
        runSync(s.recorder->start());
        advance(s.time, 3000);
        runSync(s.recorder->stopCapture());
        runWithTime(s.time, s.recorder->drain());
        QCOMPARE(s.probe.clipFailures, 1);
        QVERIFY(s.probe.appended.isEmpty());
        // value(0) yields an empty pair when no audio was reported, so the test fails on the
        // existence check instead of indexing past the end.
        const QString clip = s.probe.segAudio.value(0).first;
        QVERIFY(QFile::exists(clip));
        const LogEntry last = ErrorLog::instance().entries().last();
        QCOMPARE(last.tag, QString("ContinuousWhisper"));
        QCOMPARE(last.message, "Clip failed to transcribe (audio kept at " + clip + ")");
    }

    // The clip as it is uploaded: the real client sends the fragmented file to the loopback fake.
    void clipReachesTheTranscriptionUpload() {
        // The loopback fake accepts only the key "sk-test" and holds one queued answer.
        OpenAiTranscriptionServer server;
        QVERIFY(server.listen());
        server.setAcceptedKey("sk-test");
        server.enqueue(TranscriptionAnswer::text("Hello there."));
        QNetworkAccessManager network;
        QtScheduler scheduler;
        WhisperClient client(network, scheduler,
                             WhisperClient::Config{server.baseUrl(), "https://billing.test", {}});
        Session s(speech(10), &client);
        runSync(s.recorder->start());
        advance(s.time, 4000);
        runSync(s.recorder->stopCapture());
        // The real client uploads over the network rather than on manual time, so drain runs under
        // runSync, not runWithTime.
        runSync(s.recorder->drain(), 30000);

        QCOMPARE(server.requestCount(), 1);
        const TranscriptionRequest& request = server.requests().first();
        QVERIFY2(request.problems.isEmpty(), qPrintable(request.problems.join("; ")));
        const QString clip = s.probe.segAudio.value(0).first;
        QCOMPARE(request.fileName, QFileInfo(clip).fileName().toUtf8());
        QCOMPARE(request.fileSize, QFileInfo(clip).size());
        // In an MP4-family file, the first four bytes give the size of the first box and the next
        // four give its type, "ftyp".
        QCOMPARE(request.fileHead.mid(4, 4), QByteArray("ftyp"));
        QCOMPARE(request.fields.value("model"), QString("gpt-4o-transcribe"));
        QCOMPARE(s.probe.appended, QStringList{"Hello there."});
    }
};

// A .moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestContinuousWhisperRecorder)
#include "tst_continuous_whisper_recorder.moc"
