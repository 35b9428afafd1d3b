/*
 * Drives the Notes, Meetings, Files and project detail screens of the real root window, and also
 * builds LibraryRecordingsModel objects directly on the services' library for each scope. The
 * tests check which recordings each list holds, how rows are worded, how lists follow database
 * writes and sync batches, and the menus, swipe, sort order and keyboard path. One services
 * instance, one window and two projects, Inbox as the default and Work, serve every slot. Rows are
 * dated relative to the manual clock; most slots trash what they add, but rows left from
 * listsFollowTheDatabase on are what the sort and keyboard slots reorder and walk, so the slots
 * depend on running in order. show() records which page to search before routing, and model()
 * reads the list model from that page.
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
#include "data/settings/preference_store.h"
#include "features/library/library_recordings_model.h"
#include "features/library/library_text.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QAbstractItemModelTester>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

// The Notes, Meetings, Files and project screens on the real root window, over a library in a temporary
// documents folder.
class TestLibraryRecordingsScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // Fixed clock; rows are dated relative to its now, so the times on cards and subtitles come
    // out the same on every run.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(15, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    // Ids of the default project and of Work, both created once before the window loads.
    QString _inbox, _work;

    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    static QQuickItem* childNamed(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        if (root) collect(root, name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QQuickItem* visibleItem(const QString& name) { return childNamed(_window->contentItem(), name); }
    // Returns "<hidden>" when no visible item carries the name, so data rows can expect a text to
    // be absent.
    static QString textOf(QQuickItem* root, const QString& name) {
        QQuickItem* item = childNamed(root, name);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    QString _screen; // the page shown: a page left behind is deleted only later
    // Looks the model up on the page named by _screen, so show must have set it first.
    LibraryRecordingsModel* model() {
        QQuickItem* page = visibleItem(_screen);
        return page ? page->findChild<LibraryRecordingsModel*>("libraryRecordings") : nullptr;
    }
    // Keys in row order, for comparing a list's order in one step.
    static QStringList idsOf(const KeyedListModel* m) {
        QStringList out;
        for (int i = 0; i < m->rowCount(); ++i) out << m->keyAt(i);
        return out;
    }
    // Inserts a recording dated minutesAgo before the clock's now (90 gives 5400 seconds earlier)
    // into project, or into the default project when project is empty. A titled row gets a
    // transcript made from its title and an untitled one gets none. Returns the new id.
    QString add(const QString& title, const QString& kind, qint64 durationMs, qint64 minutesAgo,
                const QString& project = {}) {
        auto insert = RecordingsCompanion::insert(project.isEmpty() ? _inbox : project, "/a.wav");
        insert.title = title;
        insert.kind = kind;
        insert.durationMs = durationMs;
        insert.transcript = title.isEmpty() ? QString() : title + " — what was said.";
        insert.createdAt = _time.now().addSecs(-60 * minutesAgo);
        return _services->database().insert(insert);
    }
    // Maps a route to the objectName of the page it shows; any other route, such as
    // /projects/<id>, is taken as the project page. Then waits until that page's model has
    // finished loading.
    void show(const QString& location) {
        static const QHash<QString, QString> pages{{"/dictation", "notesScreen"},
                                                   {"/meetings", "meetingsScreen"},
                                                   {"/files", "filesScreen"}};
        _screen = pages.value(location, "projectDetailScreen");
        _services->router()->go(location);
        QTRY_VERIFY(model() && !model()->loading());
    }
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // Notices of earlier steps go after 2.2 s of real time, which the tests do not wait for.
    void hideNotices() {
        QList<QQuickItem*> notices;
        collect(_window->contentItem(), "snackbar", notices);
        for (QQuickItem* n : notices) n->setVisible(false);
    }
    void screenshots(const QString& name) {
        hideNotices();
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
    // Creates or drops a trigger that aborts every update of the recordings' stored table, so
    // moves to the trash fail with an I/O error while it exists.
    void failRecordingWrites(bool fail) {
        _services->database().execute(fail ? "CREATE TRIGGER test_fail BEFORE UPDATE ON ps_data__recordings "
                                             "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
                                           : "DROP TRIGGER test_fail");
    }
    // Reads the item's attached Accessible property through the item's own QML context; "name"
    // gives Accessible.name.
    static QString accessible(QQuickItem* item, const char* what) {
        return QQmlProperty(item, QStringLiteral("Accessible.") + what, qmlContext(item)).read().toString();
    }
    void press(int key) { QTest::keyClick(_window, Qt::Key(key)); }

private slots:
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _services->theme()->setForced("light");
        // Both projects exist before the window loads, so every screen sees them from its first
        // load.
        _inbox = runSync(_services->projects().ensureDefaultProject()).id;
        _work = runSync(_services->projects().create("Work")).id;

        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        _window->resize(1280, 800);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // Durations against the session and files subtitles of a recording started at 9:05. The
    // session length is shown in seconds under a minute and in whole minutes rounded down from
    // then on, so 61 s and 119.9 s both give 1 min. The end time drops its seconds, so 9:05 plus
    // 119.9 s gives 9:06. The files length is minutes and seconds with no hours, so 3 h plus
    // 59.999 s is 180:59.
    void subtitles_data() {
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("session");
        QTest::addColumn<QString>("files");
        QTest::newRow("45 s") << qint64(45'000) << "Mar 4 · 9:05 – 9:05 AM · 45s" << "Inbox · 0:45 · Mar 4";
        QTest::newRow("61 s") << qint64(61'000) << "Mar 4 · 9:05 – 9:06 AM · 1 min" << "Inbox · 1:01 · Mar 4";
        QTest::newRow("119.9 s") << qint64(119'900) << "Mar 4 · 9:05 – 9:06 AM · 1 min" << "Inbox · 1:59 · Mar 4";
        QTest::newRow("into the afternoon")
            << qint64(3 * 3'600'000 + 59'999) << "Mar 4 · 9:05 – 12:05 PM · 180 min" << "Inbox · 180:59 · Mar 4";
        QTest::newRow("none") << qint64(0) << "Mar 4 · 9:05 – 9:05 AM · 0s" << "Inbox · 0:00 · Mar 4";
    }
    void subtitles() {
        QFETCH(qint64, durationMs);
        QFETCH(QString, session);
        QFETCH(QString, files);
        const QDateTime start(QDate(2026, 3, 4), QTime(9, 5));
        QCOMPARE(librarytext::sessionSubtitle(start, durationMs), session);
        QCOMPARE(librarytext::filesSubtitle("Inbox", durationMs, start), files);
        // The project page's subtitle is the files subtitle without the project name and its
        // separator.
        QCOMPARE(librarytext::projectRecordingSubtitle(durationMs, start), files.mid(QString("Inbox · ").size()));
    }

    // Which list a recording lands in, by its kind and its length; tasks are in none.
    void scopes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("lists"); // of files, dictation, meetings
        // A plain recording is a note under 120 s and a meeting from 120 s on. An explicit
        // dictation or meeting kind wins over the length, a task is in no list (not even Files),
        // and any other kind is sorted by length like a plain recording.
        QTest::newRow("plain 119 s") << "" << qint64(119'000) << "files dictation";
        QTest::newRow("plain 120 s") << "" << qint64(120'000) << "files meetings";
        QTest::newRow("dictation 10 min") << "dictation" << qint64(600'000) << "files dictation";
        QTest::newRow("meeting 30 s") << "meeting" << qint64(30'000) << "files meetings";
        QTest::newRow("task") << "task" << qint64(300'000) << "";
        QTest::newRow("other kind 3 min") << "memo" << qint64(180'000) << "files meetings";
    }
    void scopes() {
        QFETCH(QString, kind);
        QFETCH(qint64, durationMs);
        QFETCH(QString, lists);
        const QString id = add("Scoped", kind, durationMs, 1);
        QStringList got;
        for (const QString screen : {"files", "dictation", "meetings"}) {
            // A new model per scope, built after the insert, so each one loads the row at its
            // start rather than following it.
            LibraryRecordingsModel m(*_services->library(), screen);
            QTRY_VERIFY(!m.loading());
            if (m.indexOfKey(id) >= 0) got << screen;
        }
        QCOMPARE(got.join(' '), lists);
        // Trashed so the row stays out of every later list.
        _services->recordings().moveToTrash(id);
    }

    // A session's own recording (no kind, written by its recorder) holds the words of the notes, tasks and
    // meetings the session wrote while it ran: Notes and Meetings list those units once, Files also lists the
    // recording. A recording without units of its own stays in its list.
    void sessionRecordingsAreListedByTheirUnits_data() {
        // Each row is a session recording of sessionMs and at most one 10 s unit of unitKind,
        // starting unitAfterSecs after the session began. A non-blank unit counts when it starts
        // inside the session or shortly after its end: 38 s after a 30 s session still counts,
        // while 45 s after and 5 s before do not. A blank note never counts.
        QTest::addColumn<qint64>("sessionMs");
        QTest::addColumn<QString>("unitKind"); // empty: no unit
        QTest::addColumn<qint64>("unitAfterSecs");
        QTest::addColumn<QString>("unitText");
        QTest::addColumn<QString>("lists"); // where the session's recording shows
        QTest::newRow("a note") << qint64(30'000) << "dictation" << qint64(20) << "Buy milk" << "files";
        QTest::newRow("a meeting") << qint64(600'000) << "meeting" << qint64(5) << "Standup" << "files";
        QTest::newRow("a task") << qint64(40'000) << "task" << qint64(30) << "Call Ann" << "files";
        QTest::newRow("last note, written while the engine drained")
            << qint64(30'000) << "dictation" << qint64(38) << "Bye" << "files";
        QTest::newRow("no units") << qint64(30'000) << "" << qint64(0) << "" << "files dictation";
        QTest::newRow("long, no units") << qint64(600'000) << "" << qint64(0) << "" << "files meetings";
        QTest::newRow("a note begun after it ended")
            << qint64(30'000) << "dictation" << qint64(45) << "Later" << "files dictation";
        QTest::newRow("a note begun before it")
            << qint64(30'000) << "dictation" << qint64(-5) << "Earlier" << "files dictation";
        QTest::newRow("only a blank note") << qint64(30'000) << "dictation" << qint64(10) << "" << "files dictation";
    }
    void sessionRecordingsAreListedByTheirUnits() {
        QFETCH(qint64, sessionMs);
        QFETCH(QString, unitKind);
        QFETCH(qint64, unitAfterSecs);
        QFETCH(QString, unitText);
        QFETCH(QString, lists);
        static int session = 0;
        // Each data row's session starts a further hour before the point 20 days back, so the
        // sessions of different rows cannot take one another's units.
        const QDateTime start = _time.now().addDays(-20).addSecs(-3600 * ++session);
        // The session recording has an audio path and no kind; its unit below has no audio path.
        auto recording = RecordingsCompanion::insert(_inbox, "/recordings/ondevice_1.wav");
        recording.transcript = QString("Buy milk. Standup. Call Ann.");
        recording.durationMs = sessionMs;
        recording.createdAt = start;
        const QString id = _services->database().insert(recording);
        QString unitId;
        if (!unitKind.isEmpty()) {
            auto unit = RecordingsCompanion::insert(_inbox, QString());
            unit.kind = unitKind;
            unit.transcript = unitText;
            unit.durationMs = 10'000;
            unit.createdAt = start.addSecs(unitAfterSecs);
            unitId = _services->database().insert(unit);
        }
        QStringList got;
        for (const QString screen : {"files", "dictation", "meetings"}) {
            LibraryRecordingsModel m(*_services->library(), screen);
            QTRY_VERIFY(!m.loading());
            if (m.indexOfKey(id) >= 0) got << screen;
            // When a unit is checked, a note or a meeting is listed in Files and in its own list:
            // Meetings for a meeting, Notes for the rest. Tasks and blank units are not checked.
            if (!unitText.isEmpty() && unitKind != "task")
                QCOMPARE(m.indexOfKey(unitId) >= 0, screen == QString("files") || screen == QString(unitKind == "meeting" ? "meetings" : "dictation"));
        }
        QCOMPARE(got.join(' '), lists);
        // Both rows are trashed, so the next data row starts from a clean list.
        _services->recordings().moveToTrash(id);
        if (!unitId.isEmpty()) _services->recordings().moveToTrash(unitId);
    }

    // The on-device recorder writes the session's recording when it starts, without a length, and the stop
    // gives it its length: from then on Notes shows the session's note only.
    void theSessionRecordingLeavesNotesAtTheStop() {
        // Forty days back, away from the sessions of the previous slot.
        const QDateTime start = _time.now().addDays(-40);
        auto recording = RecordingsCompanion::insert(_inbox, "/recordings/ondevice_2.wav");
        recording.createdAt = start;
        const QString id = _services->database().insert(recording);
        LibraryRecordingsModel notes(*_services->library(), "dictation");
        QTRY_VERIFY(!notes.loading());
        // With no length yet, the session recording counts as a note, so Notes lists it.
        QVERIFY(notes.indexOfKey(id) >= 0);

        auto note = RecordingsCompanion::insert(_inbox, QString());
        note.kind = QString("dictation");
        note.transcript = QString("Water the plants");
        note.durationMs = 12'000;
        // The note starts 14 s into the session, which lasts 15 s once the stop sets its length.
        note.createdAt = start.addSecs(14);
        const QString noteId = _services->database().insert(note);
        QTRY_VERIFY(notes.indexOfKey(noteId) >= 0);
        _services->recordings().setDuration(id, 15'000);
        // With the length set, the note falls inside the session, so the session recording leaves
        // Notes while the note stays.
        QTRY_VERIFY(notes.indexOfKey(id) < 0);
        QVERIFY(notes.indexOfKey(noteId) >= 0);
        _services->recordings().moveToTrash(id);
        _services->recordings().moveToTrash(noteId);
    }

    // A synced row with NULL kind and duration counts as a note; one lasting long enough as a meeting.
    void syncedRowsWithoutKind() {
        // One remote put with no kind and no duration_ms, and one with 600000 ms and no kind;
        // created_at is in seconds since the epoch.
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "recordings", "remote-short",
              QJsonObject{{"project_id", _inbox}, {"audio_path", ""}, {"created_at", 1'700'000'000}}},
             {RemoteRowChange::Kind::Put, "recordings", "remote-long",
              QJsonObject{{"project_id", _inbox},
                          {"audio_path", ""},
                          {"duration_ms", 600'000},
                          {"created_at", 1'700'000'000}}}});
        LibraryRecordingsModel notes(*_services->library(), "dictation");
        LibraryRecordingsModel meetings(*_services->library(), "meetings");
        QTRY_VERIFY(!notes.loading() && !meetings.loading());
        QVERIFY(notes.indexOfKey("remote-short") >= 0 && notes.indexOfKey("remote-long") < 0);
        QVERIFY(meetings.indexOfKey("remote-long") >= 0 && meetings.indexOfKey("remote-short") < 0);
        _services->recordings().moveToTrash("remote-short");
        _services->recordings().moveToTrash("remote-long");
    }

    // A library that cannot be opened leaves the list empty with the reason, not loading forever.
    void aLibraryThatCannotOpenShowsWhy() {
        // The recordings source throws the database's exception whenever the library asks for it.
        const auto fail = []() -> RecordingRepository& {
            throw DatabaseException("The library could not be opened: the disk is full.");
        };
        // Every other source forwards to the real services; only the recordings source fails.
        Library broken(Library::Sources{
            fail, [this]() -> FolderRepository& { return _services->folders(); },
            [this]() -> FolderState& { return *_services->folderState(); },
            [this]() -> const Clock& { return _time; }, [this]() -> ProjectRepository& { return _services->projects(); },
            [this]() -> PreferenceStore& { return _services->preferences(); }});
        LibraryRecordingsModel m(broken, "dictation");
        // Checked without polling: the model has already given up during construction, with the
        // exception's text as its error and no rows.
        QVERIFY(!m.loading());
        QCOMPARE(m.error(), QString("The library could not be opened: the disk is full."));
        QCOMPARE(m.rowCount(), 0);
        // The failure is logged with a fixed message of its own, not with the exception's text.
        QCOMPARE(ErrorLog::instance().entries().constLast().message, QString("Could not open the library"));
    }

    void emptyStates_data() {
        // Routes, objectName prefixes and expected empty-state texts; a route ending in a slash
        // gets Work's id appended. Files and the project page have no body text, which textOf
        // reports as "<hidden>".
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("notes") << "/dictation" << "notes" << "No dictation yet"
                               << "Recordings under 2 minutes land here.";
        QTest::newRow("meetings") << "/meetings" << "meetings" << "No meetings yet"
                                  << "Anything longer than 2 minutes lands here.";
        QTest::newRow("files") << "/files" << "files" << "No recordings yet" << "<hidden>";
        QTest::newRow("project") << "/projects/" << "project" << "No recordings in this project yet"
                                 << "<hidden>";
    }
    void emptyStates() {
        QFETCH(QString, location);
        QFETCH(QString, prefix);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The screens are empty here only because every earlier slot trashed what it added.
        show(location.endsWith('/') ? location + _work : location);
        QTRY_VERIFY(visibleItem(prefix + "Empty"));
        QCOMPARE(textOf(_window->contentItem(), prefix + "EmptyTitle"), title);
        QCOMPARE(textOf(_window->contentItem(), prefix + "EmptyText"), text);
        screenshots(prefix + "-empty");
    }

    // The list changes by itself when a row is inserted, edited, trashed, restored or arrives through sync.
    void listsFollowTheDatabase() {
        // Unlike in earlier slots, the rows added here stay, for the sort and keyboard slots
        // below.
        const QString older = add("Grocery list", "dictation", 40'000, 90);
        show("/dictation");
        auto* m = model();
        new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::QtTest, m);
        QCOMPARE(idsOf(m), QStringList{older});

        const QString newer = add("Call the plumber", "dictation", 20'000, 5);
        // A new row lands in its place, newest first, without the screen being reopened.
        QTRY_COMPARE(idsOf(m), (QStringList{newer, older}));

        // A title edit reaches the list as a dataChanged on the existing row.
        QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
        RecordingsCompanion edit;
        edit.title = QString("Call the plumber today");
        _services->database().update(edit, newer);
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(m->data(m->index(0), LibraryRecordingsModel::TitleRole).toString(),
                 QString("Call the plumber today"));

        _services->recordings().moveToTrash(older);
        QTRY_COMPARE(idsOf(m), QStringList{newer});
        // Restored, the row comes back in its old place, after the newer one.
        _services->recordings().restore(older);
        QTRY_COMPARE(idsOf(m), (QStringList{newer, older}));

        // One minute before now, so the synced row is the newest of the three.
        const qint64 createdAt = _time.now().addSecs(-60).toSecsSinceEpoch();
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "recordings", "from-phone",
              QJsonObject{{"project_id", _inbox},
                          {"title", "From the phone"},
                          {"audio_path", ""},
                          {"kind", "dictation"},
                          {"duration_ms", 12'000},
                          {"created_at", createdAt}}}});
        QTRY_COMPARE(idsOf(m), (QStringList{"from-phone", newer, older}));

        // Each row is the recording's card with the screen's subtitle in place of the destination.
        QQuickItem* card = nullptr;
        QTRY_VERIFY((card = visibleItem("notesRow_" + newer)));
        // The card shows the screen's subtitle: 20 s long and started 5 minutes before the clock's
        // 3 PM, it reads 2:55 – 2:55 PM and 20s.
        QCOMPARE(textOf(card, "unitDestination"), QString("Mar 4 · 2:55 – 2:55 PM · 20s"));
        QCOMPARE(textOf(card, "unitTitle"), QString("Call the plumber today"));
        // ids() gives the same keys in the same order.
        QCOMPARE(m->ids(), (QStringList{"from-phone", newer, older}));
        screenshots("notes");

        // A meeting and a plain 20-minute recording in Work; both are over 2 minutes, so Meetings
        // holds exactly these two.
        add("Quarterly planning with the design team", "meeting", 45 * 60'000, 30);
        add("Interview", "", 20 * 60'000, 300, _work);
        show("/meetings");
        QTRY_COMPARE(model()->rowCount(), 2);
        screenshots("meetings");
    }

    // Files, Meetings and a project's page follow the database as Notes does: a row inserted, edited, trashed,
    // restored or arriving through a sync batch shows without opening the screen again.
    void everyListFollowsTheDatabase_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<bool>("inWork"); // the row is in the Work project (the project page lists Work)
        // Files with a plain 30 s row, Meetings with a meeting row, and Work's project page with a
        // note in Work.
        QTest::newRow("files") << "files" << "" << qint64(30'000) << false;
        QTest::newRow("meetings") << "meetings" << "meeting" << qint64(30 * 60'000) << false;
        QTest::newRow("project") << "project" << "dictation" << qint64(30'000) << true;
    }
    void everyListFollowsTheDatabase() {
        QFETCH(QString, screen);
        QFETCH(QString, kind);
        QFETCH(qint64, durationMs);
        QFETCH(bool, inWork);
        // Built directly; the third argument names the project and is empty for the other screens.
        LibraryRecordingsModel m(*_services->library(), screen, inWork ? _work : QString());
        new QAbstractItemModelTester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest, &m);
        QTRY_VERIFY(!m.loading());
        // Snapshot of the list, which the steps below must come back to.
        const QStringList before = idsOf(&m);

        // minutesAgo 0 makes the row the newest, so it is row 0.
        const QString id = add("Followed " + screen, kind, durationMs, 0, inWork ? _work : QString());
        QTRY_COMPARE(idsOf(&m).value(0), id);
        RecordingsCompanion edit;
        edit.title = QString("Edited " + screen);
        _services->database().update(edit, id);
        QTRY_COMPARE(m.data(m.index(0), LibraryRecordingsModel::TitleRole).toString(), "Edited " + screen);
        _services->recordings().moveToTrash(id);
        QTRY_COMPARE(idsOf(&m), before);
        _services->recordings().restore(id);
        QTRY_COMPARE(idsOf(&m).value(0), id);

        const QString remote = "remote-" + screen;
        // A synced row dated 30 s in the future sorts first.
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "recordings", remote,
              QJsonObject{{"project_id", inWork ? _work : _inbox},
                          {"title", "From the phone"},
                          {"audio_path", ""},
                          {"kind", kind},
                          {"duration_ms", durationMs},
                          {"created_at", _time.now().addSecs(30).toSecsSinceEpoch()}}}});
        QTRY_COMPARE(idsOf(&m).mid(0, 2), (QStringList{remote, id}));
        // The same row put again with deleted_at set leaves the list, as a trash on another device
        // would.
        _services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, "recordings", remote,
              QJsonObject{{"project_id", inWork ? _work : _inbox},
                          {"title", "From the phone"},
                          {"audio_path", ""},
                          {"kind", kind},
                          {"duration_ms", durationMs},
                          {"created_at", _time.now().addSecs(30).toSecsSinceEpoch()},
                          {"deleted_at", _time.now().toSecsSinceEpoch()}}}});
        QTRY_COMPARE(idsOf(&m).value(0), id);
        _services->recordings().moveToTrash(id);
        QTRY_COMPARE(idsOf(&m), before);
    }

    // A screen reads its rows a page at a time, the next page when the list asks for more; a card reads no
    // more of a long transcript than it can show and ends it with "…".
    void longListsAndLongTranscripts() {
        QStringList added;
        // Sixty notes dated more than 400 days back, a minute apart, sort after every other note.
        for (int i = 0; i < 60; ++i) added << add(QString("Many %1").arg(i), "dictation", 10'000, 24 * 60 * 400 + i);
        auto insert = RecordingsCompanion::insert(_inbox, "/long.wav");
        insert.kind = QString("dictation");
        // A transcript of 2000 words.
        insert.transcript = QString("word ").repeated(2000).trimmed();
        insert.createdAt = _time.now().addDays(-300);
        const QString longId = _services->database().insert(insert);
        LibraryRecordingsModel m(*_services->library(), "dictation");
        new QAbstractItemModelTester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest, &m);
        QTRY_VERIFY(!m.loading());
        // The first page holds 50 rows, and more are reported to be available.
        QCOMPARE(m.rowCount(), 50);
        QVERIFY(m.canFetchMore());
        m.fetchMore();
        QTRY_VERIFY(m.rowCount() > 50);
        // After one further fetch every note is loaded, nothing more can be fetched, and all sixty
        // added rows are present.
        QVERIFY(!m.canFetchMore());
        for (const QString& id : added) QVERIFY(m.indexOfKey(id) >= 0);
        const QVariantMap card = m.data(m.index(m.indexOfKey(longId)), LibraryRecordingsModel::CardRole).toMap();
        // The card's text is 1201 characters: the start of the transcript, cut short and closed by
        // a horizontal ellipsis.
        QCOMPARE(card.value("text").toString().size(), 1201);
        QVERIFY(card.value("text").toString().endsWith(QChar(0x2026)));
        QVERIFY(card.value("text").toString().startsWith("word word"));
        // All the added rows are trashed, so later lists stay short.
        for (const QString& id : added) _services->recordings().moveToTrash(id);
        _services->recordings().moveToTrash(longId);
    }

    // The card's headphones put the recording on the listening list; the row shows it from the database.
    void listeningToggle() {
        const QString id = add("Listen to me", "dictation", 30'000, 1);
        show("/dictation");
        QQuickItem* toggle = nullptr;
        QTRY_VERIFY((toggle = childNamed(visibleItem("notesRow_" + id), "listenToggle")));
        waitForFrame();
        QCOMPARE(accessible(toggle, "name"), QString("Add to listening list"));
        // A real click at the toggle's centre in window coordinates, so the checks below also show
        // that the tap went to the toggle and not to the row beneath it.
        const QPointF centre = toggle->mapToScene(QPointF(toggle->width() / 2, toggle->height() / 2));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centre.toPoint());
        // The click writes listen = 1 to the database; the accessible name then follows it from
        // the reloaded row.
        QTRY_COMPARE(_services->database().get("SELECT listen FROM recordings WHERE id = ?", {id}).value(0).toInt(), 1);
        QTRY_COMPARE(accessible(childNamed(visibleItem("notesRow_" + id), "listenToggle"), "name"),
                     QString("Remove from listening list"));
        QCOMPARE(_services->router()->location(), QString("/dictation")); // the tap on the toggle opened nothing
    }

    // A swipe deletes at once through the card's action: the row is hidden before the write, and comes back
    // with a notice when the write fails.
    void swipeDeletesAndFailureBringsTheRowBack() {
        const QString id = add("Swipe me", "dictation", 30'000, 1);
        show("/dictation");
        auto* m = model();
        QTRY_VERIFY(visibleItem("notesRow_" + id));
        QSignalSpy messages(m, &LibraryRecordingsModel::message);

        // The failing write is limited to this one call.
        failRecordingWrites(true);
        // moveToTrashNow returns the message it shows; on failure the row comes back and one
        // message is sent.
        const QString shown = runSync(m->moveToTrashNow(id));
        failRecordingWrites(false);
        QCOMPARE(shown, QString("Couldn’t delete — try again"));
        QVERIFY(m->indexOfKey(id) >= 0);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(ErrorLog::instance().entries().constLast().message, QString("Could not move a recording to the trash"));

        // Hidden before the watched list has heard of the write.
        const QString other = add("Delete me by key", "dictation", 30'000, 2);
        QTRY_VERIFY(m->indexOfKey(other) >= 0);
        QCOMPARE(runSync(m->moveToTrashNow(other)), QString("Moved to Trash"));
        // Checked at once, without polling: the row is removed before the list has heard of the
        // write from the database.
        QCOMPARE(m->indexOfKey(other), -1);
        QCOMPARE(messages.size(), 2);

        QQuickItem* swipe = nullptr;
        QTRY_VERIFY((swipe = childNamed(visibleItem("notesRow_" + id), "recordingSwipe")));
        QVERIFY(swipe->property("swipeEnabled").toBool());
        // A zero animation duration lets the offset reach its target without waiting.
        swipe->setProperty("animationDuration", 0);
        QMetaObject::invokeMethod(swipe, "reveal");
        // Revealed, the card stays open at 26% of its width with the Delete action behind it.
        QTRY_COMPARE(swipe->property("offset").toReal(), swipe->width() * 0.26);
        QCOMPARE(textOf(swipe, "swipeActionText"), QString("Delete"));
        waitForFrame();
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/notes-swipe-delete-1280x800-light.png"));
        // Dragging to 90% of the width goes past the reveal and deletes, which sends the third
        // message.
        QMetaObject::invokeMethod(swipe, "dragTo", Q_ARG(QVariant, 0.9));
        QTRY_COMPARE(messages.size(), 3);
        QCOMPARE(messages[2][0].toString(), QString("Moved to Trash"));
        QTRY_COMPARE(m->indexOfKey(id), -1);
        // The trash is a soft delete: the row stays in the table with deleted_at set.
        QCOMPARE(_services->database().get("SELECT deleted_at IS NOT NULL FROM recordings WHERE id = ?", {id})
                     .value(0).toInt(),
                 1);
    }

    // Files: the row menu moves a recording to another project (not its own) and deletes after asking.
    void filesMenuMovesAndDeletes() {
        // 90 s long, so its files subtitle reads Inbox · 1:30 followed by the date.
        const QString id = add("Budget review", "", 90'000, 2);
        show("/files");
        auto* m = model();
        new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::QtTest, m);
        QTRY_VERIFY(visibleItem("filesRow_" + id));
        QCOMPARE(textOf(visibleItem("filesRow_" + id), "unitDestination"), QString("Inbox · 1:30 · Mar 4"));
        // A task added now never enters Files.
        QVERIFY(m->indexOfKey(add("A task", "task", 10'000, 1)) < 0);
        QSignalSpy messages(m, &LibraryRecordingsModel::message);
        screenshots("files");

        QMetaObject::invokeMethod(childNamed(visibleItem("filesRow_" + id), "rowMore"), "clicked");
        // The menu is searched under the page shown, since each page has its own.
        QObject* menu = visibleItem(_screen)->findChild<QObject*>("recordingActions");
        QTRY_VERIFY(menu && menu->property("opened").toBool());
        QCOMPARE(menu->property("title").toString(), QString("Budget review"));
        waitForFrame();
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/files-menu-1280x800-light.png"));
        QMetaObject::invokeMethod(visibleItem("recordingMoveTo"), "clicked");
        QObject* sheet = visibleItem(_screen)->findChild<QObject*>("moveToSheet");
        QTRY_VERIFY(sheet && sheet->property("opened").toBool());
        QQuickItem* own = nullptr;
        QTRY_VERIFY((own = visibleItem("moveTo_" + _inbox)));
        // The recording's own project is shown checked and disabled; tapping it leaves the sheet
        // open.
        QVERIFY(own->property("checked").toBool() && !own->isEnabled());
        QMetaObject::invokeMethod(own, "tapped");
        QVERIFY(sheet->property("opened").toBool()); // its own project cannot be picked
        waitForFrame();
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/files-move-to-1280x800-light.png"));
        // Choosing Work moves the recording and sends Moved, and the project name in the subtitle
        // follows.
        QMetaObject::invokeMethod(visibleItem("moveTo_" + _work), "tapped");
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QString("Moved"));
        QTRY_COMPARE(textOf(visibleItem("filesRow_" + id), "unitDestination"), QString("Work · 1:30 · Mar 4"));
        // Moving a recording to the project it is already in returns an empty message.
        QCOMPARE(runSync(m->moveToProjectNow(id, _work)), QString()); // already there: nothing to say

        QMetaObject::invokeMethod(childNamed(visibleItem("filesRow_" + id), "rowMore"), "clicked");
        QTRY_VERIFY(menu->property("opened").toBool());
        QMetaObject::invokeMethod(visibleItem("recordingDelete"), "clicked");
        QObject* dialog = nullptr;
        // The delete asks first, and its message says the recording can be restored from the Trash
        // for 30 days.
        QTRY_VERIFY((dialog = _window->findChild<QObject*>("confirmDeleteDialog")) &&
                    dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Delete this recording?"));
        QCOMPARE(dialog->property("message").toString(), QString("It moves to the Trash — restorable for 30 days."));
        QList<QQuickItem*> accept;
        collect(_window->contentItem(), "confirmAccept", accept);
        QVERIFY(!accept.isEmpty());
        // Emits the accept button's clicked signal; the second message and the removal of the row
        // follow.
        QMetaObject::invokeMethod(accept.first(), "clicked");
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages[1][0].toString(), QString("Moved to Trash"));
        QTRY_COMPARE(m->indexOfKey(id), -1);
    }

    // A recording moved to a project that has been deleted meanwhile is refused with the repository's message.
    void moveToAMissingProjectFails() {
        const QString id = add("Orphan", "", 10'000, 1);
        show("/files");
        QTRY_VERIFY(model()->indexOfKey(id) >= 0);
        // The failure comes back as a returned message plus a log entry.
        QCOMPARE(runSync(model()->moveToProjectNow(id, "no-such-project")), QString("Couldn’t move — try again"));
        QCOMPARE(ErrorLog::instance().entries().constLast().message, QString("Could not move a recording"));
    }

    // The order is per screen and survives a new page: Files oldest first leaves Notes newest first.
    void sortOrderIsRememberedPerScreen() {
        show("/files");
        const QStringList newestFirst = idsOf(model());
        // Needs at least three rows in Files, left there by earlier slots.
        QVERIFY(newestFirst.size() >= 3);
        QCOMPARE(model()->sortMode(), QString("newest"));
        // The button switches Files to oldest first, the exact reverse order, and stores the
        // choice under library_sort_files.
        QMetaObject::invokeMethod(visibleItem("librarySortButton"), "clicked");
        QStringList reversed = newestFirst;
        std::reverse(reversed.begin(), reversed.end());
        QTRY_COMPARE(idsOf(model()), reversed);
        QTRY_COMPARE(_services->preferences().getString("library_sort_files").value_or(QString()),
                     QString("oldest"));

        // Notes keeps its own order; back on Files, the new page reads oldest from the preference.
        show("/dictation");
        QCOMPARE(model()->sortMode(), QString("newest"));
        show("/files");
        QCOMPARE(model()->sortMode(), QString("oldest"));
        QTRY_COMPARE(idsOf(model()), reversed);
        // A new row still lands in its place: last, being the newest.
        const QString fresh = add("Fresh", "", 5'000, 0);
        QTRY_COMPARE(idsOf(model()).constLast(), fresh);
        // setSortModeNow returns an empty message on success, and the fresh row moves to the
        // front.
        QCOMPARE(runSync(model()->setSortModeNow("newest")), QString());
        QTRY_COMPARE(idsOf(model()).constFirst(), fresh);
    }

    // The order button, the search field, every row, its card's actions and its "more" button take the focus by
    // Tab, each with a name and the focus ring; Enter on a row opens the recording.
    void keyboard() {
        show("/files");
        QTRY_VERIFY(model()->rowCount() > 1);
        waitForFrame();
        QQuickItem* sort = visibleItem("librarySortButton");
        // Focus starts at the sort button with the Tab reason, as a Tab press would give it.
        sort->forceActiveFocus(Qt::TabFocusReason);
        QStringList order;
        QList<QQuickItem*> reached;
        // Eight Tab stops from the sort button, each checked for an accessible name and a visible
        // focusRing inside it; the item's object name is the failure text.
        for (int i = 0; i < 8; ++i) {
            QQuickItem* item = _window->activeFocusItem();
            QVERIFY(item);
            QVERIFY2(!accessible(item, "name").isEmpty(), qPrintable(item->objectName()));
            QQuickItem* ring = childNamed(item, "focusRing");
            QVERIFY2(ring && ring->isVisible(), qPrintable(item->objectName()));
            order << item->objectName();
            reached << item;
            press(Qt::Key_Tab);
        }
        const QString first = model()->keyAt(0), second = model()->keyAt(1);
        // Each row, then its card's own actions (listening list, delete), then its "more" button.
        QCOMPARE(order.mid(0, 7), (QStringList{"librarySortButton", "librarySearchField", "filesRow_" + first,
                                               "listenToggle", "unitDelete", "rowMore", "filesRow_" + second}));
        // The sixth stop, the first row's more button, is named after that row's title.
        QCOMPARE(accessible(reached[5], "name"), "More actions for " + model()->rowAt(0).displayTitle());
        // reached[2] is the first row; Return on it opens the recording's route.
        reached[2]->forceActiveFocus(Qt::TabFocusReason);
        press(Qt::Key_Return);
        QTRY_COMPARE(_services->router()->location(), "/files/" + first);
    }

    // A project's page: its name as the title, only its recordings, and a clear text once it is gone.
    void projectDetail() {
        // Both 65 s long, one in Work and one in the default project; only the first belongs on
        // Work's page.
        const QString mine = add("Roadmap", "", 65'000, 3, _work);
        const QString other = add("Elsewhere", "", 65'000, 3);
        show("/projects/" + _work);
        auto* m = model();
        new QAbstractItemModelTester(m, QAbstractItemModelTester::FailureReportingMode::QtTest, m);
        QTRY_VERIFY(m->indexOfKey(mine) >= 0);
        QCOMPARE(m->indexOfKey(other), -1);
        QTRY_COMPARE(textOf(_window->contentItem(), "navBarTitle"), QString("Work"));
        // The project page's subtitle leaves out the project: 1:05 followed by the date.
        QTRY_COMPARE(textOf(visibleItem("projectRow_" + mine), "unitDestination"), QString("1:05 · Mar 4"));
        screenshots("project-detail");
        // Moving the recording out of Work removes it from the open page.
        _services->recordings().moveToProject(mine, _inbox);
        QTRY_COMPARE(m->indexOfKey(mine), -1);

        // For an unknown id the page shows projectGone and the generic title Project.
        show("/projects/no-such-project");
        QTRY_VERIFY(visibleItem("projectGone"));
        QCOMPARE(textOf(_window->contentItem(), "navBarTitle"), QString("Project"));
    }

    void cleanupTestCase() {
        // The engine and its window go before the services they were given.
        _engine.reset();
        _services.reset();
    }
};

QTEST_MAIN(TestLibraryRecordingsScreen)
#include "tst_library_recordings_screen.moc"
