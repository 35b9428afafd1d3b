/*
 * Checks that the application's service registry builds the audio recorder and the microphone
 * permission from the configuration and the injected overrides. Each test builds its own
 * AppServices from a config loaded from "/nonexistent" with a few keys set. The recorder tests
 * point both the clock and the scheduler at one ManualTime, so recording time moves only when the
 * test calls advance. The permission test replaces the microphone platform with a double that
 * always refuses.
 */
#include "app/app_services.h"
#include "session/recording_controller.h"
#include "session/recording_side_states.h"
#include "audio/audio_test_fixtures.h"
#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/permissions/mic_permission.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {
// Permission platform double: it reports undetermined, answers each request with denied, and
// counts the requests through the test's int so the test can see that the request path ran.
class DeniedPlatform final : public MicPermissionPlatform {
public:
    // Points at a counter owned by the test. The counter must outlive the platform, which is
    // handed to the services inside a unique_ptr.
    int* requests;
    explicit DeniedPlatform(int* r) : requests(r) {}
    // Reporting undetermined rather than denied leaves a request still to make; the test expects
    // exactly one request.
    QCoro::Task<PermissionStatus> status() override { co_return PermissionStatus::undetermined; }
    QCoro::Task<std::optional<PermissionStatus>> request() override {
        ++*requests;
        co_return PermissionStatus::denied;
    }
};
} // namespace

// The recording controller takes the recorder and the permission from the registry: both must come from
// the configuration and run on the injected time.
class TestAppServicesAudio : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

private slots:
    void initTestCase() { isolateHome(); }

    void recorderIsBuiltFromConfigurationOnInjectedTime() {
        const QString wav = _dir.filePath("mic.wav");
        // Writes a WAV of noise that the mic_file setting below names as the input.
        QVERIFY(writeBytes(wav, pcm16ToWav(noisePcm(32000))));
        AppConfig config = AppConfig::load("/nonexistent", {});
        config.set("documents_dir", _dir.filePath("docs"));
        config.set("mic_file", wav);
        ManualTime time;
        ServiceOverrides overrides;
        // The same ManualTime serves as clock and scheduler, so timers and elapsed-time readings
        // move together, and only on advance.
        overrides.clock = &time;
        overrides.scheduler = &time;
        AppServices services(config, std::move(overrides));

        AppAudioRecorder& recorder = services.audioRecorder();
        // A second call must return the same object, so the registry builds the recorder once and
        // keeps it.
        QCOMPARE(&services.audioRecorder(), &recorder);
        const auto devices = runSync(recorder.listInputDevices());
        QVERIFY(!devices.isEmpty());
        // The virtual microphone must be listed first.
        QCOMPARE(devices.first().id, QString(AppAudioRecorder::kVirtualMicId));

        runSync(recorder.start());
        time.advance(1500); // the virtual microphone's real-time pace runs on the injected scheduler
        // Exactly 1500, because nothing but the advance above moves the ManualTime.
        QCOMPARE(recorder.elapsedMs(), std::optional<qint64>(1500));
        const auto result = runSync(recorder.stop());
        QVERIFY(result);
        // The recording must land in the recordings folder under documents_dir.
        QCOMPARE(QFileInfo(result->path).absolutePath(),
                 QDir(_dir.filePath("docs/recordings")).absolutePath());
        QVERIFY(QFileInfo(result->path).size() > 0);
    }

    // A change of the system's default microphone under a recording that follows it reaches the screens.
    void microphoneSwitchIsToldToTheScreens() {
        AppConfig config = AppConfig::load("/nonexistent", {});
        config.set("documents_dir", _dir.filePath("switch-docs"));
        ManualTime time;
        ServiceOverrides overrides;
        overrides.clock = &time;
        overrides.scheduler = &time;
        AppServices services(config, std::move(overrides));
        RecordingSideStates* side = services.recording()->sideStates();
        QSignalSpy told(side, &RecordingSideStates::microphoneNoticeChanged);
        // Emitting the recorder's signal directly simulates a device change; the side states must
        // copy the text and notify exactly once.
        emit services.audioRecorder().microphoneSwitched("Now recording from USB headset");
        QCOMPARE(side->microphoneNotice(), QString("Now recording from USB headset"));
        QCOMPARE(told.count(), 1);
    }

    void permissionUsesTheGivenPlatform() {
        int requests = 0;
        ServiceOverrides overrides;
        // Every request this platform gets is answered with denied.
        overrides.micPlatform = std::make_unique<DeniedPlatform>(&requests);
        AppServices services(AppConfig::load("/nonexistent", {}), std::move(overrides));
        MicPermission& permission = services.micPermission();
        QCOMPARE(&services.micPermission(), &permission);
        // With the platform refusing, ensureGranted must come back false.
        QVERIFY(!runSync(permission.ensureGranted()));
        QCOMPARE(requests, 1);
    }
};

QTEST_GUILESS_MAIN(TestAppServicesAudio)
#include "tst_app_services_audio.moc"
