#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

namespace quorlin {

// Keeps the computer from sleeping or going idle while it is held (a long recording). It asks logind
// (org.freedesktop.login1 on the system bus: Inhibit "sleep:idle", which hands back a file descriptor that
// holds the lock while it is open) and, when logind is not there, the desktop's screen saver
// (org.freedesktop.ScreenSaver on the session bus: Inhibit, which hands back a cookie). Both die with the
// process, so a crash never leaves the machine awake. Calls are asynchronous: an answer that arrives after
// the hold was released is given back at once. Nothing here ever fails the recording: without either service
// the hold does nothing and says so once in the log.
class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    enum class Backend { none, login1, screenSaver };

    SleepInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent = nullptr);
    // On the machine's own buses.
    explicit SleepInhibitor(QObject* parent = nullptr);
    ~SleepInhibitor() override;

    void setHeld(bool held);
    bool isHeld() const { return _wanted; }
    // Which service holds the lock now (none while a request is on its way).
    Backend holder() const { return _holder; }

signals:
    void holderChanged();

private:
    void _askLogin1(int generation);
    void _askScreenSaver(int generation);
    void _release();
    void _setHolder(Backend holder);

    QDBusConnection _system;
    QDBusConnection _session;
    bool _wanted = false;
    int _generation = 0;
    Backend _holder = Backend::none;
    std::optional<QDBusUnixFileDescriptor> _lock; // logind's
    std::optional<uint> _cookie;                  // the screen saver's
    bool _reportedNone = false;
};

} // namespace quorlin
