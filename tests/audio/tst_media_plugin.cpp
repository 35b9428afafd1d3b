// FFmpeg lives in a plugin: start-up must not map it, and a missing plugin must say so in words a user can
// act on instead of crashing or failing silently.
#include "audio_test_fixtures.h"
#include "data/audio/aac_file_encoder.h"
#include "data/audio/audio_errors.h"
#include "data/audio/pcm_resampler.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using quorlin::test::noisePcm;

namespace {
bool ffmpegMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libavformat");
}
} // namespace

class TestMediaPlugin : public QObject {
    Q_OBJECT
private slots:
    void loadsFfmpegOnlyWhenAudioNeedsConverting() {
        QVERIFY2(!ffmpegMapped(), "the program maps FFmpeg at start; it belongs in the audio plugin");

        // 16 kHz mono 16-bit passes through without the plugin.
        PcmResampler pass(16000, 1, PcmSampleFormat::Int16, 16000);
        QVERIFY(pass.isPassThrough());
        QVERIFY(!ffmpegMapped());

        QTemporaryDir dir;
        AacFileEncoder encoder;
        encoder.open(dir.filePath("a.m4a"), 16000);
        encoder.write(noisePcm(16000).constData(), 32000);
        encoder.finish();
        QVERIFY(ffmpegMapped());
        QVERIFY(QFileInfo(dir.filePath("a.m4a")).size() > 1000);
    }

    void missingPluginIsAnErrorTheUserCanActOn() {
        // Runs in its own process so that nothing loaded the plugin before.
        if (!qEnvironmentVariableIsSet("QUORLIN_MEDIA_PLUGIN_CHILD")) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QUORLIN_MEDIA_PLUGIN_CHILD", "1");
            env.insert("QUORLIN_MEDIA_PLUGIN", "/nonexistent/libquorlin_media.so");
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {"missingPluginIsAnErrorTheUserCanActOn"});
            QVERIFY(child.waitForFinished(60000));
            QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
            return;
        }
        QTemporaryDir dir;
        AacFileEncoder encoder;
        try {
            encoder.open(dir.filePath("a.m4a"), 16000);
            QFAIL("opened an AAC file without the plugin");
        } catch (const AudioFileError& e) {
            QVERIFY2(QString(e.what()).contains("Reinstall Quorlin"), e.what());
        }
        QVERIFY(!encoder.isOpen());
        QVERIFY_THROWS_EXCEPTION(AudioCaptureError, PcmResampler(48000, 2, PcmSampleFormat::Int16, 16000));
        PcmResampler pass(16000, 1, PcmSampleFormat::Int16, 16000); // needs no plugin
        QVERIFY(pass.isPassThrough());
    }
};

QTEST_GUILESS_MAIN(TestMediaPlugin)
#include "tst_media_plugin.moc"
