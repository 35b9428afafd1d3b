#pragma once

#include <QCoroTask>
#include <QString>

namespace quorlin {

class LlmSettingsNotifier;
class OllamaDiscovery;

struct OllamaConnectionResult {
    enum class Status { connected, notFound };
    Status status = Status::notFound;
    QString serverUrl; // when connected

    bool connected() const { return status == Status::connected; }
};

// The saved server first; when it does not answer, a scan of the local network (unless the user turned
// discovery off), and a found address becomes the saved one.
class OllamaConnection {
public:
    OllamaConnection(LlmSettingsNotifier& settings, OllamaDiscovery& discovery);
    QCoro::Task<OllamaConnectionResult> ensureConnected();

private:
    LlmSettingsNotifier& _settings;
    OllamaDiscovery& _discovery;
};

} // namespace quorlin
