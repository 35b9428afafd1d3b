#pragma once

#include "core/scheduler.h"
#include "data/cloud/onenote_client.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QNetworkAccessManager;

namespace quorlin {

class OAuthBase;

struct GoogleDocLink {
    QString documentId;
    bool operator==(const GoogleDocLink&) const = default;
};

// The document id of a Google Docs link: the first "docs.google.com/document[/u/<n>]/d/<id>" in the text
// (case-sensitive; scheme, edit suffix and query ignored). Nothing for any other link.
std::optional<GoogleDocLink> parseGoogleDocLink(const QString& link);

// The plain text appended for a block: a line break, the 40-character rule, a line break, the header, two
// line breaks, the text (paragraph separators as line breaks, which are paragraphs in a document) and a final
// line break.
QString googleDocBlockText(const AppendBlock& block);

// Appends finished transcript blocks at the end of a Google Docs document (documents.batchUpdate with one
// insertText at the end of the body), with the Google account's token. Failures are CloudAppendException,
// transient for 408, 429, 5xx and network errors (409 is permanent here).
class GoogleDocsClient {
public:
    struct Config {
        QString docsBaseUrl; // "google_docs_base_url", e.g. https://docs.googleapis.com
    };
    GoogleDocsClient(OAuthBase& google, QNetworkAccessManager& network, Scheduler& scheduler, Config config);

    QCoro::Task<> appendBlock(AppendBlock block, QString shareLink);

    static constexpr qint64 kRequestTimeoutMs = 30000;
    static bool isTransientStatus(int status) {
        return status == 408 || status == 429 || (status >= 500 && status <= 599);
    }

private:
    OAuthBase& _auth;
    QNetworkAccessManager& _network;
    Scheduler& _scheduler;
    Config _config;
};

} // namespace quorlin
