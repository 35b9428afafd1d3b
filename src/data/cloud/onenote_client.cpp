/*
 * Writes transcripts to OneNote through Microsoft Graph, using the Microsoft account's token.
 * resolveTargetPage turns a cached page id, or else a share link, into a page id: it goes from the
 * share's drive item name to the section with that name, then to that section's most recently
 * changed page, and creates a starter page when the section is empty. openLiveBlock picks the page
 * and a block id. updateLiveBody, appendSnip and finalizeLiveBody then add text inside that
 * block's div through _patch, which retries transient statuses, while appendBlock writes a
 * finished block in one request. The OneNoteLiveHandle records whether the block's div exists, and
 * the methods that create it set that flag through a reference, so each live block needs one
 * handle reused on every call. Errors surface as CloudAppendException; footer, section-label and
 * read-back problems are only logged.
 */
#include "data/cloud/onenote_client.h"

#include "data/cloud/cloud_auth.h"
#include "data/cloud/cloud_errors.h"
#include "data/cloud/onenote_html.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/transcript/transcript_text_rules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkRequest>
#include <QUrl>

namespace quorlin {

namespace {
constexpr const char* kTag = "OneNoteClient";
namespace tt = transcript_text;

QString quoted(const QString& s) {
    return '"' + s + '"';
}

// A Graph id inside a path: every character that could change the path or the query is escaped.
QString pathId(const QString& id) {
    // Unreserved characters and "!" stay literal and everything else is escaped, e.g. "/" becomes
    // "%2F" and "?" becomes "%3F", so an id cannot leave its path segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, "!"));
}

QString pagePath(const QString& pageId) {
    return "/me/onenote/pages/" + pathId(pageId);
}

QJsonObject jsonObject(const QByteArray& body) {
    // Invalid JSON or a non-object gives an empty object, so later value() lookups return empty
    // strings instead of failing.
    return QJsonDocument::fromJson(body).object();
}
} // namespace

QString AppendBlock::header() const {
    // Formatted in the current locale as label, short month, day and year, then 12-hour time with
    // AM/PM, the parts joined by " · ".
    return label + QStringLiteral(" · ") + QLocale().toString(time, QStringLiteral("MMM d, yyyy · h:mm AP"));
}

OneNoteClient::OneNoteClient(OAuthBase& microsoft, QNetworkAccessManager& network, const Clock& clock,
                             Scheduler& scheduler, Config config)
    : _auth(microsoft), _network(network), _clock(clock), _scheduler(scheduler), _config(std::move(config)) {
    // An empty host list falls back to the defaults, so an unset config does not reject every
    // share link.
    if (_config.shareHosts.isEmpty()) _config.shareHosts = onenote::defaultShareHosts();
}

std::optional<QString> OneNoteClient::encodeOneNoteShareToken(const QString& link) const {
    return onenote::encodeOneNoteShareToken(link, _config.shareHosts);
}

qint64 OneNoteClient::retryDelayMs(int attempt, const QByteArray& retryAfter) {
    bool ok = false;
    // Retry-After is honoured only as a whole number of seconds, clamped to 0..kMaxRetryAfterMs; a
    // date form or a missing header fails the parse.
    const qint64 seconds = retryAfter.trimmed().toLongLong(&ok);
    if (ok) return qBound<qint64>(0, seconds * 1000, kMaxRetryAfterMs);
    // Without a usable header the delay grows quadratically: attempt 1 waits 350 ms, 2 waits 1400
    // ms, 3 waits 3150 ms.
    return qint64(attempt) * attempt * 350;
}

QNetworkRequest OneNoteClient::_request(const QString& path, const QString& token) const {
    QNetworkRequest request(QUrl(joinUrl(_config.graphBaseUrl, path)));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

QCoro::Task<QString> OneNoteClient::_token() {
    try {
        const QString token = co_await _auth.getAccessToken();
        co_return token;
    } catch (const CloudAuthException& e) {
        // A sign-in failure becomes a permanent append error that asks the user to sign in again;
        // other exceptions pass through unchanged.
        throw CloudAppendException(QStringLiteral("Auth required — please re-sign in to Microsoft"), false,
                                   QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> OneNoteClient::_patch(QString pageId, QString target, QString action, QString content,
                                    QString operation) {
    QJsonObject command;
    command["target"] = target;
    command["action"] = action;
    command["content"] = content;
    // The JSON body is built once and reused on every attempt.
    const QByteArray body = QJsonDocument(QJsonArray{command}).toJson(QJsonDocument::Compact);
    for (int attempt = 1; attempt <= kPatchAttempts; ++attempt) {
        // The token is fetched again on each attempt, so a token refreshed during the backoff
        // sleep is picked up.
        const QString token = co_await _token();
        QNetworkRequest request = _request(pagePath(pageId) + "/content", token);
        request.setRawHeader("Content-Type", "application/json");
        // Network exceptions from sendHttp are not caught in this loop and leave _patch at once,
        // without a retry.
        const HttpAnswer answer =
            co_await sendHttp(_network, _scheduler, request, "PATCH", body, kPatchTimeoutMs);
        if (answer.ok()) co_return;
        const bool transient = isTransientStatus(answer.status);
        // A 400 whose body holds "20120" or "cannot be located" is flagged as gone, the fourth
        // exception argument, separately from transience.
        const bool gone = answer.status == 400 &&
                          (answer.body.contains("20120") || answer.body.contains("cannot be located"));
        // A permanent status throws on the first try; a transient one is retried until the last
        // attempt, whose failure is thrown as transient.
        if (!transient || attempt == kPatchAttempts)
            throw CloudAppendException("OneNote " + operation + " failed (" + QString::number(answer.status) +
                                           "): " + bodyHead(answer.body),
                                       transient, std::nullopt, gone);
        const qint64 delay = retryDelayMs(attempt, answer.header("retry-after"));
        ErrorLog::instance().warn(kTag, QStringLiteral("%1 got %2 (transient) — retry %3/%4 in %5ms")
                                            .arg(operation)
                                            .arg(answer.status)
                                            .arg(attempt)
                                            .arg(kPatchAttempts)
                                            .arg(delay));
        co_await _scheduler.sleep(delay);
    }
}

// Runs one authorised GET that expects JSON, logs each failure, and maps a network error to a
// transient exception and an HTTP error by its status.
QCoro::Task<HttpAnswer> OneNoteClient::_guardedGet(QString path, QString operation) {
    const QString token = co_await _token();
    QNetworkRequest request = _request(path, token);
    request.setRawHeader("Accept", "application/json");
    HttpAnswer answer;
    try {
        answer = co_await sendHttp(_network, _scheduler, request, "GET", QByteArray(), kReadTimeoutMs);
    } catch (const CloudNetworkError& e) {
        ErrorLog::instance().error(kTag, "Network error during " + operation, QString::fromUtf8(e.what()));
        throw CloudAppendException("OneNote network error during " + operation, true,
                                   QString::fromUtf8(e.what()));
    }
    if (!answer.ok()) {
        ErrorLog::instance().error(kTag, operation + " returned " + QString::number(answer.status),
                                   bodyHead(answer.body));
        throw CloudAppendException("OneNote " + operation + " returned " + QString::number(answer.status) +
                                       ": " + bodyHead(answer.body),
                                   isTransientStatus(answer.status));
    }
    co_return answer;
}

QCoro::Task<QString> OneNoteClient::resolveTargetPage(std::optional<QString> cachedPageId,
                                                      QString shareLink) {
    // A non-empty cached id skips every lookup; an empty string counts as no cache.
    if (cachedPageId && !cachedPageId->isEmpty()) {
        ErrorLog::instance().info(kTag, "Using cached pageId from picker flow → " + *cachedPageId);
        const QString id = *cachedPageId;
        co_return id;
    }
    const std::optional<QString> shareToken = encodeOneNoteShareToken(shareLink);
    if (!shareToken)
        throw CloudAppendException(QStringLiteral("Share URL does not look like a OneNote / OneDrive link"),
                                   false);

    const HttpAnswer item =
        co_await _guardedGet("/shares/" + *shareToken + "/driveItem", QStringLiteral("resolve share token"));
    // e.g. a drive item named "Meetings.ONE " trims to "Meetings.ONE" and loses the suffix to give
    // "Meetings".
    QString name = jsonObject(item.body).value("name").toString().trimmed();
    if (name.endsWith(QLatin1String(".one"), Qt::CaseInsensitive)) name = name.chopped(4).trimmed();
    if (name.isEmpty())
        throw CloudAppendException(QStringLiteral("OneNote share has no resolvable section name"), false);

    // Only the first 100 sections are fetched and no further pages are requested, so a section
    // beyond them cannot be found.
    const HttpAnswer sections = co_await _guardedGet(
        QStringLiteral("/me/onenote/sections?$select=id,displayName,parentNotebook&$top=100"),
        QStringLiteral("list OneNote sections"));
    const QJsonArray list = jsonObject(sections.body).value("value").toArray();
    QString sectionId;
    QStringList visible;
    for (const QJsonValue& v : list) {
        const QString display = v.toObject().value("displayName").toString();
        if (visible.size() < 10) visible << quoted(display);
        // The first section whose trimmed display name equals the share name, ignoring case, wins;
        // up to ten names are kept for the error message.
        if (sectionId.isEmpty() && display.trimmed().compare(name, Qt::CaseInsensitive) == 0)
            sectionId = v.toObject().value("id").toString();
    }
    if (sectionId.isEmpty())
        throw CloudAppendException("Could not find a OneNote section named " + quoted(name) +
                                       " in the signed-in Microsoft account. Sections visible to Quorlin: " +
                                       (visible.isEmpty() ? QStringLiteral("(none)") : visible.join(", ")) +
                                       ". Make sure you signed in with the account that owns this notebook.",
                                   false);
    ErrorLog::instance().info(kTag, "Resolved section " + quoted(name) + " → id=" + sectionId);

    const QString sectionPath = "/me/onenote/sections/" + pathId(sectionId) + "/pages";
    // Sorted by last change, newest first, so the first entry is the most recently modified page.
    const HttpAnswer pages = co_await _guardedGet(
        sectionPath + "?$select=id,title,lastModifiedDateTime&$orderby=lastModifiedDateTime desc&$top=25",
        QStringLiteral("list pages in section"));
    const QJsonArray pageList = jsonObject(pages.body).value("value").toArray();
    if (!pageList.isEmpty()) {
        const QJsonObject first = pageList.first().toObject();
        const QString id = first.value("id").toString();
        ErrorLog::instance().info(kTag, "Using existing page " + quoted(first.value("title").toString()) +
                                            " (id=" + id + ", " + QString::number(pageList.size()) +
                                            " pages in section)");
        co_return id;
    }

    ErrorLog::instance().warn(kTag, "Section " + quoted(name) + " has no pages, auto-creating one");
    // The creation time comes from the injected clock, in UTC with milliseconds.
    const QString created = _clock.now().toUTC().toString(Qt::ISODateWithMs);
    const QByteArray page =
        "<!DOCTYPE html><html lang=\"en\"><head><title>Quorlin</title><meta name=\"created\" content=\"" +
        created.toUtf8() +
        "\" /></head><body><p><i>Created by Quorlin. New transcripts will append here as you record.</i></p>"
        "</body></html>";
    const QString token = co_await _token();
    QNetworkRequest request = _request(sectionPath, token);
    request.setRawHeader("Content-Type", "application/xhtml+xml");
    request.setRawHeader("Accept", "application/json");
    HttpAnswer answer;
    try {
        answer = co_await sendHttp(_network, _scheduler, request, "POST", page, kReadTimeoutMs);
    } catch (const CloudNetworkError& e) {
        ErrorLog::instance().error(kTag, QStringLiteral("Network error during create starter page"),
                                   QString::fromUtf8(e.what()));
        throw CloudAppendException(QStringLiteral("OneNote network error during create starter page"), true,
                                   QString::fromUtf8(e.what()));
    }
    // Creation failure is transient or permanent by its status, like the other requests.
    if (!answer.ok())
        throw CloudAppendException("Section " + quoted(name) +
                                       " is empty and creating a starter page failed (" +
                                       QString::number(answer.status) + "): " + bodyHead(answer.body),
                                   isTransientStatus(answer.status));
    const QString id = jsonObject(answer.body).value("id").toString();
    // A success with no id cannot be used as a target, so it is treated as permanent.
    if (id.isEmpty())
        throw CloudAppendException("Section page creation returned no id; response: " + bodyHead(answer.body),
                                   false);
    ErrorLog::instance().info(kTag, "Created starter page id=" + id + " in section " + quoted(name));
    co_return id;
}

// Reads the page up to three times, pausing kVerifyWaitMs before the second and third reads, and
// reports true once a successful body contains the marker. A 401 or 403 stops at once with false.
// Any thrown exception, including from the token, is logged and the next read is tried. After
// three misses it logs the last status and body length, where -1 means no read got an answer.
QCoro::Task<bool> OneNoteClient::verifyWriteLanded(QString pageId, QString marker) {
    int lastStatus = 0;
    qsizetype lastBodyLen = -1;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (attempt > 1) co_await _scheduler.sleep(kVerifyWaitMs);
        try {
            const QString token = co_await _token();
            QNetworkRequest request = _request(pagePath(pageId) + "/content?includeIDs=true", token);
            const HttpAnswer answer =
                co_await sendHttp(_network, _scheduler, request, "GET", QByteArray(), kReadTimeoutMs);
            lastStatus = answer.status;
            lastBodyLen = answer.body.size();
            if (answer.ok() && answer.body.contains(marker.toUtf8())) co_return true;
            if (answer.status == 401 || answer.status == 403) {
                ErrorLog::instance().warn(kTag, "Read-back to verify the write returned " +
                                                    QString::number(answer.status));
                co_return false;
            }
        } catch (const std::exception& e) {
            ErrorLog::instance().warn(kTag, "Read-back attempt " + QString::number(attempt) +
                                                " failed: " + QString::fromUtf8(e.what()));
        }
    }
    ErrorLog::instance().warn(kTag,
                              QStringLiteral("Write NOT confirmed on page %1 after 3 reads (lastStatus=%2, "
                                             "lastBodyLen=%3, marker=\"%4\")")
                                  .arg(pageId)
                                  .arg(lastStatus)
                                  .arg(lastBodyLen)
                                  .arg(marker));
    co_return false;
}

// Builds a readable description of a page for the log: title, notebook, section and the stored
// account email. An email lookup failure is ignored, and a metadata failure returns the fallback
// naming the account.
QCoro::Task<QString> OneNoteClient::_describeDestination(QString pageId) {
    QString email;
    try {
        const std::optional<QString> stored = co_await _auth.currentAccountEmail();
        email = stored.value_or(QString());
    } catch (...) {
    }
    const QString account = email.isEmpty() ? QString() : " · account " + email;
    const QString fallback = email.isEmpty() ? QStringLiteral("the signed-in account") : "account " + email;
    try {
        const QString token = co_await _token();
        QNetworkRequest request =
            _request(pagePath(pageId) + "?$select=id,title,links&$expand=parentSection($select="
                                        "displayName),parentNotebook($select=displayName)",
                     token);
        request.setRawHeader("Accept", "application/json");
        const HttpAnswer answer =
            co_await sendHttp(_network, _scheduler, request, "GET", QByteArray(), kReadTimeoutMs);
        if (!answer.ok()) {
            ErrorLog::instance().warn(kTag, "Could not read destination page metadata (" +
                                                QString::number(answer.status) + ") for pageId=" + pageId +
                                                account);
            co_return fallback;
        }
        const QJsonObject o = jsonObject(answer.body);
        const QString title = o.value("title").toString();
        // A missing parent name shows as "?".
        const auto nameOf = [&](const char* key) {
            const QString n = o.value(key).toObject().value("displayName").toString();
            return n.isEmpty() ? QStringLiteral("?") : n;
        };
        const QString description = quoted(title.isEmpty() ? QStringLiteral("(untitled)") : title) + " in " +
                                    quoted(nameOf("parentNotebook")) + " › " +
                                    quoted(nameOf("parentSection")) + account;
        const QString web =
            o.value("links").toObject().value("oneNoteWebUrl").toObject().value("href").toString();
        ErrorLog::instance().info(kTag, "Destination page: " + description +
                                            (web.isEmpty() ? QString() : "  open: " + web));
        co_return description;
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(kTag, "Destination metadata lookup failed: " + QString::fromUtf8(e.what()));
    }
    co_return fallback;
}

QCoro::Task<OneNoteLiveHandle> OneNoteClient::openLiveBlock(std::optional<QString> cachedPageId,
                                                            QDateTime startedAt, bool withHeader,
                                                            QString label, QString shareLink) {
    // The token is requested first so a sign-in failure surfaces before any page lookup; its value
    // is not used here.
    co_await _token();
    OneNoteLiveHandle handle;
    handle.pageId = co_await resolveTargetPage(cachedPageId, shareLink);
    // One stamp feeds both the block id and the header paragraph id, tying the two together.
    const QString stamp = onenote::base36Micros(_clock.now());
    handle.blockId = "tandrel-block-" + stamp;
    handle.withHeader = withHeader;
    handle.label = label;
    handle.startedAt = startedAt;
    // With a header, the div is created now with the rule and start time; the read-back result is
    // only logged, and containerCreated becomes true either way.
    if (withHeader) {
        const QString content = "<div data-id=\"" + handle.blockId + "\"><p style=\"color:#888\">" +
                                onenote::rule() + "</p><p data-id=\"tandrel-header-" + stamp + "\"><b>" +
                                onenote::htmlEscape(onenote::friendlyTime(startedAt)) + "</b></p></div>";
        co_await _patch(handle.pageId, QStringLiteral("body"), QStringLiteral("prepend"), content,
                        QStringLiteral("openLiveBlock"));
        const QString destination = co_await _describeDestination(handle.pageId);
        const bool verified = co_await verifyWriteLanded(handle.pageId, handle.blockId);
        if (verified)
            ErrorLog::instance().info(kTag, "Verified the live block landed on " + destination);
        else
            ErrorLog::instance().warn(kTag,
                                      "Could not confirm the live block on " + destination +
                                          " within a few seconds (OneNote returned success; a new page often "
                                          "lags). Proceeding — the transcript is saved locally and OneNote "
                                          "accepted the write.");
        handle.containerCreated = true;
    } else {
        ErrorLog::instance().info(kTag,
                                  "Opened no-header live block on page " + handle.pageId +
                                      " — container will be created lazily with the first dictated text "
                                      "(chrome-free).");
    }
    co_return handle;
}

// Sends only the text added since previouslySent, as computed by textDelta; a whitespace-only
// delta sends nothing. The first write creates the div by prepending it to the body, and later
// writes append inside "#blockId". containerCreated is set only after that prepend succeeds,
// because _patch throws on failure, so a failed creation is attempted again on the next call.
QCoro::Task<> OneNoteClient::_writeLiveText(OneNoteLiveHandle& handle, QString text, QString previouslySent) {
    const QString delta = onenote::textDelta(previouslySent, text);
    FormatLog::instance().log(
        "ONENOTE", "delta",
        {{"prevLen", int(previouslySent.size())}, {"nextLen", int(text.size())}, {"delta", delta}});
    if (tt::ecmaTrimmed(delta).isEmpty()) co_return;
    FormatLog::instance().log("ONENOTE", "append_p", {{"delta", delta}});
    const QString paragraphs = onenote::paragraphsHtml(delta);
    if (handle.containerCreated) {
        co_await _patch(handle.pageId, "#" + handle.blockId, QStringLiteral("append"), paragraphs,
                        QStringLiteral("live-append"));
        co_return;
    }
    co_await _patch(handle.pageId, QStringLiteral("body"), QStringLiteral("prepend"),
                    "<div data-id=\"" + handle.blockId + "\">" + paragraphs + "</div>",
                    QStringLiteral("live-create-container"));
    handle.containerCreated = true;
    try {
        const bool verified = co_await verifyWriteLanded(handle.pageId, handle.blockId);
        if (!verified)
            ErrorLog::instance().warn(
                kTag, "Could not confirm the lazily-created no-header container on page " + handle.pageId +
                          " within a few seconds (OneNote acked the write; a new write often "
                          "lags). Proceeding — transcript is saved locally and the post-record "
                          "batch sync will write the full block.");
    } catch (const std::exception& e) {
        // Read-back exceptions are swallowed, since the write itself already succeeded.
        ErrorLog::instance().warn(kTag, "No-header container read-back verify skipped (non-fatal): " +
                                            QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> OneNoteClient::updateLiveBody(QString currentText, OneNoteLiveHandle& handle,
                                            QString previouslySent) {
    co_await _writeLiveText(handle, currentText, previouslySent);
}

QCoro::Task<> OneNoteClient::finalizeLiveBody(OneNoteLiveHandle& handle, QString finalText,
                                              QString previouslySent) {
    // The last delta goes out before the footer, so the footer ends the block.
    co_await _writeLiveText(handle, finalText, previouslySent);
    co_await appendFooter(handle);
}

QCoro::Task<> OneNoteClient::appendSnip(QString text, OneNoteLiveHandle& handle,
                                        std::optional<QString> title) {
    // Blank snips are dropped.
    if (tt::ecmaTrimmed(text).isEmpty()) co_return;
    const QString cleanTitle = title ? tt::ecmaTrimmed(*title) : QString();
    FormatLog::instance().log("ONENOTE", "append_snip", {{"title", cleanTitle}, {"body", text}});
    QString inner;
    if (!cleanTitle.isEmpty())
        inner += "<span style=\"font-weight:bold\">" + onenote::htmlEscape(cleanTitle) + "</span>&#x2028;";
    inner += onenote::softLinesHtml(text) + "&#x2028;";
    const QString html =
        QStringLiteral("<p style=\"%1\">%2</p>").arg(QLatin1String(onenote::kParagraphStyle), inner);
    if (handle.containerCreated) {
        co_await _patch(handle.pageId, "#" + handle.blockId, QStringLiteral("append"), html,
                        QStringLiteral("live-append-snip"));
        co_return;
    }
    // As in _writeLiveText, a snip that arrives before any text creates the div itself, with no
    // read-back.
    co_await _patch(handle.pageId, QStringLiteral("body"), QStringLiteral("prepend"),
                    "<div data-id=\"" + handle.blockId + "\">" + html + "</div>",
                    QStringLiteral("live-create-container"));
    handle.containerCreated = true;
}

// Puts a bold label at the top of the block's div; the handle is taken by value and a failure is
// only logged.
QCoro::Task<> OneNoteClient::prependSectionLabel(OneNoteLiveHandle handle, QString label) {
    const QString clean = tt::ecmaTrimmed(label);
    if (clean.isEmpty()) co_return;
    try {
        co_await _patch(handle.pageId, "#" + handle.blockId, QStringLiteral("prepend"),
                        "<p style=\"font-size:13pt\"><b>" + onenote::htmlEscape(clean) + "</b></p>",
                        QStringLiteral("prependSectionLabel"));
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(kTag,
                                  "Section label prepend failed (non-fatal): " + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> OneNoteClient::appendFooter(OneNoteLiveHandle handle) {
    // A footer is added only to blocks opened with a header; failures are logged, since the
    // transcript is already written.
    if (!handle.withHeader) co_return;
    try {
        co_await _patch(handle.pageId, "#" + handle.blockId, QStringLiteral("append"),
                        "<p style=\"color:#888;font-size:10pt\"><i>(end · " +
                            onenote::htmlEscape(onenote::friendlyTime(_clock.now())) + ")</i></p>",
                        QStringLiteral("appendFooter"));
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(kTag, "Footer append failed (non-fatal — transcript already landed): " +
                                            QString::fromUtf8(e.what()));
    }
}

// Writes a whole finished block once at the top of the body, so the newest block is first. Unlike
// _patch there is no retry, and network exceptions from sendHttp are not caught here. The
// description lookup at the end only logs where the block went.
QCoro::Task<> OneNoteClient::appendBlock(AppendBlock block, std::optional<QString> cachedPageId,
                                         QString shareLink) {
    co_await _token();
    const QString pageId = co_await resolveTargetPage(cachedPageId, shareLink);
    const QString content = "<div><p style=\"color:#888\">" + onenote::htmlEscape(onenote::rule()) +
                            "</p><p><b>" + onenote::htmlEscape(block.header()) + "</b></p>" +
                            onenote::paragraphsHtml(block.polished) + "</div>";
    QJsonObject command;
    command["target"] = QStringLiteral("body");
    command["action"] = QStringLiteral("prepend");
    command["content"] = content;
    // The token is fetched again after page resolution, which may have taken several requests.
    const QString token = co_await _token();
    QNetworkRequest request = _request(pagePath(pageId) + "/content", token);
    request.setRawHeader("Content-Type", "application/json");
    const QByteArray body = QJsonDocument(QJsonArray{command}).toJson(QJsonDocument::Compact);
    const HttpAnswer answer =
        co_await sendHttp(_network, _scheduler, request, "PATCH", body, kPatchTimeoutMs);
    if (!answer.ok())
        throw CloudAppendException("OneNote PATCH returned " + QString::number(answer.status) + ": " +
                                       bodyHead(answer.body),
                                   isTransientStatus(answer.status));
    co_await _describeDestination(pageId);
}

// Adds a to-do tagged paragraph at the top of the given page; the page id is used directly, with
// no share link resolution.
QCoro::Task<> OneNoteClient::appendTaskItem(QString pageId, QString text) {
    if (tt::ecmaTrimmed(text).isEmpty()) co_return;
    FormatLog::instance().log("ONENOTE", "append_task", {{"text", text}});
    co_await _patch(pageId, QStringLiteral("body"), QStringLiteral("prepend"),
                    QStringLiteral("<p data-tag=\"to-do\" style=\"%1\">%2</p>")
                        .arg(QLatin1String(onenote::kParagraphStyle), onenote::softLinesHtml(text)),
                    QStringLiteral("task-append"));
}

QCoro::Task<std::optional<QString>> OneNoteClient::resolvePageWebUrl(QString pageId) {
    const QString token = co_await _token();
    QNetworkRequest request = _request(pagePath(pageId) + "?$select=links", token);
    request.setRawHeader("Accept", "application/json");
    const HttpAnswer answer =
        co_await sendHttp(_network, _scheduler, request, "GET", QByteArray(), kReadTimeoutMs);
    if (!answer.ok())
        throw CloudAppendException("OneNote returned " + QString::number(answer.status) +
                                       " resolving the page link: " + bodyHead(answer.body),
                                   isTransientStatus(answer.status));
    const QJsonObject links = jsonObject(answer.body).value("links").toObject();
    const QString web = links.value("oneNoteWebUrl").toObject().value("href").toString();
    // The web link is preferred, then the desktop client link; nothing is returned when the page
    // has neither.
    if (!web.isEmpty()) co_return web;
    const QString client = links.value("oneNoteClientUrl").toObject().value("href").toString();
    if (!client.isEmpty()) co_return client;
    co_return std::nullopt;
}

} // namespace quorlin
