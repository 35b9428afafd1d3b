#pragma once

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quorlin {

enum class PermissionStatus { granted, limited, denied, permanentlyDenied, restricted, undetermined };

// The platform's microphone permission. Desktop platforms without a permission system answer granted.
class MicPermissionPlatform {
public:
    virtual ~MicPermissionPlatform() = default;
    virtual QCoro::Task<PermissionStatus> status() = 0;
    // Shows the platform's request; nothing when no answer came back.
    virtual QCoro::Task<std::optional<PermissionStatus>> request() = 0;
};

class DesktopMicPermissionPlatform final : public MicPermissionPlatform {
public:
    QCoro::Task<PermissionStatus> status() override;
    QCoro::Task<std::optional<PermissionStatus>> request() override;
};

// Asks for the microphone before a recording starts.
class MicPermission {
public:
    explicit MicPermission(
        std::unique_ptr<MicPermissionPlatform> platform = std::make_unique<DesktopMicPermissionPlatform>());
    // True when the microphone may be used. A permanently denied permission answers false without asking.
    QCoro::Task<bool> ensureGranted();

private:
    std::unique_ptr<MicPermissionPlatform> _platform;
};

} // namespace quorlin
