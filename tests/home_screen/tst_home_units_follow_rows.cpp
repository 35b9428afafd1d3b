// The home screen's units follow their stored rows: a fresh card shows the text as stored (not the
// recogniser's raw words), an edit shows on the card, in the detail sheet and in "Copy all" and survives
// leaving the screen, and rows that change elsewhere (a restore from the Trash, an edit or a trash on another
// device arriving through sync) change the stack and its counts without a restart.
#include "app/app_services.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/home/screen/home_screen_model.h"
#include "features/home/screen/home_text.h"
#include "features/shared/card/unit_detail_model.h"
#include "session/session_units.h"

#include "../support/run_sync.h"
#include "../support/test_env.h"
#include "../support/test_services.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using test::runSync;

namespace {

// What the recogniser heard, and what the session stored for it (its own polish: sentences and capitals).
const QString kHeard = QStringLiteral("the weather is fine i will go");
const QString kStored = QStringLiteral("The weather is fine. I will go.");

struct Home {
    QTemporaryDir documents;
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> services = test::makeScreenServices(documents.path(), &time);
    QString projectId = runSync(services->projects().ensureDefaultProject()).id;
    SessionUnitsNotifier units{time, {}};
    std::unique_ptr<HomeScreenModel> model;

    RecordingRepository& recordings() { return services->recordings(); }
    // A unit of an earlier session, read from the library when the screen opens.
    QString storedNote(const QString& text, qint64 minutesAgo) {
        const QString id = recordings().insert({}, 5000, projectId, text, {"dictation", {}}).id;
        RecordingsCompanion change;
        change.createdAt = time.now().addSecs(-60 * minutesAgo);
        services->database().update(change, id);
        return id;
    }
    void open() {
        model = std::make_unique<HomeScreenModel>();
        new QAbstractItemModelTester(model->stack(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model.get());
        model->setApp(services.get());
        model->setUnits(&units);
        runSync(model->openNow());
    }
    // This session's note, closed and written as the recording session does it: the unit gets the words as
    // heard, the row the text as stored.
    QString sessionNote() {
        const int unit = units.addClosedDictation(time.now(), time.now().addSecs(-4), kHeard);
        const QString id = recordings().insert({}, 4000, projectId, kHeard, {"dictation", {}}).id;
        RecordingsCompanion polished;
        polished.transcript = kStored;
        services->database().update(polished, id);
        units.attachRecording(unit, {}, id);
        return id;
    }
    // The text the stack gives the card of the row, or "<none>" when the stack has no card for it.
    QString cardText(const QString& rowId) {
        UnitStackModel& stack = *model->stack();
        for (int i = 0; i < stack.rowCount(); ++i)
            if (stack.data(stack.index(i), UnitStackModel::RowIdRole).toString() == rowId)
                return stack.data(stack.index(i), UnitStackModel::TextRole).toString();
        return QStringLiteral("<none>");
    }
    int unitOf(const QString& rowId) {
        for (const SessionUnit& u : units.units())
            if (u.rowId == rowId) return u.id;
        return -1;
    }
    QString stored(const QString& rowId) {
        return services->database().get("SELECT transcript FROM recordings WHERE id = ?", {rowId}).value(0).toString();
    }
    // The row as another device sends it through sync, with some of its columns changed.
    void arriveThroughSync(const QString& rowId, const QJsonObject& changed) {
        const SqlRow row = services->database().get("SELECT * FROM recordings WHERE id = ?", {rowId});
        QJsonObject data;
        for (int i = 0; i < row.size(); ++i)
            if (row.columns()[i] != u"id") data.insert(row.columns()[i], QJsonValue::fromVariant(row.value(i)));
        for (auto it = changed.begin(); it != changed.end(); ++it) data.insert(it.key(), it.value());
        services->database().syncDatabase().applyRemoteChanges(
            {{RemoteRowChange::Kind::Put, QStringLiteral("recordings"), rowId, data}});
    }
};

} // namespace

class TestHomeUnitsFollowRows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::isolateHome(); }

    // Each case: a note of this session and an older stored note on the screen, one change, and the card of
    // the changed row afterwards ("<none>" when it must be gone from the stack).
    void unitsFollowTheirRows_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("sessionRow"); // the change is made to the session's note (else the older one)
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("inDatabase");

        QTest::newRow("a fresh card shows the text as stored") << "none" << true << kStored << kStored;
        QTest::newRow("an edit keeps the stored punctuation and capitals")
            << "edit" << true << "The weather is fine. I will go tomorrow." << "The weather is fine. I will go tomorrow.";
        QTest::newRow("an edit shows after leaving the screen and coming back")
            << "edit, reopen" << true << "The weather is fine. I will go tomorrow." << "The weather is fine. I will go tomorrow.";
        QTest::newRow("an edit typed just before leaving is saved")
            << "type, reopen" << true << "The weather is fine. I will go tomorrow." << "The weather is fine. I will go tomorrow.";
        QTest::newRow("a second edit builds on the first")
            << "edit, reopen, edit" << true << "The weather is fine. I will go tomorrow. Really."
            << "The weather is fine. I will go tomorrow. Really.";
        QTest::newRow("an edit on another device") << "sync edit" << false << "Edited elsewhere." << "Edited elsewhere.";
        QTest::newRow("restored from the trash") << "trash, restore" << false << "Older note." << "Older note.";
        QTest::newRow("restored on another device") << "trash, sync restore" << false << "Older note." << "Older note.";
        QTest::newRow("trashed on another device") << "sync trash" << false << "<none>" << "Older note.";
    }
    void unitsFollowTheirRows() {
        QFETCH(QString, change);
        QFETCH(bool, sessionRow);
        QFETCH(QString, card);
        QFETCH(QString, inDatabase);

        Home home;
        const QString older = home.storedNote("Older note.", 30);
        home.open();
        QCOMPARE(home.units.count(), 1);
        const QString note = home.sessionNote();
        const QString row = sessionRow ? note : older;
        QTRY_COMPARE(home.model->stack()->countAll(), 2);

        // The editor shows what the card shows; the user types before its last full stop.
        const auto edit = [&](const QString& added) {
            if (sessionRow) QTRY_VERIFY(home.cardText(row) != kHeard);
            QString text = home.cardText(row).replace(QChar(0x2029), "\n\n").trimmed();
            if (text.endsWith('.')) text.chop(1);
            home.model->editText(row, text + added + ".");
        };
        for (const QString& step : change.split(", ")) {
            if (step == "edit") {
                edit(home.stored(row).contains("tomorrow") ? ". Really" : " tomorrow");
                home.model->flushText(row);
            } else if (step == "type") {
                edit(" tomorrow");
            } else if (step == "reopen") {
                home.model.reset();
                home.open();
            } else if (step == "sync edit") {
                home.arriveThroughSync(row, {{"transcript", "Edited elsewhere."}});
            } else if (step == "trash") {
                QCOMPARE(runSync(home.model->deleteUnitNow(home.unitOf(row))), QString("Moved to Trash"));
                QTRY_COMPARE(home.model->stack()->countAll(), 1);
            } else if (step == "restore") {
                home.recordings().restore(row);
            } else if (step == "sync restore") {
                home.arriveThroughSync(row, {{"deleted_at", QJsonValue::Null}});
            } else if (step == "sync trash") {
                home.arriveThroughSync(row, {{"deleted_at", home.time.nowSecs()}});
            }
        }

        QTRY_COMPARE(home.cardText(row), card);
        QCOMPARE(home.stored(row), inDatabase);
        QTRY_COMPARE(home.model->stack()->countAll(), card == "<none>" ? 1 : 2);
        if (card == "<none>") return;

        // The detail sheet and "Copy all" show the same text as the card.
        UnitDetailModel sheet;
        sheet.setLibrary(home.services->library());
        sheet.setUnits(&home.units);
        sheet.setUnitId(home.unitOf(row));
        QCOMPARE(sheet.displayText(), card);
        sheet.copyAll();
        QCOMPARE(QGuiApplication::clipboard()->text(), card);
    }

    // A paragraph is a blank line in the card's editor, as in the live note box and the sheet, and stays a
    // paragraph when the edit is stored.
    void paragraphsSurviveAnEdit() {
        Home home;
        home.open();
        const int unit = home.units.addClosedDictation(home.time.now(), home.time.now().addSecs(-4), "");
        const QString row = home.recordings().insert({}, 4000, home.projectId, "First.\u2029Second.", {"dictation", {}}).id;
        home.units.attachRecording(unit, {}, row);
        QTRY_COMPARE(home.cardText(row), QString("First.\u2029Second."));
        const QString shown = hometext::editableText(home.cardText(row));
        QCOMPARE(shown, QString("First.\n\nSecond."));
        QCOMPARE(shown, hometext::displayText(home.cardText(row))); // the live box and the sheet show this
        home.model->editText(row, shown + " Third");
        home.model->flushText(row);
        QCOMPARE(home.stored(row), QString("First.\u2029Second. Third."));
        QTRY_COMPARE(home.cardText(row), QString("First.\u2029Second. Third."));
    }

    // A note's time is its row's creation, the same as in the Trash, before and after a restart.
    void storedUnitsAreStampedByTheirRow() {
        Home home;
        home.open();
        const QDateTime start = home.time.now();
        home.time.advance(90'000);
        const int unit = home.units.addClosedDictation(home.time.now(), start, kHeard);
        const QString row = home.recordings().insert({}, 4000, home.projectId, kHeard, {"dictation", {}}).id;
        home.units.attachRecording(unit, {}, row);
        const QString rowStamp = hometext::creationStamp(home.time.now());
        QCOMPARE(rowStamp, QString("Mar 4 · 10:01 AM"));
        const auto stampOf = [&](HomeScreenModel& model) {
            UnitStackModel& stack = *model.stack();
            for (int i = 0; i < stack.rowCount(); ++i)
                if (stack.data(stack.index(i), UnitStackModel::RowIdRole).toString() == row)
                    return stack.data(stack.index(i), UnitStackModel::StampRole).toString();
            return QString("<none>");
        };
        QTRY_COMPARE(stampOf(*home.model), rowStamp);

        // After a restart the unit is read from its row.
        SessionUnitsNotifier restarted(home.time, {});
        HomeScreenModel again;
        again.setApp(home.services.get());
        again.setUnits(&restarted);
        runSync(again.openNow());
        QTRY_COMPARE(stampOf(again), rowStamp);
        UnitDetailModel sheet;
        sheet.setLibrary(home.services->library());
        sheet.setUnits(&restarted);
        sheet.setUnitId(restarted.units().first().id);
        QTRY_COMPARE(sheet.stamp(), rowStamp);
    }
};

QTEST_MAIN(TestHomeUnitsFollowRows)
#include "tst_home_units_follow_rows.moc"
