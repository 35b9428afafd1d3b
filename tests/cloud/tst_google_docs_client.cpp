/*
 * Runs the Google Docs append client against an in-process fake Docs server, and the OneNote
 * client against a fake Graph server, so the same transcript can be compared across both services.
 * Before every test, init rebuilds both fakes, a manual clock, a recorder that captures requested
 * waits instead of sleeping, and an in-memory token store with one-hour tokens for each provider.
 * Coroutines are driven to the end through run and ok, which hand back or check the exception a
 * task ended with. Document text is checked twice: through the fake's own accessor, and through a
 * plain documents.get request parsed as an API caller would parse it.
 */
#include "cloud_test_rig.h"
#include "core/app_config.h"
#include "data/cloud/cloud_auth.h"
#include "data/cloud/cloud_errors.h"
#include "data/cloud/google_docs_client.h"
#include "data/cloud/onenote_client.h"
#include "data/settings/protected_store.h"
#include "fakes/google_docs_server.h"
#include "fakes/graph_onenote_server.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quorlin;
using namespace quorlin::test;

namespace {
// Share link whose id segment is kDocId; this is the only document init adds to the fake.
const QString kDocLink = QStringLiteral("https://docs.google.com/document/d/1AbC_d-9/edit?usp=sharing");
const QString kDocId = QStringLiteral("1AbC_d-9");
} // namespace

class TestGoogleDocsClient : public QObject {
    Q_OBJECT
    std::unique_ptr<GoogleDocsServer> _docs;
    std::unique_ptr<GraphOneNoteServer> _graph;
    // The manual clock fixes the timestamp in every block header, so the expected header strings
    // below stay stable.
    std::unique_ptr<ManualTime> _time;
    // Records each requested delay instead of sleeping, so retry timing costs no real time.
    std::unique_ptr<WaitRecorder> _scheduler;
    std::unique_ptr<InMemoryProtectedStore> _store;
    std::unique_ptr<SecureTokenStore> _tokens;
    std::unique_ptr<QNetworkAccessManager> _nam;
    PlayingBrowser _browser;
    std::unique_ptr<OAuthBase> _google;
    std::unique_ptr<OAuthBase> _microsoft;
    std::unique_ptr<GoogleDocsClient> _client;
    std::unique_ptr<OneNoteClient> _oneNote;

    // Drives the task with the manual clock and the wait recorder and returns what drive yields; a
    // null pointer means the task finished without throwing.
    std::exception_ptr run(QCoro::Task<> task) { return drive(std::move(task), *_time, *_scheduler); }
    // Fails the current test with the exception's description if the task threw.
    void ok(QCoro::Task<> task) {
        const auto error = run(std::move(task));
        QVERIFY2(!error, qPrintable(describeException(error)));
    }
    // Every block uses the label Work and the clock's current time, so building the same text
    // twice gives equal blocks; appendsInOrder relies on this to compute expected text.
    AppendBlock block(const QString& text) const { return {"Work", text, _time->now()}; }
    // documents.get, read the way a client of the API would: the concatenated text runs and the body's end.
    std::pair<QString, int> readDocument() {
        // Sends the request straight to the fake with the token it accepts, so the read does not
        // go through the client.
        QNetworkRequest request(QUrl(_docs->baseUrl() + "/v1/documents/" + kDocId));
        request.setRawHeader("Authorization", "Bearer at-docs");
        std::unique_ptr<QNetworkReply> reply(_nam->get(request));
        // On a 10 s timeout this returns an empty text and end 0, which then fail the comparisons
        // that follow.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000)) return {};
        const QJsonArray content =
            QJsonDocument::fromJson(reply->readAll()).object()["body"].toObject()["content"].toArray();
        QString text;
        int end = 0;
        // end is overwritten for each structural element, so it ends up as the last element's
        // endIndex, the end of the body; elements without a paragraph add no text.
        for (const QJsonValue& v : content) {
            end = v.toObject()["endIndex"].toInt();
            for (const QJsonValue& e : v.toObject()["paragraph"].toObject()["elements"].toArray())
                text += e.toObject()["textRun"].toObject()["content"].toString();
        }
        return {text, end};
    }

private slots:
    void initTestCase() { isolateHome(); }

    // Runs before each test, so fault injection, cleared tokens or a replaced _client never carry
    // over to the next test.
    void init() {
        _docs = std::make_unique<GoogleDocsServer>();
        _graph = std::make_unique<GraphOneNoteServer>();
        // Both fakes must be listening before their base URLs are read below.
        QVERIFY(_docs->listen() && _graph->listen());
        _docs->acceptedToken = "at-docs";
        _docs->addDocument(kDocId);
        _time = std::make_unique<ManualTime>(QDateTime(QDate(2026, 12, 13), QTime(22, 49)));
        _scheduler = std::make_unique<WaitRecorder>(*_time);
        _store = std::make_unique<InMemoryProtectedStore>();
        _tokens = std::make_unique<SecureTokenStore>(*_store);
        _nam = std::make_unique<QNetworkAccessManager>();
        AppConfig config = AppConfig::load("/nonexistent", {});
        _google = std::make_unique<OAuthBase>(googleSettings(config), *_tokens, *_nam, *_time, *_scheduler,
                                              _browser);
        _microsoft = std::make_unique<OAuthBase>(microsoftSettings(config), *_tokens, *_nam, *_time,
                                                 *_scheduler, _browser);
        // The saved access token matches acceptedToken and expires an hour after the clock's now,
        // so requests authenticate without a refresh.
        runSync(_tokens->save("google", {"at-docs", "rt", _time->now().addSecs(3600), "ada@example.test"}));
        runSync(
            _tokens->save("microsoft", {"at-graph", "rt", _time->now().addSecs(3600), "ada@example.test"}));
        _client = std::make_unique<GoogleDocsClient>(*_google, *_nam, *_scheduler,
                                                     GoogleDocsClient::Config{_docs->baseUrl()});
        _oneNote = std::make_unique<OneNoteClient>(*_microsoft, *_nam, *_time, *_scheduler,
                                                   OneNoteClient::Config{_graph->graphBaseUrl(), {}});
    }

    void parseLink_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("id"); // empty: rejected
        QTest::newRow("plain") << "https://docs.google.com/document/d/1AbC_d-9" << kDocId;
        QTest::newRow("account and edit suffix")
            << "https://docs.google.com/document/u/1/d/1AbC_d-9/edit#heading=h.x" << kDocId;
        QTest::newRow("inside other text, no scheme")
            << "see docs.google.com/document/d/1AbC_d-9?usp=sharing here" << kDocId;
        // Only document paths are accepted; a spreadsheet link with the same id is rejected.
        QTest::newRow("spreadsheet") << "https://docs.google.com/spreadsheets/d/1AbC_d-9/edit"
                                     << "";
        // The host match is case-sensitive, so an upper-case host gives no id.
        QTest::newRow("upper-case host") << "https://DOCS.GOOGLE.COM/document/d/1AbC_d-9"
                                         << "";
        // The id ends at the first slash, giving abc; the dot segments after it are not resolved.
        QTest::newRow("path characters stop the id") << "https://docs.google.com/document/d/abc/../../x"
                                                     << "abc";
    }
    void parseLink() {
        QFETCH(QString, link);
        QFETCH(QString, id);
        const auto parsed = parseGoogleDocLink(link);
        // A rejected link maps to an empty QString, so it compares equal to the rows whose
        // expected id is empty.
        QCOMPARE(parsed ? parsed->documentId : QString(), id);
    }

    // Blocks land at the end of the body in order; indices are UTF-16 positions after the section break.
    void appendsInOrder() {
        // 4000 copies of "word " are 20000 characters; trimming the last space leaves 19999.
        const QString longText = QString("word ").repeated(4000).trimmed();
        // Accented, CJK and right-to-left letters plus an emoji with a variation selector, so
        // UTF-16 index counts differ from byte and code-point counts.
        const QString nonAscii = QString::fromUtf8("Café, 日本語, עברית and 🎙️ emoji");
        const QStringList texts = {"First note.", longText, nonAscii};
        QString expected;
        for (const QString& t : texts) {
            ok(_client->appendBlock(block(t), kDocLink));
            expected += googleDocBlockText(block(t));
        }
        expected += "\n"; // the body's own final newline stays last
        QCOMPARE(_docs->documentText(kDocId), expected);
        const auto [text, end] = readDocument();
        QCOMPARE(text, expected);
        // The body starts at index 1, so its end is 1 plus the UTF-16 length of all text, final
        // newline included; an empty body holding only "\n" ends at 2.
        QCOMPARE(end, 1 + int(expected.size()));
        // Each block opens with a newline, a rule of 40 box-drawing characters, then the label
        // with the manual clock's date and time, a blank line and the text.
        QVERIFY(expected.startsWith("\n" + QString(40, QChar(0x2500)) +
                                    "\nWork · Dec 13, 2026 · 10:49 PM\n\nFirst note.\n"));
    }

    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("transient");
        QTest::newRow("401") << 401 << false;
        QTest::newRow("403 no edit access") << 403 << false;
        QTest::newRow("409 is permanent here") << 409 << false;
        QTest::newRow("429") << 429 << true;
        QTest::newRow("503") << 503 << true;
    }
    void failures() {
        QFETCH(int, status);
        QFETCH(bool, transient);
        // A 401 comes from the fake rejecting the saved token rather than from failNext.
        if (status == 401)
            _docs->acceptedToken = "another";
        else
            _docs->failNext(status);
        const auto e = errorOf<CloudAppendException>(run(_client->appendBlock(block("x"), kDocLink)));
        QVERIFY(e);
        QCOMPARE(e->transient(), transient);
        // The message carries the HTTP status followed by the start of the server's JSON error
        // body.
        QVERIFY2(e->message().startsWith(QString("Google Docs returned %1: {\"error\":").arg(status)),
                 qPrintable(e->message()));
        // A failed append leaves only the body's own final newline.
        QCOMPARE(_docs->documentText(kDocId), QString("\n"));
        QCOMPARE(_docs->requests().size(), 1); // one attempt: the job queue retries
    }

    // Both failures are raised before any HTTP request: first the link check, then the missing
    // Google token.
    void failuresBeforeAnyRequest() {
        auto e = errorOf<CloudAppendException>(
            run(_client->appendBlock(block("x"), "https://docs.google.com/spreadsheets/d/1/edit")));
        QCOMPARE(e->message(), QString("Share URL does not look like a Google Doc"));
        QVERIFY(!e->transient());
        runSync(_tokens->clear("google"));
        e = errorOf<CloudAppendException>(run(_client->appendBlock(block("x"), kDocLink)));
        QCOMPARE(e->message(), QString("Auth required — please re-sign in to Google"));
        QVERIFY(!e->transient());
        // The cause keeps the auth layer's text under the user-facing message.
        QVERIFY(e->cause()->contains("Not signed in to google"));
        QCOMPARE(_docs->requests().size(), 0);
    }

    void networkError() {
        // Points the client at loopback port 1, where the test expects the connection to fail, so
        // the error is a network error rather than an HTTP status.
        _client = std::make_unique<GoogleDocsClient>(*_google, *_nam, *_scheduler,
                                                     GoogleDocsClient::Config{"http://127.0.0.1:1"});
        const auto e = errorOf<CloudAppendException>(run(_client->appendBlock(block("x"), kDocLink)));
        QCOMPARE(e->message(), QString("Google Docs network error"));
        // Network failures count as transient and keep the underlying error as their cause.
        QVERIFY(e->transient() && e->cause());
    }

    // Transcripts that look like markup reach both services as the same plain text.
    void hostileTranscripts_data() {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QStringList>("oneNoteParagraphs");
        QTest::addColumn<QString>("docsText");
        const QChar sep(0x2029);
        // Wraps a string as the single paragraph OneNote is expected to show.
        auto same = [](const QString& s) { return QStringList{s}; };
        for (const QString& s :
             {QString("<script>alert('x')</script>"), QString("Tom & Jerry &amp; &lt;co&gt; &#x41;"),
              QString("He said \"stop\" and 'go'"), QString("</p></div><p style=\"color:red\">x<br/>"),
              QString("<!-- note --> <![CDATA[ x ]]> <?xml ?>"), QString("<img src=x onerror=alert(1)>"),
              QString::fromUtf8("Café 日本語 🎙️")})
            QTest::newRow(qPrintable(s.left(24))) << s << same(s) << s;
        // Private-use code points reach both services unchanged.
        const QString markers = QString(QChar(0xE000)) + "task" + QChar(0xE001) + " " + QChar(0xE004);
        QTest::newRow("private-use markers") << markers << same(markers) << markers;
        // OneNote turns U+2029 into separate paragraphs with a non-breaking-space blank between
        // them; Docs gets a plain newline.
        QTest::newRow("paragraph separator")
            << "One" + QString(sep) + "<b>Two</b>" << QStringList{"One", QString(QChar(0xA0)), "<b>Two</b>"}
            << "One\n<b>Two</b>";
        // OneNote drops the BEL control character while the Docs text keeps it.
        QTest::newRow("control character") << QString("bell") + QChar(7) + " ring" << same("bell ring")
                                           << QString("bell") + QChar(7) + " ring";
    }
    void hostileTranscripts() {
        QFETCH(QString, transcript);
        QFETCH(QStringList, oneNoteParagraphs);
        QFETCH(QString, docsText);
        // Each row writes to its own new section and page, so paragraph lists start empty.
        const QString section = _graph->addSection("S");
        const QString page = _graph->addPage(section, "P", QDateTime::currentDateTimeUtc());
        std::optional<OneNoteLiveHandle> h;
        // The header label contains markup, to check that it is escaped rather than rendered.
        ok(into(_oneNote->openLiveBlock(page, _time->now(), false, "<b>label</b>", {}), h));
        ok(_oneNote->updateLiveBody(transcript, *h, ""));
        QCOMPARE(_graph->paragraphTexts(page), oneNoteParagraphs);
        ok(_oneNote->appendTaskItem(page, transcript));
        // The task item becomes the page's first paragraph: paragraphs joined by U+2028, blanks
        // removed, doubled separators collapsed. For the paragraph-separator row, "One", NBSP,
        // "<b>Two</b>" becomes One, U+2028, <b>Two</b>.
        QCOMPARE(_graph->paragraphTexts(page).first(),
                 oneNoteParagraphs.join(QChar(0x2028))
                     .remove(QChar(0xA0))
                     .replace(QString(2, QChar(0x2028)), QString(QChar(0x2028))));
        ok(_oneNote->appendBlock({"<i>Work</i> & co", transcript, _time->now()}, page, {}));
        // Index 0 is now the block's rule line, so mid(1, ...) takes the header line and the
        // transcript paragraphs.
        QCOMPARE(_graph->paragraphTexts(page).mid(1, 1 + oneNoteParagraphs.size()),
                 QStringList{"<i>Work</i> & co · Dec 13, 2026 · 10:49 PM"} + oneNoteParagraphs);
        // No element built from transcript markup showed up in the page.
        QCOMPARE(_graph->foreignElements(), QStringList());

        ok(_client->appendBlock(block(transcript), kDocLink));
        // Docs receives docsText wrapped by googleDocBlockText, followed by the body's final
        // newline.
        QCOMPARE(_docs->documentText(kDocId), googleDocBlockText(block(docsText)) + "\n");
    }
};

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestGoogleDocsClient)
#include "tst_google_docs_client.moc"
