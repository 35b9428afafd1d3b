#pragma once

#include "core/scheduler.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

class QNetworkAccessManager;

namespace quorlin {

// One HTTP answer of any status.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    bool ok() const { return status >= 200 && status <= 299; }
    QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
};

// Sends one request and yields its answer whatever the status. A transport failure (refused, reset, TLS)
// or no answer within `timeoutMs` (measured on the scheduler) throws CloudNetworkError.
QCoro::Task<HttpAnswer> sendHttp(QNetworkAccessManager& network, Scheduler& scheduler,
                                 QNetworkRequest request, QByteArray verb, QByteArray body, qint64 timeoutMs);

// Helpers shared by the cloud clients.
// A status worth retrying later: 408, 409, 429 or 5xx.
constexpr bool isTransientStatus(int status) {
    return status == 408 || status == 409 || status == 429 || (status >= 500 && status <= 599);
}
// The first 200 characters of a body, with "…" when it was longer.
QString bodyHead(const QByteArray& body);
// "https://host/" + "path" with exactly one slash between them.
QString joinUrl(QString base, const QString& path);

} // namespace quorlin
