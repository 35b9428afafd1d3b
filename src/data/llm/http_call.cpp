/*
 * Runs one HTTP GET or POST as a coroutine and sorts how it ended into answered, timed out or
 * failed. A single-shot timer on the injected scheduler aborts the reply when the limit runs out
 * and sets a shared flag. That flag is checked first, so an abort caused by the timer counts as a
 * timeout rather than as a transport failure.
 */
#include "data/llm/http_call.h"

#include "core/scheduler.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace quorlin {

// Header names match without regard to case; an absent header gives an empty array, the same as a
// header whose value is empty.
QByteArray HttpOutcome::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

QCoro::Task<HttpOutcome> httpCall(QNetworkAccessManager& network, Scheduler& scheduler, QNetworkRequest request,
                                  bool post, QByteArray body, qint64 limitMs) {
    HttpOutcome out;
    // deleteLater: the reply may finish inside its own abort(), which resumes this coroutine mid-signal.
    const auto later = [](QNetworkReply* r) { r->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(later)> reply(post ? network.post(request, body) : network.get(request),
                                                          later);
    QNetworkReply* raw = reply.get();
    // Held by a shared pointer so the timer's stored copy of the lambda and this frame read and
    // write the same flag.
    auto timedOut = std::make_shared<bool>(false);
    TimerHandle limit = scheduler.singleShot(limitMs, raw, [raw, timedOut] {
        if (raw->isFinished()) return;
        *timedOut = true;
        raw->abort();
    });
    if (!raw->isFinished()) co_await raw;
    limit.cancel();

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt numbers transport failures below 200 and HTTP error statuses from 200 up.
    const bool transportFailed = raw->error() != QNetworkReply::NoError && raw->error() < 200;
    if (*timedOut) {
        out.kind = HttpOutcome::TimedOut;
    } else if (!transportFailed && status.isValid() && status.toInt() > 0) {
        out.kind = HttpOutcome::Answered;
        out.status = status.toInt();
        out.body = raw->readAll();
        out.headers = raw->rawHeaderPairs();
    } else {
        out.kind = HttpOutcome::Failed;
        out.error = raw->errorString();
    }
    co_return out;
}

QString shortenedBody(const QByteArray& body, int max) {
    const QString text = QString::fromUtf8(body);
    if (text.size() <= max) return text;
    return text.left(max) + QChar(0x2026);
}

} // namespace quorlin
