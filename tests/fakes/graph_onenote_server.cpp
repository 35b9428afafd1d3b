/*
 * Serves a fake Microsoft Graph OneNote API from in-memory sections, pages, share tokens and
 * scripted failures, and keeps each page's content as one XHTML string. answer() checks the bearer
 * token first. It then pops any failure queued for the request's method, and only then routes on
 * the path below /v1.0 to listings, page creation, page metadata, content reads and PATCH
 * commands. Page edits walk the XHTML with QXmlStreamReader and splice the string at the character
 * offsets it reports, so stored pages have to stay well-formed XML. Sections and pages draw their
 * ids from one shared counter.
 */
#include "fakes/graph_onenote_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <algorithm>

namespace quorlin::test {

namespace {
// Element names accepted as page content, compared against the lower-cased tag name. Any other
// start tag in written content is recorded in _foreign, but the content is still applied.
const QStringList kPageElements = {"div",   "p",  "b",  "i",  "u",   "em",  "strong", "span", "br",
                                   "ol",    "ul", "li", "h1", "h2",  "h3",  "h4",     "h5",   "h6",
                                   "table", "tr", "td", "a",  "img", "sup", "sub",    "cite", "pre"};
// OneNote's input HTML knows the HTML entity set; the fake keeps pages as XML, so &nbsp; becomes &#160;.
QString asXml(QString html) {
    // Only &nbsp; is rewritten; every other named entity passes through unchanged.
    return html.replace(QLatin1String("&nbsp;"), QLatin1String("&#160;"));
}

// Compact serialization, so answer bodies carry no indentation or newlines.
FakeHttpAnswer jsonAnswer(int status, const QJsonObject& o) {
    return FakeHttpAnswer::json(status, QJsonDocument(o).toJson(QJsonDocument::Compact));
}
} // namespace

// Graph's error envelope with a fixed innerError request-id. `code` is either a OneNote numeric
// code as a string, such as "20102", or a Graph code such as "itemNotFound".
FakeHttpAnswer GraphOneNoteServer::_oneNoteError(int status, const QString& code, const QString& message) {
    return jsonAnswer(
        status, QJsonObject{{"error", QJsonObject{{"code", code},
                                                  {"message", message},
                                                  {"innerError", QJsonObject{{"request-id", "fake"}}}}}});
}

// The id comes from the shared counter, so the first object added to a fresh server gets
// "1-section-1". Sections keep insertion order, and the sections listing follows that order.
QString GraphOneNoteServer::addSection(const QString& displayName, const QString& notebook) {
    const QString id = QStringLiteral("1-section-%1").arg(++_counter);
    _sections.append({id, displayName, notebook});
    return id;
}

QString GraphOneNoteServer::addPage(const QString& sectionId, const QString& title,
                                    const QDateTime& lastModified) {
    // Real page ids hold "!" and braces; the client must keep them intact in paths.
    const QString id = QStringLiteral("1-page{%1}!%2").arg(++_counter).arg(sectionId);
    // The new page is a fixed skeleton: the HTML-escaped title and one empty div with data-id
    // "_default". A "body" PATCH targets that div because it is the first div, and POSTed content
    // is placed in it. As the second object added, a page in "1-section-1" gets the id
    // "1-page{2}!1-section-1".
    _pages.insert(id, {id, title, sectionId, lastModified,
                       "<html><head><title>" + title.toHtmlEscaped() +
                           "</title></head><body data-absolute-enabled=\"true\"><div "
                           "data-id=\"_default\"></div></body></html>"});
    return id;
}

void GraphOneNoteServer::addShare(const QString& link, const QString& itemName) {
    // The token is "u!" followed by the link's UTF-8 bytes in unpadded base64url. answer() looks
    // up the decoded path segment against this exact string.
    const QString token = "u!" + QString::fromLatin1(link.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                            QByteArray::OmitTrailingEquals));
    _shares.insert(token, itemName);
}

void GraphOneNoteServer::deletePage(const QString& pageId) {
    // Removing an unknown id does nothing. Afterwards every request for the page answers 404 with
    // code 20102.
    _pages.remove(pageId);
}

void GraphOneNoteServer::failNext(const QByteArray& method, const Failure& failure, int times) {
    // Each call appends `times` copies to the method's queue. answer() pops one per request of
    // that method after the token check but before any path validation, so a failure is spent even
    // on an unknown path.
    for (int i = 0; i < times; ++i) _failures[method].push_back(failure);
}

QString GraphOneNoteServer::pageHtml(const QString& pageId) const {
    // An unknown id yields the empty xhtml of a default-constructed Page.
    return _pages.value(pageId).xhtml;
}

QStringList GraphOneNoteServer::sectionPageIds(const QString& sectionId) const {
    QStringList out;
    // Pages come in QMap key order, which is the order of the id strings, not creation or
    // modification order.
    for (const Page& p : _pages)
        if (p.sectionId == sectionId) out << p.id;
    return out;
}

namespace {
// Offsets of the inside of the element chosen by `match`: just after its start tag and just before its end
// tag.
struct Span {
    // All four stay -1 when nothing matches. outerStart and outerEnd bound the whole element
    // including its tags and are used by deleteElement. open and close bound its inside and are
    // used by PATCH.
    qsizetype open = -1, close = -1, outerStart = -1, outerEnd = -1;
};
// One pass over the document: the first start element that `match` accepts fixes targetDepth, and
// the end element back at that depth closes it. With "<body><div data-id=\"a\">x</div></body>"
// matching data-id "a", this gives outerStart 6, open 23, close 24 and outerEnd 30. An unclosed
// target or a parse error returns the empty Span.
template <typename Match> Span findElement(const QString& xml, Match match) {
    QXmlStreamReader r(xml);
    int depth = 0, targetDepth = -1;
    Span s;
    qsizetype before = 0;
    while (!r.atEnd()) {
        before = r.characterOffset();
        const auto token = r.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (targetDepth < 0 && match(r)) {
                targetDepth = depth;
                // The reader's offset before the token can sit ahead of the tag's '<', so the
                // start is found by searching forward from it.
                s.outerStart = xml.indexOf('<', before);
                s.open = r.characterOffset();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == targetDepth) {
                s.outerEnd = r.characterOffset();
                // After an end element the reader stands just past its '>'. The last "</" before
                // that point is where the end tag begins.
                s.close = xml.lastIndexOf(QLatin1String("</"), s.outerEnd - 1);
                return s;
            }
            --depth;
        }
    }
    return {};
}
} // namespace

// Removes the first element in document order that carries this data-id, tags included. It returns
// false for an unknown page or an absent data-id, and it leaves lastModified unchanged.
bool GraphOneNoteServer::deleteElement(const QString& pageId, const QString& dataId) {
    if (!_pages.contains(pageId)) return false;
    Page& page = _pages[pageId];
    const Span s = findElement(
        page.xhtml, [&](QXmlStreamReader& r) { return r.attributes().value("data-id") == dataId; });
    if (s.outerStart < 0) return false;
    page.xhtml.remove(s.outerStart, s.outerEnd - s.outerStart);
    return true;
}

bool GraphOneNoteServer::_checkContent(const QString& content) {
    // Wrapping the content in a <fragment> root lets a run of sibling elements, or bare text,
    // parse as one document. Empty content therefore passes.
    QXmlStreamReader r("<fragment>" + asXml(content) + "</fragment>");
    while (!r.atEnd()) {
        // Names are appended on every check, duplicates included. They accumulate across requests,
        // even when a later command fails.
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() != QLatin1String("fragment") &&
            !kPageElements.contains(r.name().toString().toLower()))
            _foreign << r.name().toString();
    }
    return !r.hasError();
}

// Commands are applied to a copy of the page, so any failing command leaves the page untouched.
// The body is recorded in _patches as soon as it parses as a JSON array, before any command is
// validated. Each command locates its target in the XHTML as earlier commands of the same body
// left it.
FakeHttpAnswer GraphOneNoteServer::_patch(Page& page, const QByteArray& body) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return _oneNoteError(400, "20126", "The PATCH request body is not a valid JSON array of commands.");
    _patches << doc.array();
    QString xhtml = page.xhtml;
    for (const QJsonValue& v : doc.array()) {
        const QJsonObject c = v.toObject();
        const QString target = c.value("target").toString(), action = c.value("action").toString();
        const QString content = c.value("content").toString();
        // A non-object array element turns into an empty object and fails here. Content must be a
        // JSON string, although an empty one is allowed.
        if (target.isEmpty() || !c.value("content").isString())
            return _oneNoteError(400, "20121", "The PATCH argument is invalid.");
        if (action != "append" && action != "prepend")
            return _oneNoteError(400, "20122", "The PATCH action is not supported.");
        if (target != "body" && !target.startsWith('#'))
            return _oneNoteError(400, "20134", "The PATCH target is not valid.");
        if (!_checkContent(content))
            return _oneNoteError(400, "20121", "The PATCH content is not well-formed HTML.");
        // "body" matches the first div in document order; "#x" matches data-id "x".
        const Span s = findElement(xhtml, [&](QXmlStreamReader& r) {
            if (target == "body") return r.name() == QLatin1String("div");
            return r.attributes().value("data-id") == target.mid(1);
        });
        if (s.open < 0) return _oneNoteError(400, "20120", "The PATCH target cannot be located.");
        // prepend inserts just after the target's start tag, and append inserts just before its
        // end tag.
        xhtml.insert(action == "prepend" ? s.open : s.close, asXml(content));
    }
    page.xhtml = xhtml;
    // A successful PATCH makes the page the newest in lastModifiedDateTime-desc listings.
    page.lastModified = QDateTime::currentDateTimeUtc();
    return {204, {}, {}, {}};
}

// inP counts nested <p> depth. Text is cleared only when the outermost <p> opens and is emitted
// when it closes, so the text of a nested paragraph joins its outer one. Text inside other
// elements (b, span, ...) is included, and "<p>a<br/>b</p>" gives "a\nb".
QStringList GraphOneNoteServer::paragraphTexts(const QString& pageId) const {
    QStringList out;
    QXmlStreamReader r(_pages.value(pageId).xhtml);
    int inP = 0;
    QString text;
    while (!r.atEnd()) {
        const auto t = r.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (r.name() == QLatin1String("p")) {
                if (inP++ == 0) text.clear();
            } else if (r.name() == QLatin1String("br") && inP) {
                text += '\n';
            }
        } else if (t == QXmlStreamReader::EndElement && r.name() == QLatin1String("p")) {
            if (--inP == 0) out << text;
        } else if (t == QXmlStreamReader::Characters && inP) {
            text += r.text();
        }
    }
    return out;
}

FakeHttpAnswer GraphOneNoteServer::answer(const FakeHttpRequest& request) {
    const QByteArray auth = request.header("authorization");
    // Accepts "Bearer " followed by at least one character. When acceptedToken is set, the rest
    // must equal it byte for byte.
    if (!auth.startsWith("Bearer ") || auth.size() <= 7 ||
        (!acceptedToken.isEmpty() && auth.mid(7) != acceptedToken.toUtf8()))
        return jsonAnswer(
            401, QJsonObject{{"error", QJsonObject{{"code", "InvalidAuthenticationToken"},
                                                   {"message", "Access token validation failure."}}}});
    if (auto it = _failures.find(request.method); it != _failures.end() && !it->empty()) {
        const Failure f = it->front();
        it->pop_front();
        FakeHttpAnswer a = FakeHttpAnswer::json(f.status, f.body);
        // The scripted body is sent as JSON; Retry-After is added only when the script sets it.
        if (!f.retryAfter.isEmpty()) a.headers.append({"Retry-After", f.retryAfter});
        return a;
    }
    // Full decoding lets percent-encoded "!" and braces in page ids match the stored ids.
    QString path = request.url.path(QUrl::FullyDecoded);
    if (!path.startsWith("/v1.0/")) return _oneNoteError(404, "itemNotFound", "Unknown API version");
    path = path.mid(5);
    // "/v1.0/me/onenote/pages/ID/content" becomes "/me/onenote/pages/ID/content" and then the
    // parts ["me","onenote","pages","ID","content"].
    const QStringList parts = path.mid(1).split('/');
    const QUrlQuery q = request.query();

    if (parts.size() == 3 && parts[0] == "shares" && parts[2] == "driveItem" && request.method == "GET") {
        if (!_shares.contains(parts[1]))
            return _oneNoteError(404, "itemNotFound", "The sharing link no longer exists.");
        return jsonAnswer(200, QJsonObject{{"id", "ITEM!1"}, {"name", _shares.value(parts[1])}});
    }
    if (parts.size() >= 3 && parts[0] == "me" && parts[1] == "onenote" && parts[2] == "sections") {
        if (parts.size() == 3 && request.method == "GET") {
            // $top defaults to 20. A non-numeric value reads as 0 and yields an empty list.
            const int top = q.hasQueryItem("$top") ? q.queryItemValue("$top").toInt() : 20;
            QJsonArray value;
            for (const Section& s : _sections) {
                if (value.size() >= top) break;
                value.append(QJsonObject{{"id", s.id},
                                         {"displayName", s.displayName},
                                         {"parentNotebook", QJsonObject{{"id", "nb-" + s.notebook},
                                                                        {"displayName", s.notebook}}}});
            }
            return jsonAnswer(200, QJsonObject{{"value", value}});
        }
        if (parts.size() == 5 && parts[4] == "pages") {
            const QString sectionId = parts[3];
            // An unknown section answers 404 whatever the method.
            const bool known = std::any_of(_sections.begin(), _sections.end(),
                                           [&](const Section& s) { return s.id == sectionId; });
            if (!known) return _oneNoteError(404, "20102", "The requested resource does not exist.");
            if (request.method == "GET") {
                const int top = q.hasQueryItem("$top") ? q.queryItemValue("$top").toInt() : 20;
                // Only the upper bound is checked here.
                if (top > 100) return _oneNoteError(400, "20129", "The $top value is too high.");
                QList<Page> pages;
                for (const Page& p : _pages)
                    if (p.sectionId == sectionId) pages << p;
                // Sorting happens only for this exact $orderby value; otherwise pages keep id
                // order.
                if (q.queryItemValue("$orderby", QUrl::FullyDecoded) == "lastModifiedDateTime desc")
                    std::sort(pages.begin(), pages.end(),
                              [](const Page& a, const Page& b) { return a.lastModified > b.lastModified; });
                QJsonArray value;
                for (const Page& p : pages.mid(0, top))
                    value.append(
                        QJsonObject{{"id", p.id},
                                    {"title", p.title},
                                    {"lastModifiedDateTime", p.lastModified.toUTC().toString(Qt::ISODate)}});
                return jsonAnswer(200, QJsonObject{{"value", value}});
            }
            if (request.method == "POST") {
                const QByteArray type = request.header("content-type");
                if (!type.startsWith("application/xhtml+xml") && !type.startsWith("text/html"))
                    return _oneNoteError(400, "20110", "The Content-Type is not supported.");
                // The exact text "<!DOCTYPE html>" is removed before parsing. The title is the
                // text of the last <title> element read.
                QXmlStreamReader r(QString::fromUtf8(request.body).remove(QLatin1String("<!DOCTYPE html>")));
                QString title;
                while (!r.atEnd())
                    if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("title"))
                        title = r.readElementText();
                if (r.hasError()) return _oneNoteError(400, "20121", "The page HTML is not well-formed.");
                // The page is created with the posted title first. Its default div is then filled
                // only when the body contains a literal "<body>" and a later "</body>"; otherwise
                // the div stays empty.
                const QString id = addPage(sectionId, title, QDateTime::currentDateTimeUtc());
                // The page keeps the posted body as its content, inside its default div.
                const QString posted = QString::fromUtf8(request.body);
                const qsizetype open = posted.indexOf("<body>"), close = posted.lastIndexOf("</body>");
                if (open >= 0 && close > open) {
                    Page& page = _pages[id];
                    // open + 6 skips the six characters of "<body>". The inner HTML gets only the
                    // &nbsp; rewrite, and its elements are not checked against kPageElements.
                    page.xhtml.replace("<div data-id=\"_default\"></div>",
                                       "<div data-id=\"_default\">" +
                                           asXml(posted.mid(open + 6, close - open - 6)) + "</div>");
                }
                return jsonAnswer(201, QJsonObject{{"id", id}, {"title", title}});
            }
        }
    }
    if (parts.size() >= 4 && parts[0] == "me" && parts[1] == "onenote" && parts[2] == "pages") {
        const QString id = parts[3];
        // Routes under a page id answer 404 for every method once the page is unknown or deleted.
        if (!_pages.contains(id))
            return _oneNoteError(404, "20102", "The requested resource does not exist.");
        Page& page = _pages[id];
        if (parts.size() == 4 && request.method == "GET") {
            QString notebook, section;
            for (const Section& s : _sections)
                if (s.id == page.sectionId) notebook = s.notebook, section = s.displayName;
            return jsonAnswer(
                200, QJsonObject{
                         {"id", page.id},
                         {"title", page.title},
                         {"links",
                          QJsonObject{
                              {"oneNoteWebUrl", QJsonObject{{"href", "https://onenote.example.test/page/" +
                                                                         QString::number(qHash(page.id))}}},
                              {"oneNoteClientUrl",
                               QJsonObject{{"href", "onenote:https://onenote.example.test/page"}}}}},
                         {"parentSection", QJsonObject{{"displayName", section}}},
                         {"parentNotebook", QJsonObject{{"displayName", notebook}}},
                     });
        }
        if (parts.size() == 5 && parts[4] == "content") {
            // The stored XHTML is returned as is, data-id attributes included.
            if (request.method == "GET") return {200, page.xhtml.toUtf8(), "text/html", {}};
            if (request.method == "PATCH") {
                // The Content-Type must start with application/json; any other value is refused
                // before the body is read.
                if (!request.header("content-type").startsWith("application/json"))
                    return _oneNoteError(400, "20110", "The Content-Type is not supported.");
                return _patch(page, request.body);
            }
        }
    }
    // Every other path, and any unsupported method on a known path, ends here with 404.
    return _oneNoteError(404, "itemNotFound", "Resource not found for the segment.");
}

} // namespace quorlin::test
