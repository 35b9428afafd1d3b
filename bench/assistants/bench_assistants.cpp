// The title queue under load: 1,000 notes waiting for a title from the local model, whose server (an
// in-process loopback stand-in) answers each generate request after 50 ms. Figures: the most requests the
// server saw at once (the queue lets one through at a time), the longest stall of the event loop while the
// queue drains (a 1 ms timer's worst lateness), and the time to drain against the ideal of 1,000 × 50 ms.

#include "core/clock.h"
#include "core/scheduler.h"
#include "data/llm/ai_titles.h"
#include "data/llm/llm_queue.h"
#include "data/llm/llm_settings.h"
#include "data/llm/ollama_client.h"
#include "data/llm/ollama_discovery.h"
#include "data/settings/preference_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorlin;

namespace {

constexpr int kWaiting = 1000;
constexpr int kAnswerMs = 50;

// /api/tags at once; /api/generate after 50 ms with {"title": ...}. Counts requests in flight.
class SlowOllama : public QObject {
public:
    int inFlight = 0, peak = 0, generated = 0;
    bool listen() {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = _server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { _read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return _server.listen(QHostAddress::LocalHost);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort()); }

private:
    void _read(QTcpSocket* s) {
        QByteArray& buf = _buf[s];
        buf += s->readAll();
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0) return;
        const qsizetype lengthAt = buf.toLower().indexOf("content-length:");
        const qint64 length = lengthAt >= 0 && lengthAt < end
                                  ? buf.mid(lengthAt + 15, buf.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong()
                                  : 0;
        if (buf.size() - end - 4 < length) return;
        const bool generate = buf.startsWith("POST /api/generate");
        _buf.remove(s);
        QPointer<QTcpSocket> socket(s);
        peak = std::max(peak, ++inFlight);
        if (!generate) {
            --inFlight;
            _answer(socket, R"({"models":[{"name":"llama3.1:8b"}]})");
            return;
        }
        QTimer::singleShot(kAnswerMs, this, [this, socket] {
            --inFlight;
            ++generated;
            _answer(socket, R"({"model":"llama3.1:8b","response":"{\"title\": \"Weekly Planning Notes\"}",)"
                            R"("done":true,"done_reason":"stop"})");
        });
    }
    static void _answer(QPointer<QTcpSocket> s, const QByteArray& body) {
        if (!s) return;
        s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
        s->disconnectFromHost();
    }
    QTcpServer _server;
    QHash<QTcpSocket*, QByteArray> _buf;
};

QCoro::Task<> titleOne(AiTitleGenerator& titles, int i, int& done) {
    co_await titles.generateSnipTitle(QString(), QStringLiteral("note %1: plan the week, call the plumber").arg(i));
    ++done;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    SlowOllama server;
    if (!server.listen()) return 1;
    SystemClock clock;
    QtScheduler scheduler;
    QNetworkAccessManager network;
    PreferenceStore prefs;
    LlmSettingsNotifier settings(prefs, server.url());
    OllamaDiscovery::Options noScan;
    noScan.localIpv4 = [] { return std::optional<QString>(); };
    OllamaDiscovery discovery(network, scheduler, noScan);
    OllamaClient client(network, scheduler, clock, settings);
    LlmQueue queue;
    AiTitleGenerator titles(network, scheduler, AiTitleGenerator::Config{}, client, discovery, queue);

    // Worst lateness of a 1 ms timer: how long the loop was kept from other work.
    qint64 worstGapMs = 0;
    std::vector<qint64> gaps;
    gaps.reserve(200000);
    QElapsedTimer tick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 gap = tick.restart() - 1;
        gaps.push_back(gap);
        worstGapMs = std::max(worstGapMs, gap);
    });

    const auto p99 = [&gaps] {
        if (gaps.empty()) return qint64(0);
        std::vector<qint64> sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() * 99 / 100];
    };
    // Baseline: the same timer on an idle loop for five seconds (what the machine's load alone costs).
    tick.start();
    probe.start();
    QTimer::singleShot(5000, &app, [&] { app.quit(); });
    app.exec();
    const qint64 idleGapMs = worstGapMs, idleP99 = p99();
    worstGapMs = 0;
    gaps.clear();

    int done = 0;
    int peakWaiting = 0;
    QElapsedTimer drain;
    drain.start();
    std::vector<QCoro::Task<>> tasks;
    tasks.reserve(kWaiting);
    for (int i = 0; i < kWaiting; ++i) tasks.push_back(titleOne(titles, i, done));
    peakWaiting = queue.waiting();
    const qint64 enqueueMs = drain.elapsed(); // the caller's own loop, not the queue's: reported apart
    tick.restart();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done == kWaiting) app.quit();
    });
    poll.start(10);
    app.exec();
    const double drainS = drain.elapsed() / 1000.0;
    const qint64 drainP99 = p99();
    const double idealS = kWaiting * kAnswerMs / 1000.0;

    std::printf("title queue: %d waiting (%d queued behind the first), %d answered; server saw at most %d at once "
                "(queue peak %d); 1 ms-timer lateness while draining: worst %lld ms, p99 %lld ms (idle loop: worst %lld ms, "
                "p99 %lld ms); drained "
                "in %.1f s (ideal %.1f s); enqueueing the 1,000 took %lld ms\n",
                kWaiting, peakWaiting, server.generated, server.peak, queue.peakInFlight(), (long long)worstGapMs,
                (long long)drainP99, (long long)idleGapMs, (long long)idleP99, drainS, idealS, (long long)enqueueMs);
    std::printf("figure title_queue_max_in_flight %d requests\n", server.peak);
    std::printf("figure title_queue_worst_stall_ms %lld ms\n", (long long)worstGapMs);
    std::printf("figure title_queue_idle_stall_ms %lld ms\n", (long long)idleGapMs);
    std::printf("figure title_queue_p99_lateness_ms %lld ms\n", (long long)drainP99);
    std::printf("figure title_queue_drain_s %.2f s\n", drainS);
    std::printf("figure title_queue_drain_vs_ideal %.2f ratio\n", drainS / idealS);
    return server.generated == kWaiting && server.peak == 1 ? 0 : 2;
}
