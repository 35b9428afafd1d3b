/*
 * Parses a Google Docs share link down to its document id and appends one transcript block as
 * plain text at the end of that document in a single batchUpdate request. appendBlock checks the
 * link first, then takes a token from the Google sign-in, builds one insertText request whose text
 * comes from googleDocBlockText, and posts it through sendHttp. Every failure leaves as
 * CloudAppendException: a bad link or a failed sign-in is not transient, a network error is, and
 * an HTTP error is transient only when isTransientStatus says so.
 */
#include "data/cloud/google_docs_client.h"

#include "data/cloud/cloud_auth.h"
#include "data/cloud/cloud_errors.h"
#include "data/cloud/cloud_http.h"
#include "data/cloud/onenote_html.h"
#include "data/transcript/transcript_markers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace quorlin {

std::optional<GoogleDocLink> parseGoogleDocLink(const QString& link) {
    // Built once and shared by all calls; unanchored, so the first match anywhere in the text
    // wins, e.g. ".../document/u/1/d/ab_-9/edit?usp=sharing" gives "ab_-9".
    static const QRegularExpression pattern(
        QStringLiteral("docs\\.google\\.com/document(?:/u/[0-9]+)?/d/([A-Za-z0-9_-]+)"));
    const QRegularExpressionMatch m = pattern.match(link);
    if (!m.hasMatch()) return std::nullopt;
    return GoogleDocLink{m.captured(1)};
}

QString googleDocBlockText(const AppendBlock& block) {
    QString text = block.polished;
    // Each separator becomes a line break, and in the document every line break starts a new
    // paragraph.
    text.replace(kParagraphSep, QChar('\n'));
    // The leading line break keeps the rule on its own line even when the document's last text has
    // no line break of its own.
    return "\n" + onenote::rule() + "\n" + block.header() + "\n\n" + text + "\n";
}

GoogleDocsClient::GoogleDocsClient(OAuthBase& google, QNetworkAccessManager& network, Scheduler& scheduler,
                                   Config config)
    : _auth(google), _network(network), _scheduler(scheduler), _config(std::move(config)) {}

QCoro::Task<> GoogleDocsClient::appendBlock(AppendBlock block, QString shareLink) {
    const std::optional<GoogleDocLink> doc = parseGoogleDocLink(shareLink);
    // The link is checked before any token request, so a malformed link fails without touching the
    // sign-in; false marks it permanent.
    if (!doc) throw CloudAppendException(QStringLiteral("Share URL does not look like a Google Doc"), false);
    QString token;
    try {
        token = co_await _auth.getAccessToken();
    } catch (const CloudAuthException& e) {
        throw CloudAppendException(QStringLiteral("Auth required — please re-sign in to Google"), false,
                                   QString::fromUtf8(e.what()));
    }
    QJsonObject insert;
    // An empty location object with no segment id means the end of the document body.
    insert["endOfSegmentLocation"] = QJsonObject();
    insert["text"] = googleDocBlockText(block);
    const QJsonObject body{{"requests", QJsonArray{QJsonObject{{"insertText", insert}}}}};
    // The id is letters, digits, "_" and "-" only (the link pattern), so it cannot change the path.
    QNetworkRequest request(
        QUrl(joinUrl(_config.docsBaseUrl, "/v1/documents/" + doc->documentId + ":batchUpdate")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    HttpAnswer answer;
    try {
        answer = co_await sendHttp(_network, _scheduler, request, "POST",
                                   QJsonDocument(body).toJson(QJsonDocument::Compact), kRequestTimeoutMs);
    } catch (const CloudNetworkError& e) {
        throw CloudAppendException(QStringLiteral("Google Docs network error"), true,
                                   QString::fromUtf8(e.what()));
    }
    // The status decides retrying: 503 or 429 gives a transient exception, 404 or 409 a permanent
    // one; the message carries the head of the body.
    if (!answer.ok())
        throw CloudAppendException("Google Docs returned " + QString::number(answer.status) + ": " +
                                       bodyHead(answer.body),
                                   isTransientStatus(answer.status));
}

} // namespace quorlin
