/*
 * Sends one request through QNetworkAccessManager and turns the finished reply into an HttpAnswer,
 * or into CloudNetworkError when no HTTP answer arrived. A scheduler timer aborts a reply that
 * runs past the time-out, and a shared flag marks that abort as a time-out.
 */
#include "data/cloud/cloud_http.h"

#include "data/cloud/cloud_errors.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace quorlin {

QByteArray HttpAnswer::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

QCoro::Task<HttpAnswer> sendHttp(QNetworkAccessManager& network, Scheduler& scheduler,
                                 QNetworkRequest request, QByteArray verb, QByteArray body,
                                 qint64 timeoutMs) {
    // Redirects are not followed: a 3xx comes back as the answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    // deleteLater: the reply may finish inside its own abort(), which resumes this coroutine mid-signal.
    const auto later = [](QNetworkReply* r) { r->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(later)> reply(
        network.sendCustomRequest(request, verb, body.isEmpty() ? nullptr : buffer.get()), later);
    // The reply takes ownership of the buffer, so the buffer lives while the body is read and is
    // deleted with the reply; release() keeps the unique_ptr from deleting it a second time.
    buffer->setParent(reply.get());
    buffer.release();

    auto timedOut = std::make_shared<bool>(false);
    QNetworkReply* raw = reply.get();
    TimerHandle limit = scheduler.singleShot(timeoutMs, raw, [raw, timedOut] {
        if (raw->isFinished()) return;
        *timedOut = true;
        raw->abort();
    });
    co_await raw;
    limit.cancel();

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only network-layer codes (below 200, such as a refused connection or a TLS failure) count as
    // transport failures; an HTTP 404 still yields an answer.
    const bool transportFailed = raw->error() != QNetworkReply::NoError && raw->error() < 200;
    // Checked first because abort() also sets OperationCanceledError, which would otherwise read
    // as a plain transport failure.
    if (*timedOut)
        throw CloudNetworkError(QStringLiteral("No answer within %1 s").arg(timeoutMs / 1000.0), true);
    if (transportFailed || !status.isValid() || status.toInt() <= 0)
        throw CloudNetworkError(raw->errorString(), false);
    HttpAnswer answer;
    answer.status = status.toInt();
    answer.body = raw->readAll();
    answer.headers = raw->rawHeaderPairs();
    co_return answer;
}

QString bodyHead(const QByteArray& body) {
    const QString text = QString::fromUtf8(body);
    return text.size() > 200 ? text.left(200) + QStringLiteral("…") : text;
}

QString joinUrl(QString base, const QString& path) {
    while (base.endsWith('/')) base.chop(1);
    return path.startsWith('/') ? base + path : base + '/' + path;
}

} // namespace quorlin
