// The detail sheet's player where no sound output can be reached: Play is off with a reason, and pressing it
// anyway leaves the app running. The player runs in a child process (no sound server in reach there), so a
// crash in the media backend shows as this test failing rather than as a lost test run.

#include "app/app_services.h"
#include "audio_test_fixtures.h"
#include "data/audio/wav_encoder.h"
#include "features/shared/card/unit_audio_player.h"
#include "pulse_test_server.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QDir>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using namespace quorlin::test;

namespace {

bool isChild() {
    return qEnvironmentVariableIsSet("QUORLIN_PLAYER_CHILD");
}

QQuickItem* findItem(QObject* root, const char* name) {
    return root->findChild<QQuickItem*>(QString::fromLatin1(name));
}

} // namespace

class TestUnitAudioPlayer : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

    // Runs the current test function again in a child process with these extra variables; the child's
    // verdict is this test's.
    void runChild(const QMap<QString, QString>& vars) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORLIN_PLAYER_CHILD", "1");
        for (auto it = vars.begin(); it != vars.end(); ++it) env.insert(it.key(), it.value());
        // Leak reports through FFmpeg's libraries need the slow unwinder to show who allocated (lsan.supp).
        if (env.contains("ASAN_OPTIONS"))
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(QTest::currentTestFunction())});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }

    // The detail sheet's player bar in a window, playing a second of tone.
    struct Stage {
        std::unique_ptr<AppServices> services;
        std::unique_ptr<QQmlApplicationEngine> engine;
        std::unique_ptr<QObject> root;
        QQuickWindow* window = nullptr;
        UnitAudioPlayer* player = nullptr;
        QQuickItem* play = nullptr;
    };
    void stage(Stage& st) {
        const QString wav = _dir.filePath("note.wav");
        QVERIFY(writeBytes(wav, pcm16ToWav(tonePcm(16000, 16000, 440, 8000), 16000)));
        st.services = makeScreenServices(_dir.filePath("documents"));
        AppServices::setQmlInstance(st.services.get());
        st.engine = std::make_unique<QQmlApplicationEngine>();
        st.engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(st.engine.get());
        component.setData(
            "import QtQuick\nimport Quorlin\n"
            "Window { width: 400; height: 64; visible: true; color: Theme.background\n"
            "  AudioPlayerBar { anchors.fill: parent; anchors.margins: 12; lengthHintMs: 1000 } }",
            QUrl("qrc:/test/PlayerWindow.qml"));
        st.root.reset(component.create());
        QVERIFY2(st.root, qPrintable(component.errorString()));
        st.window = qobject_cast<QQuickWindow*>(st.root.get());
        QVERIFY(st.window && QTest::qWaitForWindowExposed(st.window));
        st.player = st.root->findChild<UnitAudioPlayer*>("unitAudioPlayer");
        st.play = findItem(st.root.get(), "audioPlayPause");
        QVERIFY(st.player && st.play);
        findItem(st.root.get(), "audioPlayerBar")->setProperty("source", wav);
    }

private slots:
    void initTestCase() { isolateHome(); }

    void playWithNoSoundOutputIsOffAndHarmless() {
        if (!isChild()) {
            // A sound server address where none listens, so nothing is reached (and none is started).
            runChild({{"PULSE_SERVER", "unix:" + _dir.filePath("no-server/native")}});
            return;
        }
        Stage st;
        stage(st);
        if (QTest::currentTestFailed()) return;
        UnitAudioPlayer* player = st.player;
        // Pressed (a click, then the call a stale binding would make): nothing plays, nothing breaks. A
        // player that did start is waited for until its second of audio is through.
        QTest::mouseMove(st.window, st.play->mapToScene(QPointF(18, 18)).toPoint());
        QTest::mouseClick(st.window, Qt::LeftButton, {}, st.play->mapToScene(QPointF(18, 18)).toPoint());
        if (!player->playing()) player->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(!player->playing(), 30000);
        QCOMPARE(player->timeText(), QString("0:00 / 0:01"));

        QQuickItem* reason = findItem(st.root.get(), "audioUnavailable");
        QVERIFY(reason);
        QVERIFY(player->property("canPlay").isValid());
        QVERIFY(!player->property("canPlay").toBool());
        QVERIFY(!st.play->isEnabled());
        QVERIFY(reason->isVisible());
        QCOMPARE(reason->property("text").toString(), player->property("unavailableReason").toString());
        QVERIFY(player->property("unavailableReason").toString().contains("No sound output"));

        for (const char* theme : {"light", "dark"})
            for (int width : {400, 1280}) {
                st.services->theme()->setForced(theme);
                st.window->setWidth(width);
                QTRY_COMPARE(int(findItem(st.root.get(), "audioPlayerBar")->width()), width - 24);
                const QImage shot = st.window->grabWindow();
                QVERIFY(shot.save(
                    QDir(screenshotDir())
                        .filePath(QStringLiteral("audio_player_no_output_%1_%2.png").arg(width).arg(theme))));
            }
    }

    // With an output (a private server's null sink) Play is on and plays the file through.
    void playWithASoundOutputPlaysThrough() {
        if (!isChild()) {
            PulseServer server;
            const QString problem = server.start();
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            runChild({{"PULSE_SERVER",
                       "unix:" + QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("pulse/native")}});
            return;
        }
        Stage st;
        stage(st);
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY_WITH_TIMEOUT(st.player->property("canPlay").toBool(), 10000);
        QVERIFY(st.play->isEnabled());
        QVERIFY(!findItem(st.root.get(), "audioUnavailable")->isVisible());
        QVERIFY(findItem(st.root.get(), "audioPosition")->isVisible());
        // From the keyboard: Space on the focused button plays, and pauses.
        st.play->forceActiveFocus();
        QTest::keyClick(st.window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(st.player->playing(), 10000);
        QTest::keyClick(st.window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!st.player->playing(), 10000);

        // A click plays on to the end.
        QTest::mouseMove(st.window, st.play->mapToScene(QPointF(18, 18)).toPoint());
        QTest::mouseClick(st.window, Qt::LeftButton, {}, st.play->mapToScene(QPointF(18, 18)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(st.player->playing(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!st.player->playing(), 30000); // the rest of a second of audio, at its own pace
        QVERIFY2(st.player->error().isEmpty(), qPrintable(st.player->error()));
        QCOMPARE(st.player->lengthMs(), 1000);
    }
};

QTEST_MAIN(TestUnitAudioPlayer)
#include "tst_unit_audio_player.moc"
