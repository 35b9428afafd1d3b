// The home screen's unit stack over a library with more stored units than a page: it reads the newest page
// first and older pages on demand, the chips count every stored unit all along (filed ones and quiet pending
// ones left out), and a long text is read in part, shown collapsed and never saved back cut short.
#include "app/app_services.h"
#include "data/audio/quiet_recordings.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/folders/folder_state.h"
#include "features/home/screen/home_screen_model.h"
#include "session/session_units.h"

#include "../support/run_sync.h"
#include "../support/test_env.h"
#include "../support/test_services.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using test::runSync;

class TestUnitStackPaging : public QObject {
    Q_OBJECT
    static constexpr int kPage = HomeScreenModel::kUnitPageSize;

    QTemporaryDir _documents;
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    QString _projectId;

    QString add(const QString& kind, const QString& text, const QString& audio = {}) {
        _time.advance(60'000);
        return _services->recordings().insert(audio, 1000, _projectId, text, {kind, {}}).id;
    }
    static QStringList rowIdsOf(const SessionUnitsNotifier& units) {
        QStringList ids;
        for (const SessionUnit& u : units.units()) ids << u.rowId;
        return ids;
    }
    static QList<int> chips(UnitStackModel& stack) {
        return {stack.countAll(), stack.countNotes(), stack.countTasks(), stack.countMeetings()};
    }

private slots:
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _projectId = runSync(_services->projects().ensureDefaultProject()).id;
    }

    void pagesAndCounts() {
        // 130 units, oldest first: notes, tasks and meetings in turn; plus rows the stack never shows.
        QStringList newestFirst;
        int notes = 0, tasks = 0, meetings = 0;
        const QString longText = QString("word ").repeated(1000); // 5,000 characters
        QString longId;
        for (int i = 0; i < 130; ++i) {
            const QString kind = i % 3 == 0 ? "dictation" : i % 3 == 1 ? "task" : "meeting";
            (i % 3 == 0 ? notes : i % 3 == 1 ? tasks : meetings)++;
            const QString id = add(kind, i == 70 ? longText : QString("Unit %1").arg(i));
            if (i == 70) longId = id;
            newestFirst.prepend(id);
        }
        const QString quiet = add("dictation", "", "/tmp/quiet.wav"); // silent audio: hidden while untranscribed
        runSync(markQuietRecording(_services->preferences(), quiet));
        add("", "Not a unit");
        const QString trashed = add("task", "Gone");
        _services->recordings().moveToTrash(trashed);
        // One old note filed into a folder: read with its page but neither shown nor counted.
        const QString filed = newestFirst.last();
        const QString folder = runSync(_services->folders().createFolder("Archive"));
        runSync(_services->folders().fileInto(folder, filed));
        QTRY_VERIFY(_services->folderState()->filedItemIds().contains(filed));
        --notes;

        SessionUnitsNotifier units(_time, {});
        HomeScreenModel model;
        new QAbstractItemModelTester(model.stack(), QAbstractItemModelTester::FailureReportingMode::QtTest, &model);
        model.setApp(_services.get());
        model.setUnits(&units);
        QVERIFY(model.moreUnits());
        QCOMPARE(units.count(), 0); // nothing is read before the screen opens

        runSync(model.openNow());
        QCOMPARE(rowIdsOf(units), newestFirst.mid(0, kPage));
        QCOMPARE(model.stack()->rowCount(), kPage);
        QVERIFY(model.moreUnits());
        const QList<int> total{notes + tasks + meetings, notes, tasks, meetings};
        QTRY_COMPARE(chips(*model.stack()), total);

        runSync(model.loadMoreUnitsNow());
        QCOMPARE(rowIdsOf(units), newestFirst.mid(0, 2 * kPage));
        QTRY_COMPARE(chips(*model.stack()), total);

        // The long text came in part: collapsed, and an edit of it is not saved.
        const int longRow = model.stack()->rowOfUnit(units.units().at(newestFirst.indexOf(longId)).id);
        QVERIFY(longRow >= 0);
        const QModelIndex index = model.stack()->index(longRow);
        QVERIFY(model.stack()->data(index, UnitStackModel::PartialRole).toBool());
        QVERIFY(model.stack()->data(index, UnitStackModel::LargeRole).toBool());
        QCOMPARE(model.stack()->data(index, UnitStackModel::TextRole).toString().size(),
                 HomeScreenModel::kUnitTextChars);
        model.editText(longId, "cut short");
        model.flushText(longId);
        QCOMPARE(runSync(_services->recordings().unitsSince(QDateTime::fromSecsSinceEpoch(0), _time.now()))
                     .at(130 - 1 - newestFirst.indexOf(longId))
                     .transcript.size(),
                 longText.size());

        runSync(model.loadMoreUnitsNow());
        QCOMPARE(rowIdsOf(units), newestFirst);
        QVERIFY(!model.moreUnits());
        QCOMPARE(chips(*model.stack()), total);
        QCOMPARE(model.stack()->rowCount(), 130 - 1); // the filed note is read but not shown
        runSync(model.loadMoreUnitsNow());            // nothing more to read
        QCOMPARE(units.count(), 130);

        // A fresh screen over the same units reads on after the oldest one it has, without repeating it.
        SessionUnitsNotifier later(_time, {});
        later.seed(units.units().mid(0, 10));
        HomeScreenModel reopened;
        reopened.setApp(_services.get());
        reopened.setUnits(&later);
        runSync(reopened.openNow());
        QCOMPARE(later.count(), 10); // a stack with units is not seeded again
        QTRY_COMPARE(chips(*reopened.stack()), total);
        runSync(reopened.loadMoreUnitsNow());
        QCOMPARE(rowIdsOf(later), newestFirst.mid(0, 10 + kPage));
    }
};

QTEST_MAIN(TestUnitStackPaging)
#include "tst_unit_stack_paging.moc"
