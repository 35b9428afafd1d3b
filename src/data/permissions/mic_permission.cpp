#include "data/permissions/mic_permission.h"

namespace quorlin {

namespace {
bool usable(PermissionStatus s) {
    return s == PermissionStatus::granted || s == PermissionStatus::limited;
}
} // namespace

// Qt 6.4 has no permission API and Linux and Windows desktops do not gate the microphone per application.
QCoro::Task<PermissionStatus> DesktopMicPermissionPlatform::status() {
    co_return PermissionStatus::granted;
}

QCoro::Task<std::optional<PermissionStatus>> DesktopMicPermissionPlatform::request() {
    co_return PermissionStatus::granted;
}

MicPermission::MicPermission(std::unique_ptr<MicPermissionPlatform> platform)
    : _platform(std::move(platform)) {}

QCoro::Task<bool> MicPermission::ensureGranted() {
    const PermissionStatus current = co_await _platform->status();
    if (usable(current))
        co_return true;
    if (current == PermissionStatus::permanentlyDenied)
        co_return false;
    const std::optional<PermissionStatus> answer = co_await _platform->request();
    co_return answer&& usable(*answer);
}

} // namespace quorlin
