/*
 * Probes Ollama servers over HTTP through /api/tags. isAlive checks a single address. discover
 * takes the local IPv4 address from the injected function, keeps its first three octets and probes
 * hosts 1 to 254 of that /24 in batches. It returns the lowest answering host of the first batch
 * that has any. Probes swallow their errors, so network failures end as false or nothing.
 */
#include "data/llm/ollama_discovery.h"

#include "data/diagnostics/error_log.h"
#include "data/llm/http_call.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>

#include <vector>

namespace quorlin {

namespace {
constexpr auto kTag = "OllamaDiscovery";
}

OllamaDiscovery::OllamaDiscovery(QNetworkAccessManager& network, Scheduler& scheduler, Options options)
    : _network(network), _scheduler(scheduler), _options(std::move(options)) {}

OllamaDiscovery::OllamaDiscovery(QNetworkAccessManager& network, Scheduler& scheduler)
    : OllamaDiscovery(network, scheduler, Options{}) {}

std::optional<QString> OllamaDiscovery::wifiIpv4() {
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        // Only Wi-Fi interfaces that are both up and running count; the first non-loopback IPv4
        // address found on them wins.
        if (iface.type() != QNetworkInterface::Wifi) continue;
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)) continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback())
                return entry.ip().toString();
    }
    return std::nullopt;
}

QCoro::Task<bool> OllamaDiscovery::_probe(QString tagsUrl) {
    try {
        QNetworkRequest request{QUrl(tagsUrl)};
        // Redirects are not followed, so a 3xx answer fails the status check below.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        const HttpOutcome out =
            co_await httpCall(_network, _scheduler, request, false, {}, _options.probeTimeoutMs);
        // Alive means status 200 and a JSON object body with a "models" key; a 200 with any other
        // body is false.
        if (out.kind != HttpOutcome::Answered || out.status != 200) co_return false;
        const QJsonDocument doc = QJsonDocument::fromJson(out.body);
        co_return doc.isObject() && doc.object().contains(QStringLiteral("models"));
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> OllamaDiscovery::isAlive(QString url) {
    url = url.trimmed();
    if (url.isEmpty()) co_return false;
    co_return co_await _probe(url + (url.endsWith('/') ? QStringLiteral("api/tags") : QStringLiteral("/api/tags")));
}

QCoro::Task<std::optional<QString>> OllamaDiscovery::discover() {
    std::optional<QString> own;
    try {
        own = _options.localIpv4 ? _options.localIpv4() : std::nullopt;
    } catch (...) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Failed to read WiFi IP"));
        own.reset();
    }
    // Anything but four dot-separated parts, including no address at all, ends the scan; the parts
    // are not checked as numbers.
    const QStringList parts = own ? own->split('.') : QStringList();
    if (parts.size() != 4) {
        ErrorLog::instance().warn(kTag, QStringLiteral("Could not determine WiFi subnet — is the phone on WiFi?"));
        co_return std::nullopt;
    }
    const QString prefix = parts.mid(0, 3).join('.') + '.';
    const QString port = QString::number(_options.port);
    ErrorLog::instance().info(kTag, QStringLiteral("Scanning subnet %10/24 for Ollama on port %2…").arg(prefix, port));

    // With a batchSize of 24 the batches are 1–24, 25–48 and so on up to 241–254, the last one cut
    // to 14 hosts.
    for (int first = 1; first <= 254; first += _options.batchSize) {
        const int last = std::min(254, first + _options.batchSize - 1);
        // Tasks start at once, so the whole batch is in flight before the first is awaited.
        std::vector<QCoro::Task<bool>> probes;
        probes.reserve(last - first + 1);
        for (int host = first; host <= last; ++host)
            probes.push_back(_probe(QStringLiteral("http://%1%2:%3/api/tags").arg(prefix).arg(host).arg(port)));
        std::optional<int> found;
        // Every probe in the batch is awaited even after a hit, so none is left running. found
        // keeps the lowest host because i counts upward.
        for (int i = 0; i < int(probes.size()); ++i) {
            const bool alive = co_await std::move(probes[i]);
            if (alive && !found) found = first + i;
        }
        if (found) {
            const QString url = QStringLiteral("http://%1%2:%3").arg(prefix).arg(*found).arg(port);
            ErrorLog::instance().info(kTag, QStringLiteral("Found Ollama at ") + url);
            co_return url;
        }
    }
    ErrorLog::instance().warn(kTag, QStringLiteral("No Ollama server found on subnet %10/24.").arg(prefix));
    co_return std::nullopt;
}

} // namespace quorlin
