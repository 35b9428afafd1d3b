#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace quorlin {

class Scheduler;

// Finds an Ollama server: probes one saved address, or scans the /24 network of this computer's Wi-Fi IPv4
// address on the Ollama port. Never raises: every failure ends as "not alive" or "nothing found".
//
// The addresses it may probe come from `localIpv4` (the real one reads the Wi-Fi interface; tests hand in a
// loopback address), so a scan only ever reaches prefix.1 to prefix.254 of that address's /24, in batches
// of 24 probes at a time, each abandoned after 600 ms.
class OllamaDiscovery {
public:
    struct Options {
        std::function<std::optional<QString>()> localIpv4 = wifiIpv4;
        int port = 11434;
        qint64 probeTimeoutMs = 600;
        int batchSize = 24;
    };

    OllamaDiscovery(QNetworkAccessManager& network, Scheduler& scheduler, Options options);
    OllamaDiscovery(QNetworkAccessManager& network, Scheduler& scheduler);

    // GET <url>/api/tags answers 200 with a JSON object holding "models".
    QCoro::Task<bool> isAlive(QString url);
    // The first answering address of the scan as "http://<address>:<port>", or nothing.
    QCoro::Task<std::optional<QString>> discover();

    // The IPv4 address of the first running Wi-Fi interface, or nothing (a wired desktop has none).
    static std::optional<QString> wifiIpv4();
    int port() const { return _options.port; }

private:
    QCoro::Task<bool> _probe(QString tagsUrl);

    QNetworkAccessManager& _network;
    Scheduler& _scheduler;
    Options _options;
};

} // namespace quorlin
