// PlatformSpeechTranscriber's session handling over a scripted recognizer: restarts on the injected
// scheduler, folding and overlap removal, the routine error list, stop and dispose.

#include "core/scheduler.h"
#include "data/speech/ondevice/ondevice_speech_error.h"
#include "data/speech/ondevice/platform_speech_transcriber.h"
#include "data/transcript/transcript_markers.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// Plays the platform's part: the test says when a session hears words, ends or fails.
class ScriptedRecognizer final : public SpeechRecognizer {
    Q_OBJECT
public:
    std::optional<QString> initFailure; // initialize() throws this
    bool available = true;
    std::optional<QString> listenFailure;
    int initializeCalls = 0;
    int listenCalls = 0;
    int stopCalls = 0;
    std::optional<QString> finalOnStop; // words the recognizer still delivers while stopping

    Scheduler* slowInit = nullptr; // initialize() takes 300 ms on this scheduler (a model loading)

    QCoro::Task<bool> initialize() override {
        ++initializeCalls;
        if (slowInit) co_await slowInit->sleep(300);
        if (initFailure) throw OnDeviceSpeechError(*initFailure);
        co_return available;
    }
    QCoro::Task<> listen(ListenRequest) override {
        ++listenCalls;
        if (listenFailure) throw OnDeviceSpeechError(*listenFailure);
        _listening = true;
        emit status("listening");
        co_return;
    }
    QCoro::Task<> stop() override {
        ++stopCalls;
        if (finalOnStop) emit result(*finalOnStop, true);
        const bool was = std::exchange(_listening, false);
        if (was) emit status("done");
        co_return;
    }
    bool isListening() const override { return _listening; }

    void hear(const QString& words) { emit result(words, false); }
    // The session ends by itself after a pause: its final words, then "notListening".
    void endSession(const QString& words) {
        if (!words.isEmpty())
            emit result(words, true);
        else
            emit error("error_no_match", false);
        _listening = false;
        emit status("notListening");
    }
    void fail(const QString& text, bool permanent) { emit error(text, permanent); }

private:
    bool _listening = false;
};

struct Rig {
    ManualTime time;
    ScriptedRecognizer* recognizer;
    PlatformSpeechTranscriber transcriber;
    QStringList transcripts;
    QStringList errors;
    Rig()
        : recognizer(new ScriptedRecognizer),
          transcriber(std::unique_ptr<SpeechRecognizer>(recognizer), time) {
        QObject::connect(&transcriber, &SpeechTranscriber::transcriptStream,
                         [this](const QString& t) { transcripts << t; });
        QObject::connect(&transcriber, &SpeechTranscriber::errorStream, [this](const QString& e) { errors << e; });
    }
    void start() {
        runSync(transcriber.start(false));
        QCoreApplication::processEvents(); // the listen coroutine is started detached
    }
    // One session: partial results, the final words and the restart 600 + 150 ms later.
    void session(const QStringList& partials, const QString& finalWords) {
        QVERIFY(recognizer->isListening());
        for (const QString& p : partials) recognizer->hear(p);
        recognizer->endSession(finalWords);
        time.advance(PlatformSpeechTranscriber::kRestartDelayMs + PlatformSpeechTranscriber::kRelistenDelayMs);
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestPlatformSpeech : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    void overlapRemoval_data() {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("overlap");
        QTest::addColumn<int>("skipped");
        QTest::newRow("two words repeated") << "we should meet on Tuesday" << "on Tuesday at ten"
                                            << "at ten" << 2 << 0;
        QTest::newRow("one garbled head word") << "we should meet on Tuesday" << "uh on Tuesday at ten"
                                               << "at ten" << 2 << 1;
        QTest::newRow("three garbled head words") << "meet on Tuesday" << "a b c on Tuesday at ten" << "at ten"
                                                  << 2 << 3;
        QTest::newRow("four garbled head words: kept whole")
            << "we should meet on Tuesday" << "uh um er ah on Tuesday at ten" << "uh um er ah on Tuesday at ten"
            << 0 << 0;
        QTest::newRow("case and punctuation ignored") << "See you on Tuesday." << "on tuesday, at ten"
                                                      << "at ten" << 2 << 0;
        QTest::newRow("longest overlap wins") << "the cat sat on the mat" << "on the mat and the dog"
                                              << "and the dog" << 3 << 0;
        QTest::newRow("whole next text repeated") << "buy milk" << "buy milk" << "" << 2 << 0;
        QTest::newRow("no common words") << "buy milk" << "call mum" << "call mum" << 0 << 0;
        QTest::newRow("empty previous") << "" << "call mum" << "call mum" << 0 << 0;
        QTest::newRow("blank next") << "buy milk" << "  " << "  " << 0 << 0;
        QTest::newRow("spaces collapse after a hit") << "a b" << "b   c \t d" << "c d" << 1 << 0;
        // Every white space of transcript text separates words, not only the ASCII ones.
        const QString spaces[] = {QString(QChar(0x00A0)), QString(QChar(0x2028)), QString(QChar(0x2029)),
                                  QString(QChar(0x3000)), QString(QChar(0xFEFF)), QString(QChar(0x202F))};
        for (const QString& sp : spaces)
            QTest::newRow(qPrintable(QString("repeat split by U+%1").arg(sp[0].unicode(), 4, 16, QChar('0'))))
                << "meet on" + sp + "Tuesday" << "on" + sp + "Tuesday at" + sp + "ten" << "at ten" << 2 << 0;
    }
    void overlapRemoval() {
        QFETCH(QString, previous);
        QFETCH(QString, next);
        const PrefixOverlap r = stripPrefixOverlap(previous, next);
        QTEST(r.text, "kept");
        QTEST(r.overlapWords, "overlap");
        QTEST(r.skippedHeadWords, "skipped");
    }

    // Partial results stream the whole text; a session's end folds it and the next one starts only after
    // 600 + 150 ms on the injected clock; the repeated words of a new session are dropped.
    void sessionsRestartAndStitch() {
        Rig rig;
        rig.start();
        QCOMPARE(rig.recognizer->listenCalls, 1);
        rig.recognizer->hear("we should");
        rig.recognizer->hear("we should meet on Tuesday");
        rig.recognizer->endSession("we should meet on Tuesday");
        QVERIFY(rig.transcriber.restartPending());
        rig.time.advance(599);
        QCOMPARE(rig.recognizer->listenCalls, 1);
        rig.time.advance(1);
        QVERIFY(!rig.transcriber.restartPending());
        rig.time.advance(149);
        QCOMPARE(rig.recognizer->listenCalls, 1);
        rig.time.advance(1);
        QCoreApplication::processEvents();
        QCOMPARE(rig.recognizer->listenCalls, 2);

        rig.recognizer->hear("on Tuesday");
        rig.recognizer->hear("on Tuesday at ten");
        QCOMPARE(rig.transcripts,
                 QStringList({"we should", "we should meet on Tuesday", "we should meet on Tuesday",
                              "we should meet on Tuesday", "we should meet on Tuesday at ten"}));
        QCOMPARE(runSync(rig.transcriber.stop()), QString("we should meet on Tuesday at ten"));
        QCOMPARE(rig.recognizer->stopCalls, 1);
        QVERIFY(rig.errors.isEmpty());
    }

    // Voice commands become markers in every snapshot and in the final text.
    void commandsBecomeMarkers() {
        Rig rig;
        rig.start();
        rig.session({"buy milk new"}, "buy milk new paragraph");
        rig.session({}, "call mum end task");
        QCOMPARE(rig.transcripts.last(),
                 QString("buy milk") + kParagraphSep + "call mum" + kTaskClose);
        QCOMPARE(runSync(rig.transcriber.stop()), rig.transcripts.last());
    }

    // A session that ends without a final result (only partials) is folded by the restart.
    void restartFoldsAnUnfinishedSession() {
        Rig rig;
        rig.start();
        rig.recognizer->hear("buy milk");
        rig.recognizer->endSession(""); // error_no_match: routine, not shown
        rig.time.advance(750);
        QCoreApplication::processEvents();
        QCOMPARE(rig.recognizer->listenCalls, 2);
        rig.recognizer->hear("call mum");
        QCOMPARE(rig.transcripts.last(), QString("buy milk call mum"));
        QVERIFY(rig.errors.isEmpty());
    }

    // Stop during the restart delay yields the text so far, and no new session starts afterwards.
    void stopDuringRestartDelay() {
        Rig rig;
        rig.start();
        rig.recognizer->endSession("buy milk");
        rig.time.advance(300);
        QCOMPARE(runSync(rig.transcriber.stop()), QString("buy milk"));
        rig.time.advance(5000);
        QCoreApplication::processEvents();
        QCOMPARE(rig.recognizer->listenCalls, 1);
        QVERIFY(!rig.transcriber.restartPending());
        // ... and also not when stop comes between the two delays.
        Rig second;
        second.start();
        second.recognizer->endSession("call mum");
        second.time.advance(650);
        QCOMPARE(runSync(second.transcriber.stop()), QString("call mum"));
        second.time.advance(5000);
        QCoreApplication::processEvents();
        QCOMPARE(second.recognizer->listenCalls, 1);
    }

    // A stop while the first start still loads the model ends that recording: it never starts listening.
    void stopWhileLoading() {
        Rig rig;
        rig.recognizer->slowInit = &rig.time;
        bool started = false;
        auto starting = [](PlatformSpeechTranscriber& t, bool& done) -> QCoro::Task<> {
            co_await t.start(true);
            done = true;
        }(rig.transcriber, started);
        QCOMPARE(runSync(rig.transcriber.stop()), QString());
        rig.time.advance(300);
        QCoreApplication::processEvents();
        QVERIFY(started);
        QCOMPARE(rig.recognizer->listenCalls, 0);
        QVERIFY(!rig.transcriber.isActive());
        // The model stays loaded: the next start listens at once.
        rig.start();
        QCOMPARE(rig.recognizer->listenCalls, 1);
    }

    // Words the recognizer delivers while it stops are part of the final text.
    void stopKeepsTheLastFinalResult() {
        Rig rig;
        rig.start();
        rig.session({}, "we should meet");
        rig.recognizer->hear("meet on");
        rig.recognizer->finalOnStop = QString("meet on Tuesday");
        QCOMPARE(runSync(rig.transcriber.stop()), QString("we should meet on Tuesday"));
    }

    void errors_data() {
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<bool>("permanent");
        QTest::addColumn<QString>("shown");
        for (const char* routine :
             {"error_no_match", "error_speech_timeout", "error_no_speech", "error_client", "error_busy"})
            QTest::newRow(routine) << routine << false << "";
        QTest::newRow("network") << "error_network" << false << "STT error: error_network (permanent: false)";
        QTest::newRow("microphone lost") << "The microphone was unplugged." << true
                                         << "STT error: The microphone was unplugged. (permanent: true)";
    }
    void errors() {
        QFETCH(QString, errorText);
        QFETCH(bool, permanent);
        QFETCH(QString, shown);
        Rig rig;
        rig.start();
        rig.recognizer->fail(errorText, permanent);
        QCOMPARE(rig.errors, shown.isEmpty() ? QStringList() : QStringList{shown});
    }

    // A model that cannot load is reported with its message, then the start refuses; the failure is not
    // remembered, so a later start asks again. An answer of "unavailable" is remembered.
    void unavailableRecognizer() {
        Rig rig;
        rig.recognizer->initFailure = QString("The on-device speech model is not installed.");
        rig.start();
        QCOMPARE(rig.errors, QStringList({"Speech recognition unavailable: The on-device speech model is not "
                                          "installed.",
                                          "Speech recognizer never initialized"}));
        QCOMPARE(rig.recognizer->listenCalls, 0);
        QVERIFY(!rig.transcriber.isActive());
        rig.recognizer->initFailure.reset();
        rig.start();
        QCOMPARE(rig.recognizer->listenCalls, 1);

        Rig absent;
        absent.recognizer->available = false;
        QVERIFY(!runSync(absent.transcriber.initialize()));
        QVERIFY(!runSync(absent.transcriber.initialize()));
        QCOMPARE(absent.recognizer->initializeCalls, 1);
        absent.start();
        QCOMPARE(absent.errors, QStringList({"Speech recognizer never initialized"}));
    }

    void listenFailureIsShown() {
        Rig rig;
        rig.recognizer->listenFailure = QString("No microphone is available.");
        rig.start();
        QCOMPARE(rig.errors, QStringList({"Could not start transcription: No microphone is available."}));
    }

    // A second recording starts from an empty text.
    void startResetsTheText() {
        Rig rig;
        rig.start();
        rig.session({}, "first recording");
        QCOMPARE(runSync(rig.transcriber.stop()), QString("first recording"));
        rig.start();
        rig.recognizer->hear("second");
        QCOMPARE(rig.transcripts.last(), QString("second"));
        QCOMPARE(runSync(rig.transcriber.stop()), QString("second"));
    }

    void disposeClosesTheStreams() {
        Rig rig;
        QSignalSpy closed(&rig.transcriber, &SpeechTranscriber::streamsClosed);
        rig.start();
        rig.recognizer->hear("words");
        const qsizetype before = rig.transcripts.size();
        rig.transcriber.dispose();
        QCoreApplication::processEvents();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(rig.recognizer->stopCalls, 1);
        rig.recognizer->hear("more words");
        rig.recognizer->fail("error_network", true);
        QCOMPARE(rig.transcripts.size(), before);
        QVERIFY(rig.errors.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPlatformSpeech)
#include "tst_platform_speech.moc"
