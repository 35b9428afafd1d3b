/*
 * Drives the library search field on the real root window from end to end. The QML comes from the
 * imported plugin, and the services are built over a temporary documents folder and a manual
 * clock. initTestCase seeds four recordings in two projects, then each slot routes to a screen and
 * types through the keyboard. Helpers find visible items by object name under the current screen,
 * read that screen's SearchResultsModel and save screenshots. initTestCase must run first, since
 * it registers the QML services instance before the engine loads the window. All slots share the
 * seeded rows and the one window.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/project_repository.h"
#include "features/library/search_results_model.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QAbstractItemModelTester>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

// The search field of the library screens on the real root window: Ctrl+F, typing, highlighted results as
// recording cards, the filters, Escape, results that follow the library (a synced row), and screenshots.
class TestLibrarySearchScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // Fixed starting time; add() moves it forward a minute per recording so each one gets a
    // distinct, increasing createdAt.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(15, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    // Ids of the seeded projects and recordings, used for filters, folder membership and the
    // per-card object names.
    QString _inbox, _work, _markup, _groceries;
    // Object name of the screen that page() searches under; show() sets it.
    QString _screen;

    // Depth-first walk that collects every item whose objectName equals name, the root included,
    // in tree order.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // Returns the first visible match in tree order, so hidden items with the same name are
    // skipped; null when root is null or no visible item matches.
    static QQuickItem* childNamed(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        if (root) collect(root, name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QQuickItem* page() { return childNamed(_window->contentItem(), _screen); }
    QQuickItem* item(const QString& name) { return childNamed(page(), name); }
    // The model is a QObject child of the page named "searchResults"; this is null until the page
    // exists.
    SearchResultsModel* results() {
        QQuickItem* p = page();
        return p ? p->findChild<SearchResultsModel*>("searchResults") : nullptr;
    }
    // Inserts into the given project, or into the inbox when project is empty, and returns the new
    // row's id.
    QString add(const QString& title, const QString& transcript, const QString& kind, qint64 durationMs,
                const QString& project = {}) {
        auto insert = RecordingsCompanion::insert(project.isEmpty() ? _inbox : project, "/a.wav");
        insert.title = title;
        insert.kind = kind;
        insert.durationMs = durationMs;
        insert.transcript = transcript;
        // The clock moves before the stamp, so the first seeded recording is created at 15:01 and
        // the next at 15:02.
        _time.setNow(_time.now().addSecs(60));
        insert.createdAt = _time.now();
        return _services->database().insert(insert);
    }
    // Waits for the screen's model and search field to exist, so typing afterwards does not race
    // the route change.
    void show(const QString& location, const QString& screen) {
        _screen = screen;
        _services->router()->go(location);
        QTRY_VERIFY(results());
        QTRY_VERIFY(item("librarySearchField"));
    }
    void type(const QString& text) {
        // Ctrl+F focuses the field, and Ctrl+A then Backspace empties it, so each call replaces
        // the previous query instead of appending to it.
        QTest::keyClick(_window, Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(item("librarySearchField")->hasActiveFocus());
        QTest::keyClick(_window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_window, Qt::Key_Backspace);
        // Sends one key click per character, using its Latin-1 code.
        for (const QChar c : text) QTest::keyClick(_window, c.toLatin1());
        // Waits for the model to hold the whole text and then finish loading, so any count read
        // after type() belongs to this query.
        QTRY_COMPARE(results()->text(), text);
        QTRY_VERIFY(!results()->loading());
    }
    QStringList titles() {
        QStringList out;
        for (const SearchHit& h : results()->rows()) out << h.recording.title;
        return out;
    }
    // Asks for a repaint and blocks until a frame is swapped, so the grab shows the layout after
    // the theme or size change.
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // Saves four images per name: light and dark themes at 1280 and 400 pixels wide, for example
    // library-search-results-400x800-dark.png.
    void screenshots(const QString& name) {
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                QVERIFY(_window->grabWindow().save(
                    QString("%1/%2-%3x800-%4.png").arg(test::screenshotDir(), name).arg(width).arg(theme)));
            }
        // Restores light at 1280 wide, the state initTestCase set, for the steps and slots that
        // follow.
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
    }

private slots:
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _services->theme()->setForced("light");
        // runSync blocks until the asynchronous repository call returns; the default project
        // serves as the inbox.
        _inbox = runSync(_services->projects().ensureDefaultProject()).id;
        _work = runSync(_services->projects().create("Work")).id;
        // "budget" occurs in Budget review (title and transcript), Groceries and Planning, but not
        // in the Markup recording, so a search for it finds three.
        add("Budget review", "We went through the budget line by line and agreed on the budget for March.",
            "meeting", 30 * 60'000);
        _groceries = add("Groceries", "Remember the budget for groceries: milk, eggs, café au lait.", "dictation", 40'000);
        _markup = add("Markup <i>test</i>", "A transcript holding <b>bold</b> tags & an ampersand, said aloud.",
                      "dictation", 20'000);
        add("Planning", "Next quarter planning with the team in the budget meeting room.", "dictation", 50'000,
            _work);
        // Has to come before the engine loads, so the QML sees these services.
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        _window->resize(1280, 800);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    void searchFromTheFilesScreen() {
        show("/files", "filesScreen");
        // Checks the model's consistency on every change it makes during this slot, reporting
        // failures through QtTest.
        QAbstractItemModelTester tester(results(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        type("budget");
        QCOMPARE(results()->count(), 3);
        QCOMPARE(titles().first(), QString("Budget review")); // the title match ranks first
        QVERIFY(item("searchResultsList"));
        // While a query is active, the results list takes the files list's place.
        QVERIFY(!item("filesList"));
        const QString snippet = results()->data(results()->index(0), SearchResultsModel::SnippetHtmlRole).toString();
        QVERIFY2(snippet.contains("<b>budget</b>"), qPrintable(snippet));
        // The card shows the snippet as rich text: the matches bold, nothing else read as markup.
        const QString id = results()->rows().first().recording.id;
        // Result cards are named searchBox_<id>, and cards in the plain list recordingBox_<id>.
        QQuickItem* body = childNamed(item("searchBox_" + id), "unitBodyPlain");
        QVERIFY(body);
        QCOMPARE(body->property("textFormat").toInt(), 4); // Text.StyledText
        screenshots("library-search-results");

        type("bold");
        QCOMPARE(titles(), QStringList{"Markup <i>test</i>"});
        const QString marked = results()->data(results()->index(0), SearchResultsModel::SnippetHtmlRole).toString();
        // The transcript's own tags and ampersand come out escaped, and only the match is wrapped,
        // so "<b>bold</b>" becomes "&lt;b&gt;<b>bold</b>&lt;/b&gt;".
        QVERIFY2(marked.contains("&lt;b&gt;<b>bold</b>&lt;/b&gt;") && marked.contains("&amp;"), qPrintable(marked));

        // Escape clears the field and shows the list again, where the same transcript is plain text.
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_COMPARE(results()->text(), QString());
        QVERIFY(!item("librarySearchField")->hasActiveFocus());
        QTRY_VERIFY(item("filesList"));
        QQuickItem* plain = childNamed(item("recordingBox_" + _markup), "unitBodyPlain");
        QVERIFY(plain);
        QCOMPARE(plain->property("textFormat").toInt(), 0); // Text.PlainText, not AutoText
        QQuickItem* title = childNamed(item("recordingBox_" + _markup), "unitTitle");
        QVERIFY(title);
        // The title is plain text as well, so its "<i>" is shown as written.
        QCOMPARE(title->property("textFormat").toInt(), 0);
    }

    void filtersAndMessages() {
        show("/files", "filesScreen");
        type("budget");
        // Clicks 10,10 inside the meetings chip, mapped to scene coordinates; only Budget review
        // has the kind "meeting".
        QTest::mouseClick(_window, Qt::LeftButton, {},
                          item("searchKind_meetings")->mapToScene(QPointF(10, 10)).toPoint());
        QTRY_COMPARE(titles(), QStringList{"Budget review"});
        // Filters can also be set on the model directly; the kind is cleared first so that the
        // project filter alone leaves Planning.
        results()->setKind("");
        results()->setFilterProjectId(_work);
        QTRY_COMPARE(titles(), QStringList{"Planning"});
        results()->setFilterProjectId("");
        type("zebra");
        QTRY_COMPARE(results()->message(), QString("No recordings match “zebra”."));
        QTRY_VERIFY(item("searchMessage"));
        // An unbalanced query gives no rows but does give a message.
        type("NOT (");
        QCOMPARE(results()->count(), 0);
        QVERIFY(!results()->message().isEmpty());
        // Forty one-letter words; the search is refused with a message instead of being run.
        type(QString("w ").repeated(40));
        QVERIFY(results()->message().startsWith("Too many words"));
        screenshots("library-search-refused");
    }

    // The results follow the library: a row arriving through sync, and a trashed one leaving.
    void resultsFollowTheLibrary() {
        show("/files", "filesScreen");
        type("budget");
        QTRY_COMPARE(results()->count(), 3);
        // A recordings row in the synced column names, put in the inbox with "budget" in its
        // transcript, so it belongs in the current results.
        QJsonObject row{{"project_id", _inbox}, {"title", "From the phone"}, {"transcript", "budget from the phone"},
                        {"audio_path", ""}, {"audio_key", ""}, {"duration_ms", 5000}, {"created_at", 1772640000},
                        {"summary", ""}, {"summary_key_ideas_json", "[]"}, {"summary_actions_json", "[]"},
                        {"summary_model", ""}, {"kind", "dictation"}};
        // A Put into recordings for id remote-1, applied as if it came from sync; the count
        // reaches 4 without retyping.
        _services->database().syncDatabase().applyRemoteChanges({{RemoteRowChange::Kind::Put, "recordings", "remote-1", row}});
        QTRY_COMPARE(results()->count(), 4);
        // A companion that sets only deletedAt moves remote-1 to the trash, and the count falls
        // back to 3.
        RecordingsCompanion trash;
        trash.deletedAt = _time.now();
        _services->database().update(trash, QStringLiteral("remote-1"));
        QTRY_COMPARE(results()->count(), 3);
    }

    // A folder page searches that folder (and its sub-folders) only.
    void folderPageSearchesTheFolder() {
        // Errands holds only Groceries, so only that recording is found, although "budget" matches
        // others elsewhere.
        const QString folder = _services->database().insert(FoldersCompanion::insert("Errands"));
        _services->database().insert(FolderMembershipsCompanion::insert(folder, _groceries));
        show("/folders/" + folder, "folderDetailScreen");
        type("budget");
        QTRY_COMPARE(titles(), QStringList{"Groceries"});
        QVERIFY(item("searchResultsList"));
        screenshots("folder-search-results");
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_VERIFY(item("folderDetailList"));
    }

    void notesScreenSearchesNotes() {
        // The notes screen covers dictations only: Groceries and Planning match, and the meeting
        // Budget review does not.
        show("/dictation", "notesScreen");
        type("budget");
        QTRY_COMPARE(titles().size(), 2);
        QVERIFY(!titles().contains("Budget review"));
        QVERIFY(!item("searchKind_all")); // the screen's own kind
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_COMPARE(results()->text(), QString());
    }
};

// Creates the application and runs the private slots in the order they are declared.
QTEST_MAIN(TestLibrarySearchScreen)
#include "tst_library_search_screen.moc"
