// What a stopped session still does while it finishes: the live note box lets go of the finished note, words
// that arrive late go to the note they were dictated into, and blank notes are cleaned up only after the
// pending saves.

#include "session/tst_recording_controller__fixture.h"

#include "support/test_env.h"

#include <QJSEngine>

using namespace quorlin;
using namespace quorlin::test;

namespace {
const QString B = marker(kDictationBoundary);

QStringList transcriptsOf(const QList<ControllerFixture::Row>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.transcript;
    return out;
}
} // namespace

class TestSessionAfterStop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    // After the stop the open note becomes a card and the box is empty, whatever the engine.
    void liveBoxIsClearedOnceItsNoteIsACard_data() {
        QTest::addColumn<bool>("onDevice");
        QTest::newRow("streaming engine") << false;
        QTest::newRow("on-device engine") << true;
    }
    void liveBoxIsClearedOnceItsNoteIsACard() {
        QFETCH(bool, onDevice);
        ControllerFixture f;
        if (onDevice) f.setEngine(SttEngine::phoneOffline);
        f.start();
        f.chunk("the last words"); // the on-device engine delivers final chunks too
        QCOMPARE(f.editor.boxText(), QString("the last words"));
        f.stop();
        QCOMPARE(f.units.count(), 1);
        QCOMPARE(f.units.units()[0].text, QString("the last words"));
        QCOMPARE(f.editor.boxText(), QString());
        QCOMPARE(f.ctrl->liveTranscript(), QString());

        // The next recording starts with an empty box as before.
        f.start();
        QCOMPARE(f.editor.boxText(), QString());
        f.stop();
    }

    // Words that arrive during the finish, after Off, go to the note whose editor had the dictation, never
    // into a new note; when that note's card is gone they are added to the stored note.
    void lateWordsGoToTheFocusedNote_data() {
        QTest::addColumn<bool>("cardGone");
        QTest::newRow("card still shown") << false;
        QTest::newRow("card gone") << true;
    }
    void lateWordsGoToTheFocusedNote() {
        QFETCH(bool, cardGone);
        ControllerFixture f;
        f.start();
        f.chunk("first note" + B);
        f.settle();
        const auto stored = f.liveRows();
        QCOMPARE(stored.size(), 1);
        const QString rowId = stored[0].id;

        QJSEngine js;
        js.globalObject().setProperty("received", js.newArray());
        js.globalObject().setProperty("alive", true);
        // The card's function fails once its editor is gone, as a destroyed card's does.
        const QJSValue sink = js.evaluate(
            "(function (part) { if (!alive) throw new TypeError('field is null'); received.push(part) })");
        QVERIFY(sink.isCallable());
        f.ctrl->setLiveAppendSink(rowId, sink);
        f.settle();
        f.chunk("into the note");
        runSync(f.ctrl->endRecordingAsync());
        f.ctrl->clearLiveAppendSink(rowId); // the card lets go as the recording ends
        if (cardGone) js.globalObject().setProperty("alive", false);
        f.chunk("late words"); // while Deepgram settles
        f.finish();

        QCOMPARE(f.liveRows().size(), 1); // no note of the late words
        const QJSValue got = js.globalObject().property("received");
        QCOMPARE(got.property("length").toInt(), cardGone ? 1 : 2);
        QCOMPARE(got.property(0).toString(), QString("into the note"));
        if (cardGone)
            QCOMPARE(f.liveRows()[0].transcript, QString("First note. Late words."));
        else
            QCOMPARE(got.property(1).toString(), QString("late words"));
        QCOMPARE(f.editor.boxText(), QString());
    }

    // A blank note that the user typed into just before Off keeps its text: the cleanup comes after the
    // card's delayed save, whether that save falls due during the finish or is still waiting at its end.
    void blankNoteTypedInTheLastMomentIsKept_data() {
        QTest::addColumn<qint64>("saveAfterMs"); // 0: saved only when the controller asks for pending edits
        QTest::newRow("save due during the finish") << qint64(1000);
        QTest::newRow("save still waiting") << qint64(0);
    }
    void blankNoteTypedInTheLastMomentIsKept() {
        QFETCH(qint64, saveAfterMs);
        ControllerFixture f;
        if (saveAfterMs > 0) f.nextDrainMs = 1500; // the engine's last words keep the finish running
        f.start();
        f.chunk(B);
        f.chunk(B);
        f.settle();
        const auto blank = f.liveRows();
        QCOMPARE(blank.size(), 1);
        QCOMPARE(blank[0].transcript, QString());
        const QString id = blank[0].id;
        auto save = [&f, id] { f.recordings.updateTranscript(id, "typed at the last second"); };
        TimerHandle timer;
        if (saveAfterMs > 0)
            timer = f.time.singleShot(saveAfterMs, nullptr, save);
        else
            QObject::connect(f.ctrl.get(), &RecordingController::editsFlushRequested, f.ctrl.get(), save);
        f.stop();
        QCOMPARE(transcriptsOf(f.liveRows()), QStringList{"Typed at the last second."});
        QCOMPARE(f.count("ROUTE", "blank_note_destroyed"), 0);
    }
};

QTEST_MAIN(TestSessionAfterStop)
#include "tst_session_after_stop.moc"
