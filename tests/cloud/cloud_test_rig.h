#pragma once

// Shared pieces of the cloud tests: a browser the test plays, manual time that records the waits a client
// asks for, and a loop that runs a coroutine while moving that time over each wait.

#include "core/async.h"
#include "core/scheduler.h"
#include "data/cloud/browser_opener.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <functional>
#include <optional>

namespace quorlin::test {

// The user's browser: follows the authorization URL to the provider's redirect and loads the redirect page,
// as a browser does. `hold` records the URL and does nothing (the user has not finished, or closed the tab).
class PlayingBrowser : public QObject, public BrowserOpener {

public:
    enum class Mode { follow, hold, fail };
    Mode mode = Mode::follow;
    // Changes the authorization URL before it is followed (an attacker's or a broken page).
    std::function<QUrl(QUrl)> rewrite;
    QList<QUrl> opened;
    QByteArray lastPage;
    int lastStatus = 0;

    bool open(const QUrl& url) override {
        opened << url;
        if (mode == Mode::fail) return false;
        if (mode == Mode::follow) QTimer::singleShot(0, this, [this, url] { follow(url); });
        return true;
    }

    // Loads the page at `url` and follows its redirect to the loopback listener.
    void follow(QUrl url) {
        if (rewrite) url = rewrite(url);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = _nam.get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (location.isEmpty()) {
                lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                lastPage = reply->readAll();
                return;
            }
            QNetworkReply* back = _nam.get(QNetworkRequest(location));
            connect(back, &QNetworkReply::finished, this, [this, back] {
                back->deleteLater();
                lastStatus = back->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                lastPage = back->readAll();
            });
        });
    }

    static QString param(const QUrl& url, const QString& name) {
        return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
    }

private:
    QNetworkAccessManager _nam;
};

// Manual time that remembers each coroutine wait (a timer without a context object).
class WaitRecorder final : public Scheduler {
public:
    explicit WaitRecorder(ManualTime& time) : _time(time) {}
    TimerHandle singleShot(qint64 ms, QObject* context, std::function<void()> fn) override {
        if (!context) waits.append(ms);
        return _time.singleShot(ms, context, std::move(fn));
    }
    TimerHandle periodic(qint64 ms, QObject* context, std::function<void()> fn) override {
        return _time.periodic(ms, context, std::move(fn));
    }
    QList<qint64> waits;

private:
    ManualTime& _time;
};

// Runs `task` to its end on the event loop, advancing `time` over every wait recorded by `scheduler`.
// The outcome: nothing for success, else the exception.
template <typename Task> std::exception_ptr drive(Task task, ManualTime& time, WaitRecorder& scheduler) {
    bool done = false;
    std::exception_ptr error;
    auto body = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = body();
    qsizetype handled = scheduler.waits.size();
    QDeadlineTimer guard(20000);
    while (!done && !guard.hasExpired()) {
        if (scheduler.waits.size() > handled)
            time.advance(scheduler.waits[handled++]);
        else
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    if (!done) qFatal("the cloud task did not finish");
    return error;
}

// A task's result dropped or kept (QCoro's then() on a temporary task outlives the task).
template <typename T> QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}
template <typename T> QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>& out) {
    out = co_await std::move(task);
}

template <typename E> std::optional<E> errorOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace quorlin::test
