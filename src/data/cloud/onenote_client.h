#pragma once

#include "core/clock.h"
#include "core/scheduler.h"
#include "data/cloud/cloud_http.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

class QNetworkAccessManager;

namespace quorlin {

class OAuthBase;

// The state of one live block on a OneNote page. Only `containerCreated` changes after it is opened.
struct OneNoteLiveHandle {
    QString pageId;
    bool withHeader = true;
    bool containerCreated = false;
    QString blockId; // data-id of the block's div: "tandrel-block-" + opening time (µs, base 36)
    QString label;
    QDateTime startedAt;
};

// One finished block for batch writing.
struct AppendBlock {
    QString label;
    QString polished;
    QDateTime time;
    // label + " · " + "MMM d, y · h:mm a" in the current locale.
    QString header() const;
};

// Writes transcripts into OneNote pages over Microsoft Graph v1.0 with the Microsoft account's token: live
// blocks during a recording (opened at the top of the page, text appended into them), snippets, section
// labels, footers, task items and one-shot batch blocks; resolves where to write (a picked page id, or a
// share link to a section and its newest page, creating a starter page in an empty section); confirms by
// read-back that a new block landed; and finds a page's web link.
//
// Page patches get up to 4 attempts for transient statuses (Retry-After honoured up to 30 s, else
// 350 ms × attempt²), each with a fresh token; a time-out or network error of a patch reaches the caller
// unchanged (CloudNetworkError). Everything else fails as CloudAppendException. Verification, destination
// description, labels and footers only log. All waits are on the injected scheduler.
class OneNoteClient {
public:
    struct Config {
        QString graphBaseUrl;   // "graph_base_url", e.g. https://graph.microsoft.com/v1.0
        QStringList shareHosts; // "onenote_share_hosts"
    };
    OneNoteClient(OAuthBase& microsoft, QNetworkAccessManager& network, const Clock& clock,
                  Scheduler& scheduler, Config config);

    QCoro::Task<OneNoteLiveHandle> openLiveBlock(std::optional<QString> cachedPageId, QDateTime startedAt,
                                                 bool withHeader, QString label, QString shareLink);
    QCoro::Task<> updateLiveBody(QString currentText, OneNoteLiveHandle& handle, QString previouslySent);
    QCoro::Task<> finalizeLiveBody(OneNoteLiveHandle& handle, QString finalText, QString previouslySent);
    QCoro::Task<> appendSnip(QString text, OneNoteLiveHandle& handle, std::optional<QString> title);
    QCoro::Task<> prependSectionLabel(OneNoteLiveHandle handle, QString label);
    QCoro::Task<> appendFooter(OneNoteLiveHandle handle);
    QCoro::Task<> appendBlock(AppendBlock block, std::optional<QString> cachedPageId, QString shareLink);
    QCoro::Task<> appendTaskItem(QString pageId, QString text);
    QCoro::Task<std::optional<QString>> resolvePageWebUrl(QString pageId);

    // The page a write goes to (Algorithm "target page"): the cached id, else the share link's section.
    QCoro::Task<QString> resolveTargetPage(std::optional<QString> cachedPageId, QString shareLink);
    // Reads the page back up to 3 times until the marker shows; never throws.
    QCoro::Task<bool> verifyWriteLanded(QString pageId, QString marker);

    std::optional<QString> encodeOneNoteShareToken(const QString& link) const;

    static constexpr int kPatchAttempts = 4;
    static constexpr qint64 kPatchTimeoutMs = 20000;
    static constexpr qint64 kReadTimeoutMs = 30000;
    static constexpr qint64 kMaxRetryAfterMs = 30000;
    static constexpr qint64 kVerifyWaitMs = 1500;
    static qint64 retryDelayMs(int attempt, const QByteArray& retryAfter);

private:
    QCoro::Task<QString> _token();
    QCoro::Task<> _patch(QString pageId, QString target, QString action, QString content, QString operation);
    QCoro::Task<HttpAnswer> _guardedGet(QString path, QString operation);
    QCoro::Task<QString> _describeDestination(QString pageId);
    QCoro::Task<> _writeLiveText(OneNoteLiveHandle& handle, QString text, QString previouslySent);
    QNetworkRequest _request(const QString& path, const QString& token) const;

    OAuthBase& _auth;
    QNetworkAccessManager& _network;
    const Clock& _clock;
    Scheduler& _scheduler;
    Config _config;
};

} // namespace quorlin
