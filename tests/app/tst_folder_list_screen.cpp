/*
 * Drives the real root window through QML to test the Folders screen, each row's action sheet and
 * the folder picker, over services built on a temporary documents folder with a hand-set clock.
 * The test slots share state and run in declaration order: ids captured in one slot are used by
 * the next, and each slot expects the tree the previous one left behind. Helpers search the visual
 * tree for items by objectName, preferring visible ones. They read the FolderListModel of the page
 * on screen and turn its rows into "name|badge|description" strings. Changes come either through
 * the UI, by invoking clicked or save on QML objects, or directly through repositories,
 * FolderActions and the sync database, and QTRY waits for the list to follow.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/root_folder_order_notifier.h"
#include "features/folders/folder_actions.h"
#include "features/folders/folder_list_model.h"
#include "features/folders/folder_picker_model.h"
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

// Registers the statically linked QML plugin so the engine in initTestCase can resolve the
// application's QML types when the root window loads.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

// The Folders screen, the folder menu and the folder picker on the real root window, over a library in a
// temporary documents folder. After the empty state, the tree is Alpha > Beta > Gamma (three levels), delta
// and Omega at the top.
class TestFolderListScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // Fixed clock handed to the services; followsSync stamps remote rows with its current time in
    // seconds.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Set by loadRootWindow in initTestCase; every item and popup lookup starts from this window.
    QQuickWindow* _window = nullptr;
    // Filled in as slots create data, so a later slot fails if an earlier one did not run.
    QString _projectId, _alpha, _beta, _gamma, _delta, _omega, _note;

    // Depth-first and pre-order, hidden items included, so a node is appended before any of its
    // descendants.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // Pages that were left behind stay in the tree for a while, so the first visible match is
    // returned rather than the first match; returns null when none is visible.
    QQuickItem* visibleItem(const QString& name, QQuickItem* root = nullptr) {
        QList<QQuickItem*> found;
        collect(root ? root : _window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    // Yields "<hidden>" instead of dereferencing null, so a failed comparison prints a readable
    // value.
    QString textOf(const QString& name, QQuickItem* root = nullptr) {
        auto* item = visibleItem(name, root);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    // The model of the page on screen (a page left behind is hidden at once and destroyed later).
    FolderListModel* model() {
        // findChildren searches recursively; a model counts only if its parent is a visible
        // QQuickItem, and this is null while no such page exists.
        for (auto* m : _window->findChildren<FolderListModel*>())
            if (auto* holder = qobject_cast<QQuickItem*>(m->parent()); holder && holder->isVisible())
                return m;
        return nullptr;
    }
    // "name|badge|description" per row.
    QStringList shown() {
        // With no model the loop never runs and the list is empty, so QTRY comparisons keep
        // retrying instead of crashing.
        QStringList out;
        FolderListModel* m = model();
        for (int i = 0; m && i < m->rowCount(); ++i) {
            const QModelIndex at = m->index(i);
            // For example, Alpha holding Beta and one recording renders as "Alpha|2|1 folder · 1
            // item".
            out << QString("%1|%2|%3")
                       .arg(m->data(at, FolderListModel::NameRole).toString())
                       .arg(m->data(at, FolderListModel::TotalRole).toInt())
                       .arg(m->data(at, FolderListModel::DescriptionRole).toString());
        }
        return out;
    }
    QStringList names() {
        QStringList out;
        // Keeps the text before the first bar, which is the folder name.
        for (const QString& row : shown()) out << row.section('|', 0, 0);
        return out;
    }
    void waitForFrame() {
        // The spy is created before the update request so the swap cannot be missed; wait fails
        // the test if no frame arrives in time.
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    void save(const QString& name) {
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/" + name + ".png"));
    }
    void screenshots(const QString& name) {
        // Four images per call, named like "folders-list-400x800-dark", using the two themes and
        // the two widths.
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                // Resizing is not immediate, so the width is polled before a frame is taken.
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                save(QString("%1-%2x800-%3").arg(name).arg(width).arg(theme));
            }
        // Restores light theme and 1280 width so later slots see the default layout.
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
    }
    QObject* openedPopup(const QString& name) {
        // Popups exist before they are shown, so a match counts only while its "opened" property
        // is true.
        for (auto* o : _window->findChildren<QObject*>(name))
            if (o->property("opened").toBool()) return o;
        return nullptr;
    }
    // A visible item of a popup (its header, content and footer).
    QQuickItem* inPopup(QObject* popup, const QString& name) {
        // The search starts at the content item's parent, so header and footer items next to the
        // content are found as well.
        auto* content = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
        return content ? visibleItem(name, content->parentItem()) : nullptr;
    }
    QStringList menuKeys(const QString& folderId) {
        // A fresh FolderActions over the library; the keys are returned in menu order, which
        // menuEntries compares exactly.
        FolderActions actions(*_services->library());
        QStringList keys;
        for (const QVariant& e : actions.menuFor(folderId)) keys << e.toMap().value("key").toString();
        return keys;
    }
    QString idOf(const QString& name) {
        // Deleted folders are excluded, so a name reused after a delete resolves to the live
        // folder.
        return _services->database()
            .get("SELECT id FROM folders WHERE name = ? AND deleted_at IS NULL", {name})
            .value(0)
            .toString();
    }
    // Opens the menu of a row of the Folders screen and chooses an entry.
    QObject* chooseInMenu(const QString& folderId, const QString& key) {
        // Each step returns null when its item or popup is missing, so the caller's QVERIFY
        // reports the failure.
        auto* row = visibleItem("foldersRow_" + folderId);
        if (!row) return nullptr;
        // The "more" button is searched only inside this row, not across the window.
        QMetaObject::invokeMethod(visibleItem("folderItemMore", row), "clicked");
        QObject* sheet = nullptr;
        // Polls until the sheet is open, assigning it as a side effect of the predicate.
        if (!QTest::qWaitFor([&] { return (sheet = openedPopup("folderActionSheet")); })) return nullptr;
        auto* button = inPopup(sheet, "folderAction_" + key);
        if (!button) return nullptr;
        QMetaObject::invokeMethod(button, "clicked");
        return sheet;
    }

private slots:
    // A QML warning (a broken binding, a missing type) fails the test that caused it.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    // Home is isolated before the services are built so they do not read or write the user's real
    // settings.
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _services->theme()->setForced("light");
        // A project and one recording are created up front; _note is that recording, later filed
        // into folders.
        _projectId = _services->database().insert(ProjectsCompanion::insert("Inbox"));
        _note = _services->database().insert(RecordingsCompanion::insert(_projectId, "/a.wav"));

        // Must come before the engine is created so QML can reach the services while the root
        // window loads.
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        _services->router()->go("/folders");
        // Waits until the Folders page's model exists and has finished loading before any slot
        // runs.
        QTRY_VERIFY(model() && !model()->loading());
    }

    // Must run first: the empty state is shown only while no folder exists.
    void emptyStateThenTheNewFolderButton() {
        QTRY_VERIFY(visibleItem("foldersEmpty"));
        QCOMPARE(textOf("navBarTitle"), QString("Folders"));
        screenshots("folders-empty");

        QMetaObject::invokeMethod(visibleItem("foldersNewButton"), "clicked");
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = openedPopup("folderNameDialog")));
        QCOMPARE(dialog->property("title").toString(), QString("New Folder"));
        auto* field = dialog->findChild<QObject*>("folderNameField");
        QCOMPARE(field->property("placeholderText").toString(), QString("Name"));
        QCOMPARE(field->property("maximumLength").toInt(), 80);
        // Padded name; the list shows "Alpha", so the dialog trims whitespace before saving.
        field->setProperty("text", "  Alpha ");
        QMetaObject::invokeMethod(dialog, "save");
        QTRY_COMPARE(names(), QStringList{"Alpha"});
        QVERIFY(!visibleItem("foldersEmpty"));
        _alpha = idOf("Alpha");

        // A blank name creates nothing.
        QMetaObject::invokeMethod(visibleItem("foldersNewButton"), "clicked");
        QTRY_VERIFY((dialog = openedPopup("folderNameDialog")));
        dialog->findChild<QObject*>("folderNameField")->setProperty("text", "   ");
        QMetaObject::invokeMethod(dialog, "save");
        // Saving only spaces closes the dialog, and the row count stays at one.
        QTRY_VERIFY(!openedPopup("folderNameDialog"));
        QCOMPARE(_services->database().get("SELECT count(*) FROM folders").value(0).toInt(), 1);
    }

    // Rows follow the database: new folders, filings that move a folder off the top level, counts, renames.
    void rowsWithBadgesAndDescriptions() {
        FolderRepository& folders = _services->folders();
        // Beta goes inside Alpha and Gamma inside Beta, so only Alpha, delta and Omega stay
        // top-level.
        _beta = runSync(folders.createFolder("Beta", _alpha));
        _gamma = runSync(folders.createFolder("Gamma", _beta));
        _delta = runSync(folders.createFolder("delta"));
        _omega = runSync(folders.createFolder("Omega"));
        // The same recording is filed into two folders, so each counts it once.
        runSync(folders.fileInto(_alpha, _note));
        runSync(folders.fileInto(_delta, _note));
        // Alpha's badge is 2, Beta plus the recording; Gamma sits one level deeper and is not
        // counted. Omega, with nothing inside, shows "Empty".
        QTRY_COMPARE(shown(), (QStringList{"Alpha|2|1 folder · 1 item", "delta|1|1 item", "Omega|0|Empty"}));
        QTRY_VERIFY(visibleItem("foldersRow_" + _alpha));
        QCOMPARE(textOf("folderItemDescription", visibleItem("foldersRow_" + _alpha)),
                 QString("1 folder · 1 item"));
        screenshots("folders-list");

        runSync(folders.renameFolder(_omega, "Archive"));
        // The order ignores case: "Archive" sorts between "Alpha" and "delta".
        QTRY_COMPARE(names(), (QStringList{"Alpha", "Archive", "delta"}));
        runSync(folders.renameFolder(_omega, "Omega"));
        QTRY_COMPARE(names(), (QStringList{"Alpha", "delta", "Omega"}));

        // Tapping a row opens its page.
        QMetaObject::invokeMethod(visibleItem("foldersRow_" + _alpha), "tapped");
        // Tapping navigates to the folder's own route, which holds its id.
        QTRY_COMPARE(_services->router()->location(), "/folders/" + _alpha);
        // The sidebar's "Folders" header leads here, from the keyboard as well.
        QQuickItem* header = visibleItem("folderSectionHeader");
        QVERIFY(header);
        // Focus must really be active before Return is sent, otherwise the key goes elsewhere.
        header->forceActiveFocus();
        QTRY_VERIFY(header->hasActiveFocus());
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_COMPARE(_services->router()->location(), QString("/folders"));
        // Back on the list, a new page and model are built, so the row count is polled.
        QTRY_VERIFY(model() && model()->rowCount() == 3);
    }

    // Move entries depend on a row's place among the top-level folders; the sub-folder Beta gets
    // neither.
    void menuEntries_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("keys");
        const QStringList head{"newSubfolder", "rename"};
        const QStringList tail{"fileInto", "moveTo", "listen", "delete", "cancel"};
        QTest::newRow("first top-level") << "Alpha" << head + QStringList{"moveDown"} + tail;
        QTest::newRow("middle top-level") << "delta" << head + QStringList{"moveUp", "moveDown"} + tail;
        QTest::newRow("last top-level") << "Omega" << head + QStringList{"moveUp"} + tail;
        QTest::newRow("sub-folder") << "Beta" << head + tail;
    }
    void menuEntries() {
        QFETCH(QString, folder);
        QFETCH(QStringList, keys);
        QCOMPARE(menuKeys(idOf(folder)), keys);
    }

    // Move Up / Move Down change the stored root order, which the list and the sidebar follow.
    void moveUpAndDown() {
        // Starts from name order, which rowsWithBadgesAndDescriptions leaves.
        QTRY_COMPARE(names(), (QStringList{"Alpha", "delta", "Omega"}));
        QVERIFY(chooseInMenu(_omega, "moveUp"));
        QTRY_COMPARE(names(), (QStringList{"Alpha", "Omega", "delta"}));
        // The stored order holds folder ids, top to bottom.
        QCOMPARE(_services->rootFolderOrder()->order(), (QStringList{_alpha, _omega, _delta}));
        QVERIFY(chooseInMenu(_alpha, "moveDown"));
        QTRY_COMPARE(names(), (QStringList{"Omega", "Alpha", "delta"}));
        // An empty stored order makes the list fall back to name order.
        _services->rootFolderOrder()->setOrder({});
        QTRY_COMPARE(names(), (QStringList{"Alpha", "delta", "Omega"}));
    }

    // Rename, listen and delete from a row's menu, with their dialogs and notices.
    void renameListenDelete() {
        QVERIFY(chooseInMenu(_omega, "rename"));
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = openedPopup("folderNameDialog")));
        QCOMPARE(dialog->property("title").toString(), QString("Rename Folder"));
        auto* field = dialog->findChild<QObject*>("folderNameField");
        // The rename dialog opens with the current name filled in.
        QCOMPARE(field->property("text").toString(), QString("Omega"));
        field->setProperty("text", "Zed");
        QMetaObject::invokeMethod(dialog, "save");
        QTRY_COMPARE(names(), (QStringList{"Alpha", "delta", "Zed"}));

        FolderActions actions(*_services->library());
        // Turning listening on for Alpha returns this notice text.
        QCOMPARE(runSync(actions.setListeningNow(_alpha, true)),
                 QString("Added to your play list — folder + everything in it"));
        // Alpha is row 0 in name order, so its flag is read from index 0.
        QTRY_VERIFY(model()->data(model()->index(0), FolderListModel::ListeningRole).toBool());
        QString listenText;
        for (const QVariant& e : actions.menuFor(_alpha))
            if (e.toMap().value("key") == "listen") listenText = e.toMap().value("text").toString();
        QCOMPARE(listenText, QString("Remove from Play List"));
        // Gamma, two levels below Alpha, is also marked, so the setting reaches the whole subtree.
        QCOMPARE(_services->database()
                     .get("SELECT auto_listen FROM folders WHERE id = ?", {_gamma})
                     .value(0)
                     .toInt(),
                 1);
        QCOMPARE(runSync(actions.setListeningNow(_alpha, false)), QString("Removed from your play list"));

        // Omega holds nothing; delta holds the one recording.
        QCOMPARE(actions.deleteMessage(_omega), QString("This folder is empty — nothing else is affected."));
        QCOMPARE(actions.deleteMessage(_delta),
                 QString("Everything inside (1 item) moves up one level — no recordings are deleted."));
        QVERIFY(chooseInMenu(_omega, "delete"));
        QTRY_VERIFY((dialog = openedPopup("confirmDeleteDialog")));
        QCOMPARE(dialog->property("title").toString(), QString("Delete “Zed”?"));
        QList<QQuickItem*> accept;
        // Searched across the whole window without a visibility check, and the first match is
        // clicked.
        collect(_window->contentItem(), "confirmAccept", accept);
        QMetaObject::invokeMethod(accept.first(), "clicked");
        QTRY_COMPARE(names(), (QStringList{"Alpha", "delta"}));
        QCOMPARE(_services->router()->location(), QString("/folders")); // the list stays
        // Omega is created again, with a new id, so later slots keep three top-level folders.
        _omega = runSync(_services->folders().createFolder("Omega"));
        QTRY_COMPARE(names(), (QStringList{"Alpha", "delta", "Omega"}));
    }

    // The picker from "Move to Folder…": the moved folder's subtree is disabled, levels open and close, the
    // bottom button says where the folder goes, "New Folder" creates at the open level.
    void pickerMovesAFolder() {
        QVERIFY(chooseInMenu(_alpha, "moveTo"));
        QObject* sheet = nullptr;
        QTRY_VERIFY((sheet = openedPopup("folderPickerSheet")));
        auto* picker = sheet->findChild<FolderPickerModel*>();
        QVERIFY(picker);
        // Parented to the picker, so the tester is destroyed along with it; it fails the test on
        // any model-contract breach.
        new QAbstractItemModelTester(picker, QAbstractItemModelTester::FailureReportingMode::QtTest, picker);
        QCOMPARE(picker->title(), QString("Move to folder"));
        QCOMPARE(picker->rowCount(), 3);
        // Alpha itself is disabled; top-level Alpha has no parent, so the top level is not offered.
        QCOMPARE(picker->data(picker->index(0), FolderPickerModel::NameRole).toString(), QString("Alpha"));
        QVERIFY(picker->data(picker->index(0), FolderPickerModel::DisabledRole).toBool());
        QCOMPARE(picker->buttonText(), QString("Choose a folder above"));
        QVERIFY(!picker->buttonEnabled());
        // A disabled row cannot be opened, and open returns false.
        QVERIFY(!picker->open(_alpha));
        waitForFrame();
        save("folder-picker-top-1280x800-light");
        QVERIFY(picker->open(_delta));
        QCOMPARE(picker->title(), QString("delta"));
        QCOMPARE(picker->buttonText(), QString("Move to “delta”"));
        QVERIFY(picker->buttonEnabled());

        // A folder made here appears inside delta.
        QQuickItem* newFolder = inPopup(sheet, "folderPickerNewFolder");
        QVERIFY(newFolder);
        // The button is activated from the keyboard, with focus followed by Return, rather than by
        // a click.
        QMetaObject::invokeMethod(newFolder, "forceActiveFocus");
        QTest::keyClick(_window, Qt::Key_Return);
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = openedPopup("folderNameDialog")));
        QCOMPARE(dialog->property("title").toString(), QString("New Folder"));
        dialog->findChild<QObject*>("folderNameField")->setProperty("text", "Inbox ideas");
        QMetaObject::invokeMethod(dialog, "save");
        // Inside delta only folders are listed; delta's recording is not shown, so the new folder
        // is the only row.
        QTRY_COMPARE(picker->rowCount(), 1);
        QCOMPARE(picker->data(picker->index(0), FolderPickerModel::NameRole).toString(),
                 QString("Inbox ideas"));
        for (const QString theme : {"light", "dark"}) {
            _services->theme()->setForced(theme);
            waitForFrame();
            save("folder-picker-inside-1280x800-" + theme);
        }
        _services->theme()->setForced("light");
        _window->resize(400, 800);
        QTRY_COMPARE(_window->width(), 400);
        waitForFrame();
        save("folder-picker-inside-400x800-light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        // Going up returns to the top level, whose title is the mode's title.
        picker->up();
        QCOMPARE(picker->title(), QString("Move to folder"));

        QVERIFY(picker->open(_delta));
        // Choosing moves Alpha into delta, so Alpha leaves the top-level list and one live
        // membership row links the two.
        QMetaObject::invokeMethod(sheet, "choose");
        QTRY_VERIFY(!openedPopup("folderPickerSheet"));
        QTRY_COMPARE(names(), (QStringList{"delta", "Omega"}));
        QCOMPARE(_services->database()
                     .get("SELECT count(*) FROM folder_memberships WHERE folder_id = ? AND member_id = ? "
                          "AND deleted_at IS NULL",
                          {_delta, _alpha})
                     .value(0)
                     .toInt(),
                 1);

        // Inside a folder now, Alpha can go back to the top level.
        FolderActions actions(*_services->library());
        // Polled, because the new placement may not be visible to FolderActions right away.
        QTRY_VERIFY(actions.hasParent(_alpha));
        // An empty target id means the top level.
        QCOMPARE(runSync(actions.moveToNow(_alpha, QString())), QString("Moved"));
        QTRY_COMPARE(names(), (QStringList{"Alpha", "delta", "Omega"}));
        QVERIFY(!actions.hasParent(_alpha));
    }

    // Filing into Alpha's own subtree is refused with the loop message; filing elsewhere keeps the folder
    // where it was as well.
    void fileIntoAndLoops() {
        FolderActions actions(*_services->library());
        QSignalSpy messages(&actions, &FolderActions::message);
        // Gamma lies inside Alpha's subtree, and a folder cannot go inside itself, so both
        // attempts return the loop message and both emit message.
        QCOMPARE(runSync(actions.fileIntoNow(_alpha, _gamma)), QString(FolderRepository::kLoopMessage));
        QCOMPARE(runSync(actions.moveToNow(_alpha, _alpha)), QString(FolderRepository::kLoopMessage));
        QCOMPARE(messages.size(), 2);
        // The expected ids are sorted, so subtreeIds must return Alpha and its descendants in
        // sorted order.
        QStringList subtree{_alpha, _beta, _gamma};
        subtree.sort();
        QCOMPARE(actions.subtreeIds(_alpha), subtree);

        QVERIFY(chooseInMenu(_omega, "fileInto"));
        QObject* sheet = nullptr;
        QTRY_VERIFY((sheet = openedPopup("folderPickerSheet")));
        auto* picker = sheet->findChild<FolderPickerModel*>();
        QCOMPARE(picker->title(), QString("Add to folder"));
        // Levels are opened one after another, down to Beta.
        QVERIFY(picker->open(_alpha));
        QVERIFY(picker->open(_beta));
        QCOMPARE(picker->buttonText(), QString("Add to “Beta”"));
        QMetaObject::invokeMethod(sheet, "choose");
        QTRY_VERIFY(!openedPopup("folderPickerSheet"));
        // Omega now sits in Beta, off the top level. Alpha's badge stays 2 because Omega is inside
        // Beta, not directly inside Alpha.
        QTRY_COMPARE(names(), (QStringList{"Alpha", "delta"}));
        QTRY_COMPARE(shown().first(), QString("Alpha|2|1 folder · 1 item"));
        // No longer top-level, Omega loses the move entries.
        QCOMPARE(menuKeys(_omega).contains("moveUp"), false);
    }

    // The picker's rows: a check on the folders the item is in, disabled ones cannot be chosen or opened.
    void pickerRowsForALink() {
        // A standalone model, not the one in a sheet, so its inputs are set directly.
        FolderPickerModel picker(*_services->library());
        new QAbstractItemModelTester(&picker, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     &picker);
        picker.setMode("link");
        picker.setCurrentIds({_delta});
        picker.setDisabledIds({_alpha});
        // Top-level rows are now Alpha and delta; Omega sits inside Beta.
        QTRY_COMPARE(picker.rowCount(), 2);
        // Row 1 is delta, the folder listed in setCurrentIds.
        QVERIFY(picker.data(picker.index(1), FolderPickerModel::CurrentRole).toBool());
        QVERIFY(picker.open(_delta));
        // The button stays disabled because the item is already in delta.
        QVERIFY(!picker.buttonEnabled()); // already there
        picker.up();
        picker.setAllowRoot(true);
        QCOMPARE(picker.buttonText(), QString("Move to root"));
        QVERIFY(picker.buttonEnabled());
        // An empty choice stands for the top level once allowRoot is set.
        QCOMPARE(picker.choice(), QString());
    }

    // The list follows folders and memberships that arrive through sync: a new top-level folder shows, a
    // placement under another folder moves it below (the parent's badge counts it), a recording filed there
    // counts too, and the other device's deletions take both away again.
    void followsSync() {
        _services->router()->go("/folders");
        QTRY_VERIFY(model() && model()->rowCount() > 0);
        // Remote rows carry created_at in seconds from the fixed clock.
        const qint64 now = _time.now().toSecsSinceEpoch();
        // Each put is a Put change on the given table and id, with created_at added to its data.
        const auto put = [&](const QString& table, const QString& id, QJsonObject data) {
            data.insert("created_at", now);
            return RemoteRowChange{RemoteRowChange::Kind::Put, table, id, data};
        };
        // Returns the rendered row with this exact name, or an empty string when it is not at the
        // top level.
        const auto row = [&](const QString& name) {
            for (const QString& r : shown())
                if (r.section('|', 0, 0) == name) return r;
            return QString();
        };
        SyncDatabase& sync = _services->database().syncDatabase();
        // A remote folder with no membership shows at the top level, empty.
        sync.applyRemoteChanges({put("folders", "remote-trips", {{"name", "Trips"}})});
        QTRY_COMPARE(row("Trips"), QString("Trips|0|Empty"));
        // Captured because earlier slots decide delta's badge; the test checks only the change.
        const QString deltaBefore = row("delta");
        // Three rows arrive in one batch: Trips placed in delta, a new recording, and that
        // recording filed in delta.
        sync.applyRemoteChanges({put("folder_memberships", "remote-p1",
                                     {{"folder_id", _delta}, {"member_id", "remote-trips"}, {"member_is_folder", 1},
                                      {"position", -2048}}),
                                 put("recordings", "remote-rec", {{"project_id", _projectId}, {"audio_path", ""}}),
                                 put("folder_memberships", "remote-p2",
                                     {{"folder_id", _delta}, {"member_id", "remote-rec"}, {"member_is_folder", 0},
                                      {"position", -4096}})});
        // Placed in delta, Trips leaves the top level, and delta's badge grows by two, for Trips
        // and the recording.
        QTRY_COMPARE(row("Trips"), QString());
        QTRY_COMPARE(row("delta").section('|', 1, 1).toInt(), deltaBefore.section('|', 1, 1).toInt() + 2);
        // Trips is marked deleted, along with the recording's membership; Trips' own membership
        // row is left as it was.
        sync.applyRemoteChanges({put("folders", "remote-trips", {{"name", "Trips"}, {"deleted_at", now}}),
                                 put("folder_memberships", "remote-p2",
                                     {{"folder_id", _delta}, {"member_id", "remote-rec"}, {"member_is_folder", 0},
                                      {"position", -4096}, {"deleted_at", now}})});
        // Both deletions together bring delta's row, badge and description, back to exactly what
        // it was.
        QTRY_COMPARE(row("delta"), deltaBefore);
        QCOMPARE(row("Trips"), QString());
    }

    void cleanupTestCase() {
        // The engine is reset first, so the QML scene is torn down while the services it uses
        // still exist.
        _engine.reset();
        _services.reset();
    }
};

// Runs the private slots in declaration order, which the shared state above depends on.
QTEST_MAIN(TestFolderListScreen)
#include "tst_folder_list_screen.moc"
