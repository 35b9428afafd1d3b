#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>

class QNetworkAccessManager;

namespace quorlin {

class Scheduler;

// One HTTP exchange with a time limit on the injected scheduler (the request is aborted when it runs out).
struct HttpOutcome {
    enum Kind { Answered, TimedOut, Failed };
    Kind kind = Failed;
    int status = 0;
    QByteArray body;
    QString error; // the transport error's text, for Failed
    QByteArray header(const QByteArray& name) const;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// `body` empty and `post` false: a GET. The whole exchange (upload, answer and body) takes at most `limitMs`.
QCoro::Task<HttpOutcome> httpCall(QNetworkAccessManager& network, Scheduler& scheduler, QNetworkRequest request,
                                  bool post, QByteArray body, qint64 limitMs);

// The body cut for a message: whole up to `max` characters, else its first `max` and "…".
QString shortenedBody(const QByteArray& body, int max);

} // namespace quorlin
