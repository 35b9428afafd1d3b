/*
 * Desktop recording hooks: the wake lock makes its sleep inhibitor from the factory only when
 * first switched on, then just toggles it.
 */
#include "app/desktop_platform_hooks.h"

namespace quorlin {

DesktopPlatformHooks::DesktopPlatformHooks(InhibitorFactory factory) : _factory(std::move(factory)) {
    if (!_factory) _factory = [] { return std::make_unique<SleepInhibitor>(); };
}

DesktopPlatformHooks::~DesktopPlatformHooks() = default;

void DesktopPlatformHooks::setWakeLock(bool on) {
    if (!_inhibitor) {
        if (!on) return;
        _inhibitor = _factory();
    }
    _inhibitor->setHeld(on);
}

} // namespace quorlin
