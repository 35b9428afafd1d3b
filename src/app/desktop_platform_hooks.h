#pragma once

#include "data/desktop/sleep_inhibitor.h"
#include "session/ports/recording_ports.h"

#include <functional>
#include <memory>

namespace quorlin {

// The recording's platform facilities on the desktop: the wake lock is a sleep/idle inhibitor (made on first
// use, so a run that never records never touches D-Bus); the phone's notification does not exist here.
class DesktopPlatformHooks final : public RecordingPlatformHooks {
public:
    using InhibitorFactory = std::function<std::unique_ptr<SleepInhibitor>()>;
    explicit DesktopPlatformHooks(InhibitorFactory factory = {});
    ~DesktopPlatformHooks() override;

    void setWakeLock(bool on) override;
    void showDictationNotification(bool) override {}
    void backgroundWorkChanged(int) override {}

    SleepInhibitor* inhibitor() const { return _inhibitor.get(); }

private:
    InhibitorFactory _factory;
    std::unique_ptr<SleepInhibitor> _inhibitor;
};

} // namespace quorlin
