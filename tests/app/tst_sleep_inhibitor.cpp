// The sleep/idle inhibitor against a private D-Bus bus the test starts (and stops) in its own folder, with
// small stand-ins for logind and the screen saver that speak their published interfaces.

#include "app/desktop_platform_hooks.h"
#include "data/desktop/sleep_inhibitor.h"
#include "fakes/private_bus.h"
#include "session/tst_recording_controller__fixture.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// logind's Manager.Inhibit: hands out the write end of a pipe and keeps the read end, which reads end-of-file
// once every copy of the write end is closed, as logind sees its lock released.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList calls;
    QList<int> readEnds;
    ~FakeLogind() override {
        for (int fd : std::as_const(readEnds)) ::close(fd);
    }
    // Whether the lock handed out `n`-th is still held by somebody.
    bool held(int n) const {
        char byte;
        const ssize_t got = ::read(readEnds.value(n, -1), &byte, 1);
        return got < 0 && errno == EAGAIN;
    }
public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        calls << QStringList{what, who, why, mode}.join('|');
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return {};
        readEnds << fds[0];
        QDBusUnixFileDescriptor out(fds[1]); // a copy of it goes with the reply
        ::close(fds[1]);
        return out;
    }
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QList<uint> held;
    QList<uint> released;
public slots:
    uint Inhibit(const QString&, const QString&) {
        held << ++_next;
        return _next;
    }
    void UnInhibit(uint cookie) {
        released << cookie;
        held.removeAll(cookie);
    }

private:
    uint _next = 41;
};

// Loopback D-Bus round trips: events are processed until the answer is in.
bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 10000);
}

int childHoldsTheLock(const QString& address) {
    QDBusConnection bus = QDBusConnection::connectToBus(address, "child");
    SleepInhibitor inhibitor(bus, QDBusConnection(QString()));
    inhibitor.setHeld(true);
    if (!waitFor([&] { return inhibitor.holder() == SleepInhibitor::Backend::login1; })) return 2;
    std::printf("held\n");
    std::fflush(stdout);
    QEventLoop().exec(); // until killed
    return 0;
}

} // namespace

class TestSleepInhibitor : public QObject {
    Q_OBJECT
    std::unique_ptr<PrivateBus> _bus;
    QDBusConnection _service{QString()};
    QDBusConnection _client{QString()};

    void registerLogind(FakeLogind& fake) {
        QVERIFY(_service.registerObject("/org/freedesktop/login1", &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(_service.registerService("org.freedesktop.login1"));
    }
    void registerScreenSaver(FakeScreenSaver& fake) {
        QVERIFY(
            _service.registerObject("/org/freedesktop/ScreenSaver", &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(_service.registerService("org.freedesktop.ScreenSaver"));
    }

private slots:
    void initTestCase() {
        isolateHome();
        _bus = std::make_unique<PrivateBus>();
        QVERIFY2(!_bus->address.isEmpty(), "dbus-daemon did not start");
    }
    void init() {
        static int n = 0;
        ++n;
        _service = _bus->connect(QString("service%1").arg(n));
        _client = _bus->connect(QString("client%1").arg(n));
        QVERIFY(_service.isConnected());
        QVERIFY(_client.isConnected());
    }
    void cleanup() {
        _service.unregisterService("org.freedesktop.login1");
        _service.unregisterService("org.freedesktop.ScreenSaver");
        _service.unregisterObject("/org/freedesktop/login1");
        _service.unregisterObject("/org/freedesktop/ScreenSaver");
    }
    void cleanupTestCase() { _bus.reset(); }

    // logind is asked first ("sleep:idle", blocking); its lock is the descriptor, closed at the release.
    void logindLockIsHeldUntilReleased() {
        FakeLogind logind;
        FakeScreenSaver saver;
        registerLogind(logind);
        registerScreenSaver(saver);
        SleepInhibitor inhibitor(_client, _client);
        inhibitor.setHeld(true);
        QVERIFY(waitFor([&] { return inhibitor.holder() == SleepInhibitor::Backend::login1; }));
        QCOMPARE(logind.calls, QStringList{"sleep:idle|Quorlin|Recording in progress|block"});
        QVERIFY(logind.held(0));
        QVERIFY(saver.held.isEmpty());
        inhibitor.setHeld(false);
        QCOMPARE(inhibitor.holder(), SleepInhibitor::Backend::none);
        QVERIFY(waitFor([&] { return !logind.held(0); }));
    }

    // Without logind the screen saver is asked, and its cookie given back at the release.
    void screenSaverWhenLogindIsMissing() {
        FakeScreenSaver saver;
        registerScreenSaver(saver);
        SleepInhibitor inhibitor(_client, _client);
        inhibitor.setHeld(true);
        QVERIFY(waitFor([&] { return inhibitor.holder() == SleepInhibitor::Backend::screenSaver; }));
        QCOMPARE(saver.held, QList<uint>{42});
        inhibitor.setHeld(false);
        QVERIFY(waitFor([&] { return !saver.released.isEmpty(); }));
        QCOMPARE(saver.released, QList<uint>{42});
        QVERIFY(saver.held.isEmpty());
    }

    // Released before the answer came: the lock that arrives later is given back at once.
    void releaseBeforeTheAnswerGivesTheLockBack() {
        FakeLogind logind;
        FakeScreenSaver saver;
        registerLogind(logind);
        registerScreenSaver(saver);
        {
            SleepInhibitor inhibitor(_client, _client);
            inhibitor.setHeld(true);
            inhibitor.setHeld(false);
            QVERIFY(waitFor([&] { return logind.calls.size() == 1; }));
            QVERIFY(waitFor([&] { return !logind.held(0); }));
            QCOMPARE(inhibitor.holder(), SleepInhibitor::Backend::none);
        }
        SleepInhibitor second(QDBusConnection(QString()), _client); // no system bus: the screen saver only
        second.setHeld(true);
        second.setHeld(false);
        QVERIFY(waitFor([&] { return saver.released.size() == 1; }));
        QVERIFY(saver.held.isEmpty());
    }

    // Neither service: holding does nothing and fails nothing.
    void noServiceIsHarmless() {
        SleepInhibitor inhibitor(_client, _client);
        inhibitor.setHeld(true);
        QVERIFY(inhibitor.isHeld());
        QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "GetId");
        QVERIFY(_client.call(ping).type() == QDBusMessage::ReplyMessage); // both failed answers are in by now
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(inhibitor.holder(), SleepInhibitor::Backend::none);
        inhibitor.setHeld(false);
    }

    // A crash releases the lock: the descriptor dies with the process.
    void killedProcessReleasesTheLock() {
        FakeLogind logind;
        registerLogind(logind);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {"--hold-child", _bus->address});
        QVERIFY(child.waitForStarted(10000));
        while (!child.canReadLine() && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            QCoreApplication::processEvents(); // the fake answers on this process's loop
        }
        QCOMPARE(child.readLine().trimmed(), QByteArray("held"));
        QVERIFY(logind.held(0));
        child.kill();
        QVERIFY(child.waitForFinished(10000));
        QVERIFY(waitFor([&] { return !logind.held(0); }));
    }

    // The recording holds the lock from its start to its stop.
    void recordingHoldsTheLockWhileTheMicrophoneIsOpen() {
        FakeLogind logind;
        registerLogind(logind);
        ControllerFixture f;
        auto hooks = std::make_shared<DesktopPlatformHooks>(
            [this] { return std::make_unique<SleepInhibitor>(_client, _client); });
        RecordingControllerDeps deps;
        deps.clock = &f.time;
        deps.scheduler = &f.time;
        deps.stt = &f.stt;
        deps.micPermission = &f.mic;
        deps.recorderFactory = f.scriptedFactory();
        deps.recordings = &f.recordings;
        deps.projects = &f.projects;
        deps.selectedProject = &f.selected;
        deps.units = &f.units;
        deps.editor = &f.editor;
        deps.ports.platform = hooks;
        f.setEngine(SttEngine::phoneOffline);
        RecordingController controller(std::move(deps));
        QVERIFY(!hooks->inhibitor()); // nothing asked before a recording
        runSync(controller.beginRecordingAsync());
        QVERIFY(controller.isRecording());
        QVERIFY(waitFor([&] { return logind.readEnds.size() == 1 && logind.held(0); }));
        runSync(controller.endRecordingAsync());
        QVERIFY(waitFor([&] { return !logind.held(0); }));
        runSync(controller.whenFinished());
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 3 && QByteArray(argv[1]) == "--hold-child")
        return childHoldsTheLock(QString::fromLocal8Bit(argv[2]));
    TestSleepInhibitor test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sleep_inhibitor.moc"
