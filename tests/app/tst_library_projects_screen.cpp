/*
 * Drives the Projects screen of the real root window, loaded by a QML engine over screen services
 * built on a temporary documents folder and a fixed manual clock, and checks its list model,
 * sheets, dialogs and messages. One services instance and one window serve every slot, and the
 * slots depend on running in order: listsProjectsWithCounts stores the default project's id in
 * _inbox and creates the rows that the rename and delete slots use later. Items are found by
 * objectName among visible items and dialogs by their opened property. Screenshots are saved in
 * two themes and two widths, after which the window goes back to light at 1280 by 800.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/library/project_list_model.h"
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

// The Projects screen on the real root window, over a library in a temporary documents folder.
class TestLibraryProjectsScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // Fixed clock for the services, so the times written and shown do not depend on when the test
    // runs.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    // Id of the default project, set in listsProjectsWithCounts and read by the delete test.
    QString _inbox;

    // Depth-first walk over the item and all its visual descendants, collecting every match by
    // objectName, whether visible or not.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // Returns the first visible match in walk order, or null for a null root or when every match
    // is hidden; hidden matches include pages left behind that are waiting to be deleted.
    static QQuickItem* childNamed(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        if (root) collect(root, name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QQuickItem* visibleItem(const QString& name) { return childNamed(_window->contentItem(), name); }
    // Searched in the page shown: a page left behind is deleted only later.
    ProjectListModel* model() {
        QQuickItem* page = visibleItem("projectsScreen");
        return page ? page->findChild<ProjectListModel*>("projectsModel") : nullptr;
    }
    // Each row as "name: subtitle", for example "Work: 1 recording", so a single comparison checks
    // the order, the names and the counts.
    QStringList names() {
        QStringList out;
        for (int i = 0; i < model()->rowCount(); ++i)
            out << model()->data(model()->index(i), ProjectListModel::NameRole).toString() + ": " +
                       model()->data(model()->index(i), ProjectListModel::SubtitleRole).toString();
        return out;
    }
    // Inserts a recording row for the project directly through the database and returns its new
    // id.
    QString recording(const QString& projectId) {
        return _services->database().insert(RecordingsCompanion::insert(projectId, "/a.wav"));
    }
    // The spy is attached before update(), so the swap of the requested frame cannot be missed.
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // Notices of earlier steps go after 2.2 s of real time, which the tests do not wait for.
    void hideNotices() {
        QList<QQuickItem*> notices;
        collect(_window->contentItem(), "snackbar", notices);
        // Every snackbar is hidden, visible or not, so none shows in the screenshots.
        for (QQuickItem* n : notices) n->setVisible(false);
    }
    // Saves four images, light and dark at widths 1280 and 400, named for example
    // projects-400x800-dark.png. It then restores light at 1280, so later steps see the usual
    // window.
    void screenshots(const QString& name) {
        hideNotices();
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                // Resizing is asynchronous, so the width is polled before waiting for a frame.
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                QVERIFY(_window->grabWindow().save(
                    QString("%1/%2-%3x800-%4.png").arg(test::screenshotDir(), name).arg(width).arg(theme)));
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
    }
    // Several objects may carry the same name, one per page; only the one whose opened property is
    // true counts.
    QObject* openedDialog(const char* name) {
        for (QObject* dialog : _window->findChildren<QObject*>(name))
            if (dialog->property("opened").toBool()) return dialog;
        return nullptr;
    }
    // Uses the first confirmAccept found, visible or not, and emits its clicked signal instead of
    // sending a mouse click.
    void confirm() {
        QList<QQuickItem*> accept;
        collect(_window->contentItem(), "confirmAccept", accept);
        QVERIFY(!accept.isEmpty());
        QMetaObject::invokeMethod(accept.first(), "clicked");
    }

private slots:
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _services->theme()->setForced("light");
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        _window->resize(1280, 800);
        // The window must be exposed before the frame waits and grabs below.
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // Rows for the projects sheet message. A local project gets no message, and a page label is
    // shown as it is. A blank label falls back to the provider's name plus the share-link note, or
    // the no-destination note when there is no link; the one-space label shows the label is
    // trimmed before it is tested.
    void sheetMessage_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shareUrl");
        QTest::addColumn<QString>("expected");
        QTest::newRow("local") << int(CloudProvider::none) << "" << "" << "";
        QTest::newRow("page label") << int(CloudProvider::oneNote) << "Work › Notes" << "" << "Work › Notes";
        QTest::newRow("no label, share link") << int(CloudProvider::googleDocs) << " " << "https://x"
                                              << "Google Docs (share URL)";
        QTest::newRow("no destination") << int(CloudProvider::oneNote) << "" << "" << "OneNote (no destination set)";
    }
    void sheetMessage() {
        QFETCH(int, provider);
        QFETCH(QString, label);
        QFETCH(QString, shareUrl);
        QFETCH(QString, expected);
        Project p;
        p.cloudProvider = CloudProvider(provider);
        p.cloudPageLabel = label;
        p.cloudShareUrl = shareUrl;
        // sheetMessage is static and reads only the project's provider, label and share link.
        QCOMPARE(ProjectListModel::sheetMessage(p), expected);
    }

    // Default project first whatever its name, then by name; counts and the provider follow the database.
    void listsProjectsWithCounts() {
        _services->router()->go("/projects");
        // The model belongs to the page shown and loads asynchronously, so both its presence and
        // the end of its loading are polled.
        QTRY_VERIFY(model() && !model()->loading());
        auto* m = model();
        // Parented to the model, the tester lives as long as the model and checks every change
        // signal it sends from here on.
        new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::QtTest, m);
        _inbox = runSync(_services->projects().ensureDefaultProject()).id;
        // The new name sorts last alphabetically, so the expected order proves that the default
        // project comes first by rule and not by its name.
        runSync(_services->projects().rename(_inbox, "Zettel"));
        QTRY_COMPARE(m->nameOf(_inbox), QString("Zettel"));
        const QString work = runSync(_services->projects().create("Work")).id;
        const QString linked = runSync(_services->projects().create("Journal")).id;
        // Linking to a cloud page puts the provider in Journal's subtitle and the badge on its
        // row; Work stays plain.
        runSync(_services->projects().updateCloudLink(linked, "page-1", "Diary › 2026"));
        recording(work);
        recording(linked);
        recording(linked);
        // Counts follow the database: 1 recording in the singular, 2 recordings in the plural, and
        // 0 recordings for none.
        QTRY_COMPARE(names(), (QStringList{"Zettel: 0 recordings", "Journal: 2 recordings · OneNote",
                                           "Work: 1 recording"}));
        QTRY_VERIFY(childNamed(visibleItem("projectRow_" + linked), "projectCloudBadge"));
        QVERIFY(!childNamed(visibleItem("projectRow_" + work), "projectCloudBadge"));
        // Renamed back before the screenshots; the delete dialog later names Inbox as the
        // destination.
        runSync(_services->projects().rename(_inbox, "Inbox"));
        screenshots("projects");

        // The default project's menu has no Delete; a linked one says where it writes.
        QMetaObject::invokeMethod(childNamed(visibleItem("projectRow_" + _inbox), "projectMore"), "clicked");
        QObject* sheet = nullptr;
        QTRY_VERIFY((sheet = openedDialog("projectActions")));
        // The default project's sheet has no visible Delete item.
        QVERIFY(!visibleItem("projectDelete"));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!openedDialog("projectActions"));
        QMetaObject::invokeMethod(childNamed(visibleItem("projectRow_" + linked), "projectMore"), "clicked");
        QTRY_VERIFY(openedDialog("projectActions"));
        // The linked project's sheet message is its page label.
        QCOMPARE(visibleItem("projectActionsMessage")->property("text").toString(), QString("Diary › 2026"));
        QVERIFY(visibleItem("projectDelete"));
        waitForFrame();
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/projects-menu-1280x800-light.png"));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!openedDialog("projectActions"));

        // Return on the focused row routes to the project's page. Back on /projects the page is a
        // new one, so its model is polled for the three rows again.
        QMetaObject::invokeMethod(visibleItem("projectRow_" + work), "forceActiveFocus");
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_COMPARE(_services->router()->location(), "/projects/" + work);
        _services->router()->go("/projects");
        QTRY_VERIFY(model() && model()->rowCount() == 3);
    }

    // "+" opens the new-project sheet: a blank name creates nothing; a name is trimmed and announced.
    void createThroughTheSheet() {
        // Spies on the model of the page shown now, which is the one that sends the created
        // message.
        QSignalSpy messages(model(), &ProjectListModel::message);
        QMetaObject::invokeMethod(visibleItem("projectsAdd"), "clicked");
        QObject* sheet = nullptr;
        QTRY_VERIFY((sheet = openedDialog("projectNameSheet")));
        QQuickItem* field = visibleItem("projectNameField");
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("placeholderText").toString(), QString("Project name"));
        // The confirm button is disabled while the field is empty.
        QVERIFY(!visibleItem("projectNameConfirm")->isEnabled());
        field->setProperty("text", "   ");
        // Calling confirm directly with only blanks creates nothing and leaves the sheet open.
        QMetaObject::invokeMethod(sheet, "confirm");
        QVERIFY(sheet->property("opened").toBool()); // nothing to create yet
        field->setProperty("text", "  Garden  ");
        waitForFrame();
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/projects-new-1280x800-light.png"));
        // Return in the focused field confirms; the message and the new row carry the trimmed
        // name, so "  Garden  " becomes Garden.
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Created \"Garden\""));
        QTRY_VERIFY(names().contains("Garden: 0 recordings"));
    }

    // Renaming to the same name or to blanks changes nothing; a new name is saved trimmed.
    void rename() {
        // Row 0 is the default project, so row 1 is the first other project by name, which is
        // Garden at this point.
        const QString id = model()->keyAt(1);
        const QString before = model()->nameOf(id);
        // Trimmed to the current name, or left blank, the new name makes renameNow return an empty
        // message, and the database keeps the old name.
        QCOMPARE(runSync(model()->renameNow(id, "  " + before + " ")), QString());
        QCOMPARE(runSync(model()->renameNow(id, "   ")), QString());
        QCOMPARE(_services->database().get("SELECT name FROM projects WHERE id = ?", {id}).value(0).toString(),
                 before);

        QTRY_VERIFY(visibleItem("projectRow_" + id));
        QMetaObject::invokeMethod(childNamed(visibleItem("projectRow_" + id), "projectMore"), "clicked");
        QTRY_VERIFY(openedDialog("projectActions"));
        QMetaObject::invokeMethod(visibleItem("projectRename"), "clicked");
        QObject* sheet = nullptr;
        QTRY_VERIFY((sheet = openedDialog("projectNameSheet")));
        QQuickItem* field = visibleItem("projectNameField");
        QCOMPARE(field->property("text").toString(), before);
        // Saved trimmed: " Diary " becomes Diary.
        field->setProperty("text", " Diary ");
        QMetaObject::invokeMethod(visibleItem("projectNameConfirm"), "clicked");
        QTRY_COMPARE(model()->nameOf(id), QString("Diary"));
    }

    // Delete asks, hides the row at once, gives its recordings to the default project, and comes back with a
    // notice when the delete fails.
    void deleteReassignsAndFailureBringsTheRowBack() {
        // A new project with one recording, so the delete has something to reassign.
        const QString id = runSync(_services->projects().create("Old stuff")).id;
        const QString rec = recording(id);
        QTRY_VERIFY(visibleItem("projectRow_" + id));
        QSignalSpy messages(model(), &ProjectListModel::message);

        // A trigger that aborts every delete from the projects' stored table with an I/O error. It
        // is dropped right after the one call, so the real delete below goes through.
        _services->database().execute("CREATE TRIGGER test_fail BEFORE DELETE ON ps_data__projects "
                                      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        // removeNow returns the message it shows; on failure the hidden row comes back.
        const QString shown = runSync(model()->removeNow(id));
        _services->database().execute("DROP TRIGGER test_fail");
        QCOMPARE(shown, QString("Couldn’t delete — try again"));
        QVERIFY(model()->indexOfKey(id) >= 0);
        // The failure is logged under the Projects tag.
        QCOMPARE(ErrorLog::instance().entries().constLast().tag, QString("Projects"));

        QMetaObject::invokeMethod(childNamed(visibleItem("projectRow_" + id), "projectMore"), "clicked");
        QTRY_VERIFY(openedDialog("projectActions"));
        QMetaObject::invokeMethod(visibleItem("projectDelete"), "clicked");
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = openedDialog("confirmDeleteDialog")));
        QCOMPARE(dialog->property("title").toString(), QString("Delete 'Old stuff'?"));
        QCOMPARE(dialog->property("message").toString(),
                 QString("All recordings inside will move to Inbox. This cannot be undone."));
        // Accepts the confirmation; two messages in all, the first from the failed attempt.
        confirm();
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages[1][0].toString(), QString("Deleted 'Old stuff'"));
        QTRY_COMPARE(model()->indexOfKey(id), -1);
        // The recording now belongs to the default project.
        QCOMPARE(_services->database().get("SELECT project_id FROM recordings WHERE id = ?", {rec}).value(0).toString(),
                 _inbox);
        // Deleting the default project does nothing and returns an empty message.
        QCOMPARE(runSync(model()->removeNow(_inbox)), QString()); // the default project stays
    }

    // A project arriving through sync shows without reopening the screen.
    void followsSync() {
        // A remote put of a projects row with the id "remote", in the form a sync batch delivers
        // it; the open model picks it up without the screen being reopened.
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "projects", "remote", QJsonObject{{"name", "From the phone"}, {"created_at", 5}}}});
        QTRY_VERIFY(model()->indexOfKey("remote") >= 0);
    }

    void cleanupTestCase() {
        // The engine and its window go before the services they were given.
        _engine.reset();
        _services.reset();
    }
};

QTEST_MAIN(TestLibraryProjectsScreen)
#include "tst_library_projects_screen.moc"
