/*
 * Drives the folder page of the real root window, offscreen, over a library of folders and
 * recordings built once in initTestCase, and checks both the page model's rows and the items QML
 * shows. QtTest runs the slots in order and all of them share that library, so tests that change
 * titles, filings or trash put them back; deletedFolder, which deletes Work, comes last. Helpers
 * find items by objectName, pick the model of the page on screen, and take screenshots in both
 * themes at two widths. open() puts each page model under QAbstractItemModelTester, so a malformed
 * model change fails the test.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/folder_repository.h"
#include "features/folders/folder_actions.h"
#include "features/folders/folder_detail_model.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QAbstractItemModelTester>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

// The folder page on the real root window, over a library in a temporary documents folder. The tree is
// Work > Projects > Q3 (three levels) and Home; "Call Anna" sits in Work and Home, "Budget" in Work only,
// "Roadmap" in Q3.
class TestFolderDetailScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // A fixed clock, so the minute offsets in recording() give a stable newest-first order.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    // A QPointer, so it turns null when the page that owns the model is destroyed; the tester is
    // parented to the model and goes with it.
    QPointer<FolderDetailModel> _tested; // the page model under QAbstractItemModelTester
    // Row ids filled in initTestCase and used by every test.
    QString _projectId, _work, _projects, _q3, _home, _anna, _budget, _roadmap;

    // Collects every item in the subtree with that object name, hidden ones included.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // Returns the first visible match under root, or under the window's content when root is null.
    // Pages that have been left stay in the tree for a while, so the visibility check is what
    // skips them.
    QQuickItem* visibleItem(const QString& name, QQuickItem* root = nullptr) {
        QList<QQuickItem*> found;
        collect(root ? root : _window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    // The "<hidden>" marker makes a failed comparison show that the item was missing rather than
    // an empty text.
    QString textOf(const QString& name, QQuickItem* root = nullptr) {
        auto* item = visibleItem(name, root);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    // The model of the page on screen (a page left behind is hidden at once and destroyed later).
    FolderDetailModel* model() {
        // A model counts only when its parent item is visible and its folderId equals the router's
        // id parameter. This skips pages being torn down and pages of other folders, and the
        // result is null until the new page exists.
        for (auto* m : _window->findChildren<FolderDetailModel*>())
            if (auto* holder = qobject_cast<QQuickItem*>(m->parent());
                holder && holder->isVisible() &&
                m->folderId() == _services->router()->params().value("id").toString())
                return m;
        return nullptr;
    }
    // Opens a folder page and puts its model under the model tester.
    void open(const QString& folderId) {
        _services->router()->go("/folders/" + folderId);
        // Waits for the new page's model and for its first load, so rows are in place before the
        // tester attaches.
        QTRY_VERIFY(model() && !model()->loading());
        _tested = model();
        // The QtTest reporting mode turns the tester's findings into test failures. Parenting it
        // to the model deletes it along with the model.
        new QAbstractItemModelTester(_tested, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     _tested);
    }
    // "F:name" for a sub-folder row, "R:name" for a recording, in list order.
    QStringList shown() {
        // Empty when no page model is on screen. For Work this starts as F:Projects, R:Budget,
        // R:Call Anna.
        QStringList out;
        FolderDetailModel* m = model();
        for (int i = 0; m && i < m->rowCount(); ++i) {
            const QModelIndex at = m->index(i);
            out << (m->data(at, FolderDetailModel::IsFolderRole).toBool() ? "F:" : "R:") +
                       m->data(at, FolderDetailModel::NameRole).toString();
        }
        return out;
    }
    QString membershipOf(const QString& folderId, const QString& memberId) {
        // Only live memberships count. It returns the membership's id, or an empty string when the
        // member is not filed there.
        const auto row = _services->database().getOptional(
            "SELECT id FROM folder_memberships WHERE folder_id = ? AND member_id = ? AND deleted_at IS NULL",
            {folderId, memberId});
        return row ? row->value(0).toString() : QString();
    }
    QString recording(const QString& title, const QString& text, int minutesAgo) {
        // Every recording goes into the Inbox project with the same audio path.
        auto insert = RecordingsCompanion::insert(_projectId, "/a.wav");
        insert.title = title;
        insert.transcript = text;
        // A smaller minutesAgo is newer. Roadmap (5) is newer than Budget (10), which is newer
        // than Call Anna (30), so Work lists Budget before Call Anna.
        insert.createdAt = _time.now().addSecs(-60 * minutesAgo);
        return _services->database().insert(insert);
    }
    void waitForFrame() {
        // Waits for one swapped frame after an update, so a following grab shows the current
        // state.
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // Takes four pictures (light and dark, 1280 and 400 px), then returns to light at 1280 so
    // later steps see the usual layout.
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
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
    }
    void failWrites(const QString& table, bool fail) {
        // With fail set, a trigger on the ps_data__ table of that name aborts every UPDATE with an
        // I/O error message; with it clear, the trigger is dropped. The trigger name is fixed, so
        // each true has to be followed by false before the next true.
        _services->database().execute(fail ? QString("CREATE TRIGGER test_fail BEFORE UPDATE ON ps_data__%1 "
                                                     "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")
                                                 .arg(table)
                                           : QString("DROP TRIGGER test_fail"));
    }
    QObject* openedPopup(const QString& name) {
        // Several popups can share an object name; only the one whose opened property is true is
        // returned.
        for (auto* o : _window->findChildren<QObject*>(name))
            if (o->property("opened").toBool()) return o;
        return nullptr;
    }
    // Counts all matches, hidden delegates included, so it can tell when an old delegate is
    // finally gone.
    int countOf(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        return int(found.size());
    }
    // Looks at the message of every snackbar item, whether or not it is visible yet.
    bool snackbarShows(const QString& message) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), "snackbar", found);
        for (auto* i : found)
            if (i->property("message").toString() == message) return true;
        return false;
    }
    // A visible item of a popup (its header, content and footer).
    QQuickItem* inPopup(QObject* popup, const QString& name) {
        // Searches from the parent of the popup's contentItem, so the header and footer buttons
        // are found along with the content.
        auto* content = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
        return content ? visibleItem(name, content->parentItem()) : nullptr;
    }
    void clickButton(QObject* popup, const QString& name) {
        QQuickItem* button = inPopup(popup, name);
        QVERIFY2(button, qPrintable(name));
        // Invokes the clicked signal directly, so the button does not need to be scrolled into
        // view.
        QMetaObject::invokeMethod(button, "clicked");
    }

private slots:
    // A QML warning (a broken binding, a missing type) fails the test that caused it.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _services->theme()->setForced("light");
        _projectId = _services->database().insert(ProjectsCompanion::insert("Inbox"));
        FolderRepository& folders = _services->folders();
        // Work and Home at the top, Projects inside Work, Q3 inside Projects: three levels under
        // Work.
        _work = runSync(folders.createFolder("Work"));
        _home = runSync(folders.createFolder("Home"));
        _projects = runSync(folders.createFolder("Projects", _work));
        _q3 = runSync(folders.createFolder("Q3", _projects));
        _anna = recording("Call Anna", "Call Anna about the venue and the press kit.", 30);
        _budget = recording("Budget", "Budget for April: travel, venue, printing.", 10);
        _roadmap = recording("Roadmap", "Roadmap for the third quarter.", 5);
        // Call Anna is filed in Work and in Home, while Budget is only in Work; the swipe test
        // relies on this difference.
        runSync(folders.fileInto(_work, _anna));
        runSync(folders.fileInto(_work, _budget));
        runSync(folders.fileInto(_home, _anna));
        runSync(folders.fileInto(_q3, _roadmap));

        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // The base layout for the tests; screenshots() comes back to the same size.
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
    }

    // Sub-folders first ("Folders"), then the recordings newest first ("Items"), each as its recording card.
    void showsSubfoldersThenRecordings() {
        open(_work);
        // Sub-folders come first, then recordings newest first: Budget (10 minutes old) before
        // Call Anna (30).
        QCOMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
        FolderDetailModel* m = model();
        QCOMPARE(m->data(m->index(0), FolderDetailModel::SectionRole).toString(), QString("Folders"));
        // The first row carries the section's summary and count: one sub-folder in Work.
        QCOMPARE(m->data(m->index(0), FolderDetailModel::DescriptionRole).toString(), QString("1 folder"));
        QCOMPARE(m->data(m->index(0), FolderDetailModel::TotalRole).toInt(), 1);
        QCOMPARE(m->data(m->index(1), FolderDetailModel::SectionRole).toString(), QString("Items"));
        // Only the recordings, in shown order; these ids become the pager's list.
        QCOMPARE(m->recordingIds(), (QStringList{_budget, _anna}));
        QTRY_COMPARE(textOf("navBarTitle"), QString("Work"));
        QTRY_VERIFY(visibleItem("folderDetailSection_Items"));
        // A card's object name carries its recording id, so one card can be picked out.
        QQuickItem* card = visibleItem("folderDetailRecording_" + _budget);
        QVERIFY(card);
        QCOMPARE(textOf("unitBodyPlain", card), QString("Budget for April: travel, venue, printing."));
        QCOMPARE(textOf("folderDetailHint"), QString("Drag the grip to reorder · swipe left to delete"));
        QVERIFY(!visibleItem("folderEmpty"));
        screenshots("folder-detail");

        // The card opens the pager over the listed recordings, at its own place.
        QMetaObject::invokeMethod(card, "open");
        QTRY_COMPARE(_services->router()->location(), QString("/browse"));
        QCOMPARE(_services->router()->extra().value("recordingIds").toStringList(),
                 (QStringList{_budget, _anna}));
        QCOMPARE(_services->router()->extra().value("startIndex").toInt(), 0);
        // Going back must return to this folder's page.
        _services->router()->back();
        QTRY_COMPARE(_services->router()->location(), "/folders/" + _work);

        // Three levels down: a folder of only recordings has no headings; an empty one says so.
        open(_q3);
        // Q3 holds only Roadmap, so its one row has no section heading.
        QCOMPARE(shown(), QStringList{"R:Roadmap"});
        QCOMPARE(model()->data(model()->index(0), FolderDetailModel::SectionRole).toString(), QString());
        // A child of Q3 created only for the empty state, and deleted again at the end of this
        // test.
        const QString empty = runSync(_services->folders().createFolder("Empty", _q3));
        open(empty);
        QTRY_VERIFY(visibleItem("folderEmpty"));
        screenshots("folder-detail-empty");
        runSync(_services->folders().deleteFolder(empty));
    }

    // A sub-folder row opens that folder; "···" on it offers the sub-folder menu.
    void subfolderRowOpensAndOffersItsMenu() {
        open(_work);
        QTRY_VERIFY(visibleItem("folderDetailFolder_" + _projects));
        // Presses the "···" button inside the Projects row.
        QMetaObject::invokeMethod(
            visibleItem("folderItemMore", visibleItem("folderDetailFolder_" + _projects)), "clicked");
        QObject* sheet = nullptr;
        // The assignment inside the retried check keeps the popup it finally found.
        QTRY_VERIFY((sheet = openedPopup("folderActionSheet")));
        QCOMPARE(sheet->property("title").toString(), QString("Projects"));
        QStringList texts;
        for (const QVariant& e : sheet->property("entries").toList())
            texts << e.toMap().value("text").toString();
        // The menu for a sub-folder names the parent folder in its remove entry.
        QCOMPARE(texts,
                 (QStringList{"Add to Another Folder…", "Move to Folder…", "Remove from “Work”", "Cancel"}));
        waitForFrame();
        QVERIFY(
            _window->grabWindow().save(test::screenshotDir() + "/folder-subfolder-menu-1280x800-light.png"));
        clickButton(sheet, "folderAction_cancel");
        QTRY_VERIFY(!openedPopup("folderActionSheet"));

        // Tapping the row itself goes to the sub-folder's page.
        QMetaObject::invokeMethod(
            visibleItem("folderDetailFolderItem", visibleItem("folderDetailFolder_" + _projects)), "tapped");
        QTRY_COMPARE(_services->router()->location(), "/folders/" + _projects);
        QTRY_COMPARE(textOf("navBarTitle"), QString("Projects"));
    }

    // Sorting: newest first until the user reorders; a reorder adopts the shown order and makes the folder
    // manual, and later drops go between their neighbours. "Sort Newest First" goes back.
    void reorderMakesTheFolderManual() {
        open(_work);
        QCOMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
        // A recording cannot go above the sub-folders.
        QCOMPARE(runSync(model()->moveEntryNow(2, 0)), QString());
        QCOMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
        // Call Anna moves to row 1, above Budget, and the folder switches to manual order.
        QCOMPARE(runSync(model()->moveEntryNow(2, 1)), QString());
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Call Anna", "R:Budget"}));
        QVERIFY(model()->manualSort());
        // Newer recordings filed later go to the top of a manual folder.
        const QString late = recording("Late idea", "A late idea.", 60);
        runSync(_services->folders().fileInto(_work, late));
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Late idea", "R:Call Anna", "R:Budget"}));
        // From row 1 to row 3 moves Late idea to the end.
        QCOMPARE(runSync(model()->moveEntryNow(1, 3)), QString());
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Call Anna", "R:Budget", "R:Late idea"}));
        // From the keyboard: Alt+Down on a focused card.
        QQuickItem* anna = nullptr;
        QTRY_VERIFY((anna = visibleItem("folderDetailRecording_" + _anna)));
        // Alt+Down acts on the focused card, so focus has to settle before the key is sent.
        anna->forceActiveFocus();
        QTRY_VERIFY(anna->hasActiveFocus());
        // Call Anna goes one place down: Call Anna, Budget, Late idea becomes Budget, Call Anna,
        // Late idea.
        QTest::keyClick(_window, Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna", "R:Late idea"}));

        // On a narrow window, by dragging a row's grip onto another row.
        _window->resize(400, 800);
        QTRY_COMPARE(_window->width(), 400);
        QQuickItem* lateCard = nullptr;
        QTRY_VERIFY((lateCard = visibleItem("folderDetailRecording_" + late)));
        QQuickItem* grip = nullptr;
        // The grip sits in the card's grandparent item, not in the card itself.
        QTRY_VERIFY((grip = visibleItem("folderDetailGrip", lateCard->parentItem()->parentItem())));
        QQuickItem* budgetCard = visibleItem("folderDetailRecording_" + _budget);
        QVERIFY(budgetCard);
        const QPoint from = grip->mapToScene(QPointF(grip->width() / 2, grip->height() / 2)).toPoint();
        const QPoint to =
            budgetCard->mapToScene(QPointF(budgetCard->width() / 2, budgetCard->height() / 2)).toPoint();
        QTest::mousePress(_window, Qt::LeftButton, {}, from);
        // Four steps, so the drag passes its start distance and follows the pointer to Budget's
        // centre.
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(_window, from + (to - from) * step / 4);
        QTRY_VERIFY(visibleItem("folderDetailDropLine"));
        waitForFrame();
        QVERIFY(
            _window->grabWindow().save(test::screenshotDir() + "/folder-detail-reorder-400x800-light.png"));
        QTest::mouseRelease(_window, Qt::LeftButton, {}, to);
        // Dropped on Budget's row, Late idea lands just above Budget.
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Late idea", "R:Budget", "R:Call Anna"}));
        // Wide windows keep the recordings' order: their grip files them into folders instead.
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        waitForFrame();
        // On a wide window, recording rows show no reorder grip.
        QVERIFY(!visibleItem("folderDetailGrip",
                             visibleItem("folderDetailRecording_" + late)->parentItem()->parentItem()));

        // FolderActions is built on the library directly, so the sort is run without the menu.
        FolderActions actions(*_services->library());
        QVERIFY(actions.menuFor(_work).contains(
            QVariantMap{{"key", "sortNewest"}, {"text", "Sort Newest First"}, {"destructive", false}}));
        // The result is the notice text. Newest first by creation: Budget (10), Call Anna (30),
        // Late idea (60).
        QCOMPARE(runSync(actions.sortNewestFirstNow(_work)), QString("Sorted newest first"));
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna", "R:Late idea"}));
        QTRY_VERIFY(!model()->manualSort());
        // Sub-folders keep their grip on wide windows.
        QVERIFY(visibleItem("folderDetailGrip",
                            visibleItem("folderDetailFolder_" + _projects)->parentItem()->parentItem()));
        // Trashing Late idea leaves Work as it was before this test.
        _services->recordings().moveToTrash(late);
    }

    // The page follows the database: renames, filings, trash and restore, and changes that arrive through
    // sync.
    void followsTheDatabase() {
        open(_work);
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
        runSync(_services->folders().renameFolder(_projects, "Plans"));
        QTRY_COMPARE(shown(), (QStringList{"F:Plans", "R:Budget", "R:Call Anna"}));
        RecordingsCompanion retitle;
        retitle.title = "Budget 2026";
        // The companion has only its title filled and is applied to Budget's row.
        _services->database().update(retitle, _budget);
        QTRY_COMPARE(shown(), (QStringList{"F:Plans", "R:Budget 2026", "R:Call Anna"}));
        _services->recordings().moveToTrash(_anna);
        QTRY_COMPARE(shown(), (QStringList{"F:Plans", "R:Budget 2026"}));
        _services->recordings().restore(_anna);
        QTRY_COMPARE(shown(), (QStringList{"F:Plans", "R:Budget 2026", "R:Call Anna"}));
        runSync(_services->folders().renameFolder(_work, "Office"));
        // Renaming the open folder must change the page title.
        QTRY_COMPARE(textOf("navBarTitle"), QString("Office"));

        // From another device: a new recording filed here, and a new sub-folder.
        const auto put = [](const QString& table, const QString& id, const QJsonObject& data) {
            // Builds a sync Put for one row of one table.
            return RemoteRowChange{RemoteRowChange::Kind::Put, table, id, data};
        };
        // Applied as if another device had synced: a recording one minute old, a new folder, and
        // two memberships into Work at positions -5000 and -6000.
        _services->database().syncDatabase().applyRemoteChanges({
            put("recordings", "remote-rec",
                {{"project_id", _projectId},
                 {"audio_path", ""},
                 {"title", "From the phone"},
                 {"transcript", "Typed on the phone."},
                 {"created_at", _time.now().addSecs(-60).toSecsSinceEpoch()}}),
            put("folders", "remote-folder",
                {{"name", "Travel"}, {"created_at", _time.now().toSecsSinceEpoch()}}),
            put("folder_memberships", "remote-m1",
                {{"folder_id", _work},
                 {"member_id", "remote-rec"},
                 {"member_is_folder", 0},
                 {"position", -5000},
                 {"created_at", _time.now().toSecsSinceEpoch()}}),
            put("folder_memberships", "remote-m2",
                {{"folder_id", _work},
                 {"member_id", "remote-folder"},
                 {"member_is_folder", 1},
                 {"position", -6000},
                 {"created_at", _time.now().toSecsSinceEpoch()}}),
        });
        // The new folder lists above Plans, and the one-minute-old recording above the older ones.
        QTRY_COMPARE(shown(), (QStringList{"F:Travel", "F:Plans", "R:From the phone", "R:Budget 2026",
                                           "R:Call Anna"}));
        // Removing only the memberships takes both entries off the page, while the recording and
        // folder rows themselves stay.
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Remove, "folder_memberships", "remote-m1", {}},
             {RemoteRowChange::Kind::Remove, "folder_memberships", "remote-m2", {}}});
        QTRY_COMPARE(shown(), (QStringList{"F:Plans", "R:Budget 2026", "R:Call Anna"}));
        // Names and the title go back to what later tests expect.
        runSync(_services->folders().renameFolder(_work, "Work"));
        runSync(_services->folders().renameFolder(_projects, "Projects"));
        RecordingsCompanion back;
        back.title = "Budget";
        _services->database().update(back, _budget);
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
    }

    // Swiping: a recording that is also elsewhere only leaves this folder; one that is only here goes to the
    // trash; a sub-folder leaves this folder and is kept. A failed write brings the row back with a notice.
    void swipeRemovesFromThisFolderOrTrashes() {
        open(_work);
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
        QSignalSpy messages(model(), &FolderDetailModel::message);

        // Removing an entry is expected to fail while UPDATEs on folder memberships abort.
        failWrites("folder_memberships", true);
        QCoro::Task<QString> failing = model()->removeEntryNow(membershipOf(_work, _anna));
        const QString failed = runSync(std::move(failing));
        failWrites("folder_memberships", false);
        // A failed removal returns the retry notice and leaves the rows unchanged.
        QCOMPARE(failed, QString("Couldn’t delete — try again"));
        QCOMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
        // The failure is logged under the FolderDetail tag.
        QCOMPARE(ErrorLog::instance().entries().constLast().tag, QString("FolderDetail"));

        // Through the card's swipe gesture.
        // The card that came back is a new delegate, made when the view lays out; the old one goes once the
        // view lets go of it.
        waitForFrame();
        // Waits until only the new card for Call Anna remains, so the swipe is found on the live
        // one.
        QTRY_COMPARE(countOf("folderDetailRecording_" + _anna), 1);
        QQuickItem* swipe = nullptr;
        QTRY_VERIFY((swipe = visibleItem("recordingSwipe", visibleItem("folderDetailRecording_" + _anna))));
        QVERIFY(swipe->property("swipeEnabled").toBool());
        // A zero duration lets reveal finish at once.
        swipe->setProperty("animationDuration", 0);
        QMetaObject::invokeMethod(swipe, "reveal");
        QTRY_VERIFY(swipe->property("revealed").toBool());
        QCOMPARE(textOf("swipeActionText", swipe), QString("Delete"));
        waitForFrame();
        QVERIFY(
            _window->grabWindow().save(test::screenshotDir() + "/folder-detail-swipe-1280x800-light.png"));
        QMetaObject::invokeMethod(swipe, "trigger");
        // Two messages: the first from the failed removal above, the second from this swipe.
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages[1][0].toString(), QString("Removed from “Work” — kept in its other folders"));
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget"}));
        // Call Anna keeps its Home membership and is not trashed, because it was also filed
        // elsewhere.
        QVERIFY(!membershipOf(_home, _anna).isEmpty());
        QCOMPARE(_services->database()
                     .get("SELECT deleted_at IS NULL FROM recordings WHERE id = ?", {_anna})
                     .value(0)
                     .toInt(),
                 1);

        // Budget was filed only in Work, so removing it trashes the recording.
        QCOMPARE(runSync(model()->removeEntryNow(membershipOf(_work, _budget))), QString("Moved to Trash"));
        QTRY_COMPARE(shown(), QStringList{"F:Projects"});
        QCOMPARE(_services->database()
                     .get("SELECT deleted_at IS NULL FROM recordings WHERE id = ?", {_budget})
                     .value(0)
                     .toInt(),
                 0);

        // Removing a sub-folder's membership keeps the folder itself.
        QCOMPARE(runSync(model()->removeEntryNow(membershipOf(_work, _projects))),
                 QString("Removed from “Work” — folder kept"));
        QTRY_COMPARE(shown(), QStringList{});
        QVERIFY(_services->folders().liveFolder(_projects).has_value());
        QTRY_VERIFY(visibleItem("folderEmpty"));

        // Put everything back for the tests after this one.
        _services->recordings().restore(_budget);
        // Files Call Anna and Projects back into Work and restores Budget, so the page shows its
        // starting three rows.
        runSync(_services->folders().fileInto(_work, _anna));
        runSync(_services->folders().fileInto(_work, _projects, true));
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
    }

    // The sub-folder menu's moves: filing elsewhere keeps it here, moving transfers it, a loop is refused
    // with the loop message.
    void subfolderMoves() {
        open(_work);
        // The membership id of Projects in Work; the moves below carry this same id between
        // folders.
        const QString placement = membershipOf(_work, _projects);
        QSignalSpy messages(model(), &FolderDetailModel::message);
        // Sorted so the comparison does not depend on the order subtreeOf returns.
        QStringList subtree{_projects, _q3};
        subtree.sort();
        QCOMPARE(model()->subtreeOf(_projects), subtree);
        // Q3 is inside Projects, so adding Projects to Q3 would make a loop and is refused.
        QCOMPARE(runSync(model()->addSubfolderToNow(placement, _q3)),
                 QString(FolderRepository::kLoopMessage));
        // Adding Projects to Home leaves its place in Work; the extra filing in Home is removed
        // right after.
        QCOMPARE(runSync(model()->addSubfolderToNow(placement, _home)), QString("Added"));
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
        QVERIFY(!membershipOf(_home, _projects).isEmpty());
        runSync(_services->folders().removeFromFolder(membershipOf(_home, _projects)));

        QCOMPARE(runSync(model()->moveSubfolderToNow(placement, _home)), QString("Moved"));
        QTRY_COMPARE(shown(), (QStringList{"R:Budget", "R:Call Anna"}));
        // A move keeps the membership's id and only changes its folder.
        QCOMPARE(membershipOf(_home, _projects), placement);
        runSync(_services->folders().transferMembership(placement, _work));
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
        // An empty target takes Projects out of Work; it is filed back right after.
        QCOMPARE(runSync(model()->moveSubfolderToNow(placement, QString())), QString("Moved"));
        QTRY_COMPARE(shown(), (QStringList{"R:Budget", "R:Call Anna"}));
        runSync(_services->folders().fileInto(_work, _projects, true));
        QTRY_COMPARE(shown(), (QStringList{"F:Projects", "R:Budget", "R:Call Anna"}));
    }

    // Deleting a folder moves its contents up without merging: a recording then has two memberships in the
    // folder above, and its page still lists it once.
    void recordingPlacedTwiceShowsOnce() {
        FolderRepository& folders = _services->folders();
        const QString outer = runSync(folders.createFolder("Twice"));
        const QString inner = runSync(folders.createFolder("Inner", outer));
        runSync(folders.fileInto(outer, _anna));
        runSync(folders.fileInto(inner, _anna));
        // Deleting Inner moves its contents up into Twice without merging, so Call Anna ends up
        // with two live memberships there.
        runSync(folders.deleteFolder(inner));
        QCOMPARE(_services->database()
                     .get("SELECT count(*) FROM folder_memberships WHERE folder_id = ? AND member_id = ? AND "
                          "deleted_at IS NULL",
                          {outer, _anna})
                     .value(0)
                     .toInt(),
                 2);
        open(outer);
        // The page lists Call Anna once despite the two memberships.
        QCOMPARE(shown(), QStringList{"R:Call Anna"});
        runSync(folders.deleteFolder(outer));
        // Deleting the folder whose page is open makes the model report it missing.
        QTRY_VERIFY(model()->missing());
    }

    // A folder deleted elsewhere while its page is open says so; deleting it from its own menu asks with its
    // contents, says what happened and leaves the page.
    void deletedFolder() {
        const QString doomed = runSync(_services->folders().createFolder("Doomed", _home));
        _services->router()->go("/folders/" + _home);
        // Pushing onto Home gives the page a place to go back to.
        _services->router()->push("/folders/" + doomed);
        QTRY_VERIFY(model() && !model()->loading());
        // A synced Put that sets deleted_at marks the folder as deleted from another device.
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "folders", doomed,
              QJsonObject{{"name", "Doomed"},
                          {"created_at", _time.now().toSecsSinceEpoch()},
                          {"deleted_at", _time.now().toSecsSinceEpoch()}}}});
        QTRY_VERIFY(visibleItem("folderMissing"));
        QCOMPARE(textOf("folderMissing"), QString("This folder no longer exists."));
        // A missing folder shows the generic title and no menu button.
        QCOMPARE(textOf("navBarTitle"), QString("Folder"));
        QVERIFY(!visibleItem("folderDetailMore"));
        screenshots("folder-detail-missing");

        // Work holds 1 folder and 2 items: the dialog names them; on confirmation the page goes back.
        _services->router()->go("/folders/" + _home);
        // Opened from Home, so confirming the delete is expected to return there.
        _services->router()->push("/folders/" + _work);
        QTRY_VERIFY(model() && !model()->loading() && visibleItem("folderDetailMore"));
        QMetaObject::invokeMethod(visibleItem("folderDetailMore"), "clicked");
        QObject* sheet = nullptr;
        QTRY_VERIFY((sheet = openedPopup("folderActionSheet")));
        QCOMPARE(sheet->property("title").toString(), QString("Work"));
        waitForFrame();
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/folder-menu-1280x800-light.png"));
        clickButton(sheet, "folderAction_delete");
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = openedPopup("confirmDeleteDialog")));
        QCOMPARE(dialog->property("title").toString(), QString("Delete “Work”?"));
        // Work holds Projects (1 folder) and Budget and Call Anna (2 items).
        QCOMPARE(
            dialog->property("message").toString(),
            QString(
                "Everything inside (1 folder · 2 items) moves up one level — no recordings are deleted."));
        waitForFrame();
        QVERIFY(
            _window->grabWindow().save(test::screenshotDir() + "/folder-delete-confirm-1280x800-light.png"));
        // Collected without a visibility filter, and the first match is clicked.
        QList<QQuickItem*> accept;
        collect(_window->contentItem(), "confirmAccept", accept);
        QVERIFY(!accept.isEmpty());
        QMetaObject::invokeMethod(accept.first(), "clicked");
        QTRY_COMPARE(_services->router()->location(), "/folders/" + _home);
        QTRY_VERIFY(snackbarShows("Folder deleted — contents kept"));
        // Work is gone; Projects survives, and Budget no longer has a membership in Work.
        QVERIFY(!_services->folders().liveFolder(_work));
        // Its sub-folder is at the top level now, its recordings unfiled.
        QVERIFY(_services->folders().liveFolder(_projects));
        QVERIFY(membershipOf(_work, _budget).isEmpty());
    }

    // The engine goes first, while the services its QML uses still exist.
    void cleanupTestCase() {
        _engine.reset();
        _services.reset();
    }
};

QTEST_MAIN(TestFolderDetailScreen)
#include "tst_folder_detail_screen.moc"
