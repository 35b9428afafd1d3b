// Quitting waits for the recording: the guard over a real controller and library on manual time.

#include "app/quit_guard.h"
#include "session/tst_recording_controller__fixture.h"
#include "support/test_env.h"

#include <QCloseEvent>
#include <QWindow>

using namespace quorlin;
using namespace quorlin::test;

namespace {
QStringList transcriptsOf(const QList<ControllerFixture::Row>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.transcript;
    return out;
}
} // namespace

constexpr qint64 kSlowDrainMs = 1500;

class TestQuitGuard : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    // Whatever the session is doing when the quit comes, the quit happens only once its rows are written, and
    // the notice appears only when the wait lasts longer than a moment.
    void quitWaitsForTheRecording_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("waits");
        QTest::newRow("nothing recorded") << "idle" << false;
        QTest::newRow("recording") << "recording" << true;
        QTest::newRow("stopped, still finishing") << "finishing" << true;
        QTest::newRow("stopped and finished") << "finished" << false;
    }
    void quitWaitsForTheRecording() {
        QFETCH(QString, when);
        QFETCH(bool, waits);
        ControllerFixture f;
        f.nextDrainMs = kSlowDrainMs; // the engine's last words take a while: the finish runs on
        int quits = 0;
        QuitGuard guard([&] { return f.ctrl.get(); }, f.time, [&] { ++quits; });
        if (when != "idle") {
            f.start();
            f.chunk("buy milk");
        }
        if (when == "finishing") runSync(f.ctrl->endRecordingAsync());
        if (when == "finished") f.stop();
        QCOMPARE(guard.mustWait(), waits);

        guard.requestQuit();
        if (!waits) {
            QCOMPARE(quits, 1);
            QVERIFY(!guard.noticeShown());
            return;
        }
        QCOMPARE(quits, 0);
        QVERIFY(!f.ctrl->isRecording());
        f.time.advance(QuitGuard::kNoticeAfterMs - 1);
        QVERIFY(!guard.noticeShown());
        f.time.advance(1);
        QVERIFY(guard.noticeShown());
        guard.requestQuit(); // asked again while waiting: still one quit, after the finish
        f.time.advance(kSlowDrainMs);
        runSync(f.ctrl->whenFinished());
        QCoreApplication::processEvents();
        QCOMPARE(quits, 1);
        const auto rows = f.liveRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].transcript, QString("Buy milk."));
    }

    // The end of the desktop session stores the recording at once and leaves the quitting to the session
    // manager.
    void sessionEndFinishesWithoutQuitting() {
        ControllerFixture f;
        int quits = 0;
        QuitGuard guard([&] { return f.ctrl.get(); }, f.time, [&] { ++quits; });
        f.start();
        f.chunk("call the bank");
        guard.finishForSessionEnd();
        QVERIFY(!f.ctrl->isRecording());
        f.finish();
        QCOMPARE(transcriptsOf(f.liveRows()), QStringList{"Call the bank."});
        QVERIFY(!guard.isQuitting());
        QCOMPARE(quits, 0);
        guard.requestQuit(); // the session manager's SIGTERM that follows
        QCOMPARE(quits, 1);
    }

    // A finish that never ends holds the quit back for the limit only.
    void quitIsBounded() {
        ControllerFixture f;
        int quits = 0;
        QuitGuard guard([&] { return f.ctrl.get(); }, f.time, [&] { ++quits; });
        f.start();
        QPromise<void> never;
        never.start();
        f.recorder()->stopGate = never.future();
        guard.requestQuit();
        f.time.advance(QuitGuard::kLimitMs - 1);
        QCOMPARE(quits, 0);
        f.time.advance(1);
        QCOMPARE(quits, 1);
        never.finish();
        QCoreApplication::processEvents();
        f.finish();
        QCOMPARE(quits, 1);
    }

    // A quit asked for while the start still waits becomes a stop as soon as the recording runs.
    void quitDuringTheStartStopsTheRecordingOnceItRuns() {
        ControllerFixture f;
        f.nextDrainMs = kSlowDrainMs; // the engine's last words take a while: the finish runs on
        int quits = 0;
        QuitGuard guard([&] { return f.ctrl.get(); }, f.time, [&] { ++quits; });
        f.syncPause->hold = true;
        f.ctrl->beginRecording();
        QCOMPARE(f.ctrl->phase(), RecordingPhase::requestingPermission);
        guard.requestQuit();
        f.time.advance(RecordingController::kSyncPauseWaitMs); // the start goes on without the sync pause
        QTRY_COMPARE(f.recorder() ? f.recorder()->stopCaptures : 0, 1);
        QVERIFY(!f.ctrl->isRecording());
        f.time.advance(kSlowDrainMs);
        runSync(f.ctrl->whenFinished());
        QCoreApplication::processEvents();
        QTRY_COMPARE(quits, 1);
    }

    // Closing the window while recording is held back and becomes the finishing quit; with nothing to wait
    // for the close goes through.
    void windowCloseIsHeldWhileRecording() {
        ControllerFixture f;
        f.nextDrainMs = kSlowDrainMs; // the engine's last words take a while: the finish runs on
        int quits = 0;
        QuitGuard guard([&] { return f.ctrl.get(); }, f.time, [&] { ++quits; });
        QWindow window;
        guard.watchWindow(&window);
        f.start();
        QCloseEvent held;
        QCoreApplication::sendEvent(&window, &held);
        QVERIFY(!held.isAccepted());
        QVERIFY(guard.isQuitting());
        QCloseEvent again;
        QCoreApplication::sendEvent(&window, &again);
        QVERIFY(!again.isAccepted());
        f.time.advance(kSlowDrainMs);
        runSync(f.ctrl->whenFinished());
        QCoreApplication::processEvents();
        QCOMPARE(quits, 1);

        ControllerFixture idle;
        QuitGuard idleGuard([&] { return idle.ctrl.get(); }, idle.time, [] {});
        QWindow other;
        idleGuard.watchWindow(&other);
        QCloseEvent free;
        QCoreApplication::sendEvent(&other, &free);
        QVERIFY(free.isAccepted());
    }
};

QTEST_MAIN(TestQuitGuard)
#include "tst_quit_guard.moc"
