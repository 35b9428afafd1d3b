#pragma once

#include "core/scheduler.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

class QWindow;

namespace quorlin {

class RecordingController;

// Quitting never loses a recording. A quit asked for while a recording runs, starts or still finishes in the
// background (the window closed, SIGTERM, SIGINT or SIGHUP) first stops the
// recording and waits for its finish (rows written, audio file closed with its final header), then quits.
// The wait is bounded: after kLimitMs the app quits anyway, and what reached the disk is recovered at the
// next start. When the wait lasts longer than a moment the window says "Finishing the recording…" (`notice`).
// A second termination signal does not wait any more.
class QuitGuard : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kNoticeAfterMs = 400;
    static constexpr qint64 kLimitMs = 15000;

    // `controller` yields the recording controller when one exists (none: nothing can be recording); `quit`
    // ends the event loop.
    QuitGuard(std::function<RecordingController*()> controller, Scheduler& scheduler,
              std::function<void()> quit, QObject* parent = nullptr);
    ~QuitGuard() override;

    // Whether a quit now would have to wait for a recording.
    bool mustWait() const;
    // Quits at once when nothing records, else stops and finishes first (bounded). Asking again while it
    // waits changes nothing; use quitNow() to stop waiting.
    void requestQuit();
    void quitNow();
    // The desktop session is ending: the recording is stopped and finished now, but the session manager, not
    // the app, decides whether the app ends (it must not quit on its own here).
    void finishForSessionEnd();
    bool isQuitting() const { return _quitting; }
    bool noticeShown() const { return _notice; }
    // Holds back the window's close while the recording is finished.
    void watchWindow(QWindow* window);
    // SIGTERM, SIGINT and SIGHUP ask this guard to quit (the first one waits, the next ones do not).
    void handleTerminationSignals();

signals:
    void noticeShownChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> _finishAll(bool thenQuit);
    void _quit();
    void _setNotice(bool shown);

    std::function<RecordingController*()> _controller;
    Scheduler& _scheduler;
    std::function<void()> _quitFn;
    bool _quitting = false;
    bool _quitCalled = false;
    bool _finishingForSessionEnd = false;
    bool _notice = false;
    TimerHandle _noticeTimer;
    TimerHandle _limitTimer;
};

} // namespace quorlin
