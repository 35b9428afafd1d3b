/*
 * Drives the recording detail screen and the browse pager through the real QML root window, with
 * one manual clock acting as both clock and scheduler, so debounced saves and timed labels move
 * only when a test advances time. initTestCase builds the services over a temporary documents
 * folder, a fake OpenAI transcription server and in-memory stores. It then seeds projects,
 * recordings and folders and loads the window. Each test reaches a screen through the router and
 * reads it back by object name with the shown and text helpers. All tests share one database and
 * window, so rows edited by an earlier test stay edited for later ones.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/audio/wav_encoder.h"
#include "data/database/app_database.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/transcript/speaker_turns.h"
#include "features/detail/recording_detail_model.h"
#include "features/detail/stored_audio_recognizer.h"
#include "fakes/openai_transcription_server.h"
#include "speech/tst_pocketsphinx_flite.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QQmlApplicationEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Links in the statically built QML plugin so the engine can resolve the module's types when the
// root window is loaded.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

// The recording detail screen and the pager on the real root window, over a library in a temporary documents
// folder: a note, a meeting with two speakers, a recording whose transcription failed (real flite speech, so
// the on-device retry has words to hear) and one whose audio is only in storage.
class TestRecordingDetailScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // Every seeded row is stamped with this moment, so the expected heading and meta strings below
    // are formatted from it; timers fire only when a test calls advance().
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    // Its base URL goes in through the environment, so Whisper retries reach it; requestCount lets
    // a test prove whether a retry used the network at all.
    test::OpenAiTranscriptionServer _openAi;
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    // Set by loadRootWindow in initTestCase; every helper below dereferences it, so they work only
    // after setup.
    QQuickWindow* _window = nullptr;
    // Ids of the seeded rows: two projects, one folder and four recordings.
    QString _inbox, _work, _folder, _note, _meeting, _failed, _remote;

    // Depth-first walk that collects every item with a matching objectName, hidden or not; pages
    // of the pager reuse the same names, so callers filter the result.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // The visible item of that name inside `root` (the window when null).
    QQuickItem* shown(const QString& name, QQuickItem* root = nullptr) {
        // The first visible match in tree order wins; null when none is visible, which tests use
        // to assert that a control is hidden.
        QList<QQuickItem*> found;
        collect(root ? root : _window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QString text(const QString& name, QQuickItem* root = nullptr) {
        QQuickItem* item = shown(name, root);
        // A missing or hidden item yields "<hidden>" rather than an empty string, so comparing
        // against an empty expected text still fails when the field is not shown.
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    // The page of the pager that is current, or the detail screen's page.
    QQuickItem* currentPage() {
        // The pager can hold several detail pages at once, so the lookup narrows to its
        // currentItem; without a pager, the single visible detail page is taken.
        if (QQuickItem* pages = shown("browsePages")) {
            auto* item = pages->property("currentItem").value<QQuickItem*>();
            return item ? shown("recordingDetailPage", item) : nullptr;
        }
        return shown("recordingDetailPage");
    }
    RecordingDetailModel* model(QQuickItem* page = nullptr) {
        page = page ? page : currentPage();
        // Null while the page or its model is not yet created, which is why callers wrap it in
        // QTRY.
        return page ? page->property("model").value<RecordingDetailModel*>() : nullptr;
    }
    Recording stored(const QString& id) {
        // Reads the row through a live watch instead of the screen, so tests check what reached
        // the database; a missing row gives a default Recording.
        auto watch = _services->recordings().watchById(id);
        QSignalSpy ready(watch.get(), &WatchedQueryBase::resultChanged);
        if (!watch->hasResult()) ready.wait();
        return watch->result().value_or(Recording{});
    }
    QString add(const QString& title, const QString& kind, qint64 durationMs, const QString& transcript,
                const QString& audio = {}, const QString& key = {}) {
        // Inserts straight into the Inbox project, stamped by the manual clock, and returns the
        // new id; an empty audio path means no local file, and empty title and kind model a
        // recording whose transcription failed.
        RecordingsCompanion c = RecordingsCompanion::insert(_inbox, audio);
        c.title = title;
        c.kind = kind;
        c.durationMs = durationMs;
        c.transcript = transcript;
        c.audioKey = key;
        c.createdAt = _time.now();
        return _services->database().insert(c);
    }
    // Returns only once the current page's model has loaded its row, so the test can read the
    // screen right away.
    void open(const QString& location, const QVariantMap& extra = {}) {
        _services->router()->go(location, extra);
        QTRY_VERIFY(model());
        QTRY_COMPARE(model()->status(), RecordingDetailModel::Status::Found);
    }
    void waitForFrame() {
        // The spy is attached before update() so the swap of the requested frame cannot be missed.
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    void screenshots(const QString& name) {
        // Four grabs per name: light and dark themes at 1280 and 400 wide, 900 high, e.g.
        // "detail-note-400x900-dark.png". The window then goes back to light at 1280 for the tests
        // that follow.
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 900);
                // The resize may land later, so the width is awaited before a frame is rendered
                // and grabbed.
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                QVERIFY(_window->grabWindow().save(
                    QString("%1/%2-%3x900-%4.png").arg(test::screenshotDir(), name).arg(width).arg(theme)));
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 900);
    }
    static bool writeWavFile(const QString& path, const QByteArray& pcm, int rate) {
        QFile f(path);
        // False when the file cannot be opened or nothing was written; the samples are taken as
        // 16-bit PCM at the given rate.
        return f.open(QIODevice::WriteOnly) && f.write(pcm16ToWav(pcm, rate)) > 0;
    }
    static QString accessibleName(QQuickItem* item) {
        // Evaluates the attached Accessible.name in the item's own QML context, the name a screen
        // reader would announce.
        return QQmlExpression(qmlContext(item), item, "Accessible.name").evaluate().toString();
    }
    void type(const QString& text) {
        // Each character is sent as a key click by its Latin-1 code, so only Latin-1 text can be
        // typed this way.
        for (const QChar c : text) QTest::keyClick(_window, c.toLatin1());
    }
    void key(int k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(_window, Qt::Key(k), mods); }
    QQuickItem* focused() { return _window->activeFocusItem(); }

private slots:
    void initTestCase() {
        test::isolateHome();
        // The server must be listening before its base URL is read into the environment below.
        QVERIFY(_openAi.listen());
        ServiceOverrides overrides;
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        // The same ManualTime serves as clock and scheduler, so nothing time-driven runs unless a
        // test calls advance().
        overrides.clock = &_time;
        overrides.scheduler = &_time;
        const QStringList env{"QUORLIN_DOCUMENTS_DIR=" + _documents.path(),
                              "QUORLIN_OPENAI_BASE_URL=" + _openAi.baseUrl().toString(),
                              "QUORLIN_POCKETSPHINX_MODEL_DIR=/usr/share/pocketsphinx/model/en-us"};
        // The config path does not exist, so the settings these tests depend on come from the
        // environment list above.
        _services = std::make_unique<AppServices>(AppConfig::load("/nonexistent", env), std::move(overrides));
        _services->theme()->setForced("light");
        _inbox = _services->database().insert(ProjectsCompanion::insert("Inbox"));
        _work = _services->database().insert(ProjectsCompanion::insert("Work"));

        const QDir audio(_documents.path());
        _note = add("Shopping list", "dictation", 30'000, "Buy milk and bread.\u2029Call the plumber.");

        // The meeting: silent audio with a two-speaker sidecar beside it.
        const QString meetingWav = audio.filePath("meeting.wav");
        QVERIFY(writeWavFile(meetingWav, test::silence16k(4000), 16000));
        QFile sidecar(speakerSidecarPath(meetingWav));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        // Each turn is speaker index, start ms, end ms and text. Index 1 shows as "Speaker 2", and
        // the turn at 65 000 ms, past the 4-second audio, shows as "· 1:05".
        sidecar.write(encodeSpeakerSidecar({{0, 0, 1800, "Shall we start with the budget?"},
                                            {1, 2000, 3500, "Yes, the numbers are in."},
                                            {0, 65'000, 66'000, "Good."}})
                          .toUtf8());
        sidecar.close();
        // A segment-style title is not used as the heading, so the screen falls back to kind and
        // date (see the "segment title" heading row).
        _meeting = add("Segment 2 · 10:15", "meeting", 4000, "Shall we start with the budget? Yes, the numbers are in.",
                       meetingWav);

        const QString failedWav = audio.filePath("failed.wav");
        // The words spoken here are what failedTranscriptionRetriesOnDevice expects the on-device
        // engine to hear.
        QVERIFY(test::writeFliteWav(failedWav, {"please remember to buy milk and bread tomorrow morning"}, 0,
                                    _documents.path()));
        // Empty title, kind and transcript with three minutes of length: the heading reads it as a
        // meeting, and the empty transcript brings up the retry card.
        _failed = add("", "", 3 * 60'000, "", failedWav);
        // No local audio path, only a storage key, so the player reports kNoAudioHere.
        _remote = add("From the phone", "dictation", 20'000, "Recorded elsewhere.", {}, "audio/remote.m4a");

        _folder = runSync(_services->folders().createFolder("Groceries"));
        runSync(_services->folders().createFolder("Ideas"));
        // With the meeting already in Groceries, only Ideas stays a folder choice for it.
        runSync(_services->folders().fileInto(_folder, _meeting));

        // The QML-side instance must be set before the engine loads the root window that reads it.
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        _window->resize(1280, 900);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // A QML error on any of these screens fails the test that showed it.
    void init() { QTest::failOnWarning(QRegularExpression("qrc:/|Binding loop|overridden")); }

    // A real title becomes the heading. A blank or segment title gives kind label and date
    // instead. With no kind, 180 000 ms reads as Meeting and 90 000 ms as Note, while dictation
    // stays Note even at 600 000 ms.
    void headings_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("own title") << "Budget review" << "meeting" << qint64(10) << "Budget review";
        QTest::newRow("segment title") << "Segment 2 · 10:15" << "meeting" << qint64(10)
                                       << "Meeting · Mar 4, 2026 · 10:00 AM";
        QTest::newRow("blank, task") << "  " << "task" << qint64(10) << "Task · Mar 4, 2026 · 10:00 AM";
        QTest::newRow("no kind, 3 minutes") << "" << "" << qint64(180'000) << "Meeting · Mar 4, 2026 · 10:00 AM";
        QTest::newRow("no kind, 90 seconds") << "" << "" << qint64(90'000) << "Note · Mar 4, 2026 · 10:00 AM";
        QTest::newRow("dictation, long") << "" << "dictation" << qint64(600'000) << "Note · Mar 4, 2026 · 10:00 AM";
    }
    void headings() {
        QFETCH(QString, title);
        QFETCH(QString, kind);
        QFETCH(qint64, durationMs);
        QFETCH(QString, expected);
        Recording r;
        r.title = title;
        r.kind = kind;
        r.durationMs = durationMs;
        r.createdAt = _time.now();
        QCOMPARE(RecordingDetailModel::headingFor(r), expected);
    }

    // Minutes and seconds within the hour: 125 400 ms is 125 s, so "02:05" with the fraction
    // dropped. 65 minutes drops the hour and shows "05:00". A negative value shows as "00:00".
    void clockText_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("start") << qint64(0) << "00:00";
        QTest::newRow("2:05") << qint64(125'400) << "02:05";
        QTest::newRow("65 minutes counts within the hour") << qint64(65 * 60'000) << "05:00";
        QTest::newRow("negative") << qint64(-5) << "00:00";
    }
    void clockText() {
        QFETCH(qint64, ms);
        QFETCH(QString, expected);
        QCOMPARE(RecordingDetailModel::clockText(ms), expected);
    }

    void noteShowsItsTextAndWhereItIs() {
        // The note has no audio, a transcript and no folder, so the player, retry, speakers and
        // folder chip stay hidden.
        open("/files/" + _note);
        QCOMPARE(text("detailHeading"), QString("Shopping list"));
        QCOMPARE(text("detailTitleField"), QString("Shopping list"));
        QCOMPARE(text("detailTranscriptField"), QString("Buy milk and bread.\n\nCall the plumber."));
        QCOMPARE(text("detailMeta"), QString("Inbox · Mar 4, 2026 · 10:00 AM"));
        QCOMPARE(text("detailListenText"), QString("Add to listening list"));
        QVERIFY(!shown("detailPlayer"));
        QVERIFY(!shown("detailRetry"));
        QVERIFY(!shown("detailSpeakers"));
        QVERIFY(!shown("detailFolderChip"));
        screenshots("detail-note");
    }

    // Typing saves one second after the last key, shows "Saved" for two seconds; a cleared title keeps the
    // stored one; Escape leaves the field.
    void editsSaveAfterASecond() {
        open("/files/" + _note);
        QQuickItem* title = shown("detailTitleField");
        QVERIFY(title);
        title->forceActiveFocus();
        QTest::keyClick(_window, Qt::Key_End);
        type(" for Friday");
        // 999 ms after the last key, nothing is saved yet; "!" then restarts the wait, so only the
        // 1 ms after a second 999 completes the full second.
        _time.advance(999);
        QCOMPARE(stored(_note).title, QString("Shopping list"));
        type("!");
        _time.advance(999);
        QCOMPARE(stored(_note).title, QString("Shopping list")); // each key restarts the second
        _time.advance(1);
        QCOMPARE(stored(_note).title, QString("Shopping list for Friday!"));
        QTRY_VERIFY(shown("detailSaved"));
        _time.advance(2000);
        QTRY_VERIFY(!shown("detailSaved"));

        // Select-all and Backspace empty the title; a full second later the stored title is
        // unchanged, because a blank title is not saved.
        QTest::keyClick(_window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_window, Qt::Key_Backspace);
        _time.advance(1000);
        QCOMPARE(stored(_note).title, QString("Shopping list for Friday!"));

        // Escape drops focus, and the heading then shows the title that was stored.
        key(Qt::Key_Escape);
        QVERIFY(!title->hasActiveFocus());
        QTRY_COMPARE(text("detailHeading"), QString("Shopping list for Friday!"));
    }

    // The transcript field: Tab moves on instead of typing a tab; the edit is saved when the page goes
    // before its second is up.
    void transcriptSavedWhenThePageGoes() {
        open("/files/" + _note);
        QQuickItem* field = shown("detailTranscriptField");
        QVERIFY(field);
        field->forceActiveFocus();
        QTest::keyClick(_window, Qt::Key_End, Qt::ControlModifier);
        type(" Soon.");
        // Tab must move focus out of the field rather than insert a tab character into it.
        key(Qt::Key_Tab);
        QVERIFY(!field->hasActiveFocus());
        QVERIFY(!field->property("text").toString().contains('\t'));
        // The QPointer becomes null once the page and its model are destroyed; leaving for /trash
        // does this before the second is up, yet the stored transcript holds the edit.
        QPointer<RecordingDetailModel> gone = model();
        _services->router()->go("/trash");
        QTRY_VERIFY(!gone);
        QCOMPARE(stored(_note).transcript, QString("Buy milk and bread.\u2029Call the plumber. Soon."));
    }

    // Every control of the page is reached by Tab, in order, and has a name.
    void everyControlIsReachedByTab() {
        open("/projects/" + _inbox + "/files/" + _meeting);
        shown("detailTitleField")->forceActiveFocus();
        QStringList names;
        // At most 30 Tabs; the walk stops once focus cycles back to the title field. Every stop
        // must be visible and have an accessible name.
        for (int i = 0; i < 30; ++i) {
            QQuickItem* item = focused();
            QVERIFY(item);
            const QString name = accessibleName(item);
            QVERIFY2(!name.isEmpty(), qPrintable("no name: " + item->objectName()));
            QVERIFY2(item->isVisible(), qPrintable("hidden: " + item->objectName()));
            names << item->objectName() + "=" + name;
            key(Qt::Key_Tab);
            if (focused() == shown("detailTitleField")) break;
        }
        // The chain is "objectName=name" pairs joined by commas; indexOf compares first
        // occurrences to check Tab order.
        const QString chain = names.join(", ");
        // The playback controls are disabled without a sound output (as here), so Tab passes them by.
        for (const QString object : {"detailTitleField", "detailTranscriptField", "detailAddToFolder", "detailListen",
                                     "detailMoveToProject", "detailDelete"})
            QVERIFY2(chain.contains(object), qPrintable(chain));
        QVERIFY2(chain.indexOf("detailTitleField") < chain.indexOf("detailTranscriptField"), qPrintable(chain));
        QVERIFY2(chain.indexOf("detailListen") < chain.indexOf("detailMoveToProject"), qPrintable(chain));
    }

    void meetingShowsSpeakersFoldersAndPlayer() {
        open("/projects/" + _inbox + "/files/" + _meeting);
        // The segment title is not shown as the heading, and the title field stays empty.
        QCOMPARE(text("detailHeading"), QString("Meeting · Mar 4, 2026 · 10:00 AM"));
        QCOMPARE(text("detailTitleField"), QString());
        const QVariantList turns = model()->speakerTurns();
        QCOMPARE(turns.size(), 3);
        QCOMPARE(turns[1].toMap().value("speaker").toString(), QString("Speaker 2"));
        QCOMPARE(turns[1].toMap().value("start").toString(), QString("· 0:02"));
        QCOMPARE(turns[2].toMap().value("start").toString(), QString("· 1:05"));
        QVERIFY(shown("detailSpeakers"));
        QVERIFY(shown("detailPlayer"));
        QCOMPARE(text("detailLength"), QString("00:04"));
        QTRY_VERIFY(shown("detailFolderChip"));
        QCOMPARE(model()->folders().size(), 1);
        QCOMPARE(model()->folderChoices().size(), 1); // "Ideas" is offered, "Groceries" holds it already
        screenshots("detail-meeting");
    }

    void sidecarWithOneSpeakerShowsNoCard() {
        const QString wav = QDir(_documents.path()).filePath("solo.wav");
        QVERIFY(writeWavFile(wav, test::silence16k(1000), 16000));
        QFile sidecar(speakerSidecarPath(wav));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        sidecar.write(encodeSpeakerSidecar({{0, 0, 500, "Just me."}, {0, 600, 900, "Still me."}}).toUtf8());
        sidecar.close();
        // Built directly, without a page. Every turn in the sidecar is speaker 0, so no turns are
        // offered, and the local file gives no audio error.
        RecordingDetailModel solo(*_services, add("Solo", "meeting", 1000, "Just me. Still me.", wav));
        QTRY_COMPARE(solo.status(), RecordingDetailModel::Status::Found);
        QVERIFY(solo.speakerTurns().isEmpty());
        QVERIFY(solo.audioError().isEmpty());
    }

    void audioOnlyInStorageSaysSo() {
        open("/files/" + _remote);
        QVERIFY(shown("detailPlayer"));
        // The player is shown, but with the audio only in storage, play stays disabled.
        QCOMPARE(text("detailAudioError"), QString(RecordingDetailModel::kNoAudioHere));
        QVERIFY(!shown("detailPlayPause")->isEnabled());
        QVERIFY(!shown("detailRetry")); // it has a transcript
    }

    void missingRecording() {
        // No row has this id, so the screen shows its not-found state instead of a model with
        // Status::Found.
        _services->router()->go("/files/nope");
        QTRY_VERIFY(shown("detailMissing"));
        QCOMPARE(text("detailMissing"), QString("Recording not found"));
    }

    // Without a key the screen says the on-device engine will retry, and it hears the stored flite speech.
    void failedTranscriptionRetriesOnDevice() {
        open("/files/" + _failed);
        QCOMPARE(text("detailHeading"), QString("Meeting · Mar 4, 2026 · 10:00 AM"));
        QVERIFY(shown("detailRetry"));
        QCOMPARE(text("detailRetryEngine"), QString("Engine: On-device (offline)"));
        screenshots("detail-failed");
        // The spy checks that retryNow's result is also sent as a message.
        QSignalSpy messages(model(), &RecordingDetailModel::message);
        QCOMPARE(runSync(model()->retryNow(), 60'000), QString("Transcribed ✓"));
        QCOMPARE(messages.value(0).value(0).toString(), QString("Transcribed ✓"));
        // Compared in lower case so the recognizer's casing does not matter; zero requests proves
        // the retry never went to the network.
        QVERIFY2(stored(_failed).transcript.toLower().contains("buy milk and bread"),
                 qPrintable(stored(_failed).transcript));
        QCOMPARE(_openAi.requestCount(), 0);
        QTRY_VERIFY(!shown("detailRetry"));
        // The field shows the new transcript: it held no edit of its own.
        QVERIFY(text("detailTranscriptField").toLower().contains("buy milk and bread"));
    }

    // With a key, Whisper: its answer is stored; its errors show under the button, as do blank answers.
    void retryThroughWhisper_data() {
        // "<whisper>" marks rows where the message comes from Whisper's error and is not known in
        // advance; the test then asks only for a non-empty retryError equal to the result.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("error");
        QTest::newRow("text") << 200 << "Hello from Whisper." << "Transcribed ✓" << "";
        QTest::newRow("blank") << 200 << "   " << "Transcription came back empty."
                               << "Transcription came back empty.";
        QTest::newRow("key refused") << 401 << "" << "<whisper>" << "<whisper>";
    }
    void retryThroughWhisper() {
        QFETCH(int, status);
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        // With a key set, the retry goes through Whisper; the key is cleared at the end so later
        // tests run without one.
        runSync(_services->sttSettings()->setOpenAiKey("sk-test-detail"));
        const QString wav = QDir(_documents.path()).filePath("whisper.wav");
        // One silent file is shared by all rows.
        if (!QFile::exists(wav)) QVERIFY(writeWavFile(wav, test::silence16k(1000), 16000));
        RecordingDetailModel failed(*_services, add("", "dictation", 1000, "", wav));
        QTRY_COMPARE(failed.status(), RecordingDetailModel::Status::Found);
        QVERIFY(failed.retryUsesWhisper());
        // One answer is queued per row; the error mimics a refused API key.
        _openAi.enqueue(status == 200 ? test::TranscriptionAnswer::text(answer)
                                      : test::TranscriptionAnswer::error(401, "Incorrect API key provided.",
                                                                         "invalid_request_error", "invalid_api_key"));
        const int before = _openAi.requestCount();
        const QString result = runSync(failed.retryNow(), 30'000);
        QCOMPARE(_openAi.requestCount(), before + 1);
        QVERIFY(_openAi.requests().constLast().bearerIs("sk-test-detail"));
        if (shown == "<whisper>") {
            QVERIFY(!failed.retryError().isEmpty());
            QCOMPARE(result, failed.retryError());
        } else {
            QCOMPARE(result, shown);
            QCOMPARE(failed.retryError(), error);
        }
        // A transcript is stored only for a 200 with a non-blank answer; a blank answer or an
        // error leaves it empty.
        QCOMPARE(stored(failed.recordingId()).transcript, status == 200 && error.isEmpty() ? answer : QString());
        QVERIFY(!failed.retrying());
        runSync(_services->sttSettings()->setOpenAiKey(""));
    }

    void listenMoveAndFile() {
        open("/files/" + _note);
        RecordingDetailModel* m = model();
        m->toggleListen();
        // Listening-list membership reaches the database first, then the button text follows.
        QTRY_VERIFY(stored(_note).listen);
        QTRY_COMPARE(text("detailListenText"), QString("In your listening list"));
        QCOMPARE(runSync(m->moveToProjectNow(_work)), QString("Moved"));
        QCOMPARE(stored(_note).projectId, _work);
        QTRY_COMPARE(text("detailMeta"), QString("Work · Mar 4, 2026 · 10:00 AM"));
        QCOMPARE(runSync(m->fileIntoNow(_folder)), QString("Added to folder"));
        QTRY_COMPARE(m->folders().size(), 1);
        QTRY_VERIFY(shown("detailFolderChip"));
        // A folder deleted meanwhile: the failure is said, nothing is filed.
        const QString gone = runSync(_services->folders().createFolder("Gone"));
        runSync(_services->folders().deleteFolder(gone));
        QCOMPARE(runSync(m->fileIntoNow(gone)), QString(FolderRepository::kNoFolderMessage));
    }

    // The pager starts at the given index, pages with Left and Right, and drops a deleted page: the next one
    // takes its place, the one before when it was the last, and the pager leaves with the last page.
    void pagerPagesByKeysAndDropsDeletedPages() {
        const QString a = add("Page A", "dictation", 1000, "First page.");
        const QString b = add("Page B", "dictation", 1000, "Second page.");
        const QString c = add("Page C", "task", 1000, "Third page.");
        _services->router()->go("/");
        // Pushed on top of "/", so there is history to return to once the last page is deleted.
        _services->router()->push("/browse", {{"recordingIds", QStringList{a, b, c}}, {"startIndex", 1}});
        QTRY_VERIFY(model());
        QTRY_COMPARE(model()->recordingId(), b);
        QQuickItem* screen = shown("browseScreen");
        QTRY_COMPARE(text("detailHeading", currentPage()), QString("Page B"));
        QCOMPARE(text("browseCounter"), QString("2 of 3"));
        screenshots("pager");

        // From b, Right goes to c; a second Right at the last index stays at 2.
        key(Qt::Key_Right);
        QTRY_COMPARE(model()->recordingId(), c);
        key(Qt::Key_Right);
        QCOMPARE(screen->property("currentIndex").toInt(), 2); // stays at the end
        key(Qt::Key_Left);
        key(Qt::Key_Left);
        QTRY_COMPARE(model()->recordingId(), a);
        // Arrows inside the title field move the caret, not the page.
        shown("detailTitleField", currentPage())->forceActiveFocus();
        key(Qt::Key_Right);
        key(Qt::Key_Left);
        key(Qt::Key_Left);
        QCOMPARE(model()->recordingId(), a);
        key(Qt::Key_Escape);
        key(Qt::Key_Right);
        QTRY_COMPARE(model()->recordingId(), b);

        // Deleting b leaves 2 pages with c in the middle. Deleting c, now last, falls back to a.
        // Deleting a closes the pager and returns to "/".
        QCOMPARE(runSync(model()->deleteNow()), QString("Moved to Trash"));
        QTRY_COMPARE(screen->property("pageCount").toInt(), 2);
        QTRY_COMPARE(model()->recordingId(), c); // the next one took the middle place
        QCOMPARE(runSync(model()->deleteNow()), QString("Moved to Trash"));
        QTRY_COMPARE(screen->property("pageCount").toInt(), 1);
        QTRY_COMPARE(model()->recordingId(), a); // the last page went: the one before
        QCOMPARE(runSync(model()->deleteNow()), QString("Moved to Trash"));
        QTRY_COMPARE(_services->router()->location(), QString("/"));
    }

    void pagerStartIndexIsClamped() {
        // startIndex 7 with two ids clamps to the last index, 1, which is the meeting.
        _services->router()->go("/browse", {{"recordingIds", QStringList{_note, _meeting}}, {"startIndex", 7}});
        QTRY_VERIFY(model());
        QTRY_COMPARE(model()->recordingId(), _meeting);
    }

    // The detail screen opened without history leaves to the list its path names once it deleted its row.
    void deleteFromTheDetailScreenLeavesTheRoute() {
        const QString gone = add("To delete", "dictation", 1000, "Bye.");
        // Opened with go rather than push, so there is no history, and deleting leaves to the
        // project list its path names.
        open("/projects/" + _inbox + "/files/" + gone);
        QCOMPARE(runSync(model()->deleteNow()), QString("Moved to Trash"));
        QTRY_COMPARE(_services->router()->location(), "/projects/" + _inbox);
    }

    void storedAudioRecognizerRefusesOtherFiles() {
        const QString path = QDir(_documents.path()).filePath("not-a-wav.m4a");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not audio at all");
        f.close();
        SphinxDecoderOptions options;
        options.model = SphinxModelPaths::inFolder("/usr/share/pocketsphinx/model/en-us");
        StoredAudioRecognizer engine(options);
        try {
            // The file is not WAV, so transcribe rejects it; runSync surfaces the failure as an
            // exception carrying kUnsupportedMessage.
            runSync(engine.transcribe({}, {}, path));
            QFAIL("no error");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString(StoredAudioRecognizer::kUnsupportedMessage));
        }
    }

    void cleanupTestCase() {
        // The engine goes first, while the services its QML objects use still exist.
        _engine.reset();
        _services.reset();
    }
};

// Qt Test runs the private slots in declaration order, which these tests rely on, since they share
// and edit the same seeded rows.
QTEST_MAIN(TestRecordingDetailScreen)
#include "tst_recording_detail_screen.moc"
