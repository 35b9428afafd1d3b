/*
 * Runs a dbus-daemon of the test's own. The constructor writes a session-bus config that listens
 * on a socket in its temporary folder and allows every send, own and eavesdrop. It then launches
 * the daemon and reads the address the daemon prints. connect records each connection name so the
 * destructor can disconnect them all before stopping the daemon.
 */
#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace quorlin::test {

// A D-Bus session bus of the test's own: dbus-daemon on a socket in a temporary folder, stopped (with every
// connection made through it closed) when this goes.
class PrivateBus {
public:
    PrivateBus() {
        const QString config = _dir.filePath("bus.conf");
        QFile f(config);
        // If writing the config or starting the daemon fails, construction just returns and
        // address stays empty.
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(QString("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                    .arg(_dir.path())
                    .toUtf8());
        f.close();
        // --nofork keeps the daemon as this QProcess's own child, and --print-address=1 makes it
        // write its address as one line on stdout.
        _daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!_daemon.waitForStarted(10000)) return;
        while (!_daemon.canReadLine() && _daemon.state() == QProcess::Running) _daemon.waitForReadyRead(1000);
        // The loop above waits, polling once a second, until a whole line is ready or the daemon
        // has exited; after an exit the address may come back empty.
        address = QString::fromUtf8(_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Named connections are dropped first, so Qt keeps no sockets open to a daemon that is
        // about to stop.
        for (const QString& name : std::as_const(_names)) QDBusConnection::disconnectFromBus(name);
        _daemon.terminate();
        // The daemon gets ten seconds to exit after terminate before it is killed.
        if (!_daemon.waitForFinished(10000)) _daemon.kill();
    }
    QDBusConnection connect(const QString& name) {
        _names << name;
        return QDBusConnection::connectToBus(address, name);
    }
    QString address;

private:
    QTemporaryDir _dir;
    QProcess _daemon;
    QStringList _names;
};

} // namespace quorlin::test
