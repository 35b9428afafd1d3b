/*
 * Holds a quit back until the recording controller has nothing busy or left to finish. A window
 * close, a termination signal or a direct call sets _quitting, starts a notice timer and a limit
 * timer, and runs _finishAll. That coroutine ends a running recording or waits for the
 * controller's next change until it is idle, then calls _quit. _quit runs the quit function once
 * and cancels both timers. Signal handlers reach the event loop only by writing one byte into a
 * socket pair that a QSocketNotifier reads.
 */
#include "app/quit_guard.h"

#include "core/async.h"
#include "data/diagnostics/error_log.h"
#include "session/recording_controller.h"

#include <QCoroFuture>
#include <QEvent>
#include <QPointer>
#include <QPromise>
#include <QSocketNotifier>
#include <QWindow>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace quorlin {

namespace {
constexpr auto kTag = "Quit";

// The write end of the pipe the signal handler wakes the event loop through (a handler may only write).
int g_signalWrite = -1;

// Only write() is called here, since it may be used inside a signal handler; the signal number
// travels as one byte so the reader can log it, and a failed write is ignored.
void onTerminationSignal(int signal) {
    const char byte = char(signal);
    if (g_signalWrite >= 0) {
        const ssize_t written = ::write(g_signalWrite, &byte, 1);
        (void)written;
    }
}
} // namespace

QuitGuard::QuitGuard(std::function<RecordingController*()> controller, Scheduler& scheduler,
                     std::function<void()> quit, QObject* parent)
    : QObject(parent), _controller(std::move(controller)), _scheduler(scheduler), _quitFn(std::move(quit)) {}

QuitGuard::~QuitGuard() {
    _noticeTimer.cancel();
    _limitTimer.cancel();
}

bool QuitGuard::mustWait() const {
    const RecordingController* c = _controller ? _controller() : nullptr;
    // With no callback or no controller made yet there is nothing to wait for.
    return c && (c->busy() || c->backgroundWork() > 0);
}

void QuitGuard::requestQuit() {
    if (_quitting) return;
    _quitting = true;
    if (!mustWait()) {
        _quit();
        return;
    }
    ErrorLog::instance().info(
        kTag, QStringLiteral("Quit asked for while recording: finishing the recording first"));
    // _quit cancels both timers, so a finish within 400 ms never shows the notice and one within
    // 15 s never reaches the limit.
    _noticeTimer = _scheduler.singleShot(kNoticeAfterMs, this, [this] { _setNotice(true); });
    _limitTimer = _scheduler.singleShot(kLimitMs, this, [this] {
        ErrorLog::instance().warn(kTag,
                                  QStringLiteral("The recording did not finish in %1 s: quitting; its audio "
                                                 "is recovered at the next start")
                                      .arg(kLimitMs / 1000));
        _quit();
    });
    fireAndForget(_finishAll(true));
}

void QuitGuard::finishForSessionEnd() {
    // Skipped while a quit already finishes the recording or a session-end finish is still
    // running.
    if (_quitting || _finishingForSessionEnd || !mustWait()) return;
    _finishingForSessionEnd = true;
    ErrorLog::instance().info(kTag, QStringLiteral("The desktop session ends: finishing the recording"));
    fireAndForget(_finishAll(false));
}

void QuitGuard::quitNow() {
    _quitting = true;
    _quit();
}

// The controller's next state change or finished background work. (QCoro 0.8's signal awaiter resumes through
// a queued call that captures the awaiter: two emissions in one turn call into a finished one. A promise that
// the first emission settles has no such trap.)
static QCoro::Task<> nextChange(QPointer<RecordingController> c) {
    if (!c) co_return;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> changed = promise->future();
    // Settles once: a second emission in the same turn finds the future finished and does nothing.
    auto settle = [promise] {
        if (!promise->future().isFinished()) promise->finish();
    };
    const auto a = QObject::connect(c.data(), &RecordingController::stateChanged, c.data(), settle);
    const auto b = QObject::connect(c.data(), &RecordingController::finishedInBackground, c.data(), settle);
    co_await changed;
    // Disconnects only while the controller lives; its destruction already drops these
    // connections.
    if (c) {
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
}

QCoro::Task<> QuitGuard::_finishAll(bool thenQuit) {
    // The guard may be destroyed while this coroutine is suspended; checked after the loop.
    QPointer<QuitGuard> self(this);
    try {
        QPointer<RecordingController> c = _controller ? _controller() : nullptr;
        // A start still asking for the microphone becomes a recording (or not) first; then it is stopped, and
        // its finish and the rows it writes are waited for.
        while (c && (c->busy() || c->backgroundWork() > 0)) {
            // Example: a start still waiting for the microphone is busy but not recording, so the
            // loop waits for its next change; once it records, it is ended; while backgroundWork
            // stays above 0 the loop waits for finishedInBackground.
            if (c->isRecording())
                co_await c->endRecordingAsync();
            else
                co_await nextChange(c);
        }
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Finishing the recording before quitting failed"),
                                  describeException(std::current_exception()));
    }
    if (!self) co_return;
    if (thenQuit)
        _quit();
    else
        _finishingForSessionEnd = false;
}

void QuitGuard::_quit() {
    // The finish and the limit timer can both arrive here; only the first one quits.
    if (_quitCalled) return;
    _quitCalled = true;
    _noticeTimer.cancel();
    _limitTimer.cancel();
    if (_quitFn) _quitFn();
}

void QuitGuard::_setNotice(bool shown) {
    if (_notice == shown) return;
    _notice = shown;
    emit noticeShownChanged();
}

void QuitGuard::watchWindow(QWindow* window) {
    if (window) window->installEventFilter(this);
}

bool QuitGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    // Once quitting has run, the close goes through normally.
    if (_quitCalled) return false;
    if (_quitting) {
        // Closed again while the recording finishes: it goes on finishing (bounded).
        event->ignore();
        return true;
    }
    if (!mustWait()) return false;
    event->ignore();
    requestQuit();
    return true;
}

void QuitGuard::handleTerminationSignals() {
    int fds[2];
    // SOCK_CLOEXEC keeps both ends out of child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not watch for termination signals"));
        return;
    }
    g_signalWrite = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd = fds[0]] {
        char byte = 0;
        if (::read(fd, &byte, 1) != 1) return;
        ErrorLog::instance().info(kTag, QStringLiteral("Signal %1 received").arg(int(byte)));
        // A second signal while the finish is still waited for quits at once.
        if (_quitting)
            quitNow();
        else
            requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls that a signal interrupts instead of letting them fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

} // namespace quorlin
