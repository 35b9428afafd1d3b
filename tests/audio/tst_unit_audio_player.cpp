// The detail sheet's player where no sound output can be reached: Play is off with a reason, and pressing it
// anyway leaves the app running. The player runs in a child process (no sound server in reach there), so a
// crash in the media backend shows as this test failing rather than as a lost test run.

#include "app/app_services.h"
#include "data/audio/wav_encoder.h"
#include "features/home/screen/unit_audio_player.h"
#include "audio_test_fixtures.h"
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

private slots:
    void initTestCase() { isolateHome(); }

    void playWithNoSoundOutputIsOffAndHarmless() {
        if (!isChild()) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QUORLIN_PLAYER_CHILD", "1");
            // A sound server address where none listens, so nothing is reached (and none is started).
            env.insert("PULSE_SERVER", "unix:" + _dir.filePath("no-server/native"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), {"playWithNoSoundOutputIsOffAndHarmless"});
            QVERIFY(child.waitForFinished(120000));
            const QByteArray output = child.readAll();
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
            return;
        }

        const QString wav = _dir.filePath("note.wav");
        QVERIFY(writeBytes(wav, pcm16ToWav(tonePcm(16000, 16000, 440, 8000), 16000)));
        auto services = makeScreenServices(_dir.filePath("documents"));
        AppServices::setQmlInstance(services.get());
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Quorlin\n"
                          "Window { width: 400; height: 64; visible: true; color: Theme.background\n"
                          "  AudioPlayerBar { anchors.fill: parent; anchors.margins: 12; lengthHintMs: 1000 } }",
                          QUrl("qrc:/test/PlayerWindow.qml"));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        auto* player = root->findChild<UnitAudioPlayer*>("unitAudioPlayer");
        QVERIFY(player);
        findItem(root.get(), "audioPlayerBar")->setProperty("source", wav);

        QQuickItem* play = findItem(root.get(), "audioPlayPause");
        QVERIFY(play);
        // Pressed (a click, then the call a stale binding would make): nothing plays, nothing breaks. A
        // player that did start is waited for until its second of audio is through.
        QTest::mouseClick(window, Qt::LeftButton, {}, play->mapToScene(QPointF(18, 18)).toPoint());
        if (!player->playing()) player->togglePlay();
        QTRY_VERIFY_WITH_TIMEOUT(!player->playing(), 30000);
        QCOMPARE(player->timeText(), QString("0:00 / 0:01"));

        QQuickItem* reason = findItem(root.get(), "audioUnavailable");
        QVERIFY(reason);
        QVERIFY(player->property("canPlay").isValid());
        QVERIFY(!player->property("canPlay").toBool());
        QVERIFY(!play->isEnabled());
        QVERIFY(reason->isVisible());
        QCOMPARE(reason->property("text").toString(), player->property("unavailableReason").toString());
        QVERIFY(player->property("unavailableReason").toString().contains("No sound output"));

        for (const char* theme : {"light", "dark"})
            for (int width : {400, 1280}) {
                services->theme()->setForced(theme);
                window->setWidth(width);
                QTRY_COMPARE(int(findItem(root.get(), "audioPlayerBar")->width()), width - 24);
                const QImage shot = window->grabWindow();
                QVERIFY(shot.save(QDir(screenshotDir()).filePath(
                    QStringLiteral("audio_player_no_output_%1_%2.png").arg(width).arg(theme))));
            }
    }
};

QTEST_MAIN(TestUnitAudioPlayer)
#include "tst_unit_audio_player.moc"
