#pragma once

// A private PulseAudio server for tests, in the runtime folder that isolateHome() gives the process, and
// pactl.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/prctl.h>

namespace quorlin::test {

inline bool pactl(const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (out) *out = p.readAllStandardOutput().trimmed();
    return true;
}

// The server runs as a child that dies with us even if the test crashes, and is stopped when this goes.
class PulseServer {
public:
    ~PulseServer() { stop(); }

    QString start() {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QString script = QDir(runtime).filePath("test.pa");
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly)) return "cannot write " + script;
        f.write("load-module module-native-protocol-unix auth-anonymous=1\n"
                "load-module module-null-sink sink_name=vsink rate=16000 channels=1\n");
        f.close();
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start("pulseaudio", {"--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n", "-F",
                                      script, "--log-target=stderr", "--log-level=error"});
        if (!_process.waitForStarted(10000)) return "pulseaudio did not start: " + _process.errorString();
        QDeadlineTimer deadline(15000);
        while (!pactl({"info"})) {
            if (_process.state() != QProcess::Running || deadline.hasExpired())
                return "pulseaudio did not answer";
            _process.waitForFinished(50); // returns at once if the server exits, else a short bounded wait
        }
        return {};
    }

    void stop() {
        if (_process.state() == QProcess::NotRunning) return;
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    QProcess _process;
};

} // namespace quorlin::test
