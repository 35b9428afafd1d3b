// The listening list and the now-playing screen on the real root window, over a library in a temporary
// folder and a voice that speaks on manual time.

#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/recording_repository.h"
#include "fakes/fake_speech_engine.h"
#include "features/reader/listening_list_model.h"
#include "features/reader/reader_controller.h"
#include "support/run_sync.h"
#include "support/test_env.h"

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

class TestReaderScreens : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // Recordings' creation times are set relative to this instant, and the fake voice speaks on
    // it.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    test::FakeSpeechEngine* _voice = nullptr;
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    // Ids shared across slots; the slots run in declaration order and each relies on the library
    // and reader state the earlier ones left.
    QString _project, _loose, _inFolder, _inSub, _trip, _sub;

    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // An optional root narrows the search, as inside the current page of the now-playing pager.
    QQuickItem* visibleItem(const QString& name, QQuickItem* root = nullptr) {
        QList<QQuickItem*> found;
        collect(root ? root : _window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    // A hidden item gives "<hidden>" rather than an empty string, so a missing label can never
    // match an expected empty text.
    QString textOf(const QString& name, QQuickItem* root = nullptr) {
        QQuickItem* item = visibleItem(name, root);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    void click(QQuickItem* item) {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centre.toPoint());
    }
    // The model exists only while the listening screen is loaded, so callers poll until it is
    // non-null.
    ListeningListModel* listModel() { return _window->findChild<ListeningListModel*>(); }
    ReaderController* reader() { return _services->reader(); }
    // Flattened row keys such as "section:folders", "folder:<id>" and "rec:<id>", reflecting which
    // folders are expanded.
    QStringList rowKeys() {
        QStringList out;
        for (int i = 0; i < listModel()->rowCount(); ++i) out << listModel()->keyAt(i);
        return out;
    }
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // Saves four screenshots, then returns to light at 1280 wide so the steps after it see the
    // usual layout.
    void shoot(const QString& name) {
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                QVERIFY(_window->grabWindow().save(
                    test::screenshotDir() + QString("/%1-%2x800-%3.png").arg(name).arg(width).arg(theme)));
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
    }
    // Inserts into the single project with a fixed audio path and duration; minutesAgo 50 puts
    // createdAt 3000 seconds before now. listen also marks the recording for the listening list.
    QString recording(const QString& title, const QString& text, bool listen, int minutesAgo) {
        NewRecordingOptions options;
        options.title = title;
        options.createdAt = _time.now().addSecs(-60 * minutesAgo);
        const QString id = _services->recordings().insert("/a/x.wav", 1000, _project, text, options).id;
        if (listen) _services->recordings().setListen(true, id);
        return id;
    }
    // Going to the root first and then pushing gives a fresh listening screen; waits until its
    // model exists and has finished loading.
    void openListening() {
        _services->router()->go("/");
        _services->router()->push("/listening");
        QTRY_VERIFY(listModel());
        QTRY_VERIFY(!listModel()->loading());
    }

private slots:
    void initTestCase() {
        test::isolateHome();
        ServiceOverrides overrides;
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        overrides.clock = &_time;
        overrides.scheduler = &_time;
        // The services own the fake voice; the raw pointer stays valid while _services lives.
        auto voice = std::make_unique<test::FakeSpeechEngine>(_time);
        _voice = voice.get();
        overrides.speechEngine = std::move(voice);
        _services = std::make_unique<AppServices>(
            AppConfig::load("/nonexistent", {"QUORLIN_DOCUMENTS_DIR=" + _documents.path()}), std::move(overrides));
        _services->theme()->setForced("light");
        _project = _services->database().insert(ProjectsCompanion::insert("Inbox"));
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    void emptyListSaysHowToAdd() {
        openListening();
        // Parented to the model, so it is deleted with it and checks every model change during the
        // slot.
        new QAbstractItemModelTester(listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest, listModel());
        QTRY_VERIFY(visibleItem("listeningEmpty"));
        QCOMPARE(textOf("listeningEmptyText"),
                 QString("No items in your listening list yet.\n\nTap the headphones on any item — or a folder’s "
                         "“Add All to Listening List” — to add it here."));
        QVERIFY(!visibleItem("playAllButton"));
        shoot("listening-empty");
    }

    // A recording both in a playing folder and marked for listening shows only under its folder and counts
    // once; a folder inside its own sub-folder is shown once.
    void filledListShowsFoldersThenLooseItems() {
        FolderRepository& folders = _services->folders();
        _trip = runSync(folders.createFolder("Trip to Lisbon"));
        _sub = runSync(folders.createFolder("Day two", _trip));
        // A loop made on two devices at once arrives through sync; the screen must show each folder once.
        FolderMembershipsCompanion loop = FolderMembershipsCompanion::insert(_sub, _trip);
        loop.memberIsFolder = true;
        loop.position = 5000.0;
        _services->database().insert(loop);
        _inFolder = recording("Packing list", "Passport, charger, the blue jacket.", false, 50);
        _inSub = recording("Tram 28", "Take the tram early before the crowds arrive.", false, 40);
        runSync(folders.fileInto(_trip, _inFolder));
        runSync(folders.fileInto(_sub, _inSub));
        // Marks the trip folder and everything under it for listening; only the loose call is
        // marked on its own, and the last recording stays off the list.
        runSync(folders.setFolderListenSubtree(_trip, true));
        _loose = recording("Call with Ana", "Ana will send the draft on Friday. We meet again next week.", true, 5);
        recording("Not on the list", "Stays out.", false, 1);
        openListening();
        new QAbstractItemModelTester(listModel(), QAbstractItemModelTester::FailureReportingMode::QtTest, listModel());
        // The two folders hold each other: the first by name is the top of the tree, the other shows inside it.
        QTRY_COMPARE(rowKeys(), (QStringList{"section:folders", "folder:" + _sub, "rec:" + _inSub, "folder:" + _trip,
                                             "rec:" + _inFolder, "section:loose", "rec:" + _loose}));
        // Three: the two folder recordings and the loose one, each counted once.
        QCOMPARE(textOf("listeningCount"), QString("3 items will play"));
        QVERIFY(visibleItem("playAllButton"));
        QTRY_VERIFY(visibleItem("listeningRow_" + _loose));
        shoot("listening-filled");

        // Collapses the top folder, which hides the rows nested in it; the count of items that
        // will play stays the same.
        listModel()->toggleFolder(_sub);
        QCOMPARE(rowKeys(), (QStringList{"section:folders", "folder:" + _sub, "section:loose", "rec:" + _loose}));
        QCOMPARE(textOf("listeningCount"), QString("3 items will play"));
    }

    // Play all reads the folders first; the transport bar replaces the button; a collapsed folder that holds
    // the recording being read opens by itself.
    void playAllAndFollowTheReader() {
        // Four rows, left collapsed by the end of the previous slot.
        QCOMPARE(rowKeys().size(), 4); // the top folder is still collapsed
        click(visibleItem("playAllButton"));
        QTRY_COMPARE(reader()->statusName(), QString("playing"));
        // Reading starts with the top folder's nested recording, which comes first in folder
        // order.
        QCOMPARE(reader()->currentId(), _inSub);
        QTRY_VERIFY(rowKeys().contains("rec:" + _inSub)); // opened for the item being read
        QTRY_VERIFY(visibleItem("listeningTransport"));
        QCOMPARE(textOf("transportTitle"), QString("Tram 28"));
        QCOMPARE(textOf("transportPosition"), QString("1 of 3"));
        QCOMPARE(_voice->speakingNow(), QString("Tram 28."));
        shoot("listening-playing");

        // Pause stops the voice; skipping to the next item resumes playing.
        click(visibleItem("transportPlayPause"));
        QCOMPARE(reader()->statusName(), QString("paused"));
        QVERIFY(!_voice->speaking());
        click(visibleItem("transportNext"));
        QCOMPARE(reader()->currentId(), _inFolder);
        QCOMPARE(reader()->statusName(), QString("playing"));
    }

    void nowPlayingPagesThroughTheQueue() {
        _services->router()->push("/now-playing");
        QTRY_VERIFY(visibleItem("nowPlayingScreen"));
        // Position 2, because the previous slot skipped to the second item.
        QTRY_COMPARE(textOf("nowPlayingPosition"), QString("Playing 2 of 3"));
        QQuickItem* pager = visibleItem("nowPlayingPager");
        QTRY_COMPARE(pager->property("currentIndex").toInt(), 1);
        reader()->next();
        QTRY_COMPARE(pager->property("currentIndex").toInt(), 2);
        QCOMPARE(textOf("nowPlayingPosition"), QString("Playing 3 of 3"));
        auto page = [pager] { return pager->property("currentItem").value<QQuickItem*>(); };
        // The loose item is in no folder, so its page shows no folder chip.
        QVERIFY(!visibleItem("nowPlayingFolderChip", page())); // a loose item is in no folder
        shoot("now-playing");
        // Jumping back to the first item shows a folder chip on its page.
        reader()->jumpTo(0);
        QTRY_COMPARE(pager->property("currentIndex").toInt(), 0);
        QQuickItem* chip = visibleItem("nowPlayingFolderChip", page());
        QVERIFY(chip);
        QCOMPARE(textOf("nowPlayingTitle", page()), QString("Tram 28"));
        QCOMPARE(textOf("nowPlayingText", page()), QString("Take the tram early before the crowds arrive."));

        // Closing stops the reader and leaves the screen.
        click(visibleItem("nowPlayingClose"));
        QCOMPARE(reader()->statusName(), QString("idle"));
        QTRY_VERIFY(!visibleItem("nowPlayingScreen"));
        QTRY_VERIFY(visibleItem("listeningListScreen"));
        QTRY_VERIFY(visibleItem("playAllButton"));
    }

    void nowPlayingWithNothingToRead() {
        // Replacing the stack with an idle reader leaves the screen nothing to show.
        _services->router()->go("/now-playing");
        QTRY_VERIFY(visibleItem("nothingToRead"));
        QCOMPARE(textOf("nothingToRead"), QString("Nothing to read"));
    }

    // No speech output: the play controls are off and the reason is shown.
    void withoutAVoiceThePlayControlsAreOff() {
        // With the voice unavailable, the list shows the voice's own reason.
        _voice->setAvailable(false);
        openListening();
        QTRY_VERIFY(visibleItem("listeningUnavailable"));
        QCOMPARE(textOf("listeningUnavailable"), _voice->unavailableReason());
        QVERIFY(!visibleItem("playAllButton")->isEnabled());
        // A click on the disabled button must not start the reader.
        click(visibleItem("playAllButton"));
        QCOMPARE(reader()->statusName(), QString("idle"));
        shoot("listening-no-voice");
        _voice->setAvailable(true);
        QTRY_VERIFY(visibleItem("playAllButton")->isEnabled());
    }

    // A recording's page reads that recording alone; while a recording runs the button says why it is off.
    void recordingPageReadsItAloud() {
        // The page of the loose recording, whose read-aloud button plays it alone as a single
        // item.
        _services->router()->go("/files/" + _loose);
        QTRY_VERIFY(visibleItem("readAloudButton"));
        QCOMPARE(textOf("readAloudText"), QString("Read aloud"));
        visibleItem("readAloudButton")->forceActiveFocus(Qt::TabFocusReason);
        // Space activates the focused button; a second press stops reading.
        QTest::keyClick(_window, Qt::Key_Space);
        QTRY_COMPARE(reader()->singleId(), _loose);
        QCOMPARE(textOf("readAloudText"), QString("Stop"));
        QCOMPARE(_voice->speakingNow(), QString("Call with Ana."));
        QTest::keyClick(_window, Qt::Key_Space);
        QCOMPARE(reader()->statusName(), QString("idle"));
        QCOMPARE(textOf("readAloudText"), QString("Read aloud"));
        // While recording is active, the button turns off and its caption says why.
        reader()->setRecordingActive(true);
        QTRY_COMPARE(textOf("readAloudCaption"), QString("Stop recording to read aloud"));
        QVERIFY(!visibleItem("readAloudButton")->isEnabled());
        reader()->setRecordingActive(false);
    }

    void settingsSayWhichVoiceReads() {
        _services->router()->go("/settings");
        QTRY_VERIFY(visibleItem("listeningSection"));
        QTRY_COMPARE(textOf("voiceInUse"), QString("Speaking with Alice (fake)"));
        // One step faster raises the rate from 0 to 0.1; the value reaches the voice and is saved
        // as a preference.
        visibleItem("rateFaster")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(_window, Qt::Key_Space);
        QCOMPARE(reader()->settings()->rate(), 0.1);
        QCOMPARE(_voice->rateSet, 0.1);
        QCOMPARE(textOf("rateLabel"), QString("+10%"));
        QCOMPARE(_services->preferences().getDouble("reader_rate").value_or(0), 0.1);
        // Choosing this playback option sets the reader's mode to recordingElseTts.
        visibleItem("playback_recordingElseTts")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(_window, Qt::Key_Space);
        QCOMPARE(reader()->settings()->playbackMode(), QString("recordingElseTts"));
    }
};

QTEST_MAIN(TestReaderScreens)
#include "tst_reader_screens.moc"
