/*
 * Keeps the computer from sleeping while held. It first asks logind's Inhibit on the system bus
 * and falls back to the freedesktop screen saver on the session bus when logind is unreachable or
 * refuses. Each change made through setHeld bumps a generation counter. Every asynchronous reply
 * compares its captured generation and _wanted before keeping what it got, so grants arriving
 * after a release or a newer request are given back. logind's lock is an open file descriptor and
 * the screen saver's a cookie; _release drops both and sets the holder to none.
 */
#include "data/desktop/sleep_inhibitor.h"

#include "data/diagnostics/error_log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <utility>

namespace quorlin {

namespace {
constexpr auto kTag = "SleepInhibitor";
const QString kWho = QStringLiteral("Quorlin");
const QString kWhy = QStringLiteral("Recording in progress");

const QString kLogin1Service = QStringLiteral("org.freedesktop.login1");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
} // namespace

SleepInhibitor::SleepInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus, QObject* parent)
    : QObject(parent), _system(std::move(systemBus)), _session(std::move(sessionBus)) {}

SleepInhibitor::SleepInhibitor(QObject* parent)
    : SleepInhibitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent) {}

SleepInhibitor::~SleepInhibitor() {
    _wanted = false;
    _release();
}

void SleepInhibitor::setHeld(bool held) {
    // Repeating the current value changes nothing; each real change makes replies still pending
    // for earlier calls stale.
    if (held == _wanted) return;
    _wanted = held;
    ++_generation;
    if (held)
        _askLogin1(_generation);
    else
        _release();
}

void SleepInhibitor::_setHolder(Backend holder) {
    // holderChanged fires only on an actual change, so releasing an already released object emits
    // nothing.
    if (_holder == holder) return;
    _holder = holder;
    emit holderChanged();
}

void SleepInhibitor::_askLogin1(int generation) {
    if (!_system.isConnected()) {
        _askScreenSaver(generation);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kLogin1Service, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // With mode "block", logind holds off suspend and idle actions until the returned descriptor
    // is closed.
    call << QStringLiteral("sleep:idle") << kWho << kWhy << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                // Falling back to the screen saver happens only while this reply still belongs to
                // the current request.
                if (reply.isError() || !reply.value().isValid()) {
                    if (generation == _generation && _wanted) _askScreenSaver(generation);
                    return;
                }
                // A lock that comes back after the release (or after a newer request) closes here.
                if (generation != _generation || !_wanted) return;
                _lock = reply.value();
                _setHolder(Backend::login1);
            });
}

void SleepInhibitor::_askScreenSaver(int generation) {
    if (!_session.isConnected()) {
        // std::exchange sets _reportedNone and returns its old value, so this message is logged at
        // most once per object.
        if (!std::exchange(_reportedNone, true))
            ErrorLog::instance().info(kTag,
                                      QStringLiteral("Neither logind nor a screen saver is reachable: the "
                                                     "computer may sleep during a long recording"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath,
                                                       kScreenSaverService, QStringLiteral("Inhibit"));
    call << kWho << kWhy;
    auto* watcher = new QDBusPendingCallWatcher(_session.asyncCall(call), this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            const QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
                if (!std::exchange(_reportedNone, true))
                    ErrorLog::instance().info(kTag,
                                              QStringLiteral("No service keeps the computer awake during a "
                                                             "recording: ") +
                                                  reply.error().message());
                return;
            }
            const uint cookie = reply.value();
            // A cookie granted after a release or newer request is handed straight back, since
            // _cookie never holds it and _release could not free it.
            if (generation != _generation || !_wanted) {
                QDBusMessage release = QDBusMessage::createMethodCall(
                    kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("UnInhibit"));
                release << cookie;
                _session.asyncCall(release);
                return;
            }
            _cookie = cookie;
            _setHolder(Backend::screenSaver);
        });
}

void SleepInhibitor::_release() {
    _lock.reset(); // closing the descriptor ends logind's lock
    // Moving the cookie out leaves _cookie empty, so a second _release sends no second UnInhibit.
    if (const std::optional<uint> cookie = std::exchange(_cookie, std::nullopt)) {
        QDBusMessage release = QDBusMessage::createMethodCall(
            kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("UnInhibit"));
        release << *cookie;
        _session.asyncCall(release);
    }
    _setHolder(Backend::none);
}

} // namespace quorlin
