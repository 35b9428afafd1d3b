/*
 * Drives the Trash screen on the real root window, with services over a temporary documents folder
 * and a manual clock fixed at one moment. initTestCase seeds a project, two trashed recordings
 * (one 29 days and 5 hours old with a transcript, one an hour old with a blank title) and one live
 * recording, then loads the root window, routes to the trash and attaches a model tester. QtTest
 * runs the slots in declaration order and they share that state: each starts from the rows the
 * previous one left, restoreAndDeleteForever empties the trash, and later slots add their own rows
 * with trashed(). Items are found by objectName through a recursive walk, and screenshots are
 * saved per theme and width.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/recording_repository.h"
#include "features/trash/trash_model.h"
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

// Imports the statically linked QML plugin so loadRootWindow can resolve the application's QML
// types.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

// The Trash screen on the real root window, over a library in a temporary documents folder.
class TestTrashScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // Every deletedAt made by trashed() and every subtitle is computed against this fixed time, so
    // the expected strings do not depend on when the test runs.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    // Ids set in initTestCase and reused by later slots; _live stays out of the trash until
    // followsTheDatabase moves it there.
    QString _projectId, _old, _recent, _live;

    // Depth-first, parent before children, collecting hidden items too; visibility is filtered by
    // the callers.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // Several items can share a name, so the first visible one in walk order is returned, or null
    // when none is visible.
    QQuickItem* visibleItem(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    // Null until the router has created the trash screen; initTestCase waits for it before
    // anything uses the model.
    TrashModel* model() { return _window->findChild<TrashModel*>(); }
    static QString textOf(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        if (root) collect(root, name, found);
        for (auto* i : found)
            if (i->isVisible()) return i->property("text").toString();
        // A marker rather than an empty string, so a failed comparison shows that the item was
        // missing or hidden rather than empty.
        return QStringLiteral("<hidden>");
    }
    // QVERIFY here only leaves this helper; the calling test is marked failed but keeps running
    // its next lines.
    void click(QQuickItem* item) {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        // Clicks the item's centre mapped to scene coordinates, so it goes through the window's
        // normal pointer handling.
        QTest::mouseClick(_window, Qt::LeftButton, {}, centre.toPoint());
    }
    static QQuickItem* childNamed(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        if (root) collect(root, name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QStringList ids() {
        QStringList out;
        for (int i = 0; i < model()->rowCount(); ++i)
            out << model()->data(model()->index(i), TrashModel::RecordingIdRole).toString();
        return out;
    }
    // Inserts a recording and then updates it; an empty text or kind leaves that column as
    // inserted. Example: secsAgo 3600 sets deletedAt one hour before the manual clock.
    QString trashed(const QString& title, qint64 secsAgo, const QString& text = {}, const QString& kind = {}) {
        const QString id = _services->database().insert(RecordingsCompanion::insert(_projectId, "/a.wav"));
        RecordingsCompanion change;
        change.title = title;
        if (!text.isEmpty()) change.transcript = text;
        if (!kind.isEmpty()) change.kind = kind;
        change.deletedAt = _time.now().addSecs(-secsAgo);
        _services->database().update(change, id);
        return id;
    }
    void waitForFrame() {
        // The spy exists before update() is called, so a frame swapped right away is not missed.
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    void save(const QString& name) {
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/" + name + ".png"));
    }
    // The trigger aborts every update of the recordings table with a disk I/O error; it must be
    // dropped again or every later write in the run fails.
    void failRecordingWrites(bool fail) {
        _services->database().execute(fail ? "CREATE TRIGGER test_fail BEFORE UPDATE ON ps_data__recordings "
                                             "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
                                           : "DROP TRIGGER test_fail");
    }

private slots:
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _services->theme()->setForced("light");
        _projectId = _services->database().insert(ProjectsCompanion::insert("Inbox"));
        // The paragraph separator in the transcript shows as a blank line in the card body, as
        // listsTheTrashNewestFirst checks.
        _old = trashed("Weekly planning with the design team and the two new people", 29 * 86'400 + 5 * 3600,
                       "We moved the launch to April.\u2029Anna takes the press kit; Ben books the venue.", "meeting");
        // A title of spaces only is shown as "Untitled recording".
        _recent = trashed("   ", 3600);
        _live = _services->database().insert(RecordingsCompanion::insert(_projectId, "/b.wav"));

        // Registered before the engine exists, because the root window is loaded right after and
        // looks up the services as it loads.
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _services->router()->go("/trash");
        QTRY_VERIFY(model());
        // Parented to the model, so it checks every change the model reports for the rest of the
        // run and goes away with it.
        new QAbstractItemModelTester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model());
    }

    void subtitle_data() {
        QTest::addColumn<qint64>("secsAgo");
        QTest::addColumn<QString>("expected");
        // 60 seconds ago is still the same day, so all 30 days remain.
        QTest::newRow("today") << qint64(60) << "Deleted Mar 4 · 30 days left";
        QTest::newRow("one whole day") << qint64(86'400 + 60) << "Deleted Mar 3 · 29 days left";
        // 29 days and 5 hours ago leaves 1 day; the extra hours do not round down to zero.
        QTest::newRow("29 days and hours") << qint64(29 * 86'400 + 5 * 3600) << "Deleted Feb 3 · 1 day left";
        // 31 days exceeds the 30-day retention and shows 0 rather than a negative count.
        QTest::newRow("past the retention") << qint64(31 * 86'400) << "Deleted Feb 1 · 0 days left";
        // A deletion time 2 days ahead of the clock still shows 30 days left.
        QTest::newRow("clock ahead") << qint64(-2 * 86'400) << "Deleted Mar 6 · 30 days left";
    }
    void subtitle() {
        QFETCH(qint64, secsAgo);
        QFETCH(QString, expected);
        QCOMPARE(TrashModel::subtitle(_time.now().addSecs(-secsAgo), _time.now()), expected);
    }

    void listsTheTrashNewestFirst() {
        // Newest deletion first: _recent, deleted an hour ago, comes before _old.
        QTRY_COMPARE(ids(), (QStringList{_recent, _old}));
        QCOMPARE(model()->data(model()->index(0), TrashModel::TitleRole).toString(),
                 QString("Untitled recording"));
        QCOMPARE(model()->data(model()->index(1), TrashModel::SubtitleRole).toString(),
                 QString("Deleted Feb 3 · 1 day left"));
        QTRY_VERIFY(visibleItem("trashRow_" + _old));
        QCOMPARE(visibleItem("trashRetentionNote")->property("text").toString(),
                 QString("Items are deleted after 30 days."));
        // Each row is the recording's card with the trash label in place of the destination.
        QQuickItem* card = visibleItem("trashRow_" + _old);
        QCOMPARE(textOf(card, "unitDestination"), QString("Deleted Feb 3 · 1 day left"));
        QCOMPARE(textOf(card, "unitBodyPlain"),
                 QString("We moved the launch to April.\n\nAnna takes the press kit; Ben books the venue."));
        QCOMPARE(textOf(card, "unitTitle"), QString("Weekly planning with the design team and the two new people"));
        // A recording with no transcript shows an ellipsis as its body.
        QCOMPARE(textOf(visibleItem("trashRow_" + _recent), "unitBodyPlain"), QString("…"));
        // Four screenshots, both themes at two widths; each waits for the width to apply and a new
        // frame before grabbing, and the loop ends by going back to light at 1280 for the slots
        // that follow.
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                save(QString("trash-%1x800-%2").arg(width).arg(theme));
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
    }

    // The trash follows the database without reopening: a recording trashed elsewhere arrives at the top, an edit
    // of a trashed row shows, a restore removes it, and a row trashed on another device arrives by sync.
    void followsTheDatabase() {
        QTRY_COMPARE(ids(), (QStringList{_recent, _old}));
        // Trashed through the repository while the screen is open; the model must update without
        // reloading.
        _services->recordings().moveToTrash(_live);
        QTRY_COMPARE(ids(), (QStringList{_live, _recent, _old}));
        RecordingsCompanion edit;
        edit.title = QString("Renamed in the trash");
        // A direct database update of a trashed row must show in the model too.
        _services->database().update(edit, _live);
        QTRY_COMPARE(model()->data(model()->index(0), TrashModel::TitleRole).toString(),
                     QString("Renamed in the trash"));
        _services->recordings().restore(_live);
        QTRY_COMPARE(ids(), (QStringList{_recent, _old}));
        // Created 3 days ago but deleted 60 seconds ago, so it sorts above _recent: the order
        // follows the deletion time.
        const QJsonObject remote{{"project_id", _projectId},
                                 {"audio_path", ""},
                                 {"title", "Trashed on the phone"},
                                 {"created_at", _time.now().addDays(-3).toSecsSinceEpoch()},
                                 {"deleted_at", _time.now().addSecs(-60).toSecsSinceEpoch()}};
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "recordings", "remote-trashed", remote}});
        QTRY_COMPARE(ids(), (QStringList{"remote-trashed", _recent, _old}));
        // Clearing deleted_at in a remote change means the row was restored on the other device,
        // so it leaves the trash; the Remove afterwards deletes it so later slots do not count it.
        QJsonObject restored = remote;
        restored.insert("deleted_at", QJsonValue::Null);
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "recordings", "remote-trashed", restored}});
        QTRY_COMPARE(ids(), (QStringList{_recent, _old}));
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Remove, "recordings", "remote-trashed", {}}});
    }

    // The row disappears before the database answers and comes back, with a notice, when the write fails.
    void failedRestoreBringsTheRowBack() {
        // The spy is created before the restore so the single notice is counted.
        QSignalSpy messages(model(), &TrashModel::message);
        failRecordingWrites(true);
        QCoro::Task<QString> restoring = model()->restoreNow(_old);
        const QString shown = runSync(std::move(restoring));
        // Dropped before any comparison, since a failing QCOMPARE returns at once and would leave
        // the trigger in place.
        failRecordingWrites(false);
        QCOMPARE(shown, QString("Couldn’t restore — try again"));
        QCOMPARE(messages.size(), 1);
        // The optimistically hidden row is back in its old place.
        QCOMPARE(ids(), (QStringList{_recent, _old}));
        const LogEntry last = ErrorLog::instance().entries().constLast();
        QCOMPARE(last.tag, QString("Trash"));
        QCOMPARE(last.message, QString("Could not restore a recording"));
    }

    void restoreAndDeleteForever() {
        QSignalSpy removed(model(), &QAbstractItemModel::rowsRemoved);
        // The task has not been run yet, but the row is already gone from the model.
        QCoro::Task<QString> restoring = model()->restoreNow(_old);
        QCOMPARE(ids(), QStringList{_recent}); // hidden at once
        QCOMPARE(runSync(std::move(restoring)), QString("Restored"));
        // The query yields 1 when deleted_at is NULL, meaning the recording left the trash.
        QCOMPARE(_services->database()
                     .get("SELECT deleted_at IS NULL FROM recordings WHERE id = ?", {_old})
                     .value(0)
                     .toInt(),
                 1);

        QCOMPARE(runSync(model()->deleteForeverNow(_recent)), QString("Deleted permanently"));
        QTRY_COMPARE(model()->rowCount(), 0);
        // One removal for the restore and one for the permanent delete.
        QCOMPARE(removed.size(), 2);
        QTRY_VERIFY(visibleItem("trashEmpty"));
    }

    void emptyTrashAsksWithTheCount() {
        // The trash is empty after restoreAndDeleteForever, so these two rows are the whole count
        // the dialog reports.
        const QStringList ids{trashed("First", 60), trashed("Second", 120)};
        QTRY_COMPARE(model()->rowCount(), 2);
        QSignalSpy messages(model(), &TrashModel::message);
        QTRY_VERIFY(visibleItem("trashMoreButton"));
        // Emitting the button's clicked signal skips pointer handling, so it does not depend on
        // where the button is drawn.
        QMetaObject::invokeMethod(visibleItem("trashMoreButton"), "clicked");
        QObject* dialog = nullptr;
        // The assignment inside QTRY_VERIFY repeats the lookup on each poll until the dialog
        // exists and reports itself open.
        QTRY_VERIFY((dialog = _window->findChild<QObject*>("confirmDeleteDialog")) &&
                    dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Empty Trash?"));
        QCOMPARE(dialog->property("message").toString(),
                 QString("This permanently deletes 2 items — no restore after this."));
        QCOMPARE(dialog->property("confirmLabel").toString(), QString("Delete 2"));
        waitForFrame();
        save("trash-empty-confirm-1280x800-light");
        QList<QQuickItem*> accept;
        collect(_window->contentItem(), "confirmAccept", accept);
        QVERIFY(!accept.isEmpty());
        QMetaObject::invokeMethod(accept.first(), "clicked");
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Trash emptied — 2 deleted"));
        QTRY_COMPARE(model()->rowCount(), 0);
        // Gone for good, as the dialog promised: no words are left in the rows sync keeps.
        for (const QString& id : ids)
            QCOMPARE(_services->database().get("SELECT transcript || title FROM recordings WHERE id = ?", {id})
                         .value(0).toString(), QString());
        QTRY_VERIFY(visibleItem("trashEmpty"));
        // The more button is hidden once there is nothing left to empty.
        QVERIFY(!visibleItem("trashMoreButton"));
        for (const QString theme : {"light", "dark"}) {
            _services->theme()->setForced(theme);
            waitForFrame();
            save("trash-empty-1280x800-" + theme);
        }
    }

    // The card's tap offers the row's actions, its delete icon asks before deleting forever, and a swipe past
    // the line restores it.
    void cardTapDeleteIconAndSwipe() {
        const QString first = trashed("Call the plumber", 60, "Call the plumber about the leak.");
        const QString second = trashed("Garden ideas", 120, "Plant tulips by the fence.");
        QTRY_VERIFY(visibleItem("trashRow_" + first) && visibleItem("trashRow_" + second));
        QSignalSpy messages(model(), &TrashModel::message);

        // A tap on the card opens the actions sheet titled with the recording's title.
        click(visibleItem("trashRow_" + first));
        QObject* sheet = _window->findChild<QObject*>("trashActions");
        QTRY_VERIFY(sheet && sheet->property("opened").toBool());
        QCOMPARE(sheet->property("title").toString(), QString("Call the plumber"));
        QMetaObject::invokeMethod(sheet, "close");
        QTRY_VERIFY(!sheet->property("opened").toBool());

        // The delete icon inside the card asks first; rejecting the dialog leaves both rows in
        // place.
        click(childNamed(visibleItem("trashRow_" + first), "unitDelete"));
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = _window->findChild<QObject*>("confirmDeleteDialog")) &&
                    dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Delete permanently?"));
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(!dialog->property("opened").toBool());
        QCOMPARE(model()->rowCount(), 2);

        QQuickItem* swipe = childNamed(visibleItem("trashRow_" + second), "recordingSwipe");
        QVERIFY(swipe && swipe->property("swipeEnabled").toBool());
        // With no animation the offset settles at once, so the comparison below does not wait on a
        // transition.
        swipe->setProperty("animationDuration", 0);
        QMetaObject::invokeMethod(swipe, "reveal");
        // Revealing stops the swipe at 28% of the row's width, showing the Restore action.
        QTRY_COMPARE(swipe->property("offset").toReal(), swipe->width() * 0.28);
        QCOMPARE(textOf(swipe, "swipeActionText"), QString("Restore"));
        for (const QString theme : {"light", "dark"}) {
            _services->theme()->setForced(theme);
            waitForFrame();
            save("trash-swipe-restore-1280x800-" + theme);
        }
        _services->theme()->setForced("light");
        // Dragging to 90% of the width goes past the line and restores the row, so only the first
        // recording remains in the trash.
        QMetaObject::invokeMethod(swipe, "dragTo", Q_ARG(QVariant, 0.9));
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Restored"));
        QTRY_COMPARE(ids(), QStringList{first});
    }

    void cleanupTestCase() {
        // The engine is destroyed before the services because its QML objects still refer to the
        // services registered in initTestCase.
        _engine.reset();
        _services.reset();
    }
};

QTEST_MAIN(TestTrashScreen)
#include "tst_trash_screen.moc"
