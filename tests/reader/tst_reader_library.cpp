// The reader's queues over a real library: the listening list and a folder's tree follow edits, trashing,
// the listening toggle and filing while they play.

#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/recording_repository.h"
#include "fakes/fake_speech_engine.h"
#include "features/reader/reader_controller.h"
#include "features/reader/reader_source.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// Builds one real database in a temporary directory, with a single project and a fixed clock, then
// checks LibraryReaderSource and ReaderController against the recording and folder repositories.
// All slots share that database, so folders and recordings made by one slot stay for the next.
// QtTest runs slots in declaration order, so the listening-list slot sees only its own recordings.
// An open source learns of edits asynchronously, so each check after an edit first waits for a
// changed signal or polls with a timeout.
QStringList ids(const QList<ReaderQueueItem>& items) {
    QStringList out;
    for (const ReaderQueueItem& i : items) out << i.id;
    return out;
}

} // namespace

class TestReaderLibrary : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // The clock never moves on its own, so createdAt offsets from it give a fixed newest-first
    // order; the last slot also hands it to the reader as its scheduler.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::shared_ptr<SyncDatabase> _sync;
    std::unique_ptr<AppDatabase> _db;
    // Declared after _db and _sync, so these are destroyed before the database they were built
    // from.
    std::unique_ptr<RecordingRepository> _recordings;
    std::unique_ptr<FolderRepository> _folders;
    QString _project;

    // The title doubles as the audio file name, and createdAt is minutesAgo before the fixed
    // clock, so 60 gives 09:00. The listen flag is set by a second call after the insert.
    QString recording(const QString& title, const QString& text, bool listen, int minutesAgo) {
        NewRecordingOptions options;
        options.title = title;
        options.createdAt = _time.now().addSecs(-60 * minutesAgo);
        const QString id = _recordings->insert("/a/" + title + ".wav", 1000, _project, text, options).id;
        if (listen) _recordings->setListen(true, id);
        return id;
    }
    // Waits for the source's next change (the watched queries run on the background reader).
    static void waitForChange(ReaderSource& source) {
        // The edit has already been made when this runs; the spy still catches it because the
        // change arrives later, while wait spins the event loop. A failed QVERIFY here returns
        // only from this helper.
        QSignalSpy changed(&source, &ReaderSource::changed);
        QVERIFY(changed.wait(10000));
    }

private slots:
    void initTestCase() {
        isolateHome();
        _sync = openSyncDatabase(_dir.path());
        _db = std::make_unique<AppDatabase>(_sync, _time);
        _recordings = std::make_unique<RecordingRepository>(*_db, _time);
        _folders = std::make_unique<FolderRepository>(*_db, _time);
        _project = _db->insert(ProjectsCompanion::insert("Inbox"));
    }

    void listeningListFollowsTheLibrary() {
        const QString older = recording("Older", "Said long ago.", true, 60);
        const QString newer = recording("Newer", "Said just now.", true, 1);
        recording("Not listed", "Stays out.", false, 2);
        recording("Blank", "   ", true, 3);
        const QString trip = runSync(_folders->createFolder("Trip"));
        const QString filed = recording("Filed", "In the trip folder.", true, 30);
        runSync(_folders->fileInto(trip, filed));
        // Turning on the Trip tree makes it a playing folder, so Filed leads although it is older
        // than Newer. The rest follow newest first: Newer (1 minute) before Older (60). Not listed
        // and the whitespace-only Blank stay out.
        runSync(_folders->setFolderListenSubtree(trip, true));

        LibraryReaderSource source(*_folders, *_recordings);
        QList<ReaderQueueItem> items = runSync(source.open(QString()));
        QCOMPARE(ids(items), (QStringList{filed, newer, older}));
        QCOMPARE(items[0].folderName, QString("Trip"));
        QCOMPARE(items[1].text, QString("Said just now."));

        // Each edit shows only after the source's next change: trashing drops Newer, and turning
        // listening off drops Older.
        QVERIFY(_recordings->moveToTrash(newer));
        waitForChange(source);
        QCOMPARE(ids(source.current()), (QStringList{filed, older}));
        _recordings->setListen(false, older);
        waitForChange(source);
        QCOMPARE(ids(source.current()), QStringList{filed});
        source.close();
    }

    // A folder read aloud: its tree in folder order whatever the listen flags; a recording filed into it
    // while it plays joins the queue.
    void folderQueueFollowsFiling() {
        const QString folder = runSync(_folders->createFolder("Work"));
        // Calls is created inside Work before Plan is filed, and filing puts new members on top,
        // so the walk yields Plan then Call. Both are off the listening list yet still queued.
        const QString sub = runSync(_folders->createFolder("Calls", folder));
        const QString a = recording("Plan", "The plan.", false, 10);
        const QString b = recording("Call", "The call.", false, 9);
        runSync(_folders->fileInto(folder, a));
        runSync(_folders->fileInto(sub, b));
        LibraryReaderSource source(*_folders, *_recordings);
        QCOMPARE(ids(runSync(source.open(folder))), (QStringList{a, b}));

        const QString c = recording("Later", "Filed while playing.", false, 1);
        runSync(_folders->fileInto(folder, c)); // new members go to the top of the folder
        QTRY_COMPARE_WITH_TIMEOUT(ids(source.current()), (QStringList{c, a, b}), 10000);
    }

    // The reader over the library: trashing the recording being read moves the voice on to the next one.
    void trashingWhatIsReadMovesOn() {
        const QString folder = runSync(_folders->createFolder("Reading"));
        const QString first = recording("First", "One sentence. Another sentence. A third.", false, 5);
        const QString second = recording("Second", "Next up.", false, 4);
        runSync(_folders->fileInto(folder, second));
        // First is filed last, so it sits on top and is read before Second.
        runSync(_folders->fileInto(folder, first));
        FakeSpeechEngine engine(_time);
        LibraryReaderSource source(*_folders, *_recordings);
        ReaderController::Deps deps;
        deps.engine = &engine;
        deps.source = &source;
        deps.scheduler = &_time;
        ReaderController reader(std::move(deps));
        // startFolder resolves to the queue's length, here both recordings. The fake voice then
        // speaks the first piece, the title with a full stop added.
        QCOMPARE(runSync(reader.startFolder(folder)), 2);
        QCOMPARE(engine.speakingNow(), QString("First."));
        QVERIFY(_recordings->moveToTrash(first));
        // The reader drops the trashed recording, moves to Second and starts its title, and the
        // queue shrinks to one.
        QTRY_COMPARE_WITH_TIMEOUT(reader.currentId(), second, 10000);
        QCOMPARE(engine.speakingNow(), QString("Second."));
        QCOMPARE(reader.total(), 1);
    }
};

QTEST_GUILESS_MAIN(TestReaderLibrary)
#include "tst_reader_library.moc"
