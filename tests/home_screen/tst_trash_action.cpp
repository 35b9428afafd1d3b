// One "move to Trash" for every screen: the home card, the unit detail sheet, a recording card and the
// sidebar's Trash row say the same for the same outcome, and take the card away unless the write failed.
#include "app/app_services.h"
#include "data/database/app_database.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/folders/folder_section_model.h"
#include "features/home/screen/home_screen_model.h"
#include "features/shared/card/recording_card_actions.h"
#include "features/shared/card/unit_detail_model.h"
#include "session/session_units.h"

#include "../support/run_sync.h"
#include "../support/test_env.h"
#include "../support/test_services.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using test::runSync;

class TestTrashAction : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // The services and the session units are built over this manual clock, so every timestamp in
    // these tests comes from it and not from the wall clock.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    // Created once in initTestCase and shared by all sixteen data rows. Each row therefore inserts
    // its own recording instead of reusing one that an earlier row already trashed or purged.
    std::unique_ptr<AppServices> _services;
    QString _projectId;

private slots:
    // Runs once before all rows. test::isolateHome is called before the services are made, and the
    // default project's id is fetched here for every insert.
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _projectId = runSync(_services->projects().ensureDefaultProject()).id;
    }

    // Four screens times four states gives sixteen rows. A purged row expects an empty message.
    // Only a failed write keeps the card and shows the failure text.
    void sameOutcomeSameWords_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("cardStays");
        const QString moved = "Moved to Trash";
        const QString failed = "Couldn’t delete — try again";
        for (const QString screen : {"home card", "detail sheet", "recording card", "sidebar"}) {
            const QByteArray s = screen.toUtf8();
            QTest::newRow(s + ", live") << screen << "live" << moved << false;
            QTest::newRow(s + ", already in the trash") << screen << "in trash" << moved << false;
            QTest::newRow(s + ", purged") << screen << "purged" << QString() << false;
            QTest::newRow(s + ", write fails") << screen << "write fails" << failed << true;
        }
    }
    void sameOutcomeSameWords() {
        QFETCH(QString, screen);
        QFETCH(QString, state);
        QFETCH(QString, message);
        QFETCH(bool, cardStays);

        // A fresh 5000 ms dictation row, plus a closed session unit attached to that row. The
        // unit-based screens act on unitId, and the other two act on rowId.
        const QString rowId = _services->recordings().insert({}, 5000, _projectId, "Words.", {"dictation", {}}).id;
        SessionUnitsNotifier units(_time, {});
        const int unitId = units.addClosedDictation(_time.now(), _time.now().addSecs(-5), "Words.");
        units.attachRecording(unitId, {}, rowId);
        // Both the "in trash" and "purged" states trash the row first. The purged state then
        // removes it, so the screen's action meets a row that is already gone.
        if (state == "in trash" || state == "purged") QVERIFY(_services->recordings().moveToTrash(rowId));
        if (state == "purged") runSync(_services->recordings().purgeNow(rowId));
        // The trigger aborts every UPDATE on ps_data__recordings, so the trash write fails inside
        // the database itself. It is dropped once the screen has acted, so later rows can write
        // again.
        if (state == "write fails")
            _services->database().execute("CREATE TRIGGER test_fail BEFORE UPDATE ON ps_data__recordings "
                                          "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

        // This value differs from every expected message, including the empty one.
        QString shown = "<not run>";
        if (screen == "home card") {
            HomeScreenModel home;
            home.setApp(_services.get());
            home.setUnits(&units);
            shown = runSync(home.deleteUnitNow(unitId));
        } else if (screen == "detail sheet") {
            UnitDetailModel sheet;
            sheet.setLibrary(_services->library());
            sheet.setUnits(&units);
            sheet.setUnitId(unitId);
            QSignalSpy closing(&sheet, &UnitDetailModel::closeRequested);
            shown = runSync(sheet.deleteNow());
            // The sheet asks to close exactly once when the row went to the trash, and never when
            // the write failed.
            QCOMPARE(closing.size(), cardStays ? 0 : 1);
        } else if (screen == "recording card") {
            RecordingCardActions card;
            card.setLibrary(_services->library());
            shown = runSync(card.moveToTrashNow(rowId));
        } else {
            FolderSectionModel sidebar(*_services->library());
            shown = runSync(sidebar.trashRecording(rowId));
        }
        if (state == "write fails") _services->database().execute("DROP TRIGGER test_fail");

        QCOMPARE(shown, message);
        // Only these two screens go through the session units, so the unit's presence is checked
        // only for them. The unit stays exactly when the write failed.
        if (screen == "home card" || screen == "detail sheet") QCOMPARE(units.find(unitId) != nullptr, cardStays);
        // The write took effect only where it could: a live row is in the trash, a failed one still live.
        const SqlRow row = _services->database().get("SELECT deleted_at FROM recordings WHERE id = ?", {rowId});
        QCOMPARE(row.value(0).isValid(), state != "write fails");
    }

    // Releases the services and their database before the test object and its temporary folder are
    // destroyed.
    void cleanupTestCase() { _services.reset(); }
};

QTEST_MAIN(TestTrashAction)
#include "tst_trash_action.moc"
