#pragma once

#include "fakes/fake_http_server.h"

#include <QDateTime>
#include <QJsonArray>
#include <QMap>
#include <QStringList>

#include <deque>

namespace quorlin::test {

// Microsoft Graph's OneNote endpoints as the app calls them (base "<baseUrl>/v1.0"):
//   GET   /shares/{token}/driveItem              the shared item's name
//   GET   /me/onenote/sections                   $top honoured
//   GET   /me/onenote/sections/{id}/pages        newest first, $top honoured (default 20, at most 100)
//   POST  /me/onenote/sections/{id}/pages        XHTML page creation, 201 with the page
//   GET   /me/onenote/pages/{id}                 the page with links, parentSection, parentNotebook
//   GET   /me/onenote/pages/{id}/content         the page's HTML (data-id attributes kept)
//   PATCH /me/onenote/pages/{id}/content         a JSON array of {target, action, content} commands: target
//         "body" (the page's first div) or "#<data-id>", action append/prepend; content must be well-formed;
//         204. A missing target answers 400 with OneNote's error 20120, a deleted page 404.
// Each page's content is kept as XHTML, so a test reads back exactly what the writes made of it. Failures can
// be scripted for the next requests of a method (429 with or without Retry-After, 5xx, ...).
class GraphOneNoteServer : public FakeHttpServer {
    Q_OBJECT
public:
    using FakeHttpServer::FakeHttpServer;
    QString graphBaseUrl() const { return baseUrl() + "/v1.0"; }

    QString acceptedToken; // empty: any bearer token

    QString addSection(const QString& displayName, const QString& notebook = QStringLiteral("Work"));
    QString addPage(const QString& sectionId, const QString& title, const QDateTime& lastModified);
    void addShare(const QString& link, const QString& itemName); // the driveItem behind a share link
    void deletePage(const QString& pageId);
    // Removes the element with this data-id from the page, as a user deleting a block would.
    bool deleteElement(const QString& pageId, const QString& dataId);

    struct Failure {
        int status = 503;
        QByteArray retryAfter; // empty: no header
        QByteArray body = "{\"error\":{\"code\":\"10002\",\"message\":\"The service is not available.\"}}";
    };
    void failNext(const QByteArray& method, const Failure& failure, int times = 1);

    QString pageHtml(const QString& pageId) const;
    // The text of each paragraph of the page, in page order (entities decoded, <br/> as "\n").
    QStringList paragraphTexts(const QString& pageId) const;
    // Elements the writes used that OneNote would not keep as page content (script, style, iframe, ...).
    QStringList foreignElements() const { return _foreign; }
    QStringList sectionPageIds(const QString& sectionId) const;
    QList<QJsonArray> patches() const { return _patches; }

protected:
    FakeHttpAnswer answer(const FakeHttpRequest& request) override;

private:
    struct Page {
        QString id, title, sectionId;
        QDateTime lastModified;
        QString xhtml;
    };
    struct Section {
        QString id, displayName, notebook;
    };
    FakeHttpAnswer _patch(Page& page, const QByteArray& body);
    bool _checkContent(const QString& content);
    static FakeHttpAnswer _oneNoteError(int status, const QString& code, const QString& message);

    QMap<QString, Page> _pages;
    QList<Section> _sections;
    QMap<QString, QString> _shares; // token -> item name
    QMap<QByteArray, std::deque<Failure>> _failures;
    QStringList _foreign;
    QList<QJsonArray> _patches;
    int _counter = 0;
};

} // namespace quorlin::test
