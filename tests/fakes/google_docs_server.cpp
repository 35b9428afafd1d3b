/*
 * Serves the Google Docs endpoints the tests use on FakeHttpServer. answer() checks the bearer
 * token, hands out queued failures in order, then routes GET /v1/documents/<id> to a JSON document
 * built from the stored text and POST /v1/documents/<id>:batchUpdate to insertText edits.
 * Documents are plain strings keyed by id. A single revision counter, shared by all documents,
 * rises with each successful batch.
 */
#include "fakes/google_docs_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorlin::test {

namespace {
QString statusName(int status) {
    switch (status) {
    case 400: return "INVALID_ARGUMENT";
    case 401: return "UNAUTHENTICATED";
    case 403: return "PERMISSION_DENIED";
    case 404: return "NOT_FOUND";
    case 409: return "ABORTED";
    case 429: return "RESOURCE_EXHAUSTED";
    case 503: return "UNAVAILABLE";
    // Any other 5xx status becomes INTERNAL and any other status FAILED_PRECONDITION.
    default: return status >= 500 ? "INTERNAL" : "FAILED_PRECONDITION";
    }
}
} // namespace

FakeHttpAnswer GoogleDocsServer::_error(int status, const QString& message) {
    const QJsonObject o{
        {"error", QJsonObject{{"code", status}, {"message", message}, {"status", statusName(status)}}}};
    return FakeHttpAnswer::json(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void GoogleDocsServer::addDocument(const QString& id, const QString& text) {
    _docs.insert(id, text);
}

void GoogleDocsServer::failNext(int status, int times) {
    // Each authorised request takes one queued status from the front before routing, whatever its
    // path.
    for (int i = 0; i < times; ++i) _failures.push_back(status);
}

FakeHttpAnswer GoogleDocsServer::answer(const FakeHttpRequest& request) {
    const QByteArray auth = request.header("authorization");
    // Needs "Bearer " followed by at least one character; when acceptedToken is set the token must
    // match it exactly, and otherwise any non-empty token passes.
    if (!auth.startsWith("Bearer ") || auth.size() <= 7 ||
        (!acceptedToken.isEmpty() && auth.mid(7) != acceptedToken.toUtf8()))
        return _error(401, "Request had invalid authentication credentials. Expected OAuth 2 access token.");
    if (!_failures.empty()) {
        const int status = _failures.front();
        _failures.pop_front();
        return _error(status, status == 403   ? "The caller does not have permission"
                              : status == 429 ? "Quota exceeded for quota metric 'Write requests'."
                                              : "The service is currently unavailable.");
    }
    const QString path = request.url.path(QUrl::FullyDecoded);
    if (!path.startsWith("/v1/documents/")) return _error(404, "Requested entity was not found.");
    // 14 is the length of "/v1/documents/" and 12 that of ":batchUpdate";
    // "/v1/documents/abc:batchUpdate" gives id "abc" with batch true.
    QString id = path.mid(14);
    const bool batch = id.endsWith(":batchUpdate");
    if (batch) id.chop(12);
    if (!_docs.contains(id)) return _error(404, "Requested entity was not found.");

    if (!batch && request.method == "GET") {
        const QString text = _docs.value(id);
        // The leading section break ends at index 1, so text indexes start at 1.
        QJsonArray content{
            QJsonObject{{"endIndex", 1}, {"sectionBreak", QJsonObject{{"sectionStyle", QJsonObject{}}}}}};
        int index = 1;
        // Each paragraph runs up to and including a newline. Example: "ab\ncd\n" gives "ab\n" from
        // 1 to 4 and "cd\n" from 4 to 7; text without a final newline takes the rest as its last
        // run.
        for (qsizetype pos = 0; pos < text.size();) {
            qsizetype nl = text.indexOf('\n', pos);
            if (nl < 0) nl = text.size() - 1;
            const QString run = text.mid(pos, nl - pos + 1);
            const int end = index + int(run.size());
            content.append(QJsonObject{
                {"startIndex", index},
                {"endIndex", end},
                {"paragraph",
                 QJsonObject{{"elements",
                              QJsonArray{QJsonObject{
                                  {"startIndex", index},
                                  {"endIndex", end},
                                  {"textRun", QJsonObject{{"content", run}, {"textStyle", QJsonObject{}}}}}}},
                             {"paragraphStyle", QJsonObject{{"namedStyleType", "NORMAL_TEXT"}}}}}});
            index = end;
            pos = nl + 1;
        }
        const QJsonObject doc{{"documentId", id},
                              {"title", "Notes"},
                              {"body", QJsonObject{{"content", content}}},
                              {"revisionId", QStringLiteral("rev-%1").arg(_revision)}};
        return FakeHttpAnswer::json(200, QJsonDocument(doc).toJson(QJsonDocument::Compact));
    }
    if (batch && request.method == "POST") {
        if (!request.header("content-type").startsWith("application/json"))
            return _error(400, "Invalid JSON payload received.");
        QJsonParseError err;
        const QJsonDocument body = QJsonDocument::fromJson(request.body, &err);
        if (err.error != QJsonParseError::NoError || !body.isObject() ||
            !body.object().value("requests").isArray())
            return _error(400, "Invalid JSON payload received.");
        // Edits go to a copy, and any invalid request returns 400 before it is stored, so a batch
        // applies whole or not at all and the revision stays unchanged.
        QString text = _docs.value(id);
        QJsonArray replies;
        for (const QJsonValue& v : body.object().value("requests").toArray()) {
            const QJsonObject insert = v.toObject().value("insertText").toObject();
            if (insert.isEmpty()) return _error(400, "Invalid requests[0]: unsupported request kind.");
            const QString add = insert.value("text").toString();
            if (add.isEmpty())
                return _error(
                    400, "Invalid requests[0].insertText: Insert text requests must specify text to insert.");
            if (insert.contains("endOfSegmentLocation")) {
                // Inserts before the final character, which keeps a trailing newline last: "ab\n"
                // plus "c" gives "abc\n".
                text.insert(text.size() - 1, add);
            } else {
                // Indexes are 1-based like the GET output, so index 1 inserts at string position
                // 0; a missing index becomes -1 and is rejected, as is anything past the text's
                // length.
                const int at = insert.value("location").toObject().value("index").toInt(-1);
                if (at < 1 || at > text.size())
                    return _error(400, "Invalid requests[0].insertText: Index must be less than the end "
                                       "index of the referenced segment.");
                text.insert(at - 1, add);
            }
            // One empty reply is added for each applied request.
            replies.append(QJsonObject{});
        }
        _docs.insert(id, text);
        ++_revision;
        const QJsonObject o{
            {"documentId", id},
            {"replies", replies},
            {"writeControl", QJsonObject{{"requiredRevisionId", QStringLiteral("rev-%1").arg(_revision)}}}};
        return FakeHttpAnswer::json(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    return _error(404, "Requested entity was not found.");
}

} // namespace quorlin::test
