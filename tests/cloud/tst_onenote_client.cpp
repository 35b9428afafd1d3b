/*
 * Tests the OneNote client against an in-process fake Graph server: text helpers, share-link
 * tokens, the live-block patch sequence, error classification, retry timing, write checks, page
 * lookup from share links, and the open-in-OneNote flow. Before every test, init rebuilds the fake
 * with one section and one page, a manual clock, a recorder that captures requested waits instead
 * of sleeping, and a one-hour Microsoft token. Coroutines run through run and ok, which hand back
 * or check the exception a task ended with. Page content is checked by reading the fake's
 * paragraph texts back in page order, so the order in which writes land is part of each assertion.
 */
#include "cloud_test_rig.h"
#include "core/app_config.h"
#include "data/cloud/cloud_auth.h"
#include "data/cloud/cloud_errors.h"
#include "data/cloud/onenote_client.h"
#include "data/cloud/onenote_html.h"
#include "data/cloud/open_in_onenote.h"
#include "data/diagnostics/error_log.h"
#include "data/settings/protected_store.h"
#include "fakes/graph_onenote_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

using namespace quorlin;
using namespace quorlin::test;

namespace {
// The rule line of 40 box-drawing characters that starts each block.
const QString kRule = QString(40, QChar(0x2500));
// Text of a blank paragraph, which the HTML writes as &nbsp;.
const QString kNbsp = QString(QChar(0xA0));
} // namespace

class TestOneNoteClient : public QObject {
    Q_OBJECT
    std::unique_ptr<GraphOneNoteServer> _graph;
    std::unique_ptr<ManualTime> _time;
    std::unique_ptr<WaitRecorder> _scheduler;
    std::unique_ptr<InMemoryProtectedStore> _store;
    std::unique_ptr<SecureTokenStore> _tokens;
    std::unique_ptr<QNetworkAccessManager> _nam;
    PlayingBrowser _browser;
    std::unique_ptr<OAuthBase> _auth;
    std::unique_ptr<OneNoteClient> _client;
    // Ids that init creates in the fake; every live-block test writes to _page.
    QString _section;
    QString _page;

    // Returns the exception the driven task ended with, or null if it finished.
    std::exception_ptr run(QCoro::Task<> task) { return drive(std::move(task), *_time, *_scheduler); }
    void ok(QCoro::Task<> task) {
        const auto error = run(std::move(task));
        QVERIFY2(!error, qPrintable(describeException(error)));
    }
    // Uses qFatal because every later step needs the handle; withHeader decides whether the block
    // container is written at once or on the first text.
    OneNoteLiveHandle open(bool withHeader) {
        std::optional<OneNoteLiveHandle> h;
        const auto error = run(into(_client->openLiveBlock(_page, _time->now(), withHeader, "Work", {}), h));
        if (error) qFatal("openLiveBlock failed: %s", qPrintable(describeException(error)));
        return *h;
    }

private slots:
    void initTestCase() { isolateHome(); }

    void init() {
        _graph = std::make_unique<GraphOneNoteServer>();
        QVERIFY(_graph->listen());
        _graph->acceptedToken = "at-graph";
        _time = std::make_unique<ManualTime>(QDateTime(QDate(2026, 12, 13), QTime(22, 49)));
        _scheduler = std::make_unique<WaitRecorder>(*_time);
        _store = std::make_unique<InMemoryProtectedStore>();
        _tokens = std::make_unique<SecureTokenStore>(*_store);
        _nam = std::make_unique<QNetworkAccessManager>();
        AppConfig config = AppConfig::load("/nonexistent", {});
        config.set("microsoft_client_id", "id");
        _auth = std::make_unique<OAuthBase>(microsoftSettings(config), *_tokens, *_nam, *_time, *_scheduler,
                                            _browser);
        runSync(
            _tokens->save("microsoft", {"at-graph", "rt", _time->now().addSecs(3600), "ada@example.test"}));
        // The client sends requests to the fake's Graph base URL with the token saved above.
        _client = std::make_unique<OneNoteClient>(*_auth, *_nam, *_time, *_scheduler,
                                                  OneNoteClient::Config{_graph->graphBaseUrl(), {}});
        _section = _graph->addSection("Meetings");
        _page = _graph->addPage(_section, "Standup", QDateTime::currentDateTimeUtc());
    }

    void textDelta_data() {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("delta");
        QTest::newRow("nothing sent") << ""
                                      << "Hello"
                                      << "Hello";
        QTest::newRow("grown") << "Hello"
                               << "Hello world"
                               << " world";
        QTest::newRow("shorter") << "Hello world"
                                 << "Hello"
                                 << "";
        // Words are compared ignoring case and punctuation: "hello world" matches the words
        // already sent, so only "how are you" is new.
        QTest::newRow("re-punctuated and re-cased") << "Hello world."
                                                    << "hello world, how are you"
                                                    << "how are you";
        // No leading word matches, so the whole new text is returned.
        QTest::newRow("rewritten") << "one two"
                                   << "three four five"
                                   << "three four five";
        // Same words as before with only punctuation and case changed, so nothing is returned.
        QTest::newRow("nothing new in words") << "Hello, world"
                                              << "hello world!"
                                              << "";
    }
    void textDelta() {
        QFETCH(QString, previous);
        QFETCH(QString, next);
        QFETCH(QString, delta);
        QCOMPARE(onenote::textDelta(previous, next), delta);
    }

    void paragraphs_data() {
        // Every paragraph gets the same inline Arial 11pt style; blank paragraphs hold &nbsp;.
        const QString p = QStringLiteral("<p style=\"font-family:Arial;font-size:11pt\">%1</p>");
        const QString blank = p.arg("&nbsp;");
        const QChar sep(0x2029);
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("html");
        QTest::newRow("two separators")
            << "Intro" + QString(2, sep) + "Second" << p.arg("Intro") + blank + blank + p.arg("Second");
        // Lines inside a paragraph are trimmed and joined with <br/>.
        QTest::newRow("lines") << " a \n b " << p.arg("a<br/>b");
        // Input that is only white space becomes an italic listening placeholder rather than an
        // empty paragraph.
        QTest::newRow("white space only") << "  \n " << p.arg("<i>(listening…)</i>");
        // Each separator gives one blank paragraph: three separators, three blanks.
        QTest::newRow("separators only") << QString(3, sep) << blank + blank + blank;
        QTest::newRow("leading and trailing") << sep + QString("x") + sep << blank + p.arg("x") + blank;
    }
    void paragraphs() {
        QFETCH(QString, raw);
        QFETCH(QString, html);
        QCOMPARE(onenote::paragraphsHtml(raw), html);
    }

    void friendlyTime_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("evening") << QDateTime(QDate(2026, 12, 13), QTime(21, 5)) << "Dec 13, 2026 · 9:05 PM";
        // Hour 0 is shown as 12 AM and hour 12 as 12 PM, with no leading zero on the hour.
        QTest::newRow("midnight") << QDateTime(QDate(2026, 1, 2), QTime(0, 30)) << "Jan 2, 2026 · 12:30 AM";
        QTest::newRow("noon") << QDateTime(QDate(2026, 7, 4), QTime(12, 0)) << "Jul 4, 2026 · 12:00 PM";
    }
    void friendlyTime() {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(onenote::friendlyTime(time), text);
    }

    void shareLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("OneDrive short link") << "https://1drv.ms/o/s!AbCdEf" << true;
        QTest::newRow("OneDrive") << "https://onedrive.live.com/redir?resid=1" << true;
        QTest::newRow("OneNote web") << "https://www.onenote.com/notebooks/x" << true;
        QTest::newRow("SharePoint tenant") << "https://contoso.sharepoint.com/:o:/g/x" << true;
        // The host is checked, not the path, so a OneDrive host named inside the path is rejected.
        QTest::newRow("host named in the path only") << "https://example.com/onedrive.live.com/x" << false;
        // Only the listed hosts and their subdomains pass; a hyphenated look-alike domain does
        // not.
        QTest::newRow("look-alike domain") << "https://evil-sharepoint.com/x" << false;
        QTest::newRow("other site") << "https://docs.google.com/document/d/abc" << false;
        // A non-http scheme is rejected even though its text names an accepted host.
        QTest::newRow("not http") << "javascript:alert('1drv.ms')" << false;
    }
    void shareLinks() {
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        const auto token = _client->encodeOneNoteShareToken(link);
        QCOMPARE(token.has_value(), accepted);
        if (token) {
            QVERIFY(token->startsWith("u!"));
            // The token carries the u! prefix and uses URL-safe characters with no padding.
            QVERIFY(!token->contains('=') && !token->contains('/') && !token->contains('+'));
        }
    }

    // Every kind of patch, read back from the page in page order.
    void patchKindsReadBack() {
        OneNoteLiveHandle h = open(true);
        QVERIFY(h.containerCreated);
        // Block ids have a fixed prefix.
        QVERIFY(h.blockId.startsWith("tandrel-block-"));
        ok(_client->updateLiveBody("Hello world.", h, ""));
        // The label is trimmed and shows up just above the live block's rule.
        ok(_client->prependSectionLabel(h, "  Planning "));
        const QString grown = QString("Hello world. How are you?") + QChar(0x2029) + "Second paragraph";
        // The third argument is the text already sent, so only the delta and the new paragraph are
        // written, as separate paragraphs with a blank between them.
        ok(_client->updateLiveBody(grown, h, "Hello world."));
        // A snip is one paragraph: title and lines joined by U+2028, with a trailing U+2028.
        ok(_client->appendSnip("Buy milk\nand eggs", h, QString("Groceries")));
        ok(_client->finalizeLiveBody(h, grown, grown)); // nothing new: only the footer
        ok(_client->appendTaskItem(_page, "Call Sam"));
        // The task and the batch block both land above the live block, and the batch block ends up
        // above the task.
        ok(_client->appendBlock({"Work", "Batch text", _time->now()}, _page, {}));
        const QString stamp = "Dec 13, 2026 · 10:49 PM";
        const QStringList expected = {kRule,
                                      "Work · " + stamp,
                                      "Batch text",
                                      "Call Sam",
                                      "Planning",
                                      kRule,
                                      stamp,
                                      "Hello world.",
                                      "How are you?",
                                      kNbsp,
                                      "Second paragraph",
                                      QString("Groceries") + QChar(0x2028) + "Buy milk" + QChar(0x2028) +
                                          "and eggs" + QChar(0x2028),
                                      "(end · " + stamp + ")"};
        QCOMPARE(_graph->paragraphTexts(_page), expected);
        // The task paragraph carries the to-do tag.
        QVERIFY(_graph->pageHtml(_page).contains("data-tag=\"to-do\""));
        QVERIFY(_graph->foreignElements().isEmpty());
        // Each PATCH request carried exactly one operation.
        for (const QJsonArray& patch : _graph->patches()) QCOMPARE(patch.size(), 1);
    }

    // Without a header nothing is written until the first text, and no footer at the end.
    void noHeaderBlockIsCreatedLazily() {
        OneNoteLiveHandle h = open(false);
        QVERIFY(!h.containerCreated);
        // Opening without a header sends no PATCH.
        QCOMPARE(_graph->requestCount("PATCH", ""), 0);
        ok(_client->updateLiveBody("First words", h, ""));
        QVERIFY(h.containerCreated);
        ok(_client->finalizeLiveBody(h, "First words and more", "First words"));
        QCOMPARE(_graph->paragraphTexts(_page), (QStringList{"First words", "and more"}));
        // Two PATCHes in total: creating the block with the first words, then finalizing with the
        // delta "and more".
        QCOMPARE(_graph->requestCount("PATCH", ""), 2);
        // The block's data-id carries the handle's blockId, which later patches target.
        QVERIFY(_graph->pageHtml(_page).contains("data-id=\"" + h.blockId + "\""));
    }

    // The user deletes the page, or only the live block, while the recording goes on.
    void pageDeletedMidRecording() {
        OneNoteLiveHandle h = open(true);
        const int before = _graph->requestCount("PATCH", "");
        // Removing only the block makes Graph answer 400, which is flagged as targetGone.
        QVERIFY(_graph->deleteElement(_page, h.blockId));
        auto e = errorOf<CloudAppendException>(run(_client->updateLiveBody("more", h, "")));
        QVERIFY(e);
        QVERIFY(e->targetGone());
        QVERIFY(!e->transient());
        QVERIFY2(e->message().startsWith("OneNote live-append failed (400): "), qPrintable(e->message()));

        // Removing the whole page gives 404, which is not flagged as targetGone.
        _graph->deletePage(_page);
        e = errorOf<CloudAppendException>(run(_client->updateLiveBody("more", h, "")));
        QVERIFY(e);
        QVERIFY(!e->targetGone());
        QVERIFY(!e->transient());
        QVERIFY(e->message().startsWith("OneNote live-append failed (404): "));
        QCOMPARE(_graph->requestCount("PATCH", "") - before, 2); // neither was retried
        // No retry waits were scheduled for either failure.
        QVERIFY(_scheduler->waits.isEmpty());
    }

    void throttling() {
        // OneNote's own 429 has no Retry-After; other Graph answers do, and it is honoured up to 30 s.
        _graph->failNext("PATCH",
                         {429, "90", "{\"error\":{\"code\":\"20166\",\"message\":\"Too many requests\"}}"});
        _graph->failNext("PATCH", {429, "2", "{}"});
        ok(_client->appendTaskItem(_page, "first"));
        // A 90 s Retry-After is capped to 30000 ms; a 2 s one becomes 2000 ms.
        QCOMPARE(_scheduler->waits, (QList<qint64>{30000, 2000}));
        QCOMPARE(_graph->paragraphTexts(_page), QStringList{"first"});

        _scheduler->waits.clear();
        // Four 503 answers in a row use up every attempt.
        _graph->failNext("PATCH", {503}, 4);
        const int before = _graph->requestCount("PATCH", "");
        const auto e = errorOf<CloudAppendException>(run(_client->appendTaskItem(_page, "second")));
        QVERIFY(e);
        QVERIFY(e->transient());
        QVERIFY(e->message().startsWith("OneNote task-append failed (503): "));
        // The back-off grows as 350 ms times the attempt number squared: 350, 1400, 3150.
        QCOMPARE(_scheduler->waits, (QList<qint64>{350, 1400, 3150}));
        // Four attempts in total, then a transient error.
        QCOMPARE(_graph->requestCount("PATCH", "") - before, 4);
        // A Retry-After value that cannot be parsed falls back to the computed delay: 350 × 2² =
        // 1400.
        QCOMPARE(OneNoteClient::retryDelayMs(2, "soon"), qint64(1400));
        // A negative Retry-After is clamped to 0.
        QCOMPARE(OneNoteClient::retryDelayMs(1, "-5"), qint64(0));
    }

    void verification() {
        _graph->failNext("GET", {403, {}, "{}"});
        // A 403 means false after a single GET, with no retry.
        QVERIFY(!runSync(_client->verifyWriteLanded(_page, "tandrel-block-x")));
        QCOMPARE(_graph->requestCount("GET", ""), 1);

        // Starts as true so the assertion shows the coroutine overwrote it.
        bool landed = true;
        auto check = [&]() -> QCoro::Task<> {
            landed = co_await _client->verifyWriteLanded(_page, "tandrel-block-none");
        };
        ok(check());
        QVERIFY(!landed);
        // A block that is not found is polled four times in total, with 1500 ms waits between the
        // first three polls.
        QCOMPARE(_graph->requestCount("GET", ""), 4);
        QCOMPARE(_scheduler->waits, (QList<qint64>{1500, 1500}));
    }

    void shareLinkResolution() {
        const QString link = "https://1drv.ms/o/s!AbCdEf";
        // The share's name matches the section "  work notes " once both are trimmed, case is
        // ignored and the .one suffix is dropped.
        _graph->addShare(link, "Work Notes.one ");
        _graph->addSection("Other");
        const QString section = _graph->addSection("  work notes ");
        QString newest;
        // Page i is dated day (i × 7) % 30 + 1; because 7 and 30 share no factor, every day from 1
        // to 30 occurs once. The newest is i = 17, since 119 % 30 = 29.
        for (int i = 0; i < 30; ++i) {
            const QString id =
                _graph->addPage(section, QString("p%1").arg(i),
                                QDateTime(QDate(2026, 1, 1 + (i * 7) % 30), QTime(9, 0), Qt::UTC));
            if ((i * 7) % 30 == 29) newest = id;
        }
        std::optional<QString> page;
        // With no page id given, the target comes from the share link: the newest page in the
        // matching section.
        ok(into(_client->resolveTargetPage(std::nullopt, link), page));
        QCOMPARE(*page, newest);

        // An empty section gets a starter page.
        const QString empty = "https://contoso.sharepoint.com/:o:/g/Empty";
        _graph->addShare(empty, "Empty.one");
        const QString emptySection = _graph->addSection("Empty");
        ok(into(_client->resolveTargetPage(std::nullopt, empty), page));
        // The empty section now holds only the starter page that was just created.
        QCOMPARE(_graph->sectionPageIds(emptySection), QStringList{*page});
        QCOMPARE(_graph->paragraphTexts(*page),
                 QStringList{"Created by Quorlin. New transcripts will append here as you record."});

        // The share resolves, but no section has its name, so the error lists the sections that
        // are visible.
        _graph->addShare("https://1drv.ms/o/s!Missing", "Missing.one");
        auto e = errorOf<CloudAppendException>(
            run(discard(_client->resolveTargetPage(std::nullopt, "https://1drv.ms/o/s!Missing"))));
        QVERIFY(e && !e->transient());
        QVERIFY2(e->message().startsWith(
                     "Could not find a OneNote section named \"Missing\" in the signed-in Microsoft "
                     "account. Sections visible to Quorlin: \"Meetings\", \"Other\", "),
                 qPrintable(e->message()));

        // A link the fake does not know returns 404 from the share-token resolve.
        e = errorOf<CloudAppendException>(
            run(discard(_client->resolveTargetPage(std::nullopt, "https://1drv.ms/o/s!Unknown"))));
        QVERIFY(e && !e->transient());
        QVERIFY(e->message().startsWith("OneNote resolve share token returned 404: "));

        e = errorOf<CloudAppendException>(
            run(discard(_client->resolveTargetPage(std::nullopt, "https://example.com/x"))));
        // A host that is not accepted is rejected before any request.
        QCOMPARE(e->message(), QString("Share URL does not look like a OneNote / OneDrive link"));
    }

    void signedOut() {
        runSync(_tokens->clear("microsoft"));
        const auto e = errorOf<CloudAppendException>(run(_client->appendTaskItem(_page, "x")));
        QVERIFY(e);
        QCOMPARE(e->message(), QString("Auth required — please re-sign in to Microsoft"));
        QVERIFY(!e->transient());
        // A missing token stops the call before any request is sent.
        QCOMPARE(_graph->requests().size(), 0);
    }

    void openInOneNote() {
        Project linked{"p1", "Standups", false, 0, CloudProvider::oneNote, {}, _page, "Standup"};
        QList<bool> spinner;
        QList<QUrl> launched;
        bool canLaunch = true;
        // The spinner callback records on/off states; the launcher records each URL and reports
        // whether it could open it.
        OpenInOneNoteUi ui{[&](bool on) { spinner << on; },
                           [&](const QUrl& u) {
                               launched << u;
                               return canLaunch;
                           }};
        std::optional<OpenInOneNoteOutcome> out;
        ok(into(openProjectOneNotePage(*_client, ui, linked), out));
        QVERIFY(out->opened);
        // The spinner is turned on and then off around the page-link lookup.
        QCOMPARE(spinner, (QList<bool>{true, false}));
        QVERIFY(launched.first().toString().startsWith("https://onenote.example.test/page/"));

        canLaunch = false;
        ok(into(openProjectOneNotePage(*_client, ui, linked), out));
        // When the launcher reports failure, the outcome carries an alert instead.
        QCOMPARE(out->alertMessage, QString("No app on this device could open the OneNote link."));

        Project shareOnly = linked;
        shareOnly.cloudPageId.clear();
        shareOnly.cloudShareUrl = "https://1drv.ms/o/s!x";
        // A project with only a share URL and no page id cannot be opened.
        QVERIFY(!canOpenProjectInOneNote(shareOnly));
        ok(into(openProjectOneNotePage(*_client, ui, shareOnly), out));
        QCOMPARE(out->alertTitle, QString("Not linked to OneNote"));
        QCOMPARE(
            out->alertMessage,
            QString("The project \"Standups\" isn't linked to a OneNote page, so there's nothing to open."));

        runSync(_tokens->clear("microsoft"));
        ok(into(openProjectOneNotePage(*_client, ui, linked), out));
        QCOMPARE(out->alertTitle, QString("Couldn't open OneNote"));
        // With the tokens cleared, the lookup fails with an expired-sign-in alert.
        QVERIFY(out->alertMessage.startsWith("Your OneNote sign-in has expired."));

        runSync(_tokens->save("microsoft", {"at-graph", "rt", _time->now().addSecs(3600), ""}));
        // Tokens are restored, but the link lookup GET fails with 503, which gives a
        // check-your-connection alert.
        _graph->failNext("GET", {503});
        ok(into(openProjectOneNotePage(*_client, ui, linked), out));
        QCOMPARE(out->alertMessage,
                 QString("Could not get the page link right now. Check your connection and try again."));
    }
};

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestOneNoteClient)
#include "tst_onenote_client.moc"
