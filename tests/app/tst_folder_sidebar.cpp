/*
 * Drives the folder section of the real root window's sidebar over a library that initTestCase
 * seeds through FolderRepository and direct database inserts. The slots run in declaration order
 * and share that one library, window and clock, so each test's expected counts follow from what
 * the earlier ones left. For example, the drops move r1 into Home and r2 to the trash, and the
 * prompt adds Archive. Items are found by objectName through the visual tree, and only the visible
 * copy counts, because the wide sidebar and the narrow drawer each build their own section.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/repositories/folder_repository.h"
#include "features/folders/folder_section_model.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QAbstractItemModelTester>
#include <QQmlApplicationEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Imports the statically linked QML plugin so the engine can resolve the module's types when the
// root window loads.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

// The sidebar's folder section on the real root window, over a library in a temporary documents folder.
class TestFolderSidebar : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // A clock the test sets by hand, so the trashed recording's deletedAt is a fixed value rather
    // than the wall clock.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    // Reset after the engine in cleanupTestCase, because QML reaches these services through the
    // instance registered in initTestCase.
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Owned by the engine; only a plain pointer is kept here.
    QQuickWindow* _window = nullptr;
    // Ids returned by the repository and the database; r3 is left unfiled at seeding, so later
    // drops can show what a refused drag does not change.
    QString _projectId, _work, _home, _sub, _r1, _r2, _r3;

    // Depth-first over childItems, checking the root itself too; matches are appended in tree
    // order.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // Returns the first visible match, or null when none is visible, which the tests use to assert
    // that a row is absent.
    QQuickItem* visibleItem(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    // Joins the row's label and count as "label|count", for example "home|1"; an empty string
    // while the row is not visible lets QTRY_COMPARE keep retrying.
    QString rowText(const QString& name) {
        auto* row = visibleItem(name);
        return row ? row->property("label").toString() + "|" + row->property("count").toString() : QString();
    }
    void save(const QString& name) {
        // QVERIFY inside a helper marks the test failed but returns only from this helper.
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/" + name + ".png"));
    }
    QString recording() {
        // Adds a recording to the seeded project and returns its new id; every call uses the same
        // path.
        return _services->database().insert(RecordingsCompanion::insert(_projectId, "/a.wav"));
    }
    // The section's model in the sidebar (the page declares it; the drawer has its own).
    FolderSectionModel* model() {
        // The model whose parent is a visible item; null before the section is built or while
        // neither copy is shown.
        for (auto* m : _window->findChildren<FolderSectionModel*>())
            if (auto* section = qobject_cast<QQuickItem*>(m->parent()); section && section->isVisible())
                return m;
        return nullptr;
    }
    QVariant role(int row, const QByteArray& name) {
        FolderSectionModel* m = model();
        // roleNames().key maps the role name to its number; an unknown name yields key 0.
        return m->data(m->index(row), m->roleNames().key(name));
    }
    void waitForFrame() {
        // The spy exists before update() so the frame it requests cannot be swapped unnoticed.
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // Drags a small item onto the centre of `target` and drops it there. `keys` and `recordingId` make it the
    // app's own recording drag; a foreign drag (text from another application) carries only "text/plain".
    // Returns whether a drop area took the drag.
    bool dragOnto(QQuickItem* target, const QStringList& keys, const QString& recordingId,
                  const QString& text) {
        // A throwaway 4x4 drag source built from inline QML with the test's engine.
        QQmlComponent component(_engine.get());
        component.setData(
            "import QtQuick\nItem { property var recordingId; property string text; property var keys;"
            " width: 4; height: 4; Drag.dragType: Drag.Internal }",
            QUrl("qrc:/test/DragSource.qml"));
        // Created in the window's context so it can resolve the same imports as the window.
        auto* item = qobject_cast<QQuickItem*>(component.create(qmlContext(_window)));
        // A component that fails to build counts as a drag that nothing took.
        if (!item) return false;
        // Left unset for a foreign drag, so such a drag carries no recordingId at all.
        if (!recordingId.isEmpty()) item->setProperty("recordingId", recordingId);
        item->setProperty("text", text);
        item->setProperty("keys", keys);
        item->setParentItem(_window->contentItem());
        // setPosition places the item's top-left corner at the target's centre, mapped into window
        // coordinates.
        item->setPosition(
            target->mapToItem(_window->contentItem(), QPointF(target->width() / 2, target->height() / 2)));
        // Activating the drag lets a drop area under the item accept it; the expression's value is
        // whether Drag.target became non-null.
        QQmlExpression setup(
            qmlContext(item), item,
            "Drag.keys = keys; Drag.mimeData = { \"text/plain\": text }; Drag.active = true; "
            "Drag.target !== null");
        const bool taken = setup.evaluate().toBool();
        // Drops whether or not the drag was taken; the refused case checks that a refused drag
        // changes nothing.
        QQmlExpression(qmlContext(item), item, "Drag.drop()").evaluate();
        // Deleted right after the drop so no drag source lingers over later tests.
        delete item;
        return taken;
    }

private slots:
    void initTestCase() {
        // Called before the services are built, so nothing they create touches the real home
        // directory.
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        // The light theme is forced so counts and screenshots start from a known look; later slots
        // restore it after switching.
        _services->theme()->setForced("light");

        // Work (with a sub-folder and two recordings, one also in Home), Home (one recording), a trashed one.
        _projectId = _services->database().insert(ProjectsCompanion::insert("Inbox"));
        FolderRepository& folders = _services->folders();
        // runSync waits for each repository call and returns its result, here the new folder's id.
        _work = runSync(folders.createFolder("Work"));
        _home = runSync(folders.createFolder("home"));
        // Sub is filed inside Work, so it counts toward Work but never shows as a root row.
        _sub = runSync(folders.createFolder("Sub", _work));
        _r1 = recording();
        _r2 = recording();
        _r3 = recording();
        // Filing gives Work r1, r2 and Sub (count 3) and Home r2 (count 1).
        runSync(folders.fileInto(_work, _r1));
        runSync(folders.fileInto(_work, _r2));
        runSync(folders.fileInto(_home, _r2));
        // Only deletedAt is set on a fourth recording, which makes the Trash count 1.
        RecordingsCompanion trashed;
        trashed.deletedAt = _time.now();
        _services->database().update(trashed, recording());

        // Registered before the engine exists so QML can find the services as soon as the window
        // loads.
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // At 1280 wide the window shows the sidebar rather than the drawer.
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        // Waits until the section's model exists and has a library.
        QTRY_VERIFY(model() && model()->library());
        // Parented to the model, the tester keeps checking the model's signals and indexes for the
        // rest of the run.
        new QAbstractItemModelTester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model());
    }

    void rowsShowRootFoldersWithCounts() {
        // Sorted by lower-cased name; the count is sub-folders plus items; Sub sits inside Work.
        QTRY_COMPARE(rowText("folderRow_" + _home), QString("home|1"));
        QTRY_COMPARE(rowText("folderRow_" + _work), QString("Work|3"));
        QVERIFY(!visibleItem("folderRow_" + _sub));
        // Sorting on the lower-cased name puts "home" before "Work", since h comes before w.
        QVERIFY(visibleItem("folderRow_" + _home)->y() < visibleItem("folderRow_" + _work)->y());
        QTRY_COMPARE(rowText("trashRow"), QString("Trash|1"));
        QCOMPARE(visibleItem("folderSectionHeader")->property("text").toString(), QString("Folders"));
        auto* plus = visibleItem("newFolderButton");
        QVERIFY(plus);
        QCOMPARE(plus->property("accessibleName").toString(), QString("New folder"));
        // The chevron shows only for a folder with sub-folders.
        QList<QQuickItem*> chevrons;
        // Each row holds its own chevron; the first match inside the row is the one checked.
        collect(visibleItem("folderRow_" + _work), "folderChevron", chevrons);
        QVERIFY(chevrons.value(0) && chevrons[0]->isVisible());
        chevrons.clear();
        collect(visibleItem("folderRow_" + _home), "folderChevron", chevrons);
        QVERIFY(chevrons.value(0) && !chevrons[0]->isVisible());
        // Invokes the row's tapped signal as a tap would.
        QMetaObject::invokeMethod(visibleItem("folderRow_" + _work), "tapped");
        QTRY_COMPARE(_services->router()->location(), "/folders/" + _work);
        QMetaObject::invokeMethod(visibleItem("trashRow"), "tapped");
        QTRY_COMPARE(_services->router()->location(), QString("/trash"));
    }

    // Only the app's own recording drags are taken; a message is shown only when something changed.
    void dropsFileAndTrash() {
        // Counts messages over the whole slot, so each expected size includes the earlier drops.
        QSignalSpy messages(model(), &FolderSectionModel::message);
        auto* home = visibleItem("folderRow_" + _home);
        // Text dragged in from another application (even a real recording id) is refused and files nothing.
        QVERIFY(!dragOnto(home, {"text/plain"}, {}, _r3));
        QVERIFY(!dragOnto(visibleItem("trashRow"), {"text/plain"}, {}, _r3));
        // Filing r1 where it already is changes nothing and says nothing.
        QVERIFY(dragOnto(visibleItem("folderRow_" + _work), {"quorlin/recording"}, _r1, {}));
        // Dropping r1 on Home keeps it in Work as well.
        QVERIFY(dragOnto(home, {"quorlin/recording"}, _r1, {}));
        // Only one message after two app drops, because the first drop changed nothing.
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Added to “home”"));
        // Home grows from 1 to 2 with r1 beside r2, while Work keeps 3.
        QTRY_COMPARE(rowText("folderRow_" + _home), QString("home|2"));
        QCOMPARE(rowText("folderRow_" + _work), QString("Work|3"));
        // r3 has no folder membership, so the foreign drop on Home filed nothing.
        QCOMPARE(_services->database()
                     .get("SELECT count(*) FROM folder_memberships WHERE member_id = ?", {_r3})
                     .value(0)
                     .toInt(),
                 0);
        // r3 is still not trashed, so the foreign drop on Trash changed nothing.
        QCOMPARE(_services->database()
                     .get("SELECT deleted_at IS NULL FROM recordings WHERE id = ?", {_r3})
                     .value(0)
                     .toInt(),
                 1);
        QTRY_VERIFY(visibleItem("snackbar"));
        save("folder-sidebar-after-drop-1280x800-light");

        // Dropping r2 on Trash trashes it: it leaves both counts and the trash count rises.
        QVERIFY(dragOnto(visibleItem("trashRow"), {"quorlin/recording"}, _r2, {}));
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages[1][0].toString(), QString("Moved to Trash"));
        QTRY_COMPARE(rowText("trashRow"), QString("Trash|2"));
        QTRY_COMPARE(rowText("folderRow_" + _home), QString("home|1"));
        QCOMPARE(rowText("folderRow_" + _work), QString("Work|2"));
        // Dropping it again finds it in the trash already: the same words as every other move to the trash.
        QVERIFY(dragOnto(visibleItem("trashRow"), {"quorlin/recording"}, _r2, {}));
        QTRY_COMPARE(messages.size(), 3);
        QCOMPARE(messages[2][0].toString(), QString("Moved to Trash"));
        // r3 goes into Home, leaving Home at 2 (r1 and r3) for the narrow drawer test.
        QVERIFY(dragOnto(home, {"quorlin/recording"}, _r3, {}));
        QTRY_COMPARE(messages.size(), 4);
        QCOMPARE(messages[3][0].toString(), QString("Added to “home”"));
    }

    void newFolderPromptCreatesRootFolder() {
        // Invokes the button's clicked signal directly.
        QMetaObject::invokeMethod(visibleItem("newFolderButton"), "clicked");
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = _window->findChild<QObject*>("folderNameDialog")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        auto* field = dialog->findChild<QObject*>("folderNameField");
        QVERIFY(field);
        QCOMPARE(field->property("text").toString(), QString("New Folder"));
        save("folder-name-prompt-1280x800-light");
        // The padded name is saved trimmed, as "Archive".
        field->setProperty("text", "  Archive  ");
        QMetaObject::invokeMethod(dialog, "save");
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Three root rows now, and Archive sorts first by its lower-cased name.
        QTRY_COMPARE(model()->rowCount(), 3);
        QCOMPARE(role(0, "name").toString(), QString("Archive"));

        // A blank name creates nothing and says nothing.
        QCOMPARE(runSync(model()->createFolder("   ")), QString());
        // Four folders in all: Work, home, Sub and Archive.
        QCOMPARE(_services->database().get("SELECT count(*) FROM folders").value(0).toInt(), 4);
    }

    void listenToggleSwitchesTheTree() {
        // Work is toggled, and the switch reaches its sub-folder and the recordings filed in it.
        model()->toggleListen(_work);
        QTRY_VERIFY(_services->database()
                        .get("SELECT auto_listen FROM folders WHERE id = ?", {_sub})
                        .value(0)
                        .toInt() == 1);
        // The last root row is Work (after archive and home).
        QTRY_COMPARE(role(model()->rowCount() - 1, "listening").toBool(), true);
        QCOMPARE(
            _services->database().get("SELECT listen FROM recordings WHERE id = ?", {_r1}).value(0).toInt(),
            1);
    }

    // At 400 wide the section moves into the navigation drawer.
    void narrowDrawerShowsTheSection() {
        _window->resize(400, 800);
        QTRY_COMPARE(_window->width(), 400);
        auto* drawer = _window->findChild<QObject*>("navDrawer");
        // Retries until the drawer exists at the narrow width.
        QTRY_VERIFY((drawer = _window->findChild<QObject*>("navDrawer")));
        QMetaObject::invokeMethod(drawer, "open");
        // A drawer position of 1.0 means fully open.
        QTRY_COMPARE(drawer->property("position").toDouble(), 1.0);
        // The drawer's own copy of Home shows 2, the state left by dropsFileAndTrash.
        QTRY_COMPARE(rowText("folderRow_" + _home), QString("home|2"));
        waitForFrame();
        save("folder-drawer-400x800-light");
        _services->theme()->setForced("dark");
        waitForFrame();
        save("folder-drawer-400x800-dark");
        QMetaObject::invokeMethod(drawer, "close");
        QTRY_COMPARE(drawer->property("position").toDouble(), 0.0);
        // Puts back the light theme, which the following slots expect.
        _services->theme()->setForced("light");
    }

    void wideSidebarInBothThemes() {
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        // Each theme is forced in turn with a frame drawn before the grab.
        for (const QString theme : {"light", "dark"}) {
            _services->theme()->setForced(theme);
            QTRY_VERIFY(visibleItem("folderRow_" + _home));
            waitForFrame();
            save("folder-sidebar-1280x800-" + theme);
        }
        // Restores light for anything that runs after.
        _services->theme()->setForced("light");
    }

    void cleanupTestCase() {
        // The engine goes first so no QML object outlives the services it reads.
        _engine.reset();
        _services.reset();
    }
};

QTEST_MAIN(TestFolderSidebar)
#include "tst_folder_sidebar.moc"
