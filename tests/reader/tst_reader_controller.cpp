// The reader's state machine against a voice that speaks on manual time: order, the end-of-queue loop,
// pause and resume in the middle of a recording, skipping at the ends, the library changing under it, a
// recording that starts, and a missing voice.

#include "core/scheduler.h"
#include "fakes/fake_reader_source.h"
#include "fakes/fake_speech_engine.h"
#include "features/reader/reader_controller.h"
#include "support/run_sync.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {
const QString kLoop = QString::fromUtf8(readerqueue::kLoopAnnouncement);
}

class TestReaderController : public QObject {
    Q_OBJECT
    std::unique_ptr<ManualTime> _time;
    std::unique_ptr<FakeSpeechEngine> _engine;
    std::unique_ptr<FakeReaderSource> _source;
    std::unique_ptr<ReaderSettings> _settings;
    std::unique_ptr<ReaderController> _reader;
    int _endRecordingCalls = 0;

    // Runs manual time until the voice has begun its `total`-th utterance.
    void runUntilSaid(int total) {
        for (int step = 0; step < 100'000 && !(_engine->said.size() >= total && _engine->speaking()); ++step)
            _time->advance(10);
        QCOMPARE(_engine->said.size(), qsizetype(total));
    }
    int start(QList<ReaderQueueItem> items) {
        _source->items = std::move(items);
        return runSync(_reader->startListeningList());
    }

private slots:
    void init() {
        _time = std::make_unique<ManualTime>();
        _engine = std::make_unique<FakeSpeechEngine>(*_time);
        _source = std::make_unique<FakeReaderSource>();
        _settings = std::make_unique<ReaderSettings>(nullptr);
        ReaderController::Deps deps;
        deps.engine = _engine.get();
        deps.source = _source.get();
        deps.scheduler = _time.get();
        deps.settings = _settings.get();
        _endRecordingCalls = 0;
        deps.endRecording = [this]() -> QCoro::Task<> {
            ++_endRecordingCalls;
            _reader->setRecordingActive(false);
            co_return;
        };
        _reader = std::make_unique<ReaderController>(std::move(deps));
    }
    void cleanup() {
        _reader.reset();
        _settings.reset();
        _source.reset();
        _engine.reset();
        _time.reset();
    }

    // Each recording in order, title then text, a piece at a time; at the end the announcement, then the
    // queue read again from the top; the loop ends when the rebuilt queue is empty.
    void readsInOrderAndLoops() {
        QCOMPARE(start({queueItem("a", "First one. Second one."), queueItem("b", "Bee."), queueItem("c", "Sea.")}), 3);
        QCOMPARE(_reader->status(), ReaderController::Status::playing);
        QCOMPARE(_reader->currentId(), QString("a"));
        runUntilSaid(6);
        QCOMPARE(_engine->said, (QStringList{"A.", "First one.", "Second one.", "B.", "Bee.", "C."}));
        QCOMPARE(_reader->currentId(), QString("c"));
        runUntilSaid(8);
        QCOMPARE(_engine->said.mid(6), (QStringList{"Sea.", kLoop}));
        QVERIFY(_reader->announcing());
        _source->items = {queueItem("b", "Bee.")}; // what the list holds when it comes round again
        runUntilSaid(9);
        QCOMPARE(_engine->said.last(), QString("B."));
        QCOMPARE(_reader->total(), 1);
        QCOMPARE(_reader->index(), 0);
        runUntilSaid(11); // "Bee.", the announcement
        _source->items = {};
        while (_engine->speaking()) _time->advance(10);
        QCOMPARE(_reader->status(), ReaderController::Status::idle);
        QCOMPARE(_reader->total(), 0);
    }

    // Pausing stops the voice mid-recording and resuming goes on from the sentence that was being read, not
    // from the top of the recording.
    void pauseAndResumeKeepThePlace() {
        start({queueItem("a", "One. Two. Three."), queueItem("b", "Other.")});
        runUntilSaid(3); // "A.", "One.", "Two." begun
        QCOMPARE(_engine->speakingNow(), QString("Two."));
        _reader->pause();
        QCOMPARE(_reader->status(), ReaderController::Status::paused);
        QVERIFY(!_engine->speaking());
        _time->advance(60'000);
        QCOMPARE(_engine->said.size(), 3); // nothing more while paused
        _reader->togglePlayPause();
        QCOMPARE(_reader->status(), ReaderController::Status::playing);
        QCOMPARE(_engine->said.last(), QString("Two."));
        runUntilSaid(6);
        QCOMPARE(_engine->said.mid(4), (QStringList{"Three.", "B."}));

        // Paused in the silence between two recordings: resume moves on to the next one.
        start({queueItem("a", "Only."), queueItem("b", "Next.")});
        runUntilSaid(8);
        while (_engine->speaking()) _time->advance(10);
        _reader->pause();
        _time->advance(ReaderController::kGapMs * 2);
        QCOMPARE(_reader->currentId(), QString("a"));
        _reader->resume();
        QCOMPARE(_reader->currentId(), QString("b"));
        QCOMPARE(_engine->said.last(), QString("B."));
    }

    void skippingWrapsAtTheEnds_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("expected");
        QTest::newRow("next at the last") << "next" << 2 << 0;
        QTest::newRow("previous at the first") << "previous" << 0 << 2;
        QTest::newRow("next in the middle") << "next" << 1 << 2;
        QTest::newRow("previous in the middle") << "previous" << 1 << 0;
        QTest::newRow("jump elsewhere") << "jump1" << 2 << 1;
    }
    void skippingWrapsAtTheEnds() {
        QFETCH(QString, action);
        QFETCH(int, from);
        QFETCH(int, expected);
        start({queueItem("a", "Ay."), queueItem("b", "Bee."), queueItem("c", "Sea.")});
        if (from > 0) _reader->jumpTo(from);
        QCOMPARE(_reader->index(), from);
        const int stopsBefore = _engine->stops;
        if (action == "next") _reader->next();
        else if (action == "previous") _reader->previous();
        else _reader->jumpTo(1);
        QCOMPARE(_reader->index(), expected);
        QCOMPARE(_reader->status(), ReaderController::Status::playing);
        QVERIFY(_engine->stops > stopsBefore);
        QCOMPARE(_engine->speakingNow(), _reader->items()[expected].title + ".");
    }

    void jumpToTheCurrentOrOutsideDoesNothing() {
        start({queueItem("a", "Ay."), queueItem("b", "Bee.")});
        const qsizetype said = _engine->said.size();
        _reader->jumpTo(0);
        _reader->jumpTo(5);
        _reader->jumpTo(-1);
        QCOMPARE(_engine->said.size(), said);
        QCOMPARE(_reader->index(), 0);
    }

    // The recording being read is deleted (or taken off the list): the voice stops and the one that took its
    // place is read from its beginning; when it was the last, the end is announced; when none is left the
    // reader stops.
    void currentRecordingLeavesTheQueue() {
        start({queueItem("a", "Ay."), queueItem("b", "Bee one. Bee two."), queueItem("c", "Sea.")});
        _reader->next();
        runUntilSaid(3); // "A.", "B.", "Bee one." begun
        QCOMPARE(_engine->speakingNow(), QString("Bee one."));
        _source->setItems({queueItem("a", "Ay."), queueItem("c", "Sea.")});
        QCOMPARE(_reader->currentId(), QString("c"));
        QCOMPARE(_reader->index(), 1);
        QCOMPARE(_engine->speakingNow(), QString("C."));

        _source->setItems({queueItem("a", "Ay.")});
        QVERIFY(_reader->announcing());
        QCOMPARE(_engine->speakingNow(), kLoop);

        QSignalSpy messages(_reader.get(), &ReaderController::message);
        _source->setItems({});
        QCOMPARE(_reader->status(), ReaderController::Status::idle);
        QVERIFY(!_engine->speaking());
        QCOMPARE(messages.size(), 1);

        // While paused the place moves to the next one without speaking.
        start({queueItem("a", "Ay."), queueItem("b", "Bee.")});
        _reader->pause();
        const qsizetype said = _engine->said.size();
        _source->setItems({queueItem("b", "Bee.")});
        QCOMPARE(_reader->currentId(), QString("b"));
        QCOMPARE(_reader->status(), ReaderController::Status::paused);
        QCOMPARE(_engine->said.size(), said);
        _reader->resume();
        QCOMPARE(_engine->said.last(), QString("B."));
    }

    // Recordings added or moved elsewhere in the queue, or an edit of the current text, leave the voice where
    // it is; the queue's order and the index follow.
    void queueChangesAroundTheCurrentOne() {
        start({queueItem("a", "Ay."), queueItem("b", "One. Two. Three.")});
        _reader->next();
        runUntilSaid(3); // "A.", "B.", "One."
        const int stops = _engine->stops;
        _source->setItems({queueItem("new", "Fresh."), queueItem("a", "Ay."), queueItem("b", "One. Second edit. Third edit.")});
        QCOMPARE(_engine->stops, stops);
        QCOMPARE(_reader->index(), 2);
        QCOMPARE(_reader->total(), 3);
        QCOMPARE(_engine->speakingNow(), QString("One."));
        runUntilSaid(5);
        QCOMPARE(_engine->said.mid(_engine->said.size() - 2), (QStringList{"Second edit.", "Third edit."}));
        QCOMPARE(_reader->queue()->rowCount(), 3);
    }

    // Nothing starts while a recording runs; a recording that starts pauses the reader where it is; it does
    // not go on by itself, and not while the recording runs.
    void recordingComesFirst() {
        _reader->setRecordingActive(true);
        QCOMPARE(start({queueItem("a", "Ay. Ay again.")}), 0);
        QCOMPARE(_reader->status(), ReaderController::Status::idle);
        QVERIFY(_engine->said.isEmpty());

        _reader->setRecordingActive(false);
        QCOMPARE(start({queueItem("a", "Ay. Ay again."), queueItem("b", "Bee.")}), 2);
        runUntilSaid(2); // "A.", "Ay."
        _reader->setRecordingActive(true);
        QCOMPARE(_reader->status(), ReaderController::Status::paused);
        QVERIFY(!_engine->speaking());
        QSignalSpy messages(_reader.get(), &ReaderController::message);
        _reader->resume();
        QCOMPARE(_reader->status(), ReaderController::Status::paused);
        QCOMPARE(messages.value(0).value(0).toString(), QString(ReaderController::kStopRecordingFirst));
        _reader->next(); // moves the place only
        QCOMPARE(_reader->currentId(), QString("b"));
        QVERIFY(!_engine->speaking());
        _reader->setRecordingActive(false);
        QCOMPARE(_reader->status(), ReaderController::Status::paused);
        _reader->resume();
        QCOMPARE(_engine->speakingNow(), QString("B."));

        // "Play all" while recording ends the recording first, then reads.
        _reader->stop();
        _reader->setRecordingActive(true);
        _source->items = {queueItem("a", "Ay.")};
        QCOMPARE(runSync(_reader->playListeningListNow()), QString());
        QCOMPARE(_endRecordingCalls, 1);
        QCOMPARE(_reader->status(), ReaderController::Status::playing);
    }

    // No voice or no sound: nothing starts and the reason is given; a voice that fails mid-read pauses the
    // reader with a message, and it can go on once speaking works again.
    void withoutSpeechOutput() {
        _engine->setAvailable(false);
        _source->items = {queueItem("a", "Ay.")};
        QVERIFY(!_reader->canPlay());
        QCOMPARE(runSync(_reader->playListeningListNow()), _engine->unavailableReason());
        QCOMPARE(_reader->status(), ReaderController::Status::idle);
        QVERIFY(_engine->said.isEmpty());

        _engine->setAvailable(true);
        QVERIFY(_reader->canPlay());
        QCOMPARE(start({queueItem("a", "Ay. Two.")}), 1);
        QSignalSpy messages(_reader.get(), &ReaderController::message);
        _engine->fail("Playback: No audio device available");
        QCOMPARE(_reader->status(), ReaderController::Status::paused);
        QCOMPARE(messages.value(0).value(0).toString(), QString("Reading paused: Playback: No audio device available"));
        _reader->resume();
        QCOMPARE(_engine->speakingNow(), QString("A."));
    }

    void nothingToRead() {
        _source->items = {};
        QCOMPARE(runSync(_reader->playListeningListNow()), QString(ReaderController::kNothingInList));
        QCOMPARE(runSync(_reader->playFolderNow("f1")), QString(ReaderController::kNothingInFolder));
        QCOMPARE(_source->openedWith, (QStringList{"", "f1"}));
        QCOMPARE(_reader->status(), ReaderController::Status::idle);
        _reader->next();
        _reader->togglePlayPause();
        QCOMPARE(_reader->status(), ReaderController::Status::idle);
    }

    // One recording from its page is read once, without the end-of-queue loop; its button stops, resumes
    // and starts it again.
    void oneRecordingFromItsPage() {
        _source->items = {queueItem("r", "Only this. And this.")};
        QCOMPARE(runSync(_reader->startRecording("r")), 1);
        QCOMPARE(_source->openedWith.last(), QString("recording:r"));
        QCOMPARE(_reader->singleId(), QString("r"));
        QVERIFY(_reader->folderId().isEmpty());
        runUntilSaid(3);
        while (_engine->speaking()) _time->advance(10);
        _time->advance(ReaderController::kGapMs);
        QCOMPARE(_reader->status(), ReaderController::Status::idle);
        QVERIFY(!_engine->said.contains(kLoop));

        _reader->toggleRecording("r");
        QTRY_COMPARE(_reader->status(), ReaderController::Status::playing);
        _reader->pause();
        _reader->toggleRecording("r");
        QCOMPARE(_reader->status(), ReaderController::Status::playing);
        _reader->toggleRecording("r");
        QCOMPARE(_reader->status(), ReaderController::Status::idle);
    }

    void settingsReachTheVoice() {
        _settings->setRate(0.3);
        QCOMPARE(_engine->rateSet, 0.3);
        _settings->setVoice("Bob");
        QCOMPARE(_engine->voiceName(), QString("Bob"));
        QCOMPARE(_reader->voiceDescription(), QString("Bob (fake)"));
    }
};

QTEST_GUILESS_MAIN(TestReaderController)
#include "tst_reader_controller.moc"
